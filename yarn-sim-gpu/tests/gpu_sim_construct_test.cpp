// Construction on the test adapter: the objects a simulation makes, their first contents, the
// refusals that make no GPU object, single read-backs, and destruction.

#include "yarn_sim/sim.hpp"

#include <compute/testing.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>
#include <string>

#include "base/fault.hpp"
#include "sim_state.hpp"
#include "support/sim_device.hpp"
#include "support/sim_scenes.hpp"

namespace yarn_sim {
namespace {

using test_support::open_sim_device;
using test_support::scene;
using test_support::straight_line;

// Builds a simulation on the test device; a refusal's message goes to base::fault, so the tests
// below use the result without checking it.
YarnSim build(const SimDevice& d, const YarnSimInit& init) {
  auto sim = YarnSim::try_new(d.device, d.queue, d.tier, init);
  if (!sim) base::fault(sim.error().message);
  return std::move(*sim);
}

// Reaches the simulation's internal state through SimInternals, so tests can inspect its buffers,
// plan, bounds and GPU objects directly.
const sim::State& state(const YarnSim& sim) { return SimInternals::state(sim); }

// Two yarns (3 and 2 points) with a one-point yarn between them.
YarnSimInit three_yarns() {
  // The tests below expect five vertices and bounds that stop at 0.004 and 0.012, so the lone
  // point at (9, 9, 9) adds no vertex.
  return scene({{{0, 0, 0}, {0.002f, 0, 0}, {0.004f, 0.001f, 0}},
                {{9, 9, 9}},
                {{0, 0.01f, 0}, {0, 0.012f, 0}}});
}

TEST(SimConstruction, MakesEveryBufferWithItsLabelSizeAndUsage) {
  const SimDevice d = open_sim_device();
  const YarnSim sim = build(d, three_yarns());
  const auto table = sim::buffer_table();
  for (const sim::BufferDescriptor& s : table) {
    const compute::Buffer& b = state(sim).buffers[s.id];
    EXPECT_EQ(b.label(), sim::label(s.id));
    EXPECT_EQ(b.size(), sim::buffer_bytes(state(sim).plan, s.id)) << sim::label(s.id);
    EXPECT_EQ(b.usage(), s.usage) << sim::label(s.id);
  }
  for (const compute::Buffer& b : state(sim).buffers.radix_digit_params) {
    EXPECT_EQ(b.label(), "radixDigitParams");
    EXPECT_EQ(b.size(), 16u);
  }
  const compute::Buffer& args = state(sim).buffers.refit_args;
  EXPECT_EQ(args.label(), "refitArgs");
  EXPECT_EQ(args.size(), 16u);
  // refitArgs must carry INDIRECT usage for the check to pass.
  EXPECT_TRUE(args.usage().contains(compute::BufferUsages::INDIRECT));
  // The buffer table's entries plus 9 extra buffers: the 8 radix digit parameter blocks and
  // refitArgs.
  EXPECT_EQ(compute::testing::live_buffer_count(d.device), table.size() + 9);
}

TEST(SimConstruction, Makes19PipelinesAnd36BindGroupsOver22Layouts) {
  const SimDevice d = open_sim_device();
  const YarnSim sim = build(d, three_yarns());
  std::vector<compute::BindGroupLayout> layouts;
  // Layouts are kept once each, compared by equality, so the count is of distinct layout objects
  // across pipelines and groups.
  auto note = [&](const compute::BindGroupLayout& l) {
    if (std::find(layouts.begin(), layouts.end(), l) == layouts.end()) layouts.push_back(l);
  };
  for (std::size_t k = 0; k < sim::kSimPipelineCount; ++k) {
    const compute::ComputePipeline& p = state(sim).objects.pipelines.by_kernel[k];
    ASSERT_TRUE(p);
    EXPECT_EQ(p.label(), sim::label(static_cast<sim::Kernel>(k)));
    EXPECT_EQ(p.entry_point(), "main");
    for (const auto& l : p.layout().bind_group_layouts()) note(l);
  }
  for (std::size_t g = 0; g < state(sim).objects.groups.by_group.size(); ++g) {
    const compute::BindGroup& group = state(sim).objects.groups.by_group[g];
    ASSERT_TRUE(group);
    EXPECT_EQ(group.label(), sim::label(static_cast<sim::Group>(g)));
    note(group.layout());
  }
  EXPECT_EQ(state(sim).objects.groups.by_group.size(), 36u);
  std::set<std::string> labels;
  for (const auto& l : layouts) labels.insert(l.label());
  // Counting by object and by label separately also shows no two layout objects share a label.
  EXPECT_EQ(layouts.size(), sim::kLayoutCount);
  EXPECT_EQ(labels.size(), sim::kLayoutCount) << "one layout object per label";
}

TEST(SimConstruction, RadixDigitGroupsBindTheirPassBlockInOrder) {
  const SimDevice d = open_sim_device();
  const YarnSim sim = build(d, three_yarns());
  // Each of the 8 passes' groups binds exactly one entry: that pass's own parameter block, in pass
  // order.
  for (std::uint32_t pass = 0; pass < 8; ++pass) {
    const auto& entries = state(sim).objects.groups[sim::radix_digit(pass)].entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].buffer, state(sim).buffers.radix_digit_params[pass]) << pass;
  }
}

