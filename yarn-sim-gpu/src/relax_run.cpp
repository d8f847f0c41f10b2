// Running a StitchRelax: batches of frames recorded as a stream of dispatches, cut into parts
// of bounded cost so that no single command grows without limit and a stop request is seen
// soon; status and position reads.

#include <algorithm>

#include "relax_state.hpp"

namespace yarn_sim {
namespace {

// The cost (relax::dispatch_cost) of one submission. Frames and sweeps come from the page, so a
// batch could otherwise put billions of dispatches in one command buffer; and the owner's stop
// request is seen between submissions, so one must end soon. On the software device under load
// a bare dispatch takes about 50 µs and a sweep workgroup about 90 µs: a submission ends within
// about 0.2 s, and a batch answers a stop request as soon.
constexpr std::uint64_t kCostPerSubmission = 2048;

}  // namespace

std::expected<relax::StatusWords, SimError> PendingRelax::wait() && {
  auto words = std::move(read_).u32s();
  if (!words) return std::unexpected(std::move(words.error()));
  relax::StatusWords out{};
  std::copy_n(words->begin(), std::min(words->size(), out.size()), out.begin());
  return out;
}

namespace relax {

PendingRelax submit(State& s, DispatchCursor cursor) {
  auto encoder = s.device.create_command_encoder({"relaxStep"});
  {
    auto pass = encoder.begin_compute_pass({"relaxFrames"});
    cursor.take(kCostPerSubmission, [&](const FrameDispatch& d) {
      pass.set_pipeline(s.pipelines[relax::index(d.kernel)]);
      pass.set_bind_group(0, s.groups[d.colour]);
      pass.dispatch_workgroups(static_cast<std::uint32_t>(d.workgroups));
    });
    pass.end();
  }
  encoder.copy_buffer_to_buffer(s.status, 0, s.staging_status, 0, kStatusBytes);
  s.queue.submit(encoder.finish());
  return PendingRelax(gpu::map_read(s.staging_status, kStatusBytes, "relaxStatus"), cursor);
}

PendingRelax step_submit(State& s, std::uint32_t frames) {
  return submit(s, DispatchCursor(s.shape, frames_to_record(frames, s.last_status, s.max_frames)));
}

std::expected<RelaxStatus, SimError> step_complete(State& s, const StatusWords& words) {
  s.last_status = words;
  return read_status(words, s.pool);
}

gpu::MapRead positions_submit(State& s) {
  const std::uint64_t bytes = 16 * std::uint64_t{s.shape.nodes};
  auto encoder = s.device.create_command_encoder({"relaxPositions"});
  encoder.copy_buffer_to_buffer(s.pos, 0, s.staging_pos, 0, bytes);
  s.queue.submit(encoder.finish());
  return gpu::map_read(s.staging_pos, bytes, "relaxPositions");
}

}  // namespace relax

std::expected<RelaxStatus, SimError> StitchRelax::step(std::uint32_t frames, std::stop_token stop) {
  relax::State& s = *s_;
  PendingRelax pending = relax::step_submit(s, frames);
  for (;;) {
    gpu::wait_device(s.device);
    const relax::DispatchCursor rest = pending.rest();
    auto words = std::move(pending).wait();
    if (!words) return std::unexpected(std::move(words.error()));
    s.last_status = *words;
    // Once stopped, the dispatches still to come would return at once: leave them out.
    if (rest.finished() || relax::stopped(*words)) return relax::step_complete(s, *words);
    // A batch can hold billions of dispatches (sweeps come from the page): the owner may give up.
    if (stop.stop_requested())
      return std::unexpected(SimError::app("The settle was stopped before its batch ended."));
    pending = relax::submit(s, rest);
  }
}

std::expected<std::vector<float>, SimError> StitchRelax::positions() {
  auto read = relax::positions_submit(*s_);
  gpu::wait_device(s_->device);
  return std::move(read).f32s();
}

}  // namespace yarn_sim
