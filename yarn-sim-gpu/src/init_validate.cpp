// Validation of YarnSimInit, in its fixed order: list lengths, point count, per-point rest scale
// and stretch limit, the stretch ratio, then per yarn radius, friction and per segment length
// followed by tension, then the yarns' stiffnesses and weights and the mass inflation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <string_view>

#include "base/number_format.hpp"
#include "init_internal.hpp"
#include "yarn_sim/init.hpp"

namespace yarn_sim {
namespace {

constexpr float kDefaultStretchLimit = 0.2f;
constexpr double kMaxRestScale = 5.0;
constexpr double kMaxTension = 0.95;

SimError count_error(std::size_t have, std::string_view name, std::uint64_t need) {
  return SimError::app(fmt::format("There are {} {} where {} are needed.", have, name, need));
}

struct PerYarnList {
  const std::vector<float>* list;
  std::string_view name;
};

std::expected<void, SimError> check_per_yarn_lists(const YarnSimInit& in) {
  const PerYarnList lists[] = {
      {&in.radiiPerCurve, "yarn radii"},     {&in.kssPerCurve, "stretch stiffnesses"},
      {&in.kbtPerCurve, "bend stiffnesses"}, {&in.frictionPerCurve, "friction values"},
      {&in.tensionPerCurve, "tensions"},     {&in.linearDensityPerCurve, "yarn weights"},
  };
  const std::size_t n = in.curveLengths.size();
  for (const auto& l : lists)
    if (l.list->size() != n) return std::unexpected(count_error(l.list->size(), l.name, n));
  return {};
}

// Checks one point's rest scale f and stretch limit g (both widened to double).
std::expected<void, SimError> check_point(std::uint64_t i, double f, double g) {
  if (!(f > 0.0) || !std::isfinite(f))
    return std::unexpected(SimError::app(fmt::format(
        "A piece of yarn's rest length (point {}) is {} times its drawn length; it must be above "
        "zero.",
        i, base::format_real(f))));
  if (f >= kMaxRestScale)
    return std::unexpected(SimError::app(fmt::format(
        "The simulation was started with a piece of yarn drawn {} times shorter than its own "
        "length; the limit is 5 times.",
        base::format_real(f))));
  if (!(g > 0.0) || !std::isfinite(g) || !(g < 1.0))
    return std::unexpected(SimError::app(
        fmt::format("A piece of yarn's stretch limit (point {}) is {}; it must be between 0 and 1.",
                    i, base::format_real(g))));
  return {};
}

// Which values a yarn's number may take besides being finite.
enum class AtLeast : std::uint8_t { AboveZero, ZeroOrMore };

// "Yarn {j} has a {name} of {value}; it must be above zero." (or "zero or more").
std::expected<void, SimError> check_yarn_value(std::size_t j, std::string_view name, float value,
                                               AtLeast least) {
  const bool zero_allowed = least == AtLeast::ZeroOrMore;
  if ((zero_allowed ? value >= 0.0f : value > 0.0f) && std::isfinite(value)) return {};
  return std::unexpected(SimError::app(fmt::format("Yarn {} has a {} of {}; it must be {}.", j,
                                                   name, base::format_real(value),
                                                   zero_allowed ? "zero or more" : "above zero")));
}

// Radius, friction, then per segment its length followed by the yarn's tension.
std::expected<void, SimError> check_yarn(const YarnSimInit& in, std::size_t j, std::uint64_t p0) {
  if (auto ok = check_yarn_value(j, "radius", in.radiiPerCurve[j], AtLeast::AboveZero); !ok)
    return ok;
  if (auto ok = check_yarn_value(j, "friction", in.frictionPerCurve[j], AtLeast::ZeroOrMore); !ok)
    return ok;
  const double t = in.tensionPerCurve[j];
  const std::uint64_t segs = in.curveLengths[j] - 1u;
  for (std::uint64_t k = 0; k < segs; ++k) {
    if (!(init_detail::segment_vector(in.positions, p0 + k).length > 1e-10))
      return std::unexpected(SimError::app(fmt::format(
          "Yarn {} has no length between its points {} and {}: two points lie on each other, or "
          "a position is not a number.",
          j, k, k + 1)));
    if (!(t >= 0.0 && t <= kMaxTension))
      return std::unexpected(SimError::app(fmt::format(
          "Yarn {} has a tension of {}; it must be between 0 and 0.95.", j, base::format_real(t))));
  }
  return {};
}

// A yarn's stiffnesses and weight. A negative or non-finite stiffness, or a weight that is not
// above zero (its inverse is the points' inverse mass), can only give a simulation of non-finite
// numbers; a stiffness of zero merely leaves that force out.
std::expected<void, SimError> check_yarn_physics(const YarnSimInit& in, std::size_t j) {
  if (auto ok = check_yarn_value(j, "stretch stiffness", in.kssPerCurve[j], AtLeast::ZeroOrMore);
      !ok)
    return ok;
  if (auto ok = check_yarn_value(j, "bend stiffness", in.kbtPerCurve[j], AtLeast::ZeroOrMore); !ok)
    return ok;
  return check_yarn_value(j, "weight", in.linearDensityPerCurve[j], AtLeast::AboveZero);
}

// Checked after everything else, so the earlier refusals keep their order.
std::expected<void, SimError> check_physics(const YarnSimInit& in) {
  for (std::size_t j = 0; j < in.curveLengths.size(); ++j)
    if (in.curveLengths[j] >= 2)
      if (auto ok = check_yarn_physics(in, j); !ok) return ok;
  if (!(in.massInflation > 0.0) || !std::isfinite(in.massInflation))
    return std::unexpected(
        SimError::app(fmt::format("The yarns' mass inflation is {}; it must be above zero.",
                                  base::format_real(in.massInflation))));
  return {};
}

}  // namespace

namespace init {

std::expected<StretchLimit, SimError> stretch_limit(const YarnSimInit& in) {
  const std::uint64_t points = init_detail::point_count(in);
  if (!in.restScale.empty() && in.restScale.size() != points)
    return std::unexpected(count_error(in.restScale.size(), "rest lengths", points));
  if (!in.restScaleMin.empty() && in.restScaleMin.size() != points)
    return std::unexpected(count_error(in.restScaleMin.size(), "stretch limits", points));

  // With both lists empty every point has the defaults, so one point stands for all of them
  // (and a huge point count costs nothing).
  const bool defaults_only = in.restScale.empty() && in.restScaleMin.empty();
  const std::uint64_t checked = defaults_only ? std::min<std::uint64_t>(points, 1) : points;
  StretchLimit best;
  for (std::uint64_t i = 0; i < checked; ++i) {
    const double f = in.restScale.empty() ? 1.0 : double{in.restScale[i]};
    const double g =
        in.restScaleMin.empty() ? double{kDefaultStretchLimit} : double{in.restScaleMin[i]};
    if (auto ok = check_point(i, f, g); !ok) return std::unexpected(ok.error());
    if (const double ratio = g / f; ratio > best.ratio) best = {ratio, 1.0 / f, 1.0 / g};
  }
  return best;
}

}  // namespace init

namespace init_detail {

std::uint64_t point_count(const YarnSimInit& in) {
  std::uint64_t sum = 0;
  for (const std::uint32_t l : in.curveLengths) sum += l;
  return sum;
}

SegmentVector segment_vector(const std::vector<float>& positions, std::uint64_t first_point) {
  const std::size_t a = static_cast<std::size_t>(first_point) * 3;
  SegmentVector v;
  for (std::size_t c = 0; c < 3; ++c)
    v.e[c] = double{positions[a + 3 + c]} - double{positions[a + c]};
  v.length = std::sqrt(v.e[0] * v.e[0] + v.e[1] * v.e[1] + v.e[2] * v.e[2]);
  return v;
}

std::expected<void, SimError> validate(const YarnSimInit& in) {
  if (auto ok = check_per_yarn_lists(in); !ok) return ok;
  const std::uint64_t points = point_count(in);
  if (points * 3 != in.positions.size())
    return std::unexpected(
        SimError::app(fmt::format("There are {} yarn points where the yarn lengths add up to {}.",
                                  in.positions.size() / 3, points)));
  const auto limit = init::stretch_limit(in);
  if (!limit) return std::unexpected(limit.error());
  if (limit->ratio >= 1.0)
    return std::unexpected(SimError::app(fmt::format(
        "The simulation was started with a piece of yarn drawn {} times longer than its own "
        "length; the limit is {} times.",
        base::format_one_decimal(limit->drawn_factor),
        base::format_one_decimal(limit->limit_factor))));

  bool any_segment = false;
  std::uint64_t p0 = 0;
  for (std::size_t j = 0; j < in.curveLengths.size(); ++j) {
    if (in.curveLengths[j] >= 2) {
      if (auto ok = check_yarn(in, j, p0); !ok) return ok;
      any_segment = true;
    }
    p0 += in.curveLengths[j];
  }
  if (!any_segment) return std::unexpected(SimError::app("There is no yarn to simulate."));
  return check_physics(in);
}

}  // namespace init_detail
}  // namespace yarn_sim
