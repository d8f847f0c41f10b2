#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <stop_token>

#include <compute/testing.hpp>

#include "relax_state.hpp"
#include "support/relax_scenes.hpp"
#include "yarn_sim/relax.hpp"

namespace {

using stitch_relax::RelaxNet;
using yarn_sim::RelaxStatus;
using yarn_sim::SimError;
using yarn_sim::StitchRelax;
using yarn_sim::test_support::open_relax;

// `nodes` nodes at the origin, unit masses and thicknesses, a step length of 1 and every
// stiffness off but stretch; callers place nodes and add elements.
RelaxNet base_net(std::uint32_t nodes) {
  RelaxNet n;
  n.positions.assign(nodes, {0, 0, 0});
  n.masses.assign(nodes, 1);
  n.node_thicknesses.assign(nodes, 1);
  n.k_stretch = 100;
  n.thickness_ref = 1, n.shear_width = 1, n.row_height = 1, n.h = 1;
  n.tolerance = 1e-12f;
  n.sweeps = 1, n.max_frames = 1000;
  return n;
}

void add_spring(RelaxNet& n, std::uint32_t a, std::uint32_t b, float rest) {
  n.springs.push_back({a, b});
  n.spring_rests.push_back(rest);
}

void add_quad(RelaxNet& n, stitch_relax::Quad corners, float area, float thickness) {
  n.quads.push_back(corners);
  n.rest_areas.push_back(area);
  n.quad_thicknesses.push_back(thickness);
}

std::array<float, 3> node(const std::vector<float>& positions, std::size_t i) {
  return {positions[4 * i], positions[4 * i + 1], positions[4 * i + 2]};
}

// The spring pair's frames on the host, in double: node 0 then node 1 (their colour order),
// each a Newton step along the spring, capped at the sweep cap.
std::array<double, 2> host_spring_pair(std::array<double, 2> x, int frames, int sweeps, double k,
                                       double rest, double w, double cap) {
  for (int f = 0; f < frames; ++f) {
    const auto prev = x;
    for (int s = 0; s < sweeps; ++s)
      for (int i = 0; i < 2; ++i) {
        const double d = x[i] - x[1 - i], dist = std::abs(d), u = d > 0 ? 1 : -1;
        const double g = w * (x[i] - prev[i]) + k * (1 - rest / dist) * u;
        double step = -g / (w + k * rest / (dist * dist));
        if (std::abs(step) > cap) step = step > 0 ? cap : -cap;
        x[i] += step;
      }
  }
  return x;
}

TEST(StitchRelaxGpu, FreshRelaxationReportsZeros) {
  RelaxNet net = base_net(2);
  net.positions[1] = {2, 0, 0};
  add_spring(net, 0, 1, 1);
  auto relax = open_relax(net);
  const auto status = relax.step(0);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, RelaxStatus{});
}

TEST(StitchRelaxGpu, SpringPairFollowsTheHostFramesAndSettles) {
  RelaxNet net = base_net(2);
  net.positions[0] = {0.5f, 0, 0};
  net.positions[1] = {2, 0, 0};
  add_spring(net, 0, 1, 1);
  net.k_stretch = 2;
  net.sweeps = 2;
  auto relax = open_relax(net);
  int frames = 0;
  for (int batch : {1, 2, 4}) {
    const auto status = relax.step(static_cast<std::uint32_t>(batch));
    ASSERT_TRUE(status) << status.error().message;
    frames += batch;
    ASSERT_EQ(status->frames, static_cast<std::uint32_t>(frames));
    const auto expected = host_spring_pair({0.5, 2}, frames, 2, 2, 1, 1, 0.25);
    const auto p = relax.positions();
    ASSERT_TRUE(p);
    EXPECT_NEAR(node(*p, 0)[0], expected[0], 1e-5) << frames;
    EXPECT_NEAR(node(*p, 1)[0], expected[1], 1e-5) << frames;
    EXPECT_EQ(node(*p, 1)[1], 0.0f);
    EXPECT_EQ((*p)[7], 1.0f);  // the thickness rides along
  }
  const auto settled = relax.step(500);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->done);
  EXPECT_TRUE(settled->converged);
  EXPECT_LT(settled->frames, 507u);
  const auto p = relax.positions();
  EXPECT_NEAR(node(*p, 1)[0] - node(*p, 0)[0], 1.0f, 1e-5);
}

