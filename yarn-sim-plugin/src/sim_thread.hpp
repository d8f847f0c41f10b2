#pragma once
// The simulation worker: one "yarn-sim" thread per simulation that owns its device and its
// engine, serving one message at a time; SimThread is its handle, shared by the Sims registry
// and the commands that use it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <desktop/oneshot.hpp>
#include <desktop/task.hpp>

#include "engine.hpp"
#include "thread.hpp"
#include "thread_queue.hpp"
#include "wire_op.hpp"
#include "worker.hpp"
#include "worker_handle.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/init.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim_plugin {

// One message to the simulation worker.
struct Msg {
  struct Apply {
    std::vector<Op> ops;
    ReplyTo<void> reply;
  };
  struct Step {
    std::uint32_t chunk = 0;
    ReplyTo<Bytes> reply;
  };
  struct ReadbackPositions {
    ReplyTo<Bytes> reply;
  };
  struct ReadbackOrientations {
    ReplyTo<Bytes> reply;
  };
  using Destroy = DestroyMsg;
  std::variant<Apply, Step, ReadbackPositions, ReadbackOrientations, Destroy> kind;
};

// The worker's creation reply once the simulation is built.
struct SimCreated {
  std::string adapter;
  std::vector<float> rest_lengths;
  std::uint32_t n_verts = 0;
  std::uint32_t n_segs = 0;
  yarn_sim::SimMemoryTier tier = yarn_sim::SimMemoryTier::Default;
};

// The simulation worker's kind: thread "yarn-sim" over a SimEngine built from a YarnSimInit.
struct SimWorker {
  using Message = Msg;
  using Engine = SimEngine;
  using Input = yarn_sim::YarnSimInit;
  using Creation = SimCreated;
  struct Loop;

  static constexpr std::string_view kThreadName = "yarn-sim";
  static constexpr const WorkerTexts& kTexts = kSimTexts;

  static const SimOpener& opener(const Engines& engines) { return engines.open_sim; }
  // The adapter text, a copy of the rest lengths, the counts and the granted tier.
  static SimCreated creation(Opened<SimEngine>& opened);
};

// A simulation's handle: its created() holds the rest lengths that rest_lengths answers.
using SimThread = Worker<SimWorker>;

// Serves every message but Destroy; counts the frames it encodes. Worker thread.
struct SimWorker::Loop {
  SimEngine& sim;
  std::uint32_t frames = 0;  // frames encoded so far; wraps at 2^32

  void operator()(Msg::Step& m);
  void operator()(Msg::ReadbackPositions& m);
  void operator()(Msg::ReadbackOrientations& m);
  void operator()(Msg::Apply& m);
};

namespace thread {
// The message loop; returns after Destroy or when the queue has closed. Worker thread.
inline void run(SimEngine& sim, QueueReceiver<Msg>& queue) { serve<SimWorker>(sim, queue); }
}  // namespace thread

}  // namespace yarn_sim_plugin
