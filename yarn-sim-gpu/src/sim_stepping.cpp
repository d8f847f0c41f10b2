// Stepping a yarn simulation: submission, the chunk's reads, completion, single read-backs.
#include <iostream>
#include <limits>

#include "base/fault.hpp"
#include "sim_gpu_sink.hpp"
#include "sim_host.hpp"
#include "sim_state.hpp"
#include "sim_step.hpp"

namespace yarn_sim {

// Takes over the three pending mappings; `stats` carries the counts and step numbers known at
// submission, with max_displacement left as NaN until step_complete fills it.
PendingChunk::PendingChunk(gpu::MapRead positions, gpu::MapRead second, gpu::MapRead counts,
                           ChunkStats stats, bool render)
    : positions_(std::move(positions)),
      second_(std::move(second)),
      counts_(std::move(counts)),
      stats_(stats),
      render_(render) {}

// Consumes the chunk, so a PendingChunk can be waited on once only. All three mappings are
// converted before any error is checked, and the first failure in the order positions, second,
// counts is the one returned.
std::expected<PendingChunk::Waited, SimError> PendingChunk::wait() && {
  auto positions = std::move(positions_).f32s();
  auto second = std::move(second_).f32s();
  auto counts = std::move(counts_).u32s();
  if (!positions) return std::unexpected(std::move(positions.error()));
  if (!second) return std::unexpected(std::move(second.error()));
  if (!counts) return std::unexpected(std::move(counts.error()));
  return Waited{std::move(*positions), std::move(*second), std::move(*counts), stats_, render_};
}

namespace sim {
namespace {

// Waits for the whole device before reading the mapping, and turns a failed read into a fault
// rather than an error value.
std::vector<float> read_f32s(State& s, gpu::MapRead read) {
  gpu::wait_device(s.device);
  auto values = std::move(read).f32s();
  if (!values) base::fault(values.error().message);
  return std::move(*values);
}

}  // namespace

// Records the chunk's rounds and its read-back, then starts mapping the three staging buffers
// without waiting. The second mapping holds render vertex data when a renderer is attached and
// orientations otherwise.
PendingChunk step_submit(State& s, std::uint32_t chunk, std::stop_token stop) {
  GpuSink sink(s.device, s.queue, s.buffers, s.objects, s.render ? &*s.render : nullptr);
  record_rounds(sink, s.plan, s.params, s.host_pos, s.bounds, chunk, std::move(stop));
  const bool render = s.render.has_value();
  // Only the first render read-back also copies vertQ into vertQ0. Setting q0_captured after it
  // makes later chunks skip that copy.
  const auto what = !render                 ? Readback::Orientations
                    : s.render->q0_captured ? Readback::RenderData
                                            : Readback::RenderDataWithCapture;
  record_readback(sink, s.plan, what);
  if (render) s.render->q0_captured = true;

  auto positions = gpu::map_read(s.buffers[Buf::StagingPos], buffer_bytes(s.plan, Buf::StagingPos),
                                 "stagingPos");
  auto second = render
                    ? gpu::map_read((*s.render)[Buf::StagingVertData],
                                    buffer_bytes(s.plan, Buf::StagingVertData), "stagingVertData")
                    : gpu::map_read(s.buffers[Buf::StagingQ], buffer_bytes(s.plan, Buf::StagingQ),
                                    "stagingQ");
  auto counts = gpu::map_read(s.buffers[Buf::StagingCols], buffer_bytes(s.plan, Buf::StagingCols),
                              "stagingCols");
  ChunkStats stats;
  stats.max_displacement = std::numeric_limits<double>::quiet_NaN();
  // stepCount is read after record_rounds has moved it on, so steps_completed is the count at the
  // end of this chunk.
  stats.steps_completed = s.params.values().stepCount;
  stats.total_steps = s.params.values().totalSteps;
  stats.n_verts = s.plan.n_verts;
  stats.n_segs = s.plan.n_segs;
  return PendingChunk(std::move(positions), std::move(second), std::move(counts), stats, render);
}

// Expects the Waited of the last step_submit on this State. host_pos still holds the positions
// from before the chunk, and max_displacement compares them with the new ones before they replace
// it.
ChunkStats step_complete(State& s, PendingChunk::Waited waited) {
  // A renderer attached or dropped between submit and complete would put vertex data where
  // orientations are expected, or the reverse.
  if (waited.render != s.render.has_value())
    base::fault("render vertData was configured while a chunk was in flight");
  const double moved = max_displacement(s.host_pos, waited.positions, s.plan.n_verts);
  s.host_pos = std::move(waited.positions);
  // Render data is kept as read. Orientations arrive per vertex and are remapped to per segment
  // through seg_owner_vert.
  if (s.render)
    s.render->last = std::move(waited.second);
  else
    s.host_q = remap_vert_q_to_seg_q(waited.second, s.seg_owner_vert);
  const std::uint32_t step_count = s.params.values().stepCount;
  const ChunkStats stats = complete_stats(waited.stats, moved, waited.counts, step_count);
  report_stack_drops(std::cerr, stats, step_count);
  return stats;
}

// Copies one buffer into its staging buffer in a submission of its own and returns the mapping
// unresolved. The caller must wait on the device before reading it, as read_f32s does.
gpu::MapRead readback_submit(State& s, Buf source, Buf staging, std::uint64_t bytes,
                             std::string_view label) {
  GpuSink sink(s.device, s.queue, s.buffers, s.objects, s.render ? &*s.render : nullptr);
  sink.begin_encoder("readbackOne");
  sink.copy(source, staging, bytes);
  sink.submit();
  return gpu::map_read(sink.buffer(staging), bytes, label);
}

}  // namespace sim

// The blocking form: submit, wait on the device, resolve the mappings, then fold them into the
// state; any mapping error faults.
ChunkStats YarnSim::step(std::uint32_t chunk, std::stop_token stop) {
  PendingChunk pending = sim::step_submit(*s_, chunk, std::move(stop));
  gpu::wait_device(s_->device);
  auto waited = std::move(pending).wait();
  if (!waited) base::fault(waited.error().message);
  return sim::step_complete(*s_, std::move(*waited));
}

std::vector<float> YarnSim::readback_positions() {
  const auto bytes = sim::buffer_bytes(s_->plan, sim::Buf::Pos);
  return sim::read_f32s(
      *s_, sim::readback_submit(*s_, sim::Buf::Pos, sim::Buf::StagingPos, bytes, "stagingPos"));
}

// Takes the same path as readback_positions, with the per-vertex orientations remapped to per
// segment before returning.
std::vector<float> YarnSim::readback_orientations() {
  const auto bytes = sim::buffer_bytes(s_->plan, sim::Buf::VertQ);
  const auto vert_q = sim::read_f32s(
      *s_, sim::readback_submit(*s_, sim::Buf::VertQ, sim::Buf::StagingQ, bytes, "stagingQ"));
  return remap_vert_q_to_seg_q(vert_q, s_->seg_owner_vert);
}

}  // namespace yarn_sim
