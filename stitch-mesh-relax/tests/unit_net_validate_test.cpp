/*
 * Each case makes one change to a fresh small_net and expects either success or the exact text of
 * validate's first error. Where a case breaks two rules, the expected text fixes which check runs
 * first. Messages print floats in plain notation without exponent and name NaN, inf and -inf.
 */
#include <gtest/gtest.h>

#include <functional>

#include "stitch_relax/net.hpp"
#include "support/net_bytes.hpp"
#include "support/special_floats.hpp"

namespace {

using stitch_relax::RelaxNet;
using stitch_relax::testing::small_net;

struct Case {
  const char* what;
  std::function<void(RelaxNet&)> change;
  const char* message;  // nullptr: the net stays valid
};

// A net that stays valid compares as "(valid)", so the failure shows it against the expected text.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    RelaxNet net = small_net();
    c.change(net);
    const auto result = net.validate();
    if (c.message == nullptr)
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    else
      EXPECT_EQ(result ? std::string("(valid)") : result.error(), c.message) << c.what;
  }
}

TEST(NetValidate, SmallNetIsValid) { EXPECT_TRUE(small_net().validate()); }

TEST(NetValidate, CountsAndIndices) {
  // Each per-node array must match the node count and each per-element array its element array.
  // Masses are checked before stack offsets, and spring indices before quad ones. The three prefix
  // counts are each checked against their own array. limited and floored may both equal the 2
  // springs, 4 in sum, and the message shows all three counts.
  run({
      {"no nodes", [](RelaxNet& n) { n.positions.clear(); }, "relax net: no nodes"},
      {"masses", [](RelaxNet& n) { n.masses.pop_back(); }, "relax net: 4 masses for 5 elements"},
      {"node thicknesses", [](RelaxNet& n) { n.node_thicknesses.push_back(1); },
       "relax net: 6 node thicknesses for 5 elements"},
      {"spring rests", [](RelaxNet& n) { n.spring_rests.clear(); },
       "relax net: 0 spring rests for 2 elements"},
      {"rest areas", [](RelaxNet& n) { n.rest_areas.push_back(1); },
       "relax net: 2 rest areas for 1 elements"},
      {"quad thicknesses", [](RelaxNet& n) { n.quad_thicknesses.clear(); },
       "relax net: 0 quad thicknesses for 1 elements"},
      {"rest bends", [](RelaxNet& n) { n.rest_bends.clear(); },
       "relax net: 0 rest bends for 1 elements"},
      {"strut bend stiffnesses", [](RelaxNet& n) { n.strut_bend_stiffnesses.push_back(1); },
       "relax net: 2 strut bend stiffnesses for 1 elements"},
      {"stack offsets", [](RelaxNet& n) { n.stack_offsets.clear(); },
       "relax net: 0 stack offsets for 1 elements"},
      {"first length wins", [](RelaxNet& n) { n.stack_offsets.clear(), n.masses.clear(); },
       "relax net: 0 masses for 5 elements"},
      {"spring past",
       [](RelaxNet& n) {
         // An index equal to the node count is already past it, and the message lists every member
         // of the element.
         n.springs[1] = {0, 5};
       },
       "relax net: spring 1 names a node past the 5 there are: [0, 5]"},
      {"quad past", [](RelaxNet& n) { n.quads[0][3] = 4000000000u; },
       "relax net: quad 0 names a node past the 5 there are: [0, 1, 2, 4000000000]"},
      {"strut past", [](RelaxNet& n) { n.struts[0][0] = 9; },
       "relax net: strut 0 names a node past the 5 there are: [9, 3, 4]"},
      {"stack past", [](RelaxNet& n) { n.stacks[0][4] = 5; },
       "relax net: stack 0 names a node past the 5 there are: [4, 2, 0, 1, 5]"},
      {"springs before quads", [](RelaxNet& n) { n.quads[0][0] = 5, n.springs[0][0] = 6; },
       "relax net: spring 0 names a node past the 5 there are: [6, 1]"},
      {"cloth quads over", [](RelaxNet& n) { n.cloth_quads = 2; },
       "relax net: 2 cloth quads of 1, 1 limited and 2 floored springs of 2"},
      {"limited over", [](RelaxNet& n) { n.limited_springs = 3; },
       "relax net: 1 cloth quads of 1, 3 limited and 2 floored springs of 2"},
      {"floored over", [](RelaxNet& n) { n.floored_springs = 3, n.cloth_quads = 0; },
       "relax net: 0 cloth quads of 1, 1 limited and 3 floored springs of 2"},
      {"prefix counts at their most",
       [](RelaxNet& n) { n.limited_springs = 2, n.floored_springs = 2; }, nullptr},
  });
}

