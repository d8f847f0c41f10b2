// Stepping a yarn simulation: submission, the chunk's reads, completion, single read-backs.
#include <iostream>
#include <limits>

#include "base/fault.hpp"
#include "sim_gpu_sink.hpp"
#include "yarn_sim/sim.hpp"
#include "yarn_sim/sim_host.hpp"
#include "yarn_sim/sim_step.hpp"

namespace yarn_sim {

PendingChunk::PendingChunk(gpu::MapRead positions, gpu::MapRead second, gpu::MapRead counts,
                           ChunkStats stats, bool render)
    : positions_(std::move(positions)),
      second_(std::move(second)),
      counts_(std::move(counts)),
      stats_(stats),
      render_(render) {}

std::expected<PendingChunk::Waited, SimError> PendingChunk::wait() && {
  auto positions = std::move(positions_).f32s();
  auto second = std::move(second_).f32s();
  auto counts = std::move(counts_).u32s();
  if (!positions) return std::unexpected(std::move(positions.error()));
  if (!second) return std::unexpected(std::move(second.error()));
  if (!counts) return std::unexpected(std::move(counts.error()));
  return Waited{std::move(*positions), std::move(*second), std::move(*counts), stats_, render_};
}

ChunkStats YarnSim::step(std::uint32_t chunk) {
  PendingChunk pending = step_submit(chunk);
  gpu::wait_device(device_);
  auto waited = std::move(pending).wait();
  if (!waited) base::fault(waited.error().message);
  return step_complete(std::move(*waited));
}

PendingChunk YarnSim::step_submit(std::uint32_t chunk) {
  sim::GpuSink sink(device_, queue_, buffers_, objects_, render_ ? &*render_ : nullptr);
  sim::record_rounds(sink, plan_, params_, host_pos_, bounds_, chunk);
  const bool render = render_.has_value();
  const auto what = !render ? sim::Readback::Orientations
                    : render_->q0_captured ? sim::Readback::RenderData
                                           : sim::Readback::RenderDataWithCapture;
  sim::record_readback(sink, plan_, what);
  if (render) render_->q0_captured = true;

  using sim::Buf;
  auto positions = gpu::map_read(buffers_[Buf::StagingPos],
                                 sim::buffer_bytes(plan_, Buf::StagingPos), "stagingPos");
  auto second = render ? gpu::map_read((*render_)[Buf::StagingVertData],
                                       sim::buffer_bytes(plan_, Buf::StagingVertData),
                                       "stagingVertData")
                       : gpu::map_read(buffers_[Buf::StagingQ],
                                       sim::buffer_bytes(plan_, Buf::StagingQ), "stagingQ");
  auto counts = gpu::map_read(buffers_[Buf::StagingCols],
                              sim::buffer_bytes(plan_, Buf::StagingCols), "stagingCols");
  ChunkStats stats;
  stats.max_displacement = std::numeric_limits<double>::quiet_NaN();
  stats.steps_completed = params_.values().stepCount;
  stats.total_steps = params_.values().totalSteps;
  stats.n_verts = plan_.n_verts;
  stats.n_segs = plan_.n_segs;
  return PendingChunk(std::move(positions), std::move(second), std::move(counts), stats, render);
}

ChunkStats YarnSim::step_complete(PendingChunk::Waited waited) {
  if (waited.render != render_.has_value())
    base::fault("render vertData was configured while a chunk was in flight");
  const double moved = sim::max_displacement(host_pos_, waited.positions, plan_.n_verts);
  host_pos_ = std::move(waited.positions);
  if (render_)
    render_->last = std::move(waited.second);
  else
    host_q_ = remap_vert_q_to_seg_q(waited.second, seg_owner_vert_);
  const std::uint32_t step_count = params_.values().stepCount;
  const ChunkStats stats = sim::complete_stats(waited.stats, moved, waited.counts, step_count);
  sim::report_stack_drops(std::cerr, stats, step_count);
  return stats;
}

gpu::MapRead YarnSim::readback_submit(sim::Buf source, sim::Buf staging, std::uint64_t bytes,
                                      std::string_view label) {
  sim::GpuSink sink(device_, queue_, buffers_, objects_, render_ ? &*render_ : nullptr);
  sink.begin_encoder("readbackOne");
  sink.copy(source, staging, bytes);
  sink.submit();
  return gpu::map_read(sink.buffer(staging), bytes, label);
}

std::vector<float> YarnSim::read_f32s(gpu::MapRead read) {
  gpu::wait_device(device_);
  auto values = std::move(read).f32s();
  if (!values) base::fault(values.error().message);
  return std::move(*values);
}

std::vector<float> YarnSim::readback_positions() {
  const auto bytes = sim::buffer_bytes(plan_, sim::Buf::Pos);
  return read_f32s(readback_submit(sim::Buf::Pos, sim::Buf::StagingPos, bytes, "stagingPos"));
}

std::vector<float> YarnSim::readback_orientations() {
  const auto bytes = sim::buffer_bytes(plan_, sim::Buf::VertQ);
  const auto vert_q =
      read_f32s(readback_submit(sim::Buf::VertQ, sim::Buf::StagingQ, bytes, "stagingQ"));
  return remap_vert_q_to_seg_q(vert_q, seg_owner_vert_);
}

}  // namespace yarn_sim
