/*
 * Builds YarnSimInit data from point lists, straight lines or a generated looped swatch, and
 * computes a construction plan from such data. scene flattens each yarn's points and repeats the
 * material into every per-curve array, so all per-curve arrays share the yarn's index. plan_of
 * builds the simulation data first, then makes the plan from that data together with the init,
 * faulting with the error's message at either step.
 */
#include "support/sim_scenes.hpp"

#include <cmath>
#include <numbers>

#include "base/fault.hpp"

namespace yarn_sim::test_support {

YarnSimInit scene(const std::vector<std::vector<Point>>& yarns, const Material& m) {
  YarnSimInit init;
  for (const auto& yarn : yarns) {
    // Positions are flat x, y, z triples, and curveLengths gives the number of points in each
    // yarn.
    for (const Point& p : yarn) init.positions.insert(init.positions.end(), p.begin(), p.end());
    init.curveLengths.push_back(static_cast<std::uint32_t>(yarn.size()));
    init.radiiPerCurve.push_back(m.radius);
    init.kssPerCurve.push_back(m.kss);
    init.kbtPerCurve.push_back(m.kbt);
    init.frictionPerCurve.push_back(m.friction);
    init.tensionPerCurve.push_back(m.tension);
    init.linearDensityPerCurve.push_back(m.density);
  }
  return init;
}

std::vector<Point> straight_line(std::uint32_t points, float spacing) {
  std::vector<Point> line;
  // Point i sits at x = i·spacing; 0 points give an empty line.
  for (std::uint32_t i = 0; i < points; ++i)
    line.push_back({static_cast<float>(i) * spacing, 0, 0});
  return line;
}

sim::Plan plan_of(const YarnSimInit& init, SimMemoryTier tier) {
  // make_plan takes both the built data and the init itself.
  auto data = try_build_sim_data(init);
  if (!data) base::fault(data.error().message);
  auto plan = sim::make_plan(*data, init, tier);
  if (!plan) base::fault(plan.error().message);
  return *plan;
}

YarnSimInit looped_swatch(std::uint32_t rows, std::uint32_t loops) {
  constexpr std::uint32_t kPointsPerLoop = 8;
  const Material material{.radius = 0.0005f,
                          .kss = 10.0f,
                          .kbt = 0.0001f,
                          .friction = 0.2f,
                          .tension = 0.05f,
                          .density = 0.0005f};
  const float pitch = 0.004f, gap = 0.003f, height = 0.005f;
  const float tau = 2.0f * std::numbers::pi_v<float>;
  std::vector<std::vector<Point>> yarns(rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    // Alternate rows put their z wobble on opposite sides.
    const float side = r % 2 ? -1.0f : 1.0f;
    // loops·8 + 1 points, so the last loop ends at s = loops; 2 loops give 17 points with s from 0
    // to 2 in steps of 1/8.
    for (std::uint32_t k = 0; k < loops * kPointsPerLoop + 1; ++k) {
      const float s = static_cast<float>(k) / kPointsPerLoop;
      // The slope of x is pitch·(1 − 0.25·τ·cos τs), and 0.25·τ > 1, so x runs backwards near
      // whole s; y rises by height over each half loop, and z wobbles twice per loop at 0.8
      // radius.
      yarns[r].push_back({pitch * (s - 0.25f * std::sin(tau * s)),
                          gap * static_cast<float>(r) + 0.5f * height * (1 - std::cos(tau * s)),
                          side * 0.8f * material.radius * std::sin(2 * tau * s)});
    }
  }
  return scene(yarns, material);
}

}  // namespace yarn_sim::test_support
