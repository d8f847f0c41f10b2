/*
 * Builds the creation reply from an opened simulation engine, moving its adapter text out and
 * reading its counts and tier.
 */
#include "sim_thread.hpp"

namespace yarn_sim_plugin {

SimCreated SimWorker::creation(Opened<SimEngine>& opened) {
  const SimEngine& sim = *opened.engine;
  return SimCreated{std::move(opened.adapter), sim.rest_lengths(), sim.vertex_count(),
                    sim.segment_count(), opened.tier};
}

}  // namespace yarn_sim_plugin
