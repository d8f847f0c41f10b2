#pragma once
// The simulation worker: one "yarn-sim" thread per simulation that owns its device and its
// engine, serving one message at a time; SimThread is its handle, shared by the Sims registry
// and the commands that use it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <desktop/oneshot.hpp>
#include <desktop/task.hpp>

#include "yarn_sim/error.hpp"
#include "yarn_sim/init.hpp"
#include "yarn_sim/tiers.hpp"
#include "yarn_sim_plugin/engine.hpp"
#include "yarn_sim_plugin/thread.hpp"
#include "yarn_sim_plugin/thread_queue.hpp"
#include "yarn_sim_plugin/worker_handle.hpp"
#include "yarn_sim_plugin/wire_op.hpp"

namespace yarn_sim_plugin {

using Bytes = std::vector<std::uint8_t>;

// Where a worker's answer to one message goes: the value or a SimError.
template <class T>
using ReplyTo = desktop::OneShotSender<std::expected<T, yarn_sim::SimError>>;

// Hands `value` to a waiting request; a requester that is gone is ignored. Worker thread.
template <class T, class V>
void reply(ReplyTo<T>& to, V&& value) {
  (void)to.send(std::expected<T, yarn_sim::SimError>(std::forward<V>(value)));
}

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
  struct Destroy {
    ReplyTo<void> reply;
  };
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

using SimCreatedSender = desktop::OneShotSender<std::expected<SimCreated, yarn_sim::SimError>>;

class SimThread;

// What spawn answers: the handle (rest lengths stored) and the creation data.
struct SimSpawned {
  std::shared_ptr<SimThread> handle;
  SimCreated created;  // its rest lengths moved into the handle
};

class SimThread : public WorkerHandle<Msg> {
 public:
  SimThread(QueueSender<Msg> sender, WorkerThread thread)
      : WorkerHandle(std::move(sender), std::move(thread), kSimTexts) {}

  // Starts the worker thread "yarn-sim" and awaits its creation reply without blocking the
  // runtime thread. Errors: the thread could not be started, the worker's SimError, or the
  // sticky failure when the worker ended without a reply. Command task.
  static desktop::Task<std::expected<SimSpawned, yarn_sim::SimError>> spawn(
      yarn_sim::YarnSimInit init, yarn_sim::SimMemoryTier tier,
      std::shared_ptr<const Engines> engines);

  // Set once by spawn, read-only afterwards. Any thread.
  const std::vector<float>& rest_lengths() const { return rest_lengths_; }

 private:
  std::vector<float> rest_lengths_;
};

// The worker thread's body: opens and builds through `open`, sends the creation reply, then
// serves `queue` until Destroy or until the queue closes. When nobody takes the creation reply
// the simulation is destroyed at once. Faults propagate (they end the thread). Worker thread.
void sim_worker_main(const SimOpener& open, yarn_sim::SimMemoryTier tier, yarn_sim::YarnSimInit init,
                     SimCreatedSender created, QueueReceiver<Msg> queue);

namespace thread {
// The message loop; returns after Destroy or when the queue has closed. Worker thread.
void run(SimEngine& sim, QueueReceiver<Msg>& queue);
}  // namespace thread

}  // namespace yarn_sim_plugin
