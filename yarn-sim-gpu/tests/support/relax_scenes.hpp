#pragma once
// Generated knit-like nets for the settle's tests and benchmarks, and a settle to run them.

#include <array>
#include <cstdint>

#include "stitch_relax/net.hpp"
#include "yarn_sim/relax.hpp"

namespace yarn_sim::test_support {

// The distance between neighbouring nodes of a patch.
inline constexpr float kPatchPitch = 0.01f;

// Appends a side × side patch at `origin`, wavy in z by `wave` so that it has somewhere to go:
// row springs, column struts (every other one bending), a stack every eighth cell, and a quad
// per cell when `quads`. Masses, thicknesses and constants are left to the caller.
void add_patch(stitch_relax::RelaxNet& n, std::uint32_t side, std::array<float, 3> origin,
               bool quads, float wave);

// Masses and thicknesses for every node, every quad cloth, every spring limited and floored, and
// every stiffness on, with contacts by `k_contact`.
void finish_patches(stitch_relax::RelaxNet& n, float k_contact, std::uint32_t sweeps,
                    std::uint32_t max_frames);

// A settle of `net` on a new device at the default tier; throws when either cannot be made.
StitchRelax open_relax(const stitch_relax::RelaxNet& net);

}  // namespace yarn_sim::test_support
