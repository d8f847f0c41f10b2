#pragma once
// What a yarn simulation's construction decides before its first GPU object: the counts, the
// numbers derived once (collision packing, exclusion gap, workgroup counts, histogram length),
// and the size refusals. Pure host code; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "shaders.hpp"
#include "yarn_sim/error.hpp"
#include "yarn_sim/init.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim::sim {

inline constexpr std::uint32_t kWorkgroup = 256;       // the yarn kernels
inline constexpr std::uint32_t kQueryWorkgroup = 128;  // the tree query
inline constexpr std::uint32_t kCollisionSlots = 64;   // collision words per vertex
inline constexpr std::uint32_t kNoSegment = 0xFFFFFFFFu;

struct Plan {
  SimMemoryTier tier = SimMemoryTier::Default;
  shaders::CollisionPacking packing;
  std::uint32_t n_verts = 0;
  std::uint32_t n_segs = 0;
  std::uint32_t n_angles = 0;
  std::uint32_t inner = 0;          // I = max(1, nS − 1), inner nodes of the tree
  std::uint32_t num_wg = 0;         // workgroups of the radix count and scatter kernels
  std::uint32_t hist_len = 0;       // words of the digit histogram
  std::uint32_t exclusion_gap = 0;  // same-yarn owners at most this far apart never touch
  double max_radius = 0;            // largest yarn radius, 0 if none is positive
  double friction_coeff = 0.1;      // the first yarn's friction
  // Every refit pass dispatched with its full workgroup count, even once the root is complete:
  // the plain sequence, kept as the reference that the shortened one must match bit for bit.
  bool refit_every_pass = false;
};

// Workgroup counts of the step's dispatches.
struct Workgroups {
  std::uint32_t v = 0;  // ⌈nV ÷ 256⌉
  std::uint32_t s = 0;  // ⌈nS ÷ 256⌉
  std::uint32_t i = 0;  // ⌈(nS − 1) ÷ 256⌉
  std::uint32_t h = 0;  // histLen ÷ 256
  std::uint32_t q = 0;  // ⌈nS ÷ 128⌉
  std::uint32_t c = 0;  // ⌈(nV + 1) ÷ 256⌉
  std::uint32_t k = 0;  // ⌈12 nV ÷ 256⌉
};
Workgroups workgroups(const Plan& plan);

// Refit dispatches per tree build: 16 × ⌈log2(nS + 1)⌉ held between 64 and 256.
std::uint32_t refit_count(std::uint32_t n_segs);

// max(1, ⌈nS ÷ 256⌉) and 16 × numWG rounded up to a multiple of 256.
std::uint32_t num_wg_for(std::uint32_t n_segs);
std::uint32_t hist_len_for(std::uint32_t num_wg);

// From the default contact radius and barrier thickness over the mean rest length; 2 when the
// mean is not positive.
std::uint32_t exclusion_gap_for(double max_radius, double mean_rest_length);

// The largest radius widened to double, 0 if none is positive (a NaN never counts).
double max_radius_of(std::span<const float> radii);

// The segment limit of the tier's collision words, then the vertex limit of the "collisions"
// buffer (64 words per vertex inside one storage binding). Application errors.
std::expected<void, SimError> check_limits(std::uint64_t n_segs, std::uint64_t n_verts,
                                           SimMemoryTier tier);

// The plan of a validated simulation; the limit refusals of check_limits.
std::expected<Plan, SimError> make_plan(const SimData& data, const YarnSimInit& init,
                                        SimMemoryTier tier);

// nV words: the segment each vertex owns, kNoSegment where it owns none.
std::vector<std::uint32_t> owner_vert_to_seg(std::uint32_t n_verts,
                                             std::span<const std::uint32_t> seg_owner_vert);

}  // namespace yarn_sim::sim
