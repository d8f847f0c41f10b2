// The simulation engine over YarnSim on a simulation device of its own.

#include "base/fault.hpp"
#include "engine_gpu.hpp"

namespace yarn_sim_plugin {

std::expected<Opened<SimEngine>, yarn_sim::SimError> open_gpu_sim(yarn_sim::SimMemoryTier,
                                                                   yarn_sim::YarnSimInit) {
  base::fault("the yarn simulation is not part of this build yet");
}

}  // namespace yarn_sim_plugin
