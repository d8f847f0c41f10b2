// The shortened refit (indirect passes that the refit stops once the root is complete) against
// the plain one that runs every pass in full, on swatches of touching rows:
// - stepped through chunks with several detections each, the same positions, orientations,
//   contact counts and statistics, bit for bit. This needs a swatch whose tree query runs in a
//   single workgroup: with more, the order in which contacts are appended to a list follows the
//   driver's thread timing, and the contact sums with it, on either path;
// - for a swatch of many workgroups, one detection gives the same tree (boxes and flags, bit
//   for bit), the same contact counts and the same contacts in each list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "gpu.hpp"
#include "sim_gpu_sink.hpp"
#include "sim_host.hpp"
#include "sim_step.hpp"
#include "support/sim_device.hpp"
#include "support/sim_scenes.hpp"

namespace yarn_sim {
namespace {

struct Outcome {
  std::vector<float> positions, orientations;
  std::vector<std::uint32_t> counts;
  ChunkStats stats;
};

std::vector<float> f32s(gpu::MapRead read) {
  auto values = std::move(read).f32s();
  if (!values) base::fault(values.error().message);
  return std::move(*values);
}

struct Sim {
  Sim(const YarnSimInit& init, bool every_pass) : d(test_support::open_sim_device()) {
    auto built = try_build_sim_data(init);
    if (!built) base::fault(built.error().message);
    data = std::move(*built);
    auto made = sim::make_plan(data, init, d.tier);
    if (!made) base::fault(made.error().message);
    plan = *made;
    plan.refit_every_pass = every_pass;
    buffers = sim::create_buffers(d.device, d.queue, plan, data);
    objects = sim::create_objects(d.device, plan, buffers);
  }
  ~Sim() { buffers.destroy(); }

  // A whole buffer as it is on the device now.
  std::vector<std::uint32_t> read(sim::Buf id) const {
    const std::uint64_t bytes = sim::buffer_bytes(plan, id);
    const auto staging = d.device.create_buffer(
        {"read", bytes, compute::BufferUsages::MAP_READ | compute::BufferUsages::COPY_DST});
    const auto encoder = d.device.create_command_encoder({"read"});
    encoder.copy_buffer_to_buffer(buffers[id], 0, staging, 0, bytes);
    d.queue.submit(encoder.finish());
    auto mapped = gpu::map_read(staging, bytes, "read");
    gpu::wait_device(d.device);
    auto words = std::move(mapped).u32s();
    if (!words) base::fault(words.error().message);
    return std::move(*words);
  }

