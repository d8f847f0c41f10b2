#pragma once
// What the simulation and settle handles share: the sending side of the worker's queue and the
// record of its end. A request sends one message with a fresh reply channel and awaits the reply
// without blocking a runtime thread or holding a lock.

#include <expected>
#include <memory>
#include <stop_token>
#include <utility>

#include <desktop/oneshot.hpp>
#include <desktop/task.hpp>

#include "thread.hpp"
#include "thread_queue.hpp"
#include "yarn_sim/error.hpp"

namespace yarn_sim_plugin {

template <class MessageType>
class WorkerHandle {
 public:
  using Message = MessageType;

  // Sends the message `make` builds from a fresh reply channel and awaits the reply. A worker
  // found gone answers failure(). Command task; holds no lock while waiting.
  template <class T, class Make>
  static desktop::Task<std::expected<T, yarn_sim::SimError>> request(
      std::shared_ptr<WorkerHandle> self, Make make) {
    auto channel = desktop::oneshot<std::expected<T, yarn_sim::SimError>>();
    auto receiver = std::move(channel.second);
    if (!self->sender_.send(make(std::move(channel.first))))
      co_return std::unexpected(self->failure());
    auto received = co_await receiver.receive();
    if (!received) co_return std::unexpected(self->failure());
    co_return std::move(*received);
  }

  // Waits for the worker to end (after its Destroy reply) and records the exit. Blocks briefly.
  std::expected<void, yarn_sim::SimError> join() { return life_.join(); }
  // The sticky failure. Blocks briefly while the worker ends.
  yarn_sim::SimError failure() { return life_.failure(); }

  // Asks a step in progress to give up; later steps give up at once. For destroy and for the
  // end of the application. Any thread.
  void request_stop() { stop_.request_stop(); }

 protected:
  WorkerHandle(QueueSender<Message> sender, WorkerThread thread, const WorkerTexts& texts,
               std::stop_source stop)
      : life_(std::move(thread), texts), stop_(std::move(stop)), sender_(std::move(sender)) {}
  // The last holder is gone: nobody waits for the work in progress any more.
  ~WorkerHandle() { stop_.request_stop(); }

 private:
  WorkerLife life_;
  std::stop_source stop_;
  // Destroyed before life_: the queue closes first, so a worker still serving ends and is joined.
  QueueSender<Message> sender_;
};

}  // namespace yarn_sim_plugin
