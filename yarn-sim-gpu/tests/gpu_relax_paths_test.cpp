// The relaxation kernels' fast paths against their plain ones (compiled in by the tests alone):
// the same positions bit for bit and the same status words, frame after frame.

#include <gtest/gtest.h>

#include <bit>

#include "gpu.hpp"
#include "relax_kernels.hpp"
#include "relax_state.hpp"
#include "support/kernel_harness.hpp"
#include "support/relax_scenes.hpp"
#include "yarn_sim/relax.hpp"

namespace {

using stitch_relax::RelaxNet;
using yarn_sim::StitchRelax;

using yarn_sim::test_support::add_patch;
using yarn_sim::test_support::finish_patches;

constexpr float kPitch = yarn_sim::test_support::kPatchPitch;
constexpr float kWave = 0.0005f;

// A cloth of 6 × 6 nodes with a free 5 × 5 patch lying on it, each node over a quad's centre
// within the contact rest: one workgroup of nodes and of quads, so the contact lists' order is
// fixed and the two paths must agree bit for bit.
RelaxNet layered() {
  RelaxNet n;
  add_patch(n, 6, {0, 0, 0}, true, kWave);
  add_patch(n, 5, {kPitch / 2, kPitch / 2, 0.0015f}, false, kWave);
  finish_patches(n, 20, 3, 1000);
  return n;
}

// 40 × 40 nodes: many workgroups, contacts on but none in reach.
RelaxNet wide() {
  RelaxNet n;
  add_patch(n, 40, {0, 0, 0}, true, kWave);
  finish_patches(n, 20, 3, 1000);
  return n;
}

// A relaxation as built, or with every pipeline remade from its plain text over the same layout.
StitchRelax build(const RelaxNet& net, bool plain) {
  StitchRelax relax = yarn_sim::test_support::open_relax(net);
  if (plain) {
    auto& s = yarn_sim::RelaxInternals::state(relax);
    for (const auto& kernel : yarn_sim::relax::kKernels) {
      auto& pipeline = s.pipelines[yarn_sim::relax::index(kernel.id)];
      pipeline = yarn_sim::gpu::pipeline(
          s.device, kernel.label,
          yarn_sim::test_support::with_plain_paths(yarn_sim::relax::kernel_text(kernel)),
          pipeline.layout().bind_group_layouts());
    }
  }
  return relax;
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
