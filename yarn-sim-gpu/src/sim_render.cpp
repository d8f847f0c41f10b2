// Making the render vertex data's buffers, pipeline and bind groups.
#include "sim_render.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "base/fault.hpp"
#include "gpu.hpp"
#include "shaders_blocks.hpp"
#include "shaders_kernels.hpp"
#include "sim_bytes.hpp"

namespace yarn_sim::sim {
namespace {

// Render buffers follow the simulation's own in Buf order, so subtracting kSimBufferCount gives
// the slot in RenderVertData::buffers. Any buffer before them faults.
std::size_t render_index(Buf buffer) {
  const std::size_t i = index(buffer);
  if (i < kSimBufferCount)
    base::fault(fmt::format("{} is not a buffer of the render vertex data", label(buffer)));
  return i - kSimBufferCount;
}

compute::Buffer make(const compute::Device& device, const Plan& plan, const BufferDescriptor& s,
                     std::span<const float> given) {
  const std::string name(label(s.id));
  // Buffers not filled from given data are only sized from the plan.
  if (s.fill != Fill::Given) return device.create_buffer({name, buffer_bytes(plan, s.id), s.usage});
  // Given data must fill the buffer exactly, at 4 bytes per float.
  if (4 * given.size() != buffer_bytes(plan, s.id))
    base::fault(fmt::format("buffer {} gets {} floats", name, given.size()));
  return device.create_buffer_init(name, f32_bytes(given), s.usage);
}

}  // namespace

const compute::Buffer& RenderVertData::operator[](Buf buffer) const {
  return buffers[render_index(buffer)];
}

const compute::BindGroup& RenderVertData::operator[](Group group) const {
  if (group == Group::RenderVertData0) return groups[0];
  if (group == Group::RenderVertData1) return groups[1];
  base::fault(fmt::format("{} is not a group of the render vertex data", label(group)));
}

void RenderVertData::destroy() const {
  (*this)[Buf::RenderVertParams].destroy();
  for (const Buf b :
       {Buf::VertQ0, Buf::BaseFrameN, Buf::TwistAngle, Buf::RenderVertData, Buf::StagingVertData})
    (*this)[b].destroy();
}

RenderVertData create_render_vert_data(const compute::Device& device, const compute::Queue& queue,
                                       const Plan& plan, const Buffers& sim,
                                       std::span<const float> directions,
                                       std::span<const float> angles, double chart_scale) {
  RenderVertData r;
  for (const BufferDescriptor& s : render_buffer_table())
    r.buffers[render_index(s.id)] =
        make(device, plan, s, s.id == Buf::BaseFrameN ? directions : angles);
  // The parameter block is written once here, from the vertex count and chart scale.
  queue.write_buffer(r[Buf::RenderVertParams], 0,
                     shaders::render_vert_params_bytes(plan.n_verts, chart_scale));

  const std::uint8_t uniform[] = {gpu::kUniform};
  // Seven entries in binding order; only the last, renderVertData, is writable, and every other
  // input is read-only.
  const std::uint8_t inputs[] = {
      gpu::kReadOnlyStorage, gpu::kReadOnlyStorage, gpu::kReadOnlyStorage, gpu::kReadOnlyStorage,
      gpu::kReadOnlyStorage, gpu::kReadOnlyStorage, gpu::kStorage};
  // The pipeline and both groups are made from these same two layouts, so entry order and kinds
  // must agree across them.
  const compute::BindGroupLayout layouts[] = {gpu::layout(device, "renderVertData0", uniform),
                                              gpu::layout(device, "renderVertData1", inputs)};
  r.pipeline =
      gpu::pipeline(device, "renderVertData", shaders::kernel_text("renderVertData"), layouts);
  const compute::Buffer params[] = {r[Buf::RenderVertParams]};
  // The order matches the layout entries: simulation positions and orientations, the reference
  // orientations, the segment owners, the frame directions and twist angles, then the output.
  const compute::Buffer bound[] = {
      sim[Buf::Pos],      sim[Buf::VertQ],    r[Buf::VertQ0],        sim[Buf::OwnerVertToSeg],
      r[Buf::BaseFrameN], r[Buf::TwistAngle], r[Buf::RenderVertData]};
  r.groups[0] = gpu::bind_group(device, "renderVertData0", layouts[0], params);
  r.groups[1] = gpu::bind_group(device, "renderVertData1", layouts[1], bound);
  return r;
}

}  // namespace yarn_sim::sim