// 3,000 sweeps make 12,003 dispatches a frame, so four frames go out in several submissions,
// cut inside frames.
TEST(StitchRelaxGpu, LongBatchesRunWholeAcrossSubmissions) {
  RelaxNet net = base_net(2);
  net.positions[1] = {1.5f, 0, 0};
  add_spring(net, 0, 1, 1);
  net.k_stretch = 0.01f;
  net.sweeps = 1024;  // the most a frame may have: each frame takes several submissions
  auto relax = open_relax(net);
  const auto status = relax.step(4);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->frames, 4u);
  EXPECT_FALSE(status->done);
  const auto expected = host_spring_pair({0, 1.5}, 4, 1024, 0.01, 1, 1, 0.25);
  const auto p = relax.positions();
  EXPECT_NEAR(node(*p, 0)[0], expected[0], 1e-5);
  EXPECT_NEAR(node(*p, 1)[0], expected[1], 1e-5);
}

TEST(StitchRelaxGpu, NetAtRestConvergesInOneFrame) {
  RelaxNet net = base_net(3);
  net.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  add_spring(net, 0, 1, 1), add_spring(net, 1, 2, 1);
  auto relax = open_relax(net);
  const auto status = relax.step(10);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->frames, 1u);
  EXPECT_TRUE(status->converged);
  EXPECT_EQ(status->displacement, 0.0f);
  const auto p = relax.positions();
  EXPECT_EQ(*p, (std::vector<float>{0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1}));
}

TEST(StitchRelaxGpu, DoneStaysDoneAndRunsNoMoreFrames) {
  RelaxNet net = base_net(2);
  net.positions[1] = {3, 0, 0};
  add_spring(net, 0, 1, 1);
  net.max_frames = 3;
  auto relax = open_relax(net);
  const auto first = relax.step(10);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frames, 3u);
  EXPECT_TRUE(first->done);
  EXPECT_FALSE(first->converged);
  const auto before = relax.positions();
  const auto again = relax.step(5);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(relax.positions(), before);
}

// A batch asking for every frame a u32 can name records only the frames left before
// max_frames: the same answer and positions as asking for exactly those.
TEST(StitchRelaxGpu, FramesPastTheCapAreNotRecorded) {
  RelaxNet net = base_net(2);
  net.positions[1] = {3, 0, 0};
  add_spring(net, 0, 1, 1);
  net.max_frames = 3;
  auto exact = open_relax(net);
  auto huge = open_relax(net);
  const auto wanted = exact.step(3);
  const auto got = huge.step(UINT32_MAX);
  ASSERT_TRUE(wanted && got);
  EXPECT_EQ(*got, *wanted);
  EXPECT_EQ(huge.positions(), exact.positions());
}

// A batch of 2^32 - 1 frames of the most sweeps a frame may have is billions of dispatches: a
// stop request ends the batch after the part in flight, and the relaxation still answers its
// reads.
TEST(StitchRelaxGpu, AStopRequestEndsABatchOfEndlessFrames) {
  RelaxNet net = base_net(2);
  net.positions[1] = {1.5f, 0, 0};
  add_spring(net, 0, 1, 1);
  net.sweeps = 1024;
  net.max_frames = UINT32_MAX;
  auto relax = open_relax(net);
  std::stop_source stop;
  stop.request_stop();
  const auto stopped = relax.step(UINT32_MAX, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), SimError::app("The settle was stopped before its batch ended."));
  EXPECT_TRUE(relax.positions());
}

RelaxNet quad_with_free_nodes(std::uint32_t free_nodes, std::uint32_t quads, float height) {
  RelaxNet net = base_net(4 + free_nodes);
  net.positions[1] = {1, 0, 0}, net.positions[2] = {1, 1, 0}, net.positions[3] = {0, 1, 0};
  for (std::uint32_t j = 0; j < free_nodes; ++j)
    net.positions[4 + j] = {0.3f + 0.04f * static_cast<float>(j), 0.5f, height};
  net.node_thicknesses.assign(net.positions.size(), 0.1f);
  for (std::uint32_t q = 0; q < quads; ++q) add_quad(net, {0, 1, 2, 3}, 1, 0.1f);
  net.cloth_quads = quads;
  net.k_contact = 10;
  net.thickness_ref = 0.1f;  // contact reach 0.2, contact rest 0.1
  return net;
}