TEST(SimConstruction, FirstContentsOnTheDevice) {
  const SimDevice d = open_sim_device();
  YarnSim sim = build(d, three_yarns());
  const auto data = try_build_sim_data(three_yarns());
  ASSERT_TRUE(data.has_value());
  // Copies bytes of the source buffer into the stagingPos staging buffer, waits on the device and
  // returns the raw words; 4 bytes per vertex for u32 records, 16 for vec4 records.
  auto read = [&](sim::Buf source, std::uint64_t bytes) {
    auto pending = sim::readback_submit(SimInternals::state(sim), source, sim::Buf::StagingPos,
                                        bytes, "stagingPos");
    gpu::wait_device(d.device);
    return std::move(pending).u32s().value();
  };
  const std::uint32_t n = sim.n_verts();  // 5
  // Vertices 0 and 1 own segments 0 and 1, vertex 2 ends the first yarn, vertex 3 owns segment 2
  // and vertex 4 ends the last yarn.
  EXPECT_EQ(read(sim::Buf::OwnerVertToSeg, 4 * n),
            (std::vector<std::uint32_t>{0, 1, sim::kNoSegment, 2, sim::kNoSegment}));
  // Floats are compared as their bit patterns, so the device must hold exactly the host-built
  // values.
  auto bits = [](const std::vector<float>& f) {
    std::vector<std::uint32_t> out;
    for (const float x : f) out.push_back(std::bit_cast<std::uint32_t>(x));
    return out;
  };
  EXPECT_EQ(read(sim::Buf::LastPos, 16 * n), bits(data->pos));
  EXPECT_EQ(read(sim::Buf::Mass, 16 * n), bits(data->mass));
  EXPECT_EQ(read(sim::Buf::VertQRests, 16 * n), bits(data->vertQRests));
  // Velocities start at zero: 4 words per vertex, 20 in all.
  EXPECT_EQ(read(sim::Buf::Vel, 16 * n), std::vector<std::uint32_t>(4 * n, 0));
}

TEST(SimConstruction, HostCopiesStartFromTheDrawnPositionsAndOwnerOrientations) {
  const SimDevice d = open_sim_device();
  YarnSim sim = build(d, three_yarns());
  // The host copy holds 3 floats per vertex (15 here), while readback_positions returns 4 per
  // vertex (20).
  EXPECT_EQ(sim.positions(), (std::vector<float>{0, 0, 0, 0.002f, 0, 0, 0.004f, 0.001f, 0,  //
                                                 0, 0.01f, 0, 0, 0.012f, 0}));
  // Minimum and maximum corners over the five drawn points only.
  EXPECT_EQ(state(sim).bounds, (sim::SceneBounds{0, 0, 0, 0.004f, 0.012f, 0}));
  EXPECT_EQ(sim.params().values().stepCount, 0u);
  EXPECT_EQ(sim.params().values().totalSteps, 0u);

  const auto data = try_build_sim_data(three_yarns());
  const std::vector<float> q = sim.readback_orientations();
  // 12 floats means three segments of 4 quaternion floats each; vertQ holds 4 floats per vertex,
  // so segment 2, owned by vertex 3, starts at float 12.
  ASSERT_EQ(q.size(), 12u);  // three segments
  EXPECT_EQ(std::vector<float>(q.begin(), q.begin() + 4),
            std::vector<float>(data->vertQ.begin(), data->vertQ.begin() + 4));
  EXPECT_EQ(std::vector<float>(q.begin() + 8, q.end()),
            std::vector<float>(data->vertQ.begin() + 12, data->vertQ.begin() + 16))
      << "the third segment is owned by vertex 3";
  // The cached orientations must match the fresh read-back.
  EXPECT_EQ(std::vector<float>(sim.orientations().begin(), sim.orientations().end()), q);
  EXPECT_EQ(sim.readback_positions().size(), 20u);
}

TEST(SimConstruction, RefusalsMakeNoGpuObject) {
  const SimDevice d = open_sim_device();
  std::vector<std::vector<test_support::Point>> short_yarns;
  // 262145 two-point yarns make 524290 points, two past the 524288 limit.
  for (std::uint32_t i = 0; i < 262145; ++i) {
    const float y = 0.01f * static_cast<float>(i);
    short_yarns.push_back({{0, y, 0}, {0.002f, y, 0}});
  }
  const struct {
    YarnSimInit init;
    std::string message;
  } cases[] = {
      {scene({}), "There is no yarn to simulate."},
      {scene(short_yarns),
       "The simulation was started with 524290 yarn points; the limit is 524288."},
  };
  for (const auto& c : cases) {
    const auto sim = YarnSim::try_new(d.device, d.queue, d.tier, c.init);
    ASSERT_FALSE(sim.has_value());
    EXPECT_EQ(sim.error().message, c.message);
    // A refused scene leaves the device with no live buffer.
    EXPECT_EQ(compute::testing::live_buffer_count(d.device), 0u) << c.message;
  }
  // new_ turns the same refusal into a thrown base::Fault carrying the same message.
  EXPECT_THAT([&] { YarnSim::new_(d.device, d.queue, d.tier, scene({})); },
              ::testing::ThrowsMessage<base::Fault>("There is no yarn to simulate."));
}

TEST(SimConstruction, DestroyReleasesEveryBuffer) {
  const SimDevice d = open_sim_device();
  YarnSim sim = build(d, scene({straight_line(4, 0.002f)}));
  // The 12 and 4 floats fit the four-point line; configuring and stepping first means destroy
  // meets a simulation that has been used.
  ASSERT_TRUE(
      sim.configure_render_vert_data(std::vector<float>(12, 0.0f), std::vector<float>(4, 0.0f), 1.0)
          .has_value());
  sim.params().set_total_steps(2);
  sim.step(2);
  YarnSim::destroy(std::move(sim));
  // The buffer count is read only after wait_device, once the device has finished its queued work.
  gpu::wait_device(d.device);
  EXPECT_EQ(compute::testing::live_buffer_count(d.device), 0u);
}

}  // namespace
}  // namespace yarn_sim
