// The relaxation kernels' fast paths against their plain ones (the Params switch lists2.x): the
// same positions bit for bit and the same status words, frame after frame.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "relax_plan.hpp"
#include "relax_state.hpp"
#include "yarn_sim/relax.hpp"
#include "yarn_sim/tiers.hpp"

namespace {

using stitch_relax::RelaxNet;
using yarn_sim::StitchRelax;

constexpr float kPitch = 0.01f;

// A side × side wavy patch at height z: row springs, column struts (every other one bending),
// a stack every eighth cell, and a quad per cell when `quads`; nodes numbered from `first`.
void add_patch(RelaxNet& n, std::uint32_t side, std::array<float, 3> origin, bool quads) {
  const auto first = static_cast<std::uint32_t>(n.positions.size());
  auto at = [&](std::uint32_t x, std::uint32_t y) { return first + y * side + x; };
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const float wave = 0.0005f * std::sin(0.7f * static_cast<float>(x + 3 * y));
      n.positions.push_back({origin[0] + kPitch * static_cast<float>(x),
                             origin[1] + kPitch * static_cast<float>(y), origin[2] + wave});
      if (x + 1 < side)
        n.springs.push_back({at(x, y), at(x + 1, y)}), n.spring_rests.push_back(kPitch);
      if (quads && x + 1 < side && y + 1 < side) {
        n.quads.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
        n.rest_areas.push_back(kPitch * kPitch), n.quad_thicknesses.push_back(0.002f);
      }
      if (y + 2 < side) {
        n.struts.push_back({at(x, y), at(x, y + 1), at(x, y + 2)});
        n.rest_bends.push_back(0.001f), n.strut_bend_stiffnesses.push_back(x % 2 ? 1.0f : 0.0f);
      }
      if (x % 8 == 1 && y % 8 == 1 && x + 1 < side && y + 3 < side) {
        n.stacks.push_back({at(x, y + 2), at(x, y), at(x - 1, y), at(x + 1, y), at(x, y + 1)});
        n.stack_offsets.push_back(0.001f);
      }
    }
}

// Every stiffness on, contacts by k_contact; the cloth is every quad.
void finish(RelaxNet& n, float k_contact) {
  n.masses.assign(n.positions.size(), 1e-4f);
  n.node_thicknesses.assign(n.positions.size(), 0.002f);
  n.cloth_quads = static_cast<std::uint32_t>(n.quads.size());
  n.limited_springs = n.floored_springs = static_cast<std::uint32_t>(n.springs.size());
  n.k_stretch = 10, n.k_shear = 1, n.k_wale = 5, n.k_area = 2, n.k_stack = 3;
  n.k_contact = k_contact;
  n.k_limit = 50, n.stretch_limit = 1.1f, n.compress_floor = 0.002f;
  n.thickness_ref = 0.002f, n.shear_width = kPitch, n.row_height = kPitch, n.h = 0.01f;
  n.lift_speed = 0.0005f, n.tolerance = 1e-30f;
  n.sweeps = 3, n.max_frames = 1000;
}

// A cloth of 6 × 6 nodes with a free 5 × 5 patch lying on it, each node over a quad's centre
// within the contact rest: one workgroup of nodes and of quads, so the contact lists' order is
// fixed and the two paths must agree bit for bit.
RelaxNet layered() {
  RelaxNet n;
  add_patch(n, 6, {0, 0, 0}, true);
  add_patch(n, 5, {kPitch / 2, kPitch / 2, 0.0015f}, false);
  finish(n, 20);
  return n;
}

// 40 × 40 nodes: many workgroups, contacts on but none in reach.
RelaxNet wide() {
  RelaxNet n;
  add_patch(n, 40, {0, 0, 0}, true);
  finish(n, 20);
  return n;
}

StitchRelax build(const RelaxNet& net, bool plain) {
  auto device = yarn_sim::request_sim_device_async(yarn_sim::SimMemoryTier::Default);
  if (!device) throw std::runtime_error(device.error().message);
  auto relax = StitchRelax::try_new(device->device, device->queue, device->tier, net);
  if (!relax) throw std::runtime_error(relax.error().message);
  if (plain) {
    auto plan = yarn_sim::relax::plan(net, yarn_sim::binding_size(device->tier));
    if (!plan) throw std::runtime_error(plan.error().message);
    plan->params.lists2[0] = 1;
    auto& s = yarn_sim::RelaxInternals::state(*relax);
    s.queue.write_buffer(s.params, 0, plan->params.bytes());
  }
  return std::move(*relax);
}

std::vector<std::uint32_t> bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

TEST(RelaxPaths, FastPathsMatchThePlainOnesBitForBit) {
  const struct {
    const char* name;
    RelaxNet net;
    bool touching;
  } cases[] = {
      {"layered", layered(), true},
      {"wide", wide(), false},
  };
  for (const auto& c : cases) {
    auto fast = build(c.net, false);
    auto plain = build(c.net, true);
    for (int batch = 0; batch < 4; ++batch) {
      const auto a = fast.step(3);
      const auto b = plain.step(3);
      ASSERT_TRUE(a && b) << c.name;
      EXPECT_EQ(*a, *b) << c.name << " batch " << batch;
      EXPECT_EQ(a->contacts > 0, c.touching) << c.name;
      EXPECT_FALSE(a->done) << c.name;
      const auto pa = fast.positions();
      const auto pb = plain.positions();
      ASSERT_TRUE(pa && pb) << c.name;
      EXPECT_EQ(bits(*pa), bits(*pb)) << c.name << " batch " << batch;
    }
  }
}

}  // namespace