TEST(StitchRelaxGpu, FreeNodeOverAQuadGivesOneContact) {
  const struct {
    float height;
    std::uint32_t contacts;
  } cases[] = {{0.05f, 1}, {0.5f, 0}};
  for (const auto& c : cases) {
    auto relax = open_relax(quad_with_free_nodes(1, 1, c.height));
    const auto status = relax.step(1);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status->contacts, c.contacts) << c.height;
    EXPECT_EQ(status->most_contacts, c.contacts) << c.height;
    const auto p = relax.positions();
    if (c.contacts == 1) {
      EXPECT_GT(node(*p, 4)[2], c.height);  // pushed off the quad
      EXPECT_LT(node(*p, 0)[2], 0.0f);      // and the quad away from it
    } else {
      EXPECT_EQ(node(*p, 4)[2], c.height);
    }
  }
}

TEST(StitchRelaxGpu, ContactPoolOverflowIsStickyAndNamesTheCapacity) {
  // 100 coinciding quads under 10 free nodes want 1,000 pool entries; 14 nodes hold 896.
  auto relax = open_relax(quad_with_free_nodes(10, 100, 0.05f));
  EXPECT_EQ(yarn_sim::RelaxInternals::state(relax).pool, 896u);
  const auto first = relax.step(1);
  ASSERT_FALSE(first);
  const std::regex sentence(
      "The fabric could not be settled: it lies on itself in more places than the settle holds "
      "\\(896 for this fabric; the last at node ([0-9]+)\\)\\.");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first.error().message, m, sentence)) << first.error().message;
  const int failing = std::stoi(m[1]);
  EXPECT_GE(failing, 4);
  EXPECT_LE(failing, 13);
  const auto again = relax.step(3);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
}

TEST(StitchRelaxGpu, SingularSolveCommitsNothing) {
  // A compressed spring on two nearly massless nodes: stiff along the spring, next to nothing
  // across it.
  RelaxNet net = base_net(2);
  net.positions[1] = {1, 0, 0};
  net.masses = {1e-6f, 1e-6f};
  add_spring(net, 0, 1, 2);
  auto relax = open_relax(net);
  const auto status = relax.step(2);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            SimError::app("The fabric could not be settled: the solve at node 0 was singular."));
  EXPECT_EQ(relax.positions(), (std::vector<float>{0, 0, 0, 1, 1, 0, 0, 1}));
}

// Node 0 is a strut's middle whose bend pulls it exactly onto the line of the stack frame it
// shares with nodes 1 and 2; node 0 is solved first (it has the most neighbours), so the
// stack's next member finds the frame collapsed. Powers of two keep the arithmetic exact.
TEST(StitchRelaxGpu, CollapsedStackFrameNamesTheNodeSolved) {
  RelaxNet net = base_net(7);
  const float lift = 1.0f / 1024;
  net.positions = {{0.5f, lift, 0}, {0, 0, 0},          {1, 0, 0},      {1.5f, lift, 0},
                   {0.5f, lift, 1}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 1}};
  net.masses[0] = std::ldexp(1.0f, -60);
  net.node_thicknesses.assign(7, 0.1f);
  net.k_stretch = 1;
  add_spring(net, 0, 3, 1), add_spring(net, 0, 4, 1);
  net.struts = {{1, 0, 2}}, net.rest_bends = {0}, net.strut_bend_stiffnesses = {1};
  net.stacks = {{5, 6, 1, 0, 2}}, net.stack_offsets = {0};
  auto relax = open_relax(net);
  const auto status = relax.step(1);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            SimError::app("The fabric could not be settled: a stack's frame collapsed at node 1."));
  const auto p = relax.positions();
  EXPECT_EQ(node(*p, 0), (std::array<float, 3>{0.5f, 0, 0}));  // its colour was committed
  EXPECT_EQ(node(*p, 1), (std::array<float, 3>{0, 0, 0}));
}