// Coordinates are named by node × 3 + axis, so node 4's y is 13. Masses, thicknesses, rest lengths
// and areas must exceed zero, which refuses -0 but lets a subnormal through. Rest bends, bend
// stiffnesses and stack offsets need only be finite, negative ones included. Coordinates are
// checked before masses, and quad thicknesses before rest bends.
TEST(NetValidate, ValuesWithTheirNumberForms) {
  run({
      {"start z of node 2", [](RelaxNet& n) { n.positions[2][2] = kNaN; },
       "relax net: start coordinate 8 is NaN"},
      {"start x of node 0", [](RelaxNet& n) { n.positions[0][0] = -kInf; },
       "relax net: start coordinate 0 is -inf"},
      {"zero mass", [](RelaxNet& n) { n.masses[1] = 0; },
       "relax net: mass 1 must be positive, got 0"},
      {"negative zero mass", [](RelaxNet& n) { n.masses[1] = -0.0f; },
       "relax net: mass 1 must be positive, got -0"},
      {"subnormal mass", [](RelaxNet& n) { n.masses[1] = 1e-45f; }, nullptr},
      {"node thickness", [](RelaxNet& n) { n.node_thicknesses[4] = kNaN; },
       "relax net: node thickness 4 must be positive, got NaN"},
      {"spring rest", [](RelaxNet& n) { n.spring_rests[1] = -0.1f; },
       "relax net: spring rest 1 must be positive, got -0.1"},
      {"rest area", [](RelaxNet& n) { n.rest_areas[0] = kInf; },
       "relax net: rest area 0 must be positive, got inf"},
      {"quad thickness", [](RelaxNet& n) { n.quad_thicknesses[0] = -1500; },
       "relax net: quad thickness 0 must be positive, got -1500"},
      {"rest bend", [](RelaxNet& n) { n.rest_bends[0] = kNaN; }, "relax net: rest bend 0 is NaN"},
      {"negative rest bend", [](RelaxNet& n) { n.rest_bends[0] = -3; }, nullptr},
      {"strut bend stiffness", [](RelaxNet& n) { n.strut_bend_stiffnesses[0] = kInf; },
       "relax net: strut bend stiffness 0 is inf"},
      {"stack offset", [](RelaxNet& n) { n.stack_offsets[0] = -kInf; },
       "relax net: stack offset 0 is -inf"},
      {"coordinates before masses", [](RelaxNet& n) { n.masses[0] = 0, n.positions[4][1] = kInf; },
       "relax net: start coordinate 13 is inf"},
      {"masses before rest bends",
       [](RelaxNet& n) { n.rest_bends[0] = kNaN, n.quad_thicknesses[0] = 0; },
       "relax net: quad thickness 0 must be positive, got 0"},
  });
}

