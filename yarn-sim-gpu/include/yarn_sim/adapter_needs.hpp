#pragma once
// What every adapter must offer the simulation, at both tiers. A leaf: the adapter check
// (tiers.hpp) tests these numbers and the adapter_too_small sentence (error.hpp) names them.

#include <cstdint>

namespace yarn_sim {

struct SimAdapterNeeds {
  std::uint32_t storage_buffers;  // storage buffers per shader stage
  std::uint32_t work_group;       // work group size in x
  std::uint32_t invocations;      // invocations per work group
};
inline constexpr SimAdapterNeeds kSimAdapterNeeds{8, 256, 256};

}  // namespace yarn_sim
