// RelaxNet::validate: the checks every net passes, in the order that decides which message a
// net with several faults gets.

#include <fmt/format.h>

#include "net_checks.hpp"
#include "stitch_relax/net.hpp"

namespace stitch_relax {
namespace {

using checks::Check;

// Compares each companion array with the array that sets its count; positions, springs, quads,
// struts and stacks set the counts and are not checked here.
Check lengths(const RelaxNet& n) {
  const std::size_t N = n.positions.size(), S = n.springs.size(), Q = n.quads.size(),
                    T = n.struts.size(), K = n.stacks.size();
  const struct {
    std::string_view name;
    std::size_t length, count;
  } table[] = {
      {"masses", n.masses.size(), N},
      {"node thicknesses", n.node_thicknesses.size(), N},
      {"spring rests", n.spring_rests.size(), S},
      {"rest areas", n.rest_areas.size(), Q},
      {"quad thicknesses", n.quad_thicknesses.size(), Q},
      {"rest bends", n.rest_bends.size(), T},
      {"strut bend stiffnesses", n.strut_bend_stiffnesses.size(), T},
      {"stack offsets", n.stack_offsets.size(), K},
  };
  // The table's row order decides which mismatch is reported when several arrays are off.
  for (const auto& row : table)
    if (auto c = checks::same_count(row.name, row.length, row.count); !c) return c;
  return {};
}

// Runs before stack_frames, which indexes positions by these node numbers, and before any
// colouring.
Check node_indices(const RelaxNet& n) {
  const std::size_t N = n.positions.size();
  Check c = checks::in_range<2>("spring", n.springs, N);
  if (c) c = checks::in_range<4>("quad", n.quads, N);
  if (c) c = checks::in_range<3>("strut", n.struts, N);
  if (c) c = checks::in_range<5>("stack", n.stacks, N);
  return c;
}

Check prefix_counts(const RelaxNet& n) {
  const std::size_t S = n.springs.size(), Q = n.quads.size();
  // Equal to the count is allowed, as when every spring is limited; only a prefix larger than its
  // array fails.
  if (n.cloth_quads <= Q && n.limited_springs <= S && n.floored_springs <= S) return {};
  return std::unexpected(
      fmt::format("relax net: {} cloth quads of {}, {} limited and {} floored springs of {}",
                  n.cloth_quads, Q, n.limited_springs, n.floored_springs, S));
}

// Start coordinates as one list x0, y0, z0, x1, ...: node i's z is entry 3i + 2.
Check start_positions(const RelaxNet& n) {
  // The third argument offsets the index in the message, so a bad y of node 2 is reported as start
  // coordinate 7.
  for (std::size_t i = 0; i < n.positions.size(); ++i)
    if (auto c = checks::finite("start coordinate", n.positions[i], 3 * i); !c) return c;
  return {};
}

Check element_values(const RelaxNet& n) {
  Check c = checks::positive("mass", n.masses);
  if (c) c = checks::positive("node thickness", n.node_thicknesses);
  if (c) c = checks::positive("spring rest", n.spring_rests);
  if (c) c = checks::positive("rest area", n.rest_areas);
  if (c) c = checks::positive("quad thickness", n.quad_thicknesses);
  // Rest bends, bend stiffnesses and stack offsets need only be finite; zero and negative values
  // pass.
  if (c) c = checks::finite("rest bend", n.rest_bends);
  if (c) c = checks::finite("strut bend stiffness", n.strut_bend_stiffnesses);
  if (c) c = checks::finite("stack offset", n.stack_offsets);
  return c;
}

Check constants(const RelaxNet& n) {
  // Constants 9 to 12 and 14 (thickness_ref, shear_width, row_height, h, tolerance) must be
  // positive, the rest only finite. The finite list runs first, so a net with bad constants 13 and
  // 9 reports constant 13.
  constexpr std::size_t finite_ones[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};
  constexpr std::size_t positive_ones[] = {9, 10, 11, 12, 14};
  for (std::size_t k : finite_ones)
    if (auto c = checks::finite("constant", std::span(&(n.*kConstants[k]), 1), k); !c) return c;
  for (std::size_t k : positive_ones)
    if (auto c = checks::positive("constant", std::span(&(n.*kConstants[k]), 1), k); !c) return c;
  // Sweeps and the frame cap are counts; either being zero fails.
  if (n.sweeps == 0 || n.max_frames == 0)
    return std::unexpected(
        fmt::format("relax net: {} sweeps and {} frames at most", n.sweeps, n.max_frames));
  return {};
}

// A frame whose cross product has a squared length <= 0 in single precision is degenerate;
// a NaN squared length passes.
Check stack_frames(const RelaxNet& n) {
  for (std::size_t s = 0; s < n.stacks.size(); ++s) {
    // Stack members 2 to 4 are the frame nodes; node_indices has already ruled out indices past
    // the positions.
    const Vec3& a = n.positions[n.stacks[s][2]];
    const Vec3& b = n.positions[n.stacks[s][3]];
    const Vec3& c = n.positions[n.stacks[s][4]];
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float x = u[1] * v[2] - u[2] * v[1];
    const float y = u[2] * v[0] - u[0] * v[2];
    const float z = u[0] * v[1] - u[1] * v[0];
    const float squared = x * x + y * y + z * z;
    // Collinear or coincident frame nodes give zero: a = (0, 0, 0), b = (1, 0, 0), c = (2, 0, 0)
    // give u = (1, 0, 0), v = (2, 0, 0) and a zero cross product.
    if (squared <= 0.0f)
      return std::unexpected(
          fmt::format("relax net: stack {} has a degenerate frame at the start", s));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> RelaxNet::validate() const {
  // Checked first, so an empty net gets "no nodes" before any other message; colour also needs at
  // least one node.
  if (positions.empty()) return std::unexpected(std::string("relax net: no nodes"));
  Check c = lengths(*this);
  // Each later check runs only while every earlier one passed, so a net gets the message of its
  // first failing check alone.
  if (c) c = node_indices(*this);
  if (c) c = prefix_counts(*this);
  if (c) c = start_positions(*this);
  if (c) c = element_values(*this);
  if (c) c = constants(*this);
  if (c) c = stack_frames(*this);
  return c;
}

std::string node_list(std::span<const std::uint32_t> nodes) {
  return fmt::format("[{}]", fmt::join(nodes, ", "));
}

}  // namespace stitch_relax
