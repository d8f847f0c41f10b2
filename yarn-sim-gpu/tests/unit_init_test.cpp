/*
 * Tests the host side of a yarn simulation: try_build_sim_data either refuses a description with
 * one SimError::app sentence or packs it into SimData, and init::stretch_limit reports the worst
 * draw ratio. Refusal cases start from the valid description made by yarns(), apply one edit and
 * expect an exact sentence, so cases that break two rules also fix the order of the checks: list
 * sizes, then per-point values, then each yarn in turn, then physical values. Accepted cases pin
 * the boundaries of those checks. Packing tests read the flat four-float-per-entry arrays back and
 * recompute rest lengths, stiffness, inverse masses, orientations and bend rests from the
 * positions.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/special_floats.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim {
namespace {

// Yarns of the given point counts, each a straight line along +x with 1 cm spacing, one yarn
// per y row; plain valid material values.
YarnSimInit yarns(std::vector<std::uint32_t> lengths) {
  // Every per-yarn list gets one value per yarn, including yarns of 0 or 1 points, so list sizes
  // always match curveLengths. restScale and restScaleMin are left empty, and the cases below show
  // that empty lists are accepted.
  YarnSimInit in;
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    for (std::uint32_t k = 0; k < lengths[j]; ++k)
      in.positions.insert(in.positions.end(),
                          {0.01f * static_cast<float>(k), 0.05f * static_cast<float>(j), 0.0f});
    in.radiiPerCurve.push_back(0.001f);
    in.kssPerCurve.push_back(10.0f);
    in.kbtPerCurve.push_back(0.5f);
    in.frictionPerCurve.push_back(0.2f);
    in.tensionPerCurve.push_back(0.0f);
    in.linearDensityPerCurve.push_back(2.0f);
  }
  // lengths is moved only after the loop has finished reading it.
  in.curveLengths = std::move(lengths);
  return in;
}

// Sets point i (index into all points) to (x, y, z).
void set_point(YarnSimInit& in, std::size_t i, float x, float y, float z) {
  // Positions hold three floats per point, numbered across all yarns, so point i starts at float 3
  // * i.
  in.positions[3 * i] = x;
  in.positions[3 * i + 1] = y;
  in.positions[3 * i + 2] = z;
}

// Copying one point onto the next makes the segment between them zero length, which is refused as
// having no length.
void copy_point(YarnSimInit& in, std::size_t from, std::size_t to) {
  set_point(in, to, in.positions[3 * from], in.positions[3 * from + 1], in.positions[3 * from + 2]);
}

struct RefusalCase {
  std::string name;
  std::vector<std::uint32_t> lengths;
  std::function<void(YarnSimInit&)> edit;
  std::string message;
};
// Prints only the case name, which also serves as the test name through each suite's name
// generator.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public testing::TestWithParam<RefusalCase> {};

// The refusal must equal a whole application error. Comparing with SimError::app therefore also
// requires that there is no condition and that the action is the one app errors get.
TEST_P(Refusal, GivesItsSentenceFromTheApplication) {
  const auto& c = GetParam();
  YarnSimInit in = yarns(c.lengths);
  c.edit(in);
  const auto result = try_build_sim_data(in);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), SimError::app(c.message));
}

// This is the shared end of the no-length sentence. A zero-length segment and a segment with a NaN
// length give the same words.
const std::string kNoLength = ": two points lie on each other, or a position is not a number.";

// These are count checks. Each per-yarn list must have one entry per yarn, and positions are
// counted in whole points: 3 * 7 + 2 floats count as 7 points, against 4 + 4 = 8. Optional
// per-point lists must have one entry per point (4 + 6 = 10). Yarns of 0 or 1 points have no
// segment, so {1, 0, 1} counts as no yarn at all.
INSTANTIATE_TEST_SUITE_P(
    ListsAndCounts, Refusal,
    testing::Values(
        RefusalCase{"RadiiShort",
                    {3, 3},
                    [](auto& in) { in.radiiPerCurve.pop_back(); },
                    "There are 1 yarn radii where 2 are needed."},
        RefusalCase{"FirstMismatchWins",
                    {3, 3},
                    [](auto& in) {
                      // Here the stiffness list is too long and the tension list is empty. The
                      // stiffness count is reported, so it is checked before the tension count.
                      in.kssPerCurve.push_back(1);
                      in.tensionPerCurve.clear();
                    },
                    "There are 3 stretch stiffnesses where 2 are needed."},
        RefusalCase{"Weights",
                    {3},
                    [](auto& in) { in.linearDensityPerCurve.clear(); },
                    "There are 0 yarn weights where 1 are needed."},
        RefusalCase{"FrictionBeforeTension",
                    {3},
                    [](auto& in) {
                      // Friction count comes before tension count.
                      in.frictionPerCurve.clear();
                      in.tensionPerCurve.clear();
                    },
                    "There are 0 friction values where 1 are needed."},
        RefusalCase{"PointsRoundedDown",
                    {4, 4},
                    [](auto& in) { in.positions.resize(3 * 7 + 2); },
                    "There are 7 yarn points where the yarn lengths add up to 8."},
        RefusalCase{"RestScaleShort",
                    {4, 6},
                    [](auto& in) { in.restScale.assign(9, 1.0f); },
                    "There are 9 rest lengths where 10 are needed."},
        RefusalCase{"StretchLimitsLong",
                    {4, 6},
                    [](auto& in) { in.restScaleMin.assign(11, 0.2f); },
                    "There are 11 stretch limits where 10 are needed."},
        RefusalCase{"NothingAtAll", {}, [](auto&) {}, "There is no yarn to simulate."},
        RefusalCase{"OnlyShortYarns", {1, 0, 1}, [](auto&) {}, "There is no yarn to simulate."}),
    [](const auto& info) { return info.param.name; });

// These are per-point checks on restScale and restScaleMin, indexed by point across all yarns. A
// rest scale must be above zero and is printed as given (NaN, -inf). A stretch limit must lie
// strictly between 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    PerPoint, Refusal,
    testing::Values(
        RefusalCase{"RestScaleZero",
                    {3, 3},
                    [](auto& in) { in.restScale = {1, 1, 1, 0, 1, 1}; },
                    "A piece of yarn's rest length (point 3) is 0 times its drawn length; it "
                    "must be above zero."},
        RefusalCase{"RestScaleNaN",
                    {3},
                    [](auto& in) {
                      in.restScale = {1, kNaN, 1};
                    },
                    "A piece of yarn's rest length (point 1) is NaN times its drawn length; it "
                    "must be above zero."},
        RefusalCase{"RestScaleNegativeInf",
                    {3},
                    [](auto& in) {
                      in.restScale = {-kInf, 1, 1};
                    },
                    "A piece of yarn's rest length (point 0) is -inf times its drawn length; it "
                    "must be above zero."},
        RefusalCase{"RestScaleFive",
                    {3},
                    [](auto& in) {
                      // A rest scale of 5 is refused, while 4.999 is accepted below, so the bound
                      // excludes 5 itself.
                      in.restScale = {1, 5, 1};
                    },
                    "The simulation was started with a piece of yarn drawn 5 times shorter than "
                    "its own length; the limit is 5 times."},
        RefusalCase{"RestScaleWidenedDigits",
                    {3},
                    [](auto& in) {
                      // In this sentence the float is printed after widening to double, so 5.3f
                      // shows all its digits.
                      in.restScale = {1, 1, 5.3f};
                    },
                    "The simulation was started with a piece of yarn drawn 5.300000190734863 "
                    "times shorter than its own length; the limit is 5 times."},
        RefusalCase{"StretchLimitZero",
                    {3},
                    [](auto& in) {
                      // Both 0 here and 1 in the next case are refused, so the interval is open at
                      // both ends.
                      in.restScaleMin = {0.2f, 0, 0.2f};
                    },
                    "A piece of yarn's stretch limit (point 1) is 0; it must be between 0 and "
                    "1."},
        RefusalCase{"StretchLimitOne",
                    {3},
                    [](auto& in) {
                      in.restScaleMin = {0.2f, 0.2f, 1};
                    },
                    "A piece of yarn's stretch limit (point 2) is 1; it must be between 0 and "
                    "1."},
        RefusalCase{"EarlierPointFirst",
                    {4},
                    [](auto& in) {
                      // Point 3's zero rest scale comes later than point 2's limit of 1.92, and
                      // point 2 is reported. So points are scanned in order, with both lists
                      // checked at each point.
                      in.restScale = {1, 1, 1, 0};
                      in.restScaleMin = {0.2f, 0.2f, 0.96f * 2, 0.2f};
                    },
                    "A piece of yarn's stretch limit (point 2) is 1.9199999570846558; it must "
                    "be between 0 and 1."},
        RefusalCase{"SkippedYarnPointsAreChecked",
                    {3, 1},
                    [](auto& in) {
                      // Point 3 is the only point of the one-point yarn. Its rest scale is still
                      // checked although that yarn gets no segment.
                      in.restScale = {1, 1, 1, 7};
                    },
                    "The simulation was started with a piece of yarn drawn 7 times shorter than "
                    "its own length; the limit is 5 times."},
        RefusalCase{"DrawnTooLongAtDefaultLimit",
                    {3},
                    [](auto& in) {
                      // With no restScaleMin the limit is 0.2. A scale of 0.2 gives ratio limit /
                      // scale = 1, which is refused. Drawn factor 1 / 0.2 and limit factor 1 / 0.2
                      // print as 5.0.
                      in.restScale = {1, 0.2f, 1};
                    },
                    "The simulation was started with a piece of yarn drawn 5.0 times longer "
                    "than its own length; the limit is 5.0 times."},
        RefusalCase{"DrawnTooLongFirstOfTieWins",
                    {5},
                    [](auto& in) {
                      // The ratios are 0.5 / 0.25 = 2 at point 1 and 0.25 / 0.125 = 2 at point 3.
                      // On a tie the first point is reported: drawn 1 / 0.25 = 4.0 and limit 1 /
                      // 0.5 = 2.0.
                      in.restScale = {1, 0.25f, 1, 0.125f, 1};
                      in.restScaleMin = {0.2f, 0.5f, 0.2f, 0.25f, 0.2f};
                    },
                    "The simulation was started with a piece of yarn drawn 4.0 times longer "
                    "than its own length; the limit is 2.0 times."},
        RefusalCase{"DrawnTooLongLargestRatioWins",
                    {5},
                    [](auto& in) {
                      // The ratios are about 2 at point 1 and 0.3 / 0.1 = 3 at point 3. The larger
                      // one wins, giving drawn 1 / 0.1 = 10.0 and limit 1 / 0.3 = 3.3, printed
                      // with one decimal.
                      in.restScale = {1, 0.25f, 1, 0.1f, 1};
                      in.restScaleMin = {0.2f, 0.5f, 0.2f, 0.3f, 0.2f};
                    },
                    "The simulation was started with a piece of yarn drawn 10.0 times longer "
                    "than its own length; the limit is 3.3 times."}),
    [](const auto& info) { return info.param.name; });

// These are per-yarn checks, numbered by yarn, including yarns that are skipped. Values print in
// shortest form (-0.001) or widened to double (0.96f as 0.9599999785423279), depending on the
// sentence. Segment lengths are checked per yarn too, with points numbered within the yarn.
INSTANTIATE_TEST_SUITE_P(
    PerYarn, Refusal,
    testing::Values(
        RefusalCase{"RadiusZero",
                    {3, 3},
                    [](auto& in) { in.radiiPerCurve[1] = 0; },
                    "Yarn 1 has a radius of 0; it must be above zero."},
        RefusalCase{"RadiusShortestFloatForm",
                    {3},
                    [](auto& in) { in.radiiPerCurve[0] = -0.001f; },
                    "Yarn 0 has a radius of -0.001; it must be above zero."},
        RefusalCase{"RadiusInf",
                    {3},
                    [](auto& in) { in.radiiPerCurve[0] = kInf; },
                    "Yarn 0 has a radius of inf; it must be above zero."},
        RefusalCase{"RadiusBeforeFriction",
                    {3},
                    [](auto& in) {
                      // Radius is checked before friction within one yarn.
                      in.radiiPerCurve[0] = kNaN;
                      in.frictionPerCurve[0] = -1;
                    },
                    "Yarn 0 has a radius of NaN; it must be above zero."},
        RefusalCase{"FrictionNegative",
                    {3},
                    [](auto& in) { in.frictionPerCurve[0] = -0.3f; },
                    "Yarn 0 has a friction of -0.3; it must be zero or more."},
        RefusalCase{"TensionWidenedDigits",
                    {3},
                    [](auto& in) { in.tensionPerCurve[0] = 0.96f; },
                    "Yarn 0 has a tension of 0.9599999785423279; it must be between 0 and "
                    "0.95."},
        RefusalCase{"TensionNaN",
                    {3},
                    [](auto& in) { in.tensionPerCurve[0] = kNaN; },
                    "Yarn 0 has a tension of NaN; it must be between 0 and 0.95."},
        RefusalCase{"SegmentLengthNumbersWithinYarn",
                    {3, 3, 6},
                    [](auto& in) { copy_point(in, 6 + 3, 6 + 4); },
                    "Yarn 2 has no length between its points 3 and 4" + kNoLength},
        RefusalCase{"SegmentLengthNaN",
                    {3},
                    [](auto& in) { in.positions[4] = kNaN; },
                    "Yarn 0 has no length between its points 0 and 1" + kNoLength},
        RefusalCase{"InfiniteMinusInfinite",
                    {3},
                    [](auto& in) {
                      // Points 1 and 2 both have x = inf. Their difference is NaN, so that segment
                      // has no length, whereas a single infinite coordinate is accepted below.
                      in.positions[3] = kInf;
                      in.positions[6] = kInf;
                    },
                    "Yarn 0 has no length between its points 1 and 2" + kNoLength},
        RefusalCase{"LengthBeforeTension",
                    {3},
                    [](auto& in) {
                      // The first segment has zero length and the tension is bad. The length is
                      // reported.
                      in.tensionPerCurve[0] = 0.96f;
                      set_point(in, 1, 0, 0, 0);
                    },
                    "Yarn 0 has no length between its points 0 and 1" + kNoLength},
        RefusalCase{"TensionAfterFirstGoodSegment",
                    {3},
                    [](auto& in) {
                      // Now the first segment is good and the second has zero length, yet the
                      // tension is reported. So the tension is checked after the first segment's
                      // length and before the later segments.
                      in.tensionPerCurve[0] = -0.5f;
                      set_point(in, 2, 0.01f, 0, 0);
                    },
                    "Yarn 0 has a tension of -0.5; it must be between 0 and 0.95."},
        RefusalCase{"EarlierYarnFirst",
                    {3, 3},
                    [](auto& in) {
                      // Yarn 0 is checked fully before yarn 1's radius is looked at.
                      in.tensionPerCurve[0] = 0.96f;
                      in.radiiPerCurve[1] = 0;
                    },
                    "Yarn 0 has a tension of 0.9599999785423279; it must be between 0 and "
                    "0.95."},
        RefusalCase{"PointChecksBeforeYarnChecks",
                    {3, 3},
                    [](auto& in) {
                      // The per-point limit at point 5 wins over yarn 0's zero radius, so all
                      // point checks run before any yarn check.
                      in.radiiPerCurve[0] = 0;
                      in.restScaleMin = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 2};
                    },
                    "A piece of yarn's stretch limit (point 5) is 2; it must be between 0 and "
                    "1."},
        RefusalCase{"SkippedYarnKeepsItsNumber",
                    {3, 1, 4},
                    [](auto& in) { in.frictionPerCurve[2] = kNaN; },
                    "Yarn 2 has a friction of NaN; it must be zero or more."}),
    [](const auto& info) { return info.param.name; });

// Inputs that pass every other check but could only simulate non-finite numbers.
INSTANTIATE_TEST_SUITE_P(
    Physics, Refusal,
    testing::Values(RefusalCase{"StretchStiffnessNegative",
                                {3, 3},
                                [](auto& in) { in.kssPerCurve[1] = -1; },
                                "Yarn 1 has a stretch stiffness of -1; it must be zero or more."},
                    RefusalCase{"StretchStiffnessInf",
                                {3},
                                [](auto& in) { in.kssPerCurve[0] = kInf; },
                                "Yarn 0 has a stretch stiffness of inf; it must be zero or more."},
                    RefusalCase{"BendStiffnessNaN",
                                {3},
                                [](auto& in) { in.kbtPerCurve[0] = kNaN; },
                                "Yarn 0 has a bend stiffness of NaN; it must be zero or more."},
                    RefusalCase{"BendStiffnessNegative",
                                {3},
                                [](auto& in) { in.kbtPerCurve[0] = -0.5f; },
                                "Yarn 0 has a bend stiffness of -0.5; it must be zero or more."},
                    RefusalCase{"WeightNegative",
                                {3},
                                [](auto& in) { in.linearDensityPerCurve[0] = -2; },
                                "Yarn 0 has a weight of -2; it must be above zero."},
                    RefusalCase{"WeightZero",
                                {3, 3},
                                [](auto& in) { in.linearDensityPerCurve[1] = 0; },
                                "Yarn 1 has a weight of 0; it must be above zero."},
                    RefusalCase{"WeightInf",
                                {3},
                                [](auto& in) { in.linearDensityPerCurve[0] = kInf; },
                                "Yarn 0 has a weight of inf; it must be above zero."},
                    RefusalCase{"MassInflationZero",
                                {3},
                                [](auto& in) { in.massInflation = 0; },
                                "The yarns' mass inflation is 0; it must be above zero."},
                    RefusalCase{"MassInflationNegative",
                                {3},
                                [](auto& in) { in.massInflation = -2; },
                                "The yarns' mass inflation is -2; it must be above zero."},
                    RefusalCase{"MassInflationNaN",
                                {3},
                                [](auto& in) { in.massInflation = std::nan(""); },
                                "The yarns' mass inflation is NaN; it must be above zero."},
                    RefusalCase{"EveryEarlierCheckFirst",
                                {3},
                                [](auto& in) {
                                  // The tension is reported over the negative stiffness and the
                                  // zero mass inflation. So the physical values are checked only
                                  // after the value checks of the yarns.
                                  in.kssPerCurve[0] = -1;
                                  in.massInflation = 0;
                                  in.tensionPerCurve[0] = -1;
                                },
                                "Yarn 0 has a tension of -1; it must be between 0 and 0.95."},
                    RefusalCase{"StiffnessBeforeMassInflation",
                                {3},
                                [](auto& in) {
                                  // A stiffness of yarn 0 is checked before the global mass
                                  // inflation.
                                  in.kbtPerCurve[0] = -1;
                                  in.massInflation = 0;
                                },
                                "Yarn 0 has a bend stiffness of -1; it must be zero or more."}),
    [](const auto& info) { return info.param.name; });

struct AcceptCase {
  std::string name;
  std::function<void(YarnSimInit&)> edit;
};
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public testing::TestWithParam<AcceptCase> {};

// Every accepted case starts from yarns {3, 1, 4}: 8 points, of which the one-point yarn 1 gets no
// segment.
TEST_P(Accepted, Packs) {
  YarnSimInit in = yarns({3, 1, 4});
  GetParam().edit(in);
  const auto result = try_build_sim_data(in);
  ASSERT_TRUE(result.has_value()) << result.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, Accepted,
    testing::Values(
        AcceptCase{"TensionAtSinglePrecision095",
                   [](auto& in) {
                     // The tension bound admits the float nearest 0.95 on every yarn.
                     in.tensionPerCurve = {0.95f, 0.95f, 0.95f};
                   }},
        AcceptCase{"RestScaleJustBelowFive",
                   [](auto& in) { in.restScale = {1, 4.999f, 1, 1, 1, 1, 1, 1}; }},
        AcceptCase{"RestScaleQuarterAtDefaultLimit",
                   [](auto& in) { in.restScale.assign(8, 0.25f); }},
        AcceptCase{"NegativeZeroFriction", [](auto& in) { in.frictionPerCurve[0] = -0.0f; }},
        AcceptCase{"SkippedYarnValuesUnchecked",
                   [](auto& in) {
                     // Yarn 1 has one point, so its radius and tension are never checked, unlike
                     // the rest scales of its point.
                     in.radiiPerCurve[1] = kNaN;
                     in.tensionPerCurve[1] = 7;
                   }},
        AcceptCase{"InfiniteCoordinate", [](auto& in) { in.positions[12] = -kInf; }},
        // No force of that kind, nothing non-finite: the solver tests isolate terms this way.
        AcceptCase{"ZeroStiffnesses",
                   [](auto& in) {
                     // A stiffness of zero passes the 'zero or more' checks.
                     in.kssPerCurve[0] = 0;
                     in.kbtPerCurve[2] = 0;
                   }},
        AcceptCase{"SkippedYarnPhysicsUnchecked",
                   [](auto& in) {
                     // The skipped yarn's physical values are not checked either.
                     in.kssPerCurve[1] = kNaN;
                     in.linearDensityPerCurve[1] = 0;
                   }}),
    [](const auto& info) { return info.param.name; });

// With no points the results are neutral: ratio 0, drawn factor 1 and the default limit factor 5.
TEST(StretchLimit, NoPointsGivesNeutralValues) {
  const auto r = init::stretch_limit(YarnSimInit{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ratio, 0.0);
  EXPECT_EQ(r->drawn_factor, 1.0);
  EXPECT_EQ(r->limit_factor, 5.0);
}

// Points 1 and 3 tie at ratio 0.25 / 0.5. The factors come from point 1: drawn 1 / 0.5 = 2, limit
// 1 / 0.25 = 4.
TEST(StretchLimit, ReportsTheFirstPointOfTheLargestRatio) {
  YarnSimInit in = yarns({4});
  in.restScale = {1, 0.5f, 1, 0.5f};
  in.restScaleMin = {0.2f, 0.25f, 0.2f, 0.25f};
  const auto r = init::stretch_limit(in);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ratio, double{0.25f} / double{0.5f});
  EXPECT_EQ(r->drawn_factor, 2.0);
  EXPECT_EQ(r->limit_factor, 4.0);
}

// The point count totals eight billion, above the 32-bit range, and there are no per-point lists.
// The defaults (scale 1, limit 0.2) still give ratio 0.2 and limit factor 5.
TEST(StretchLimit, DefaultsForEveryPointOfAHugeCount) {
  YarnSimInit in;
  in.curveLengths = {4'000'000'000u, 4'000'000'000u};
  const auto r = init::stretch_limit(in);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ratio, double{0.2f});
  EXPECT_EQ(r->limit_factor, 1.0 / double{0.2f});
}

// ---- packing ----

SimData packed(const YarnSimInit& in) {
  auto r = try_build_sim_data(in);
  if (!r) ADD_FAILURE() << r.error().message;
  return r ? std::move(*r) : SimData{};
}

// Returns entry v of a flat list of `width` floats per entry.
std::vector<float> slice(const std::vector<float>& list, std::size_t v, std::size_t width = 4) {
  return {list.begin() + static_cast<std::ptrdiff_t>(v * width),
          list.begin() + static_cast<std::ptrdiff_t>((v + 1) * width)};
}

// With yarns {3, 1, 4} the one-point yarn is dropped, leaving 7 vertices, 2 + 3 = 5 segments and 1
// + 2 = 3 bend angles. Vertices 2 and 6 end a yarn and own no segment, while rodId keeps the yarn
// number 2. Pinned index 4 zeroes vertex 4, so pins count packed vertices, and 1000 lies past them
// without causing a refusal.
TEST(Packing, NumbersVerticesAcrossSkippedYarns) {
  YarnSimInit in = yarns({3, 1, 4});
  in.pinnedIndices = {4, 1000};
  const SimData d = packed(in);
  EXPECT_EQ(d.nVerts, 7u);
  EXPECT_EQ(d.nSegs, 5u);
  EXPECT_EQ(d.nAngles, 3u);
  EXPECT_EQ(d.segOwnerVert, (std::vector<std::uint32_t>{0, 1, 3, 4, 5}));
  std::vector<std::uint32_t> rods, vi1s;
  for (const auto& s : d.segPacked) rods.push_back(s.rodId), vi1s.push_back(s.vi1);
  EXPECT_EQ(rods, (std::vector<std::uint32_t>{0, 0, 2, 2, 2}));
  EXPECT_EQ(vi1s, (std::vector<std::uint32_t>{1, 2, 4, 5, 6}));
  // Vertex 3 is the third yarn's first point (point 4); the skipped point 3 is gone.
  EXPECT_EQ(slice(d.pos, 3), (std::vector<float>{0, 0.1f, 0, 0}));
  EXPECT_EQ(slice(d.mass, 4), (std::vector<float>{0, 0, 0, 0}));  // pinned: the second point
  // The inverse mass is 1 / (density 2 × mean segment 0.01), which is 50 when the default
  // inflation acts as 1.
  EXPECT_FLOAT_EQ(d.mass[4 * 3], 50.0f);
  EXPECT_FLOAT_EQ(d.mass[4 * 5], 50.0f);
}

// With yarns {4, 2} there are 6 vertices and 4 segments. Vertex v owns segment v in the first yarn
// and vertex 4 owns segment 3, while vertices 3 and 5 end a yarn. perVertScalars holds four floats
// per vertex: flag, owned rest length, stiffness × rest length, and 0. The flag values are
// compared as listed.
TEST(Packing, FlagsScalarsAndAdjacencyWordByWord) {
  YarnSimInit in = yarns({4, 2});
  in.kssPerCurve = {10, 3};
  const SimData d = packed(in);
  ASSERT_EQ(d.nVerts, 6u);
  const float r = d.restLengths[0];
  EXPECT_FLOAT_EQ(r, 0.01f);
  const float flags[] = {6, 7, 3, 9, 2, 9};
  for (std::uint32_t v = 0; v < 6; ++v) {
    const bool owns = v != 3 && v != 5;
    const float rest = owns ? d.restLengths[v < 3 ? v : 3] : 0.0f;
    const float kss = owns ? static_cast<float>((v < 3 ? 10.0 : 3.0) * double{rest}) : 0.0f;
    SCOPED_TRACE(v);
    EXPECT_EQ(d.perVertScalars[4 * v], flags[v]);
    EXPECT_EQ(d.perVertScalars[4 * v + 3], 0.0f);
    EXPECT_NEAR(d.perVertScalars[4 * v + 1], rest, 0.0f);
    EXPECT_NEAR(d.perVertScalars[4 * v + 2], kss, 1e-6f);
  }
  const std::vector<float> none = {-1, -1, -1, -1};
  // Adjacency is 16 floats per vertex: four slots of (segment, end 0 or 1, -1, -1), filled in
  // order, with unused slots all -1. Vertex 1 lists segment 0's end 1 before segment 1's end 0.
  auto adj = [&](std::vector<std::vector<float>> entries) {
    std::vector<float> out;
    for (auto& e : entries) out.insert(out.end(), {e[0], e[1], -1, -1});
    while (out.size() < 16) out.insert(out.end(), none.begin(), none.end());
    return out;
  };
  EXPECT_EQ(slice(d.vertSegAdj, 0, 16), adj({{0, 0}}));
  EXPECT_EQ(slice(d.vertSegAdj, 1, 16), adj({{0, 1}, {1, 0}}));
  EXPECT_EQ(slice(d.vertSegAdj, 2, 16), adj({{1, 1}, {2, 0}}));
  EXPECT_EQ(slice(d.vertSegAdj, 3, 16), adj({{2, 1}}));
  EXPECT_EQ(slice(d.vertSegAdj, 4, 16), adj({{3, 0}}));
  EXPECT_EQ(slice(d.vertSegAdj, 5, 16), adj({{3, 1}}));
  // The two-point yarn has no bend, and the last vertex of each yarn no orientation.
  EXPECT_EQ(slice(d.vertQRests, 4), std::vector<float>(4, 0));
  EXPECT_EQ(slice(d.vertQRests, 5), std::vector<float>(4, 0));
  EXPECT_EQ(slice(d.vertQ, 3), std::vector<float>(4, 0));
  EXPECT_EQ(slice(d.vertQ, 5), std::vector<float>(4, 0));
  EXPECT_EQ(d.nAngles, 2u);
}

// The rest length is scale × drawn length × (1 − tension), that is 0.3 × 0.013 × 0.9 = 0.00351,
// computed in double and rounded to float once. The same float must appear in restLengths, in the
// segment record and in the vertex scalars.
TEST(Packing, RestLengthIsRoundedOnceFromDouble) {
  YarnSimInit in = yarns({2});
  in.positions = {0, 0, 0, 0.013f, 0, 0};
  in.restScale = {0.3f, 1};
  in.tensionPerCurve = {0.1f};
  const SimData d = packed(in);
  // Single-precision steps would give 0.0035099999513477087f.
  const float once = 0.0035100001841783524f;
  EXPECT_EQ(d.restLengths[0], once);
  EXPECT_EQ(d.segPacked[0].restLen, once);
  EXPECT_EQ(d.perVertScalars[1], once);
  // The segment stiffness is the yarn stiffness times the unrounded rest length, 10 × 0.00351.
  EXPECT_EQ(d.segPacked[0].kss,
            static_cast<float>(10.0 * double{0.3f} * double{0.013f} * (1.0 - double{0.1f})));
  EXPECT_EQ(d.segPacked[0].radius, 0.001f);
  EXPECT_EQ(d.segPacked[0].frictionCoeff, 0.2f);
  EXPECT_EQ(d.segPacked[0]._pad3, 0u);
}

// Rotates v by the unit quaternion q = (x, y, z, w).
std::array<double, 3> rotate(const std::vector<float>& q, std::array<double, 3> v) {
  const double qx = q[0], qy = q[1], qz = q[2], qw = q[3];
  const double tx = 2 * (qy * v[2] - qz * v[1]), ty = 2 * (qz * v[0] - qx * v[2]),
               tz = 2 * (qx * v[1] - qy * v[0]);
  return {v[0] + qw * tx + (qy * tz - qz * ty), v[1] + qw * ty + (qz * tx - qx * tz),
          v[2] + qw * tz + (qx * ty - qy * tx)};
}

struct DirectionCase {
  std::string name;
  std::array<float, 3> to;
  std::vector<float> expected;  // empty: check only that +X is turned onto the direction
};
void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

class Orientation : public testing::TestWithParam<DirectionCase> {};

// A single segment starts at (0.5, 0.5, 0.5). Vertex 0's orientation must turn +X onto the
// segment's unit direction within 1e-6, and the direction is taken in double from the float
// positions.
TEST_P(Orientation, TurnsTheMaterialAxisOntoTheSegment) {
  const auto& c = GetParam();
  YarnSimInit in = yarns({2});
  in.positions = {0.5f, 0.5f, 0.5f, 0.5f + c.to[0], 0.5f + c.to[1], 0.5f + c.to[2]};
  const SimData d = packed(in);
  const auto q = slice(d.vertQ, 0);
  if (!c.expected.empty()) {
    EXPECT_EQ(q, c.expected);
  }
  std::array<double, 3> e{};
  for (std::size_t k = 0; k < 3; ++k) e[k] = double{in.positions[3 + k]} - in.positions[k];
  const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  const auto x = rotate(q, {1, 0, 0});
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(x[k], e[k] / len, 1e-6) << k;
}

// PlusX must be the identity and PlusY a quarter turn about +z. MinusX is a half turn (w = 0)
// about an axis perpendicular to X. The last two cases, including the nearly opposite direction,
// are checked only by rotating +X.
INSTANTIATE_TEST_SUITE_P(
    Directions, Orientation,
    testing::Values(DirectionCase{"PlusX", {0.01f, 0, 0}, {0, 0, 0, 1}},
                    DirectionCase{
                        "MinusXHalfTurn", {-0.01f, 0, 0}, {0, -0.70710677f, 0.70710677f, 0}},
                    DirectionCase{"PlusY", {0, 0.02f, 0}, {0, 0, 0.70710677f, 0.70710677f}},
                    DirectionCase{"Oblique", {-0.003f, 0.004f, -0.012f}, {}},
                    DirectionCase{"NearlyMinusX", {-0.01f, 0.0001f, 0}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Packing, BakedBendHoldsTheDrawnTurnTimesTheWeight) {
  YarnSimInit in = yarns({3});
  in.positions = {0, 0, 0, 0.01f, 0, 0, 0.01f, 0.02f, 0};
  in.kbtPerCurve = {0.5f};
  const SimData d = packed(in);
  const double weight = 4 * 0.5 / ((double{d.restLengths[0]} + double{d.restLengths[1]}) / 2);
  EXPECT_NEAR(weight, 4 * 0.5 / 0.015, 1e-3);
  const auto q = slice(d.vertQRests, 0);
  // A quarter turn about +z, from the first segment (+X) to the second (+Y).
  EXPECT_NEAR(q[0], 0.0, 1e-4);
  EXPECT_NEAR(q[1], 0.0, 1e-4);
  EXPECT_NEAR(q[2], weight * 0.7071067811865475, 1e-3);
  EXPECT_NEAR(q[3], weight * 0.7071067811865475, 1e-3);
  EXPECT_EQ(slice(d.vertQRests, 1), std::vector<float>(4, 0));
  EXPECT_EQ(d.perVertScalars[0], 6.0f);
}

// With Straight rest curvature each angle's rest is the identity scaled by its weight, however the
// yarn is drawn. For example, 4 × 0.25 / mean of the two adjacent rest lengths.
TEST(Packing, StraightBendIsTheWeightedIdentity) {
  YarnSimInit in = yarns({4});
  in.positions = {0, 0, 0, 0.01f, 0, 0, 0.01f, 0.02f, 0, 0.03f, 0.02f, 0.01f};
  in.restCurvature = RestCurvature::Straight;
  in.kbtPerCurve = {0.25f};
  const SimData d = packed(in);
  for (std::uint32_t v = 0; v < 2; ++v) {
    const double weight =
        4 * double{0.25f} / ((double{d.restLengths[v]} + double{d.restLengths[v + 1]}) / 2);
    EXPECT_EQ(slice(d.vertQRests, v), (std::vector<float>{0, 0, 0, static_cast<float>(weight)}));
  }
}

// The inverse mass is 1 / (density × mean segment length × inflation), one value per yarn. Yarn 0
// spans 0.04 over 2 segments, giving 1 / (2 × 0.02 × 4). Yarn 1 has one segment of 0.5, giving 1 /
// (5 × 0.5 × 4).
TEST(Packing, InverseMassFromDensityMeanLengthAndInflation) {
  YarnSimInit in = yarns({3, 2});
  in.positions = {0, 0, 0, 0.01f, 0, 0, 0.04f, 0, 0, 0, 1, 0, 0, 1, 0.5f};
  in.linearDensityPerCurve = {2, 5};
  in.massInflation = 4;
  const SimData d = packed(in);
  // Mean segment length of the first yarn: 0.04 / 2; of the second: 0.5.
  EXPECT_FLOAT_EQ(d.mass[0], static_cast<float>(1.0 / (2.0 * 0.02 * 4.0)));
  EXPECT_EQ(d.mass[4 * 2], d.mass[0]);
  EXPECT_FLOAT_EQ(d.mass[4 * 3], static_cast<float>(1.0 / (5.0 * 0.5 * 4.0)));
}

// Two equal records must give 64 bytes, 32 per record, with each field in four bytes least
// significant first, as 0x01020304 shows. Indexing the table by i % 32 checks both records against
// the same bytes.
TEST(SegPackedBytes, EightLittleEndianWordsPerRecord) {
  const SegPacked s{1.0f, -2.0f, 0.5f, 0.25f, 0x01020304u, 0xA0B0C0D0u, 7, 0};
  const auto bytes = seg_packed_bytes(std::vector<SegPacked>{s, s});
  ASSERT_EQ(bytes.size(), 64u);
  const std::vector<int> expected = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0,
                                     0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E,
                                     0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0,
                                     0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (std::size_t i = 0; i < 64; ++i)
    EXPECT_EQ(std::to_integer<int>(bytes[i]), expected[i % 32]) << i;
}

}  // namespace
}  // namespace yarn_sim