// A patch with every element kind, contacts on: it runs, stays finite and keeps each node's
// thickness.
TEST(StitchRelaxGpu, EveryElementKindRuns) {
  constexpr std::uint32_t side = 9;
  RelaxNet net = base_net(side * side + 1);
  auto at = [](std::uint32_t x, std::uint32_t y) { return y * side + x; };
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      net.positions[at(x, y)] = {0.1f * static_cast<float>(x), 0.1f * static_cast<float>(y), 0};
      if (x + 1 < side) add_spring(net, at(x, y), at(x + 1, y), 0.11f);
      if (x + 1 < side && y + 1 < side)
        add_quad(net, {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)}, 0.012f, 0.02f);
      if (y + 2 < side) {
        net.struts.push_back({at(x, y), at(x, y + 1), at(x, y + 2)});
        net.rest_bends.push_back(0.01f), net.strut_bend_stiffnesses.push_back(x % 2 ? 5.0f : 0.0f);
      }
    }
  net.positions.back() = {0.4f, 0.4f, 0.015f};  // a free node resting on the patch
  net.stacks = {{at(4, 4), at(4, 2), at(3, 3), at(5, 3), at(4, 5)}}, net.stack_offsets = {0.05f};
  net.node_thicknesses.assign(net.positions.size(), 0.02f);
  net.cloth_quads = static_cast<std::uint32_t>(net.quads.size());
  net.k_shear = 10, net.k_wale = 20, net.k_area = 30, net.k_contact = 40, net.k_stack = 5;
  net.k_limit = 100, net.stretch_limit = 1.05f, net.compress_floor = 0.05f;
  net.limited_springs = 10, net.floored_springs = 20;
  net.thickness_ref = 0.02f, net.shear_width = 0.1f, net.row_height = 0.1f, net.h = 0.1f;
  net.lift_speed = 0.01f, net.sweeps = 3;
  auto relax = open_relax(net);
  const auto status = relax.step(4);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->frames, 4u);
  EXPECT_GE(status->most_contacts, 1u);
  EXPECT_TRUE(std::isfinite(status->displacement));
  const auto p = relax.positions();
  for (std::size_t i = 0; i < net.positions.size(); ++i) {
    for (float v : node(*p, i)) EXPECT_TRUE(std::isfinite(v)) << i;
    EXPECT_EQ((*p)[4 * i + 3], 0.02f);
  }
}

TEST(StitchRelaxGpu, DestroyReleasesEveryBuffer) {
  auto device = yarn_sim::request_sim_device_async(yarn_sim::SimMemoryTier::Default);
  ASSERT_TRUE(device);
  const compute::Device keep = device->device;
  const std::size_t before = compute::testing::live_buffer_count(keep);
  RelaxNet net = base_net(2);
  net.positions[1] = {2, 0, 0};
  add_spring(net, 0, 1, 1);
  auto relax = StitchRelax::try_new(device->device, device->queue, device->tier, net);
  ASSERT_TRUE(relax);
  ASSERT_TRUE(relax->step(2));
  EXPECT_GT(compute::testing::live_buffer_count(keep), before);
  StitchRelax::destroy(std::move(*relax));
  yarn_sim::gpu::wait_device(keep);
  EXPECT_EQ(compute::testing::live_buffer_count(keep), before);
}

TEST(StitchRelaxGpu, RefusedNetCreatesNothing) {
  auto device = yarn_sim::request_sim_device_async(yarn_sim::SimMemoryTier::Default);
  ASSERT_TRUE(device);
  const compute::Device keep = device->device;
  const std::size_t before = compute::testing::live_buffer_count(keep);
  RelaxNet net = base_net(2);
  net.masses[1] = -1;
  const auto relax = StitchRelax::try_new(device->device, device->queue, device->tier, net);
  ASSERT_FALSE(relax);
  EXPECT_EQ(relax.error(), SimError::app("The fabric could not be prepared for settling: "
                                         "relax net: mass 1 must be positive, got -1."));
  EXPECT_EQ(compute::testing::live_buffer_count(keep), before);
}

}  // namespace
