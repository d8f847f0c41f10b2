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

class RelaxThread {
 public:
  RelaxThread(QueueSender<RelaxMsg> sender, WorkerThread thread)
      : life_(std::move(thread), kRelaxTexts), sender_(std::move(sender)) {}

  // Starts "stitch-relax" and awaits its creation reply. Errors: the thread could not be
  // started, the worker's SimError unchanged, or the sticky failure. Command task.
  static desktop::Task<std::expected<RelaxSpawned, yarn_sim::SimError>> spawn(
      stitch_relax::RelaxNet net, yarn_sim::SimMemoryTier tier, std::shared_ptr<const Engines> engines);

  // As SimThread::request. Command task.
  template <class T, class Make>
  static desktop::Task<std::expected<T, yarn_sim::SimError>> request(std::shared_ptr<RelaxThread> self,
                                                                     Make make) {
    auto channel = desktop::oneshot<std::expected<T, yarn_sim::SimError>>();
    auto receiver = std::move(channel.second);
    if (!self->sender_.send(make(std::move(channel.first)))) co_return std::unexpected(self->failure());
    auto received = co_await receiver.receive();
    if (!received) co_return std::unexpected(self->failure());
    co_return std::move(*received);
  }

  // As SimThread::join and SimThread::failure; both block briefly.
  std::expected<void, yarn_sim::SimError> join() { return life_.join(); }
  yarn_sim::SimError failure() { return life_.failure(); }

 private:
  WorkerLife life_;
  QueueSender<RelaxMsg> sender_;  // destroyed first: the queue closes before the join
};

// The worker thread's body, as sim_worker_main. Worker thread.
void relax_worker_main(const RelaxOpener& open, yarn_sim::SimMemoryTier tier, stitch_relax::RelaxNet net,
                       RelaxCreatedSender created, QueueReceiver<RelaxMsg> queue);

namespace relax {
// The message loop; returns after Destroy or when the queue has closed. Worker thread.
void run(RelaxEngine& settle, QueueReceiver<RelaxMsg>& queue);
}  // namespace relax

}  // namespace yarn_sim_plugin
