#pragma once
// Internal: the openers of the GPU engines. Worker thread.

#include "engine.hpp"

namespace yarn_sim_plugin {

std::expected<Opened<SimEngine>, yarn_sim::SimError> open_gpu_sim(yarn_sim::SimMemoryTier tier,
                                                                  yarn_sim::YarnSimInit init);
std::expected<Opened<RelaxEngine>, yarn_sim::SimError> open_gpu_relax(yarn_sim::SimMemoryTier tier,
                                                                      stitch_relax::ValidNet net);

}  // namespace yarn_sim_plugin
