#pragma once
// The ranking of physical devices: discrete, integrated, virtual, CPU, other (integrated first
// under LowPower); with a forced fallback adapter, CPU ones only.

#include "compute/instance.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace compute::detail {

struct AdapterCandidate {
  DeviceType type = DeviceType::Other;
  bool usable = false;     // Vulkan 1.1 and a compute queue
  std::string name{};      // the driver's device name
  std::string unusable{};  // why it is not usable, when it is not
};

// Index of the best candidate; the first of equals wins. None when no candidate is usable.
std::optional<std::size_t> pick_adapter(std::span<const AdapterCandidate> candidates,
                                        const RequestAdapterOptions& options);

// The error when pick_adapter finds none: the leading sentence, then each device's name and why
// it was passed over ("; name: reason" per device).
std::string no_adapter_text(std::span<const AdapterCandidate> candidates,
                            const RequestAdapterOptions& options);

}  // namespace compute::detail
