// Running a StitchRelax: batches of frames recorded as a stream of dispatches, cut into parts
// of bounded length so that no single command grows without limit; status and position reads.

#include <algorithm>

#include "yarn_sim/relax.hpp"

namespace yarn_sim {
namespace {

// Dispatches in one submission. Frames and sweeps come from the page, so one batch could
// otherwise ask for billions of dispatches in one command buffer.
constexpr std::uint64_t kDispatchesPerSubmission = 16384;

}  // namespace

std::expected<relax::StatusWords, SimError> PendingRelax::wait() && {
  auto words = std::move(read_).u32s();
  if (!words) return std::unexpected(std::move(words.error()));
  relax::StatusWords out{};
  std::copy_n(words->begin(), std::min(words->size(), out.size()), out.begin());
  return out;
}

PendingRelax StitchRelax::submit(relax::DispatchCursor cursor) {
  auto encoder = device_.create_command_encoder({"relaxStep"});
  {
    auto pass = encoder.begin_compute_pass({"relaxFrames"});
    cursor.take(kDispatchesPerSubmission, [&](const relax::FrameDispatch& d) {
      pass.set_pipeline(pipelines_[static_cast<std::size_t>(d.kernel)]);
      pass.set_bind_group(0, groups_[d.colour]);
      pass.dispatch_workgroups(static_cast<std::uint32_t>(d.workgroups));
    });
    pass.end();
  }
  encoder.copy_buffer_to_buffer(status_, 0, staging_status_, 0, relax::kStatusBytes);
  queue_.submit(encoder.finish());
  return PendingRelax(gpu::map_read(staging_status_, relax::kStatusBytes, "relaxStatus"), cursor);
}

PendingRelax StitchRelax::step_submit(std::uint32_t frames) {
  return submit(relax::DispatchCursor(shape_, relax::frames_to_record(frames, last_status_, max_frames_)));
}

std::expected<RelaxStatus, SimError> StitchRelax::step_complete(const relax::StatusWords& words) {
  last_status_ = words;
  return relax::read_status(words, pool_);
}

std::expected<RelaxStatus, SimError> StitchRelax::step(std::uint32_t frames) {
  PendingRelax pending = step_submit(frames);
  for (;;) {
    gpu::wait_device(device_);
    const relax::DispatchCursor rest = pending.rest_;
    auto words = std::move(pending).wait();
    if (!words) return std::unexpected(std::move(words.error()));
    last_status_ = *words;
    // Once stopped, the dispatches still to come would return at once: leave them out.
    if (rest.finished() || relax::stopped(*words)) return step_complete(*words);
    pending = submit(rest);
  }
}

gpu::MapRead StitchRelax::positions_submit() {
  const std::uint64_t bytes = 16 * std::uint64_t{shape_.nodes};
  auto encoder = device_.create_command_encoder({"relaxPositions"});
  encoder.copy_buffer_to_buffer(pos_, 0, staging_pos_, 0, bytes);
  queue_.submit(encoder.finish());
  return gpu::map_read(staging_pos_, bytes, "relaxPositions");
}

std::expected<std::vector<float>, SimError> StitchRelax::positions() {
  auto read = positions_submit();
  gpu::wait_device(device_);
  return std::move(read).f32s();
}

}  // namespace yarn_sim
