/*
 * Gives printable text for Error, Backend and DeviceType values.
 */
#include "compute/types.hpp"

namespace compute {

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message; }

std::string_view to_text(Backend) { return "Vulkan"; }

std::string_view to_text(DeviceType type) {
  switch (type) {
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    case DeviceType::Other: return "Other";
  }
  // Reached only for a value outside the listed enumerators, such as an integer cast to
  // DeviceType.
  return "Other";
}

}  // namespace compute
