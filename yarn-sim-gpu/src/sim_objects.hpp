#pragma once
// The yarn simulation's compute pipelines and bind groups, made once at construction from two
// tables: the bind groups with their layouts, and the pipelines with the groups whose layouts
// they take. The layouts are released once both exist.

#include <array>
#include <cstddef>

#include <compute/compute.hpp>

#include "sim_buffers.hpp"
#include "sim_ids.hpp"
#include "sim_plan.hpp"

namespace yarn_sim::sim {

// Bind group layouts made at construction (and released after it).
inline constexpr std::size_t kLayoutCount = 22;

struct Pipelines {
  std::array<compute::ComputePipeline, kSimPipelineCount> by_kernel;  // by Kernel

  // Fault for the render vertex data pipeline, which the render data holds.
  const compute::ComputePipeline& operator[](Kernel kernel) const;
};

struct BindGroups {
  std::array<compute::BindGroup, kNamedGroupCount + kRadixPasses> by_group;  // by Group

  // Fault for the groups of the render vertex data.
  const compute::BindGroup& operator[](Group group) const;
};

struct Objects {
  Pipelines pipelines;
  BindGroups groups;
};

// The 22 layouts, the 19 pipelines (texts assembled for the plan's collision packing), then
// the 28 bind groups and the eight "radixDigit" groups. Owning thread. Faults: GPU creation
// errors, a shader that does not compile.
Objects create_objects(const compute::Device& device, const Plan& plan, const Buffers& buffers);

}  // namespace yarn_sim::sim
