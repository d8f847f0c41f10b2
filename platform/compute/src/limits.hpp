#pragma once
// WebGPU limits from Vulkan properties, and checks of requested limits.

#include "compute/types.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <string>

namespace compute::detail {

// At most this many bind groups per pipeline layout, whatever the driver allows.
inline constexpr std::uint32_t kMaxBindGroups = 8;

// `max_buffer_size` is maintenance4's maxBufferSize when present, else maxMemoryAllocationSize.
Limits limits_from_vulkan(const VkPhysicalDeviceLimits& vk, std::optional<std::uint64_t> max_buffer,
                          std::uint64_t max_allocation);

// The first requested limit that is better than the adapter's, as a sentence fragment.
std::optional<std::string> limit_above_adapter(const Limits& requested, const Limits& adapter);

// What the device enforces: each limit no better than either side.
Limits enforced_limits(const Limits& requested, const Limits& hardware);

}  // namespace compute::detail