  SimDevice d;
  SimData data;
  sim::Plan plan;
  sim::Buffers buffers;
  sim::Objects objects;
};

// Steps `chunks` chunks of `chunk` sub-steps the way YarnSim::step does, recording through the
// device sink with the refit dispatched as `every_pass` says.
Outcome run(const YarnSimInit& init, bool every_pass, std::uint32_t chunks, std::uint32_t chunk) {
  const SimDevice d = test_support::open_sim_device();
  auto data = try_build_sim_data(init);
  if (!data) base::fault(data.error().message);
  auto plan = sim::make_plan(*data, init, d.tier);
  if (!plan) base::fault(plan.error().message);
  plan->refit_every_pass = every_pass;
  const sim::Buffers buffers = sim::create_buffers(d.device, d.queue, *plan, *data);
  const sim::Objects objects = sim::create_objects(d.device, *plan, buffers);
  sim::Params params(plan->max_radius, init.kFriction, plan->friction_coeff);
  params.set_total_steps(chunks * chunk);
  params.set_detection_period(3);
  sim::GpuSink sink(d.device, d.queue, buffers, objects, nullptr);
  std::vector<float> host = data->pos;
  sim::SceneBounds bounds{};
  Outcome out;
  for (std::uint32_t c = 0; c < chunks; ++c) {
    sim::record_rounds(sink, *plan, params, host, bounds, chunk);
    sim::record_readback(sink, *plan, sim::Readback::Orientations);
    using sim::Buf;
    auto pos = gpu::map_read(buffers[Buf::StagingPos], sim::buffer_bytes(*plan, Buf::StagingPos),
                             "stagingPos");
    auto q =
        gpu::map_read(buffers[Buf::StagingQ], sim::buffer_bytes(*plan, Buf::StagingQ), "stagingQ");
    auto counts = gpu::map_read(buffers[Buf::StagingCols],
                                sim::buffer_bytes(*plan, Buf::StagingCols), "stagingCols");
    gpu::wait_device(d.device);
    out.positions = f32s(std::move(pos));
    out.orientations = f32s(std::move(q));
    auto words = std::move(counts).u32s();
    if (!words) base::fault(words.error().message);
    out.counts = std::move(*words);
    ChunkStats pre;
    pre.max_displacement = std::numeric_limits<double>::quiet_NaN();
    pre.steps_completed = params.values().stepCount;
    pre.total_steps = params.values().totalSteps;
    pre.n_verts = plan->n_verts;
    pre.n_segs = plan->n_segs;
    const double moved = sim::max_displacement(host, out.positions, plan->n_verts);
    out.stats = sim::complete_stats(pre, moved, out.counts, params.values().stepCount);
    host = out.positions;
  }
  buffers.destroy();
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 4 * a.size()) == 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct RefitCase {
  std::string name;
  std::uint32_t rows, loops, chunks, chunk;
};
void PrintTo(const RefitCase& c, std::ostream* os) { *os << c.name; }

class ShortenedRefit : public ::testing::TestWithParam<RefitCase> {};

TEST_P(ShortenedRefit, StepsExactlyAsEveryPassInFull) {
  const RefitCase& c = GetParam();
  const YarnSimInit init = test_support::looped_swatch(c.rows, c.loops);
  const Outcome plain = run(init, true, c.chunks, c.chunk);
  const Outcome shortened = run(init, false, c.chunks, c.chunk);

  ASSERT_GT(plain.stats.n_contacts, 0.0) << "the swatch must touch for the tree to matter";
  EXPECT_TRUE(same_bits(shortened.positions, plain.positions));
  EXPECT_TRUE(same_bits(shortened.orientations, plain.orientations));
  EXPECT_EQ(shortened.counts, plain.counts);
  const ChunkStats& a = shortened.stats;
  const ChunkStats& b = plain.stats;
  EXPECT_EQ(a.steps_completed, b.steps_completed);
  EXPECT_EQ(a.n_verts, b.n_verts);
  EXPECT_EQ(a.n_segs, b.n_segs);
  EXPECT_EQ(a.converged, b.converged);
  EXPECT_EQ(a.lbvh_stack_drop_entries, b.lbvh_stack_drop_entries);
  EXPECT_EQ(a.lbvh_refit_incomplete_entries, 0u);
  EXPECT_EQ(a.collision_overflow_entries, b.collision_overflow_entries);
  EXPECT_TRUE(same_bits(a.n_contacts, b.n_contacts));
  EXPECT_TRUE(same_bits(a.max_displacement, b.max_displacement));
}

// Several detections per chunk (every third sub-step), so the counts are reset between tree
// builds inside one chunk as well as across chunks. Both swatches stay within one query
// workgroup (128 segments).
INSTANTIATE_TEST_SUITE_P(Swatches, ShortenedRefit,
                         ::testing::Values(RefitCase{"twoRows", 2, 3, 2, 8},
                                           RefitCase{"fourRows", 4, 3, 3, 8}),
                         [](const auto& info) { return info.param.name; });

// The contact list of each vertex (slot c of vertex v at c × nV + v), sorted: the words are
// the same, their order may not be.
std::vector<std::vector<std::uint32_t>> contact_sets(const std::vector<std::uint32_t>& counts,
                                                     const std::vector<std::uint32_t>& words) {
  const std::size_t nv = counts.size() - 1;
  std::vector<std::vector<std::uint32_t>> sets(nv);
  for (std::size_t v = 0; v < nv; ++v) {
    const auto n = std::min<std::uint32_t>(counts[v], sim::kCollisionSlots);
    for (std::size_t c = 0; c < n; ++c) sets[v].push_back(words[c * nv + v]);
    std::sort(sets[v].begin(), sets[v].end());
  }
  return sets;
}

TEST(ShortenedRefitOneDetection, BuildsTheSameTreeAndContactsAcrossManyWorkgroups) {
  // 12 rows of 20 loops: 1,920 segments, eight refit workgroups, fifteen query workgroups.
  const YarnSimInit init = test_support::looped_swatch(12, 20);
  Sim plain(init, true), shortened(init, false);
  for (Sim* s : {&plain, &shortened}) {
    sim::Params params(s->plan.max_radius, init.kFriction, s->plan.friction_coeff);
    params.set_total_steps(1);
    sim::GpuSink sink(s->d.device, s->d.queue, s->buffers, s->objects, nullptr);
    sim::SceneBounds bounds{};
    ASSERT_TRUE(params.detects());
    ASSERT_EQ(sim::record_rounds(sink, s->plan, params, s->data.pos, bounds, 1), 1u);
  }
  using sim::Buf;
  EXPECT_EQ(shortened.read(Buf::NodeBoundsFlat), plain.read(Buf::NodeBoundsFlat));
  const auto flags = shortened.read(Buf::NodeFlags);
  EXPECT_TRUE(std::all_of(flags.begin(), flags.end(), [](auto f) { return f == 1u; }));
  const auto counts = plain.read(Buf::NumCols);
  ASSERT_EQ(shortened.read(Buf::NumCols), counts);
  EXPECT_GT(std::accumulate(counts.begin(), counts.end() - 1, 0u), 0u);
  EXPECT_EQ(contact_sets(counts, shortened.read(Buf::Collisions)),
            contact_sets(counts, plain.read(Buf::Collisions)));
}

}  // namespace
}  // namespace yarn_sim