// Constants are named by index: 2 k_wale, 8 compress_floor, 9 thickness_ref, 10 shear_width, 11
// row_height, 12 h, 13 lift_speed, 14 tolerance. Indices 9 to 12 and 14 must be positive, and NaN
// or inf fails in that form. k_wale, compress_floor and lift_speed are refused only when not
// finite. A non-finite one of these is reported before a positive constant that fails, even one at
// a lower index (13 before 9). Sweeps and max_frames must be nonzero and are checked after the
// constants.
TEST(NetValidate, ConstantsSweepsAndFrames) {
  run({
      {"NaN k_wale before zero h", [](RelaxNet& n) { n.k_wale = kNaN, n.h = 0; },
       "relax net: constant 2 is NaN"},
      {"zero tolerance", [](RelaxNet& n) { n.tolerance = 0; },
       "relax net: constant 14 must be positive, got 0"},
      {"infinite lift_speed", [](RelaxNet& n) { n.lift_speed = kInf; },
       "relax net: constant 13 is inf"},
      {"lift_speed before thickness_ref",
       [](RelaxNet& n) { n.lift_speed = kNaN, n.thickness_ref = 0; },
       "relax net: constant 13 is NaN"},
      {"compress_floor", [](RelaxNet& n) { n.compress_floor = -kInf; },
       "relax net: constant 8 is -inf"},
      {"zero k_contact", [](RelaxNet& n) { n.k_contact = 0; }, nullptr},
      {"negative stiffnesses", [](RelaxNet& n) { n.k_stretch = -1, n.stretch_limit = -2; },
       nullptr},
      {"thickness_ref", [](RelaxNet& n) { n.thickness_ref = -0.00000001f; },
       "relax net: constant 9 must be positive, got -0.00000001"},
      {"shear_width", [](RelaxNet& n) { n.shear_width = kNaN; },
       "relax net: constant 10 must be positive, got NaN"},
      {"row_height", [](RelaxNet& n) { n.row_height = -3e38f; },
       "relax net: constant 11 must be positive, got -300000000000000000000000000000000000000"},
      {"h", [](RelaxNet& n) { n.h = -0.001f; },
       "relax net: constant 12 must be positive, got -0.001"},
      {"subnormal h", [](RelaxNet& n) { n.h = 1e-45f; }, nullptr},
      {"zero sweeps", [](RelaxNet& n) { n.sweeps = 0; },
       "relax net: 0 sweeps and 100 frames at most"},
      {"zero frames", [](RelaxNet& n) { n.max_frames = 0; },
       "relax net: 4 sweeps and 0 frames at most"},
      {"constants before sweeps", [](RelaxNet& n) { n.sweeps = 0, n.tolerance = kInf; },
       "relax net: constant 14 must be positive, got inf"},
  });
}

// A frame is refused when its members coincide or fall on one line, but a spread of 1e-10 passes.
// A net with no stacks passes, and a sweeps or frames error is reported before any frame.
TEST(NetValidate, StackFrames) {
  run({
      {"a and b coincide",
       [](RelaxNet& n) {
         n.stacks[0] = {4, 2, 0, 0, 3};
       },
       "relax net: stack 0 has a degenerate frame at the start"},
      {"on one line",
       [](RelaxNet& n) {
         n.positions[3] = {3, 0, 0};
       },
       "relax net: stack 0 has a degenerate frame at the start"},
      {"second stack",
       [](RelaxNet& n) {
         // Offset 0 is finite, so only stack 1's frame fails: nodes 1 and 2 each appear twice in
         // it.
         n.stacks.push_back({4, 2, 1, 2, 1}), n.stack_offsets.push_back(0);
       },
       "relax net: stack 1 has a degenerate frame at the start"},
      {"tiny frame passes",
       [](RelaxNet& n) {
         n.positions[1] = {1e-10f, 0, 0};
       },
       nullptr},
      // The cross product overflows to inf − inf: a NaN squared length passes.
      {"NaN squared length",
       [](RelaxNet& n) {
         n.positions[1] = {3e38f, 3e38f, 0}, n.positions[3] = {3e38f, 3e38f, 0};
       },
       nullptr},
      {"no stacks", [](RelaxNet& n) { n.stacks.clear(), n.stack_offsets.clear(); }, nullptr},
      {"sweeps before frames",
       [](RelaxNet& n) {
         n.stacks[0] = {4, 2, 0, 0, 3}, n.max_frames = 0;
       },
       "relax net: 4 sweeps and 0 frames at most"},
  });
}

}  // namespace
