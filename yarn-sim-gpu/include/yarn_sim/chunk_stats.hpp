#pragma once
// ChunkStats: the statistics of one chunk of yarn steps, carried into the step frame's header.

#include <cstdint>
#include <limits>

namespace yarn_sim {

struct ChunkStats {
  double energy = std::numeric_limits<double>::quiet_NaN();  // always NaN: no energy is computed
  double max_displacement = 0.0;  // largest distance a vertex moved between the last two read-backs
  double n_contacts = 0.0;        // half the sum of the vertices' contact counts
  std::uint64_t collision_overflow_entries = 0;  // sum over vertices of max(count - 64, 0)
  std::uint32_t steps_completed = 0;  // stepCount after the chunk's sub-steps were submitted
  std::uint32_t total_steps = 0;      // totalSteps at submission
  std::uint32_t n_verts = 0;
  std::uint32_t n_segs = 0;
  std::uint32_t lbvh_stack_drop_entries = 0;        // the tree query's overflow counter
  std::uint32_t lbvh_refit_incomplete_entries = 0;  // always 0
  bool converged = false;  // max_displacement below 1e-6 after at least one sub-step
};

}  // namespace yarn_sim
