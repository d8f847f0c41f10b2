#pragma once
// Small yarn scenes for the simulation's tests: initial data from point lists with one material
// for every yarn, and the construction plan of such data.

#include <array>
#include <cstdint>
#include <vector>

#include "sim_plan.hpp"
#include "yarn_sim/init.hpp"
#include "yarn_sim/tiers.hpp"

namespace yarn_sim::test_support {

using Point = std::array<float, 3>;

struct Material {
  float radius = 0.001f;
  float kss = 10.0f;
  float kbt = 0.0001f;
  float friction = 0.1f;
  float tension = 0.0f;
  float density = 0.001f;  // kg per metre
};

// One yarn per point list, all of `material`; nothing pinned, rest shape "baked".
YarnSimInit scene(const std::vector<std::vector<Point>>& yarns, const Material& material = {});

// A knit-like swatch: `rows` yarns of `loops` loops of 8 points, radius 0.5 mm. A loop runs
// forward, back over itself and forward again in x while rising 5 mm; rows are 3 mm apart, so
// every loop overlaps the next row's by 2 mm and the tree query finds contacts from the start.
YarnSimInit looped_swatch(std::uint32_t rows, std::uint32_t loops);

// `points` points from (0, 0, 0) along +x, `spacing` apart.
std::vector<Point> straight_line(std::uint32_t points, float spacing);

// The plan of `init` at `tier`; fault when the data or the limits refuse it.
sim::Plan plan_of(const YarnSimInit& init, SimMemoryTier tier = SimMemoryTier::Default);

}  // namespace yarn_sim::test_support
