#pragma once
// The settle worker: one "stitch-relax" thread per settle that owns its device and its engine,
// built like the simulation worker; RelaxThread is its handle in the Relaxes registry.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <desktop/oneshot.hpp>
#include <desktop/task.hpp>

#include "engine.hpp"
#include "stitch_relax/net.hpp"
#include "thread.hpp"
#include "thread_queue.hpp"
#include "worker.hpp"
#include "worker_handle.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim_plugin {

// One message to the settle worker.
struct RelaxMsg {
  struct Step {
    std::uint32_t frames = 0;
    ReplyTo<Bytes> reply;  // the 20 bytes of a RelaxBatchResult
  };
  struct Positions {
    ReplyTo<Bytes> reply;
  };
  using Destroy = DestroyMsg;
  std::variant<Step, Positions, Destroy> kind;
};

// The creation reply: the granted tier and the adapter text.
struct RelaxCreation {
  yarn_sim::SimMemoryTier tier = yarn_sim::SimMemoryTier::Default;
  std::string adapter;
};

// The settle worker's kind: thread "stitch-relax" over a RelaxEngine built from a validated net.
struct RelaxWorker {
  using Message = RelaxMsg;
  using Engine = RelaxEngine;
  using Input = stitch_relax::ValidNet;
  using Creation = RelaxCreation;
  struct Loop;

  static constexpr std::string_view kThreadName = "stitch-relax";
  static constexpr const WorkerTexts& kTexts = kRelaxTexts;

  static const RelaxOpener& opener(const Engines& engines) { return engines.open_relax; }
  // The granted tier and the adapter text.
  static RelaxCreation creation(Opened<RelaxEngine>& opened);
};

using RelaxThread = Worker<RelaxWorker>;

// Serves every message but Destroy. Worker thread.
struct RelaxWorker::Loop {
  RelaxEngine& settle;

  void operator()(RelaxMsg::Step& m);
  void operator()(RelaxMsg::Positions& m);
};

namespace relax {
// The message loop; returns after Destroy or when the queue has closed. Worker thread.
inline void run(RelaxEngine& settle, QueueReceiver<RelaxMsg>& queue) {
  serve<RelaxWorker>(settle, queue);
}
}  // namespace relax

}  // namespace yarn_sim_plugin
