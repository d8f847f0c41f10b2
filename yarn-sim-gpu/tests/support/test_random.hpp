#pragma once
// A small deterministic generator for kernel test inputs: the same seed gives the same values
// on every platform and standard library, unlike the <random> distributions.

#include <cstdint>

namespace yarn_sim::test_support {

// Linear congruential values in [lo, hi) from the top 24 bits of the state.
struct Lcg {
  std::uint32_t state;
  float next(float lo, float hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
  }
};

}  // namespace yarn_sim::test_support
