// The simulation worker's message loop.

#include <chrono>

#include "yarn_sim_plugin/sim_thread.hpp"
#include "yarn_sim_plugin/wire_frame.hpp"
#include "yarn_sim_plugin/wire_le.hpp"

namespace yarn_sim_plugin::thread {
namespace {

using yarn_sim::SimError;

constexpr std::string_view kZeroChunk = "The size of a step is 0; it must be at least 1.";

struct Loop {
  SimEngine& sim;
  std::uint32_t frames = 0;  // frames encoded so far; wraps at 2^32

  // Each returns true when the worker is done.
  bool operator()(Msg::Step& m) {
    if (m.chunk == 0) {
      reply<Bytes>(m.reply, std::unexpected(SimError::app(std::string(kZeroChunk))));
      return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto stats = sim.step(m.chunk);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ++frames;
    reply<Bytes>(m.reply, encode_frame(frames, stats, sim.frame_source(), took.count()));
    return false;
  }

  bool operator()(Msg::ReadbackPositions& m) {
    answer_floats(m.reply, sim.readback_positions());
    return false;
  }

  bool operator()(Msg::ReadbackOrientations& m) {
    answer_floats(m.reply, sim.readback_orientations());
    return false;
  }

  bool operator()(Msg::Apply& m) {
    // The first refusal ends the batch; the ops before it stay applied.
    for (const auto& op : m.ops) {
      auto applied = sim.apply(op);
      if (!applied) {
        reply<void>(m.reply, std::move(applied));
        return false;
      }
    }
    reply<void>(m.reply, std::expected<void, SimError>());
    return false;
  }

  bool operator()(Msg::Destroy& m) {
    sim.destroy();
    reply<void>(m.reply, std::expected<void, SimError>());
    return true;
  }

  static void answer_floats(ReplyTo<Bytes>& to, std::expected<std::vector<float>, SimError> values) {
    if (!values) {
      reply<Bytes>(to, std::unexpected(std::move(values.error())));
      return;
    }
    reply<Bytes>(to, le::f32_bytes(*values));
  }
};

}  // namespace

void run(SimEngine& sim, QueueReceiver<Msg>& queue) {
  Loop loop{sim};
  // A closed queue releases the simulation without destroying it: its objects go with it.
  while (auto message = queue.receive()) {
    if (std::visit(loop, message->kind)) return;
  }
}

}  // namespace yarn_sim_plugin::thread
