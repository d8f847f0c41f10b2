#pragma once
// The one shape of the plug-in's workers: a named thread per engine that opens its device,
// builds the engine, answers one creation reply and then serves its queue one message at a time
// until Destroy or until the queue closes. A worker kind (SimWorker, RelaxWorker) names its
// message set, engine, creation reply, thread name and texts, and serves its own messages; the
// rest is here, the handle (Worker<W>) included.
//
// A worker kind W provides:
//   Message, Engine, Input, Creation           the types of that worker
//   kThreadName, kTexts                         its thread's name and its sentences
//   opener(const Engines&)                      the opener of its engine
//   creation(Opened<Engine>&)                   the creation reply of an opened engine
//   Loop                                        serves each message but Destroy: Loop{engine}(m)

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

#include <desktop/oneshot.hpp>
#include <desktop/task.hpp>

#include "engine.hpp"
#include "thread.hpp"
#include "thread_queue.hpp"
#include "worker_handle.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/tiers.hpp"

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

// Replies the bytes `encode` makes of a value, or its SimError unchanged. Worker thread.
template <class T, class Encode>
void reply_encoded(ReplyTo<Bytes>& to, std::expected<T, yarn_sim::SimError> value, Encode encode) {
  if (!value) {
    reply<Bytes>(to, std::unexpected(std::move(value.error())));
    return;
  }
  reply<Bytes>(to, encode(*value));
}

// The last message of every worker: destroy the engine, answer, end the thread.
struct DestroyMsg {
  ReplyTo<void> reply;
};

template <class W>
using CreatedSender =
    desktop::OneShotSender<std::expected<typename W::Creation, yarn_sim::SimError>>;

namespace detail {
// One message served; true when the worker is done.
template <class W>
struct ServeOne {
  typename W::Engine& engine;
  typename W::Loop& loop;

  bool operator()(DestroyMsg& m) {
    engine.destroy();
    reply<void>(m.reply, std::expected<void, yarn_sim::SimError>());
    return true;
  }
  template <class M>
  bool operator()(M& m) {
    loop(m);
    return false;
  }
};
}  // namespace detail

// The message loop; returns after Destroy or when the queue has closed. A closed queue releases
// the engine without destroying it: its objects go with it. Worker thread.
template <class W>
void serve(typename W::Engine& engine, QueueReceiver<typename W::Message>& queue) {
  typename W::Loop loop{engine};
  detail::ServeOne<W> serve_one{engine, loop};
  while (auto message = queue.receive()) {
    if (std::visit(serve_one, message->kind)) return;
  }
}

// The worker thread's body: opens and builds through `open`, sends the creation reply, then
// serves `queue`. An open that fails answers its SimError as the creation reply; when nobody takes
// the creation reply the engine is destroyed at once. `stop` is handed to the engine: a step
// in progress gives up once it is requested. Faults propagate (they end the thread).
// Worker thread.
template <class W, class Open>
void worker_main(const Open& open, yarn_sim::SimMemoryTier tier, typename W::Input input,
                 CreatedSender<W> created, QueueReceiver<typename W::Message> queue,
                 std::stop_token stop = {}) {
  auto opened = open(tier, std::move(input));
  if (!opened) {
    (void)created.send(std::unexpected(std::move(opened.error())));
    return;
  }
  typename W::Engine& engine = *opened->engine;
  engine.watch(std::move(stop));
  if (!created.send(W::creation(*opened))) {
    engine.destroy();  // the creating command is gone: nobody will ever address this engine
    return;
  }
  serve<W>(engine, queue);
}

// The handle of a worker of kind W, shared by its registry and the commands using it: the
// sending side of its queue and the record of its end (WorkerHandle), and its creation reply.
template <class W>
class Worker final : public WorkerHandle<typename W::Message> {
 public:
  using Created = std::expected<std::shared_ptr<Worker>, yarn_sim::SimError>;

  // `stop` reaches the worker's engine (see worker_main).
  Worker(QueueSender<typename W::Message> sender, WorkerThread thread, std::stop_source stop = {})
      : WorkerHandle<typename W::Message>(std::move(sender), std::move(thread), W::kTexts,
                                          std::move(stop)) {}

  // Starts the worker thread and awaits its creation reply without blocking the runtime thread.
  // Errors: the thread could not be started, the worker's SimError unchanged, or the sticky
  // failure when the worker ended without a reply. Command task.
  static desktop::Task<Created> spawn(typename W::Input input, yarn_sim::SimMemoryTier tier,
                                      std::shared_ptr<const Engines> engines);

  // The creation reply: set once by spawn, read-only afterwards (commands answer from it while
  // the id is registered, in every state of the worker). Any thread.
  const typename W::Creation& created() const { return created_; }

 private:
  typename W::Creation created_{};
};

template <class W>
desktop::Task<typename Worker<W>::Created> Worker<W>::spawn(
    typename W::Input input, yarn_sim::SimMemoryTier tier, std::shared_ptr<const Engines> engines) {
  auto queue = message_queue<typename W::Message>();
  auto created = desktop::oneshot<std::expected<typename W::Creation, yarn_sim::SimError>>();
  auto created_receiver = std::move(created.second);
  std::stop_source stop;
  auto body = [engines, tier, input = std::move(input), reply = std::move(created.first),
               receiver = std::move(queue.second), token = stop.get_token()]() mutable {
    worker_main<W>(W::opener(*engines), tier, std::move(input), std::move(reply),
                   std::move(receiver), std::move(token));
  };
  auto thread = WorkerThread::start(engines->start_thread, W::kThreadName, std::move(body));
  if (!thread) co_return std::unexpected(worker_error(W::kTexts.not_started, thread.error()));

  auto handle =
      std::make_shared<Worker>(std::move(queue.first), std::move(*thread), std::move(stop));
  auto answer = co_await created_receiver.receive();
  if (!answer) co_return std::unexpected(handle->failure());
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  handle->created_ = std::move(**answer);
  co_return handle;
}

}  // namespace yarn_sim_plugin
