#pragma once
// The settle worker: one "stitch-relax" thread per settle that owns its device and its engine,
// built like the simulation worker; RelaxThread is its handle in the Relaxes registry.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <desktop/oneshot.hpp>
#include <desktop/task.hpp>

#include "stitch_relax/net.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/tiers.hpp"
#include "yarn_sim_plugin/engine.hpp"
#include "yarn_sim_plugin/sim_thread.hpp"
#include "yarn_sim_plugin/thread.hpp"
#include "yarn_sim_plugin/thread_queue.hpp"
#include "yarn_sim_plugin/worker_handle.hpp"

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
  struct Destroy {
    ReplyTo<void> reply;
  };
  std::variant<Step, Positions, Destroy> kind;
};

// The creation reply: the granted tier and the adapter text.
struct RelaxCreation {
  yarn_sim::SimMemoryTier tier = yarn_sim::SimMemoryTier::Default;
  std::string adapter;
};

using RelaxCreatedSender = desktop::OneShotSender<std::expected<RelaxCreation, yarn_sim::SimError>>;

class RelaxThread;

struct RelaxSpawned {
  std::shared_ptr<RelaxThread> handle;
  RelaxCreation created;
};

class RelaxThread : public WorkerHandle<RelaxMsg> {
 public:
  RelaxThread(QueueSender<RelaxMsg> sender, WorkerThread thread)
      : WorkerHandle(std::move(sender), std::move(thread), kRelaxTexts) {}

  // Starts "stitch-relax" and awaits its creation reply. Errors: the thread could not be
  // started, the worker's SimError unchanged, or the sticky failure. Command task.
  static desktop::Task<std::expected<RelaxSpawned, yarn_sim::SimError>> spawn(
      stitch_relax::RelaxNet net, yarn_sim::SimMemoryTier tier, std::shared_ptr<const Engines> engines);
};

// The worker thread's body, as sim_worker_main. Worker thread.
void relax_worker_main(const RelaxOpener& open, yarn_sim::SimMemoryTier tier, stitch_relax::RelaxNet net,
                       RelaxCreatedSender created, QueueReceiver<RelaxMsg> queue);

namespace relax {
// The message loop; returns after Destroy or when the queue has closed. Worker thread.
void run(RelaxEngine& settle, QueueReceiver<RelaxMsg>& queue);
}  // namespace relax

}  // namespace yarn_sim_plugin
