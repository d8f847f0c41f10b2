// Host computations of stepping: bounds, orientation remap, chunk statistics, render checks.
#include "sim_host.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/fault.hpp"
#include "base/number_format.hpp"
#include "sim_plan.hpp"

namespace yarn_sim {

sim::SceneBounds bounds_of(std::span<const float> values, std::uint32_t n) {
  // The check counts whole vertices: size / 4 rounds down, so 10 floats hold 2 vertices and n = 3
  // faults.
  if (values.size() / 4 < n)
    base::fault(fmt::format("bounds of {} vertices asked of {} floats", n, values.size()));
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Layout is min x, y, z then max x, y, z, so b[axis] is a minimum and b[3 + axis] the matching
  // maximum; starting at +inf and -inf lets the first vertex set every bound.
  sim::SceneBounds b{inf, inf, inf, -inf, -inf, -inf};
  for (std::size_t v = 0; v < n; ++v) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const float x = values[4 * v + axis];
      if (x < b[axis]) b[axis] = x;
      if (x > b[3 + axis]) b[3 + axis] = x;
    }
  }
  return b;
}

std::vector<float> remap_vert_q_to_seg_q(std::span<const float> vert_q,
                                         std::span<const std::uint32_t> seg_owner_vert) {
  // One group of 4 floats per segment, whatever the size of vert_q.
  std::vector<float> seg_q(4 * seg_owner_vert.size());
  for (std::size_t s = 0; s < seg_owner_vert.size(); ++s) {
    const std::size_t owner = seg_owner_vert[s];
    // Owners are checked against whole quads: 8 floats hold vertices 0 and 1, so owner 2 faults
    // before any read past the end.
    if (owner >= vert_q.size() / 4)
      base::fault(fmt::format("segment {} is owned by vertex {}, outside {} orientations", s, owner,
                              vert_q.size() / 4));
    for (std::size_t k = 0; k < 4; ++k) seg_q[4 * s + k] = vert_q[4 * owner + k];
  }
  return seg_q;
}

namespace sim {

std::vector<float> xyz_of(std::span<const float> xyzw) {
  std::vector<float> xyz;
  xyz.reserve(xyzw.size() / 4 * 3);
  // Stops at the last whole group of four; 1 to 3 trailing floats are dropped, so 10 floats yield
  // 6.
  for (std::size_t v = 0; v + 4 <= xyzw.size(); v += 4)
    xyz.insert(xyz.end(), {xyzw[v], xyzw[v + 1], xyzw[v + 2]});
  return xyz;
}

double max_displacement(std::span<const float> before, std::span<const float> after,
                        std::uint32_t n) {
  // Faults when either list holds fewer than n whole vertices, checked before any read.
  if (before.size() / 4 < n || after.size() / 4 < n)
    base::fault(fmt::format("displacement of {} vertices asked of {} and {} floats", n,
                            before.size(), after.size()));
  double largest = 0;
  for (std::size_t v = 0; v < n; ++v) {
    double d2 = 0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      // Both coordinates are widened before subtracting, so the difference and its square are not
      // rounded to float.
      const double d = double{after[4 * v + axis]} - double{before[4 * v + axis]};
      d2 += d * d;
    }
    // Any comparison with NaN is false, so without this early return `d2 > largest` would skip a
    // NaN vertex and the result would look finite.
    if (std::isnan(d2)) return std::numeric_limits<double>::quiet_NaN();
    if (d2 > largest) largest = d2;
  }
  // Squared distances are compared and one square root taken at the end; a move of (3, 4, 0) gives
  // d2 = 25 and a result of 5.
  return std::sqrt(largest);
}

ChunkStats complete_stats(ChunkStats stats, double max_displacement,
                          std::span<const std::uint32_t> counts, std::uint32_t step_count) {
  // Expects one count per vertex plus the trailing drop counter; e.g. 4 vertices need exactly 5
  // words.
  if (counts.size() != std::size_t{stats.n_verts} + 1)
    base::fault(
        fmt::format("{} contact counts read back for {} vertices", counts.size(), stats.n_verts));
  std::uint64_t sum = 0, overflow = 0;
  for (std::size_t v = 0; v < stats.n_verts; ++v) {
    sum += counts[v];
    // Only the part of a vertex's count above kCollisionSlots counts as overflow: kCollisionSlots
    // + 3 contacts add 3.
    if (counts[v] > kCollisionSlots) overflow += counts[v] - kCollisionSlots;
  }
  stats.max_displacement = max_displacement;
  // The sum is halved as a double, so an odd sum keeps its half: 7 gives 3.5.
  stats.n_contacts = static_cast<double>(sum) * 0.5;
  stats.collision_overflow_entries = overflow;
  stats.lbvh_stack_drop_entries = counts[stats.n_verts];
  // Always zero here, whatever the pre-filled stats held.
  stats.lbvh_refit_incomplete_entries = 0;
  // NaN compares false against 1e-6 and a chunk at step 0 is excluded, so neither can report
  // converged.
  stats.converged = max_displacement < 1e-6 && step_count != 0;
  return stats;
}

void report_stack_drops(std::ostream& out, const ChunkStats& stats, std::uint32_t step_count) {
  if (stats.lbvh_stack_drop_entries == 0) return;
  out << fmt::format("[YarnSimGpu] LBVH query stack dropped overlapping branches: {} at step {}\n",
                     stats.lbvh_stack_drop_entries, step_count);
}

std::expected<void, SimError> check_render_config(bool configured, std::uint32_t n_verts,
                                                  std::size_t directions, std::size_t angles,
                                                  double chart_scale) {
  if (configured)
    return std::unexpected(
        SimError::app("The simulation's link to the renderer was set up twice."));
  // Directions are counted in floats, three per vertex; the message divides by 3, so 4 vertices
  // with 9 floats reads "3 frame directions where 4".
  if (directions != 3 * std::size_t{n_verts})
    return std::unexpected(SimError::app(fmt::format(
        "There are {} frame directions where {} are needed.", directions / 3, n_verts)));
  if (angles != n_verts)
    return std::unexpected(SimError::app(
        fmt::format("There are {} twist angles where {} are needed.", angles, n_verts)));
  // Written as a negated test so NaN, for which every comparison is false, is refused along with
  // zero, negatives and infinity.
  if (!(chart_scale > 0.0 && std::isfinite(chart_scale)))
    return std::unexpected(SimError::app(
        fmt::format("The scale between the chart and the simulation is {}; it must be above zero.",
                    base::format_real(chart_scale))));
  return {};
}

}  // namespace sim
}  // namespace yarn_sim
