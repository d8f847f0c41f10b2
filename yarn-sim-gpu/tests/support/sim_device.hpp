#pragma once
// A simulation device at the default tier on the test adapter, for tests that build YarnSims.

#include "yarn_sim/tiers.hpp"

namespace yarn_sim::test_support {

// A new device and queue on an instance holding `gpu.environment`; fault when none can be opened.
SimDevice open_sim_device(const SimGpuOptions& gpu = {});

}  // namespace yarn_sim::test_support
