#pragma once
// The simulation's byte images use the shared little-endian writers.

#include "base/le.hpp"

namespace yarn_sim {
namespace le = base::le;
}  // namespace yarn_sim
