#pragma once
// Host-side computations of stepping and read-back: scene bounds, per-segment orientations, the
// statistics of a completed chunk, and the checks of the render vertex data configuration.
// Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <vector>

#include "yarn_sim/chunk_stats.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/sim_params.hpp"

namespace yarn_sim {

// Minimum x, y, z and maximum x, y, z over the first n vertices of `values` (4 floats each, the
// fourth ignored). A bound moves only for a strictly smaller (larger) coordinate, so a NaN
// never moves one; with n = 0 the minima stay +inf and the maxima -inf. Fault when `values`
// holds fewer than n vertices.
sim::SceneBounds bounds_of(std::span<const float> values, std::uint32_t n);

// 4 floats per segment: for segment i the 4 floats of vertex seg_owner_vert[i]. Fault for an
// owner outside `vert_q`.
std::vector<float> remap_vert_q_to_seg_q(std::span<const float> vert_q,
                                         std::span<const std::uint32_t> seg_owner_vert);

namespace sim {

// x, y, z of each vertex from 4 floats per vertex.
std::vector<float> xyz_of(std::span<const float> xyzw);

// The square root of the largest squared distance between `before` and `after` (4 floats per
// vertex) over n vertices, in double precision; 0 when n is 0. Any NaN distance makes the
// result NaN, so a simulation that blew up never reads as converged.
double max_displacement(std::span<const float> before, std::span<const float> after,
                        std::uint32_t n);

// The statistics of a completed chunk: `stats` as pre-filled at submission, completed from the
// displacement, the contact counts (nV counts, then the tree query's drop counter) and the
// stepCount now. Fault when `counts` does not hold nV + 1 words.
ChunkStats complete_stats(ChunkStats stats, double max_displacement,
                          std::span<const std::uint32_t> counts, std::uint32_t step_count);

// The standard-error line of a chunk whose tree query dropped branches; nothing otherwise.
void report_stack_drops(std::ostream& out, const ChunkStats& stats, std::uint32_t step_count);

// The refusals of configure_render_vert_data, in order: configured twice, the direction count
// (3 per vertex), the twist angle count (1 per vertex), a scale not above zero or not finite.
std::expected<void, SimError> check_render_config(bool configured, std::uint32_t n_verts,
                                                  std::size_t directions, std::size_t angles,
                                                  double chart_scale);

}  // namespace sim
}  // namespace yarn_sim
