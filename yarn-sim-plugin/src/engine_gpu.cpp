/*
 * Gathers the GPU tier probe, both GPU openers and OS thread starting into one Engines value.
 */
#include "engine_gpu.hpp"

namespace yarn_sim_plugin {

Engines gpu_engines() {
  return Engines{
      .probe = [] { return yarn_sim::probe_sim_tier_async(); },
      .open_sim = open_gpu_sim,
      .open_relax = open_gpu_relax,
      .start_thread = start_os_thread,
  };
}

}  // namespace yarn_sim_plugin
