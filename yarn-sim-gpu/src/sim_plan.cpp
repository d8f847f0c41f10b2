// The numbers a yarn simulation fixes at construction, and its size refusals.
#include "sim_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/fault.hpp"

namespace yarn_sim::sim {
namespace {

// Rounds up, so n 257 over d 256 gives 2. The 64-bit quotient is narrowed to 32 bits.
std::uint32_t ceil_div(std::uint64_t n, std::uint64_t d) {
  return static_cast<std::uint32_t>((n + d - 1) / d);
}

double mean_rest_length(std::span<const float> rest_lengths) {
  // The sum is kept in double. No lengths gives 0, which exclusion_gap_for treats as a mean that
  // is not positive.
  double sum = 0;
  for (const float r : rest_lengths) sum += r;
  return rest_lengths.empty() ? 0.0 : sum / static_cast<double>(rest_lengths.size());
}

}  // namespace

Workgroups workgroups(const Plan& p) {
  // i counts the nS − 1 inner nodes and is guarded so that nS 0 cannot wrap. h divides exactly
  // because hist_len is a multiple of 256. For nV 1000 and nS 999 the counts are v 4, s 4, i 4, q
  // 8, c 4, and k 47 (12000 ÷ 256 rounds up).
  return {
      .v = ceil_div(p.n_verts, kWorkgroup),
      .s = ceil_div(p.n_segs, kWorkgroup),
      .i = ceil_div(p.n_segs == 0 ? 0 : p.n_segs - 1u, kWorkgroup),
      .h = p.hist_len / kWorkgroup,
      .q = ceil_div(p.n_segs, kQueryWorkgroup),
      .c = ceil_div(std::uint64_t{p.n_verts} + 1, kWorkgroup),
      .k = ceil_div(12 * std::uint64_t{p.n_verts}, kWorkgroup),
  };
}

std::uint32_t refit_count(std::uint32_t n_segs) {
  // ⌈log2(nS + 1)⌉ is the bit width of nS, exact at powers of two.
  const auto levels = static_cast<std::uint32_t>(std::bit_width(n_segs));
  // For nS 1000 the width is 10, giving 160, which stays. For nS 3 the width is 2, and 32 is
  // raised to 64. For nS 2^20 the width is 21, and 336 is lowered to 256.
  return std::clamp(16u * levels, 64u, 256u);
}

std::uint32_t num_wg_for(std::uint32_t n_segs) {
  // At least one workgroup, even with no segments.
  return std::max(1u, ceil_div(n_segs, kWorkgroup));
}

std::uint32_t hist_len_for(std::uint32_t num_wg) {
  // 16 × numWG is a multiple of 16, so adding 240 before clearing the low eight bits rounds it up
  // to a multiple of 256: numWG 1 gives 256, 16 gives 256, 17 gives 512.
  return static_cast<std::uint32_t>((16 * std::uint64_t{num_wg} + 240) & ~std::uint64_t{255});
}

std::uint32_t exclusion_gap_for(double max_radius, double mean_rest_length) {
  if (!(mean_rest_length > 0)) return 2;
  // The reach is twice the default contact radius plus the default barrier thickness. With radius
  // 1 and mean 0.5 the reach is 2.0, floor(4) + 1 gives 5.
  const double reach = 2.0 * 0.05 * max_radius + 1.9 * max_radius;
  double gap = std::floor(reach / mean_rest_length) + 1.0;
  if (!(gap >= 2.0)) gap = 2.0;  // also a NaN from infinite lengths and radii
  // Clamped to the 32-bit maximum before the cast, so a huge ratio stays in range.
  return static_cast<std::uint32_t>(std::min(gap, 4294967295.0));
}

double max_radius_of(std::span<const float> radii) {
  double largest = 0;
  // Comparisons with NaN are false and negatives never exceed 0, so neither is ever chosen.
  for (const float r : radii)
    if (double{r} > largest) largest = r;
  return largest;
}

std::expected<void, SimError> check_limits(std::uint64_t n_segs, std::uint64_t n_verts,
                                           SimMemoryTier tier) {
  // The segments are checked before the vertices. The counts arrive as 64-bit values, so the
  // product 4 × 64 and the comparisons cannot wrap.
  const auto packing = shaders::collision_packing(tier);
  if (n_segs > packing.seg_mask)
    return std::unexpected(SimError::app(
        fmt::format("The simulation was started with {} pieces of yarn; the limit is {}.", n_segs,
                    packing.seg_mask)));
  // "collisions" holds 64 words per vertex and is bound whole.
  const std::uint64_t most_verts = binding_size(tier) / (4 * kCollisionSlots);
  if (n_verts > most_verts)
    return std::unexpected(SimError::app(fmt::format(
        "The simulation was started with {} yarn points; the limit is {}.", n_verts, most_verts)));
  return {};
}

std::expected<Plan, SimError> make_plan(const SimData& data, const YarnSimInit& init,
                                        SimMemoryTier tier) {
  // The refusals come before anything is derived, so no partial plan escapes.
  if (auto limits = check_limits(data.nSegs, data.nVerts, tier); !limits)
    return std::unexpected(limits.error());
  Plan p;
  p.tier = tier;
  p.packing = shaders::collision_packing(tier);
  p.n_verts = data.nVerts;
  p.n_segs = data.nSegs;
  p.n_angles = data.nAngles;
  // nS of 0 or 1 still gives one inner node.
  p.inner = std::max(1u, data.nSegs == 0 ? 0u : data.nSegs - 1u);
  p.num_wg = num_wg_for(data.nSegs);
  p.hist_len = hist_len_for(p.num_wg);
  p.max_radius = max_radius_of(init.radiiPerCurve);
  // Only the first curve's friction is used; with none given, 0.1 is used.
  p.friction_coeff = init.frictionPerCurve.empty() ? 0.1 : double{init.frictionPerCurve[0]};
  p.exclusion_gap = exclusion_gap_for(p.max_radius, mean_rest_length(data.restLengths));
  return p;
}

std::vector<std::uint32_t> owner_vert_to_seg(std::uint32_t n_verts,
                                             std::span<const std::uint32_t> seg_owner_vert) {
  // Inverts segment to owner vertex. If two segments name the same vertex, the higher index wins.
  // An owner outside nV faults.
  std::vector<std::uint32_t> owners(n_verts, kNoSegment);
  for (std::uint32_t s = 0; s < seg_owner_vert.size(); ++s) {
    if (seg_owner_vert[s] >= n_verts)
      base::fault(
          fmt::format("segment {} is owned by vertex {} of {}", s, seg_owner_vert[s], n_verts));
    owners[seg_owner_vert[s]] = s;
  }
  return owners;
}

}  // namespace yarn_sim::sim
