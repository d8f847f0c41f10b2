#pragma once
// The optional render vertex data of a yarn simulation: its six buffers, pipeline and two bind
// groups, made when the page links the simulation to its renderer. Owning thread.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include <compute/compute.hpp>

#include "sim_buffers.hpp"
#include "sim_ids.hpp"
#include "sim_plan.hpp"

namespace yarn_sim::sim {

struct RenderVertData {
  std::array<compute::Buffer, kRenderBufferCount> buffers;  // in creation order
  compute::ComputePipeline pipeline;
  std::array<compute::BindGroup, 2> groups;  // "renderVertData0", "renderVertData1"
  bool q0_captured = false;                  // "vertQ0" holds the reference orientations
  std::optional<std::vector<float>> last;    // 10 floats per vertex, once read back

  // Fault for the simulation's own buffers.
  const compute::Buffer& operator[](Buf buffer) const;
  // Fault for the simulation's own groups.
  const compute::BindGroup& operator[](Group group) const;

  // Destroys the six buffers: "renderVertParams" first, then the rest in creation order.
  void destroy() const;
};

// The six buffers (directions and angles as given, already checked), the "renderVertParams"
// write, the two layouts, the pipeline and the two bind groups; the layouts are released.
RenderVertData create_render_vert_data(const compute::Device& device, const compute::Queue& queue,
                                       const Plan& plan, const Buffers& buffers,
                                       std::span<const float> directions,
                                       std::span<const float> angles, double chart_scale);

}  // namespace yarn_sim::sim
