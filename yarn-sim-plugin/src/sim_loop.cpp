// The simulation worker's messages.

#include <chrono>

#include "sim_thread.hpp"
#include "wire_frame.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin {
namespace {

using yarn_sim::SimError;

constexpr std::string_view kZeroChunk = "The size of a step is 0; it must be at least 1.";

Bytes float_bytes(const std::vector<float>& values) { return le::f32_bytes(values); }

}  // namespace

void SimWorker::Loop::operator()(Msg::Step& m) {
  // A step size of 0 is refused before the engine is touched, so the frame counter does not
  // advance for it.
  if (m.chunk == 0) {
    reply<Bytes>(m.reply, std::unexpected(SimError::app(std::string(kZeroChunk))));
    return;
  }
  // Only the engine step is timed, not the encoding; the duration is in milliseconds as a double,
  // so 2500 microseconds is sent as 2.5.
  const auto start = std::chrono::steady_clock::now();
  const auto stats = sim.step(m.chunk);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  // The counter is raised before encoding, so the first frame sent carries 1.
  ++frames;
  reply<Bytes>(m.reply, encode_frame(frames, stats, sim.frame_source(), took.count()));
}

void SimWorker::Loop::operator()(Msg::ReadbackPositions& m) {
  reply_encoded(m.reply, sim.readback_positions(), float_bytes);
}

void SimWorker::Loop::operator()(Msg::ReadbackOrientations& m) {
  reply_encoded(m.reply, sim.readback_orientations(), float_bytes);
}

void SimWorker::Loop::operator()(Msg::Apply& m) {
  // The first refusal ends the batch; the ops before it stay applied.
  for (const auto& op : m.ops) {
    auto applied = sim.apply(op);
    if (!applied) {
      reply<void>(m.reply, std::move(applied));
      return;
    }
  }
  // Reached only when every op was applied; an empty batch also answers success.
  reply<void>(m.reply, std::expected<void, SimError>());
}

}  // namespace yarn_sim_plugin
