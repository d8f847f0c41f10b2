#pragma once
// Shader texts of the yarn simulation: the GLSL pieces embedded from yarn-sim-gpu/shaders and
// how they are joined into the text of each pipeline. Pure functions; any thread.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yarn_sim/tiers.hpp"

namespace yarn_sim::shaders {

// The embedded file shaders/<name>.glsl, byte for byte. Fault for an unknown name.
std::string_view source(std::string_view name);

// Names of every embedded file, sorted.
std::vector<std::string_view> names();

// A newline, then each prefix followed by a newline, then the body; nothing after the body.
std::string with_prefixes(std::span<const std::string_view> prefixes, std::string_view body);
std::string with_prefixes(std::initializer_list<std::string_view> prefixes, std::string_view body);

// The pieces shared by the kernels.
std::string_view sim_params_prefix();    // SimParams, SegPacked, SegDistResult and their helpers
std::string_view lbvh_params_prefix();   // LBVHParams, expandBits, morton3D, commonUpperBits
std::string_view radix_params_prefix();  // RadixParams at group 0 binding 0

// Bit layout of a collision word, fixed by the memory tier the device was opened at.
struct CollisionPacking {
  std::uint32_t seg_bits = 0;
  std::uint32_t seg_mask = 0;
  std::uint32_t dist_shift = 0;
  std::uint32_t dist_bits = 0;
  std::uint32_t dist_mask = 0;
  std::uint32_t dist_scale = 0;

  bool operator==(const CollisionPacking&) const = default;
};

// The packing of a memory tier by its index (0 = default, 1 = mid). Fault above 1.
CollisionPacking collision_packing(std::uint32_t tier_index);
CollisionPacking collision_packing(SimMemoryTier tier);

// The collision packing template with its placeholders filled from `packing`.
std::string collision_pack(const CollisionPacking& packing);

// The orientation pass of one parity after the SimParams prefix. Fault for a parity other than
// 0 or 1.
std::string quaternion_itr(std::uint32_t parity);

// Kernel texts that need the collision packing joined in.
std::string lbvh_query(const CollisionPacking& packing);
std::string step_limits(const CollisionPacking& packing);
std::string contact_accumulate(const CollisionPacking& packing);

}  // namespace yarn_sim::shaders
