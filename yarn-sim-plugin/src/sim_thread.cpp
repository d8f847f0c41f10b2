#include "sim_thread.hpp"

namespace yarn_sim_plugin {

desktop::Task<std::expected<SimSpawned, yarn_sim::SimError>> SimThread::spawn(
    yarn_sim::YarnSimInit init, yarn_sim::SimMemoryTier tier,
    std::shared_ptr<const Engines> engines) {
  auto spawned = co_await spawn_worker<SimWorker>(std::move(init), tier, std::move(engines));
  if (spawned) spawned->handle->rest_lengths_ = std::move(spawned->created.rest_lengths);
  co_return spawned;
}

SimCreated SimWorker::creation(Opened<SimEngine>& opened) {
  const SimEngine& sim = *opened.engine;
  return SimCreated{std::move(opened.adapter), sim.rest_lengths(), sim.vertex_count(),
                    sim.segment_count(), opened.tier};
}

}  // namespace yarn_sim_plugin
