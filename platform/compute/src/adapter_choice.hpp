#pragma once
// The ranking of physical devices: discrete, integrated, virtual, CPU, other (integrated first
// under LowPower); with a forced fallback adapter, CPU ones only.

#include "compute/instance.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace compute::detail {

struct AdapterCandidate {
  DeviceType type = DeviceType::Other;
  bool usable = false;  // Vulkan 1.1 and a compute queue
};

// Index of the best candidate; the first of equals wins. None when no candidate is usable.
std::optional<std::size_t> pick_adapter(std::span<const AdapterCandidate> candidates,
                                        const RequestAdapterOptions& options);

}  // namespace compute::detail
