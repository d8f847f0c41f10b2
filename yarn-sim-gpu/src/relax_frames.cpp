/*
 * Lays out the dispatches of one relaxation frame and limits how many frames to record. A frame
 * runs BeginFrame, then three contact dispatches (GridClear, GridFill, Gather) when contacts are
 * on, then for each sweep a Sweep and a Commit for each colour, and finally Reduce and EndFrame.
 * frame_dispatch maps a dispatch index k to its kernel, colour and workgroup count, while
 * dispatches_per_frame gives the total, so the two must stay in step.
 */
#include "relax_frames.hpp"

#include <algorithm>

namespace yarn_sim::relax {

std::uint64_t FrameShape::dispatches_per_frame() const {
  // With contacts on, 2 sweeps and 3 colours, this gives 1 + 3 + 12 + 2 = 18.
  return 1 + (contacts ? 3 : 0) + 2 * std::uint64_t{sweeps} * ranges.size() + 2;
}

FrameDispatch frame_dispatch(const FrameShape& shape, std::uint64_t k) {
  if (k == 0) return {KernelId::BeginFrame, 0, workgroups(shape.begin_threads)};
  std::uint64_t at = 1;
  if (shape.contacts) {
    if (k == 1) return {KernelId::GridClear, 0, workgroups(shape.grid_threads)};
    if (k == 2) return {KernelId::GridFill, 0, workgroups(shape.nodes)};
    if (k == 3) return {KernelId::Gather, 0, workgroups(shape.cloth_quads)};
    at = 4;
  }
  const std::uint64_t sweep_dispatches = 2 * std::uint64_t{shape.sweeps} * shape.ranges.size();
  if (k < at + sweep_dispatches) {
    const std::uint64_t j = k - at;
    // Sweep and Commit alternate, j / 2 counts colour pairs, and the modulo cycles through the
    // colours within each sweep. For example, with 3 colours, j = 7 is pair 3, which is colour 0's
    // Commit.
    const auto colour = static_cast<std::uint32_t>((j / 2) % shape.ranges.size());
    const auto& [start, end] = shape.ranges[colour];
    return {j % 2 == 0 ? KernelId::Sweep : KernelId::Commit, colour, workgroups(end - start)};
  }
  if (k == at + sweep_dispatches) return {KernelId::Reduce, 0, workgroups(shape.nodes)};
  return {KernelId::EndFrame, 0, 1};
}

std::uint64_t frames_to_record(std::uint32_t requested, const StatusWords& last,
                               std::uint32_t max_frames) {
  if (stopped(last)) return 0;
  const std::uint32_t run = last[kStatusFrames];
  // Gives 0 once the status says stopped or the frame budget is spent. Otherwise the request is
  // capped to what remains, so max 100, run 95 and request 10 give 5.
  return run >= max_frames ? 0 : std::min(requested, max_frames - run);
}

}  // namespace yarn_sim::relax
