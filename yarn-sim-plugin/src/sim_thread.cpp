#include "yarn_sim_plugin/sim_thread.hpp"

namespace yarn_sim_plugin {

using yarn_sim::SimError;

desktop::Task<std::expected<SimSpawned, SimError>> SimThread::spawn(
    yarn_sim::YarnSimInit init, yarn_sim::SimMemoryTier tier, std::shared_ptr<const Engines> engines) {
  auto queue = message_queue<Msg>();
  auto created = desktop::oneshot<std::expected<SimCreated, SimError>>();
  auto created_receiver = std::move(created.second);
  auto body = [engines, tier, init = std::move(init), reply = std::move(created.first),
               receiver = std::move(queue.second)]() mutable {
    sim_worker_main(engines->open_sim, tier, std::move(init), std::move(reply), std::move(receiver));
  };
  auto thread = WorkerThread::start(engines->start_thread, "yarn-sim", std::move(body));
  if (!thread) co_return std::unexpected(worker_error(kSimTexts.not_started, thread.error()));

  auto handle = std::make_shared<SimThread>(std::move(queue.first), std::move(*thread));
  auto answer = co_await created_receiver.receive();
  if (!answer) co_return std::unexpected(handle->failure());
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  SimSpawned spawned{handle, std::move(**answer)};
  handle->rest_lengths_ = std::move(spawned.created.rest_lengths);
  co_return spawned;
}

void sim_worker_main(const SimOpener& open, yarn_sim::SimMemoryTier tier, yarn_sim::YarnSimInit init,
                     SimCreatedSender created, QueueReceiver<Msg> queue) {
  auto opened = open(tier, std::move(init));
  if (!opened) {
    (void)created.send(std::unexpected(std::move(opened.error())));
    return;
  }
  SimEngine& sim = *opened->engine;
  SimCreated reply{std::move(opened->adapter), sim.rest_lengths(), sim.vertex_count(),
                   sim.segment_count(), opened->tier};
  if (!created.send(std::move(reply))) {
    sim.destroy();  // the creating command is gone: nobody will ever address this simulation
    return;
  }
  thread::run(sim, queue);
}

}  // namespace yarn_sim_plugin
