#include "support/sim_scenes.hpp"

#include "base/fault.hpp"

namespace yarn_sim::test_support {

YarnSimInit scene(const std::vector<std::vector<Point>>& yarns, const Material& m) {
  YarnSimInit init;
  for (const auto& yarn : yarns) {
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
  for (std::uint32_t i = 0; i < points; ++i) line.push_back({static_cast<float>(i) * spacing, 0, 0});
  return line;
}

sim::Plan plan_of(const YarnSimInit& init, SimMemoryTier tier) {
  auto data = try_build_sim_data(init);
  if (!data) base::fault(data.error().message);
  auto plan = sim::make_plan(*data, init, tier);
  if (!plan) base::fault(plan.error().message);
  return *plan;
}

}  // namespace yarn_sim::test_support
