// Ordering guarantees of the layer: dispatch chains, copies and queue writes each see what came
// before them; new buffers read as zero; work keeps alive what it uses. These cases also run
// under the validation layer with synchronisation validation.

#include "support/gpu_fixture.hpp"

#include <base/fault.hpp>
#include <compute/testing.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <tuple>

namespace compute_test {
namespace {

using namespace compute;
using Type = BufferBindingType;

// dst[i] = src[(i + 1) % n] + 1: every element depends on a neighbour written by the previous
// dispatch, often in another workgroup.
constexpr const char* kShiftKernel = R"(
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform Params { uint n; };
layout(set = 0, binding = 1) readonly buffer Src { uint src[]; };
layout(set = 0, binding = 2) buffer Dst { uint dst[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= n) return;
  dst[i] = src[(i + 1u) % n] + 1u;
}
)";

// This rounds up to whole 64-wide workgroups: n 1 gives 1, 63 gives 1 and 65 gives 2. The kernels
// return early for invocations at or past n.
std::uint32_t groups_for(std::uint32_t n) { return (n + 63) / 64; }

// For example, iota_words(3, 100) is {100, 101, 102}.
std::vector<std::uint32_t> iota_words(std::uint32_t n, std::uint32_t first) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// After k shifts of `initial`, element i holds initial[(i + k) % n] + k.
std::vector<std::uint32_t> shifted(const std::vector<std::uint32_t>& initial, std::uint32_t k) {
  // With initial {100, 101, 102} and k 2, the result is {initial[2]+2, initial[0]+2, initial[1]+2}
  // = {104, 102, 103}. With n 1, every k reads initial[0].
  std::vector<std::uint32_t> out(initial.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = initial[(i + k) % out.size()] + k;
  return out;
}

// Element count, and whether new buffers are filled through the queue (as on GPUs whose memory
// the host cannot see) rather than directly.
class ChainTest : public GpuTest,
                  public ::testing::WithParamInterface<std::tuple<std::uint32_t, bool>> {
 protected:
  void SetUp() override {
    // The tuple's second element chooses staged uploads on the environment before GpuTest::SetUp
    // runs.
    environment->set_staged_uploads(std::get<1>(GetParam()));
    GpuTest::SetUp();
  }
  static std::uint32_t count() { return std::get<0>(GetParam()); }
};

// Dispatches alternate a to b and b to a, each reading what the one before wrote. Step 8 is even,
// so the ninth dispatch writes b, and b equals nine shifts only if every dispatch saw its
// predecessor's result.
TEST_P(ChainTest, EachDispatchOfAPassSeesThePreviousOne) {
  const std::uint32_t n = count();
  const auto kernel = make_kernel(device, "shift", kShiftKernel,
                                  {Type::Uniform, Type::ReadOnlyStorage, Type::Storage});
  const auto initial = iota_words(n, 100);
  auto params = device.create_buffer_init("params", as_bytes({n}), BufferUsages::UNIFORM);
  auto a = storage_with(device, "a", initial);
  auto b = storage_with(device, "b", std::vector<std::uint32_t>(n, 0));
  const auto a_to_b = bind(device, kernel, {params, a, b});
  const auto b_to_a = bind(device, kernel, {params, b, a});
  constexpr std::uint32_t kSteps = 9;
  auto encoder = device.create_command_encoder({"chain"});
  auto pass = encoder.begin_compute_pass({"chain"});
  pass.set_pipeline(kernel.pipeline);
  // Dispatches with even s use a_to_b and those with odd s use b_to_a.
  for (std::uint32_t s = 0; s < kSteps; ++s) {
    pass.set_bind_group(0, s % 2 == 0 ? a_to_b : b_to_a);
    pass.dispatch_workgroups(groups_for(n));
  }
  pass.end();
  queue.submit(encoder.finish());
  EXPECT_EQ(read_words(device, b, n), shifted(initial, kSteps));
}

// Each round shifts a into b and then copies b back over a. The next round's dispatch must see the
// copy, so three rounds give three shifts.
TEST_P(ChainTest, ACopyBetweenPassesIsSeenByTheNextDispatch) {
  const std::uint32_t n = count();
  const auto kernel = make_kernel(device, "shift", kShiftKernel,
                                  {Type::Uniform, Type::ReadOnlyStorage, Type::Storage});
  const auto initial = iota_words(n, 7);
  auto params = device.create_buffer_init("params", as_bytes({n}), BufferUsages::UNIFORM);
  auto a = storage_with(device, "a", initial);
  auto b = storage_with(device, "b", std::vector<std::uint32_t>(n, 0));
  const auto a_to_b = bind(device, kernel, {params, a, b});
  auto encoder = device.create_command_encoder({"copyChain"});
  for (int round = 0; round < 3; ++round) {
    auto pass = encoder.begin_compute_pass();
    pass.set_pipeline(kernel.pipeline);
    pass.set_bind_group(0, a_to_b);
    pass.dispatch_workgroups(groups_for(n));
    pass.end();
    // The size is computed in 64 bits: n words are n * 4 bytes.
    encoder.copy_buffer_to_buffer(b, 0, a, 0, std::uint64_t{n} * 4);
  }
  queue.submit(encoder.finish());
  EXPECT_EQ(read_words(device, a, n), shifted(initial, 3));
}

// The write to src is a pending queue write. It is recorded at the start of the next submission,
// after the first submission was queued, so the first one sees `before` and the second sees
// `after`.
TEST_P(ChainTest, AQueueWriteBetweenSubmissionsIsSeenByTheSecondOnly) {
  const std::uint32_t n = count();
  const auto kernel = make_kernel(device, "shift", kShiftKernel,
                                  {Type::Uniform, Type::ReadOnlyStorage, Type::Storage});
  const auto before = iota_words(n, 1), after = iota_words(n, 5000);
  auto params = device.create_buffer_init("params", as_bytes({n}), BufferUsages::UNIFORM);
  auto src = storage_with(device, "src", before);
  auto first = storage_with(device, "first", std::vector<std::uint32_t>(n, 0));
  auto second = storage_with(device, "second", std::vector<std::uint32_t>(n, 0));
  // Each call builds its own encoder and bind group and submits at once.
  const auto submit_shift = [&](const Buffer& dst) {
    auto encoder = device.create_command_encoder({"shift"});
    auto pass = encoder.begin_compute_pass();
    pass.set_pipeline(kernel.pipeline);
    pass.set_bind_group(0, bind(device, kernel, {params, src, dst}));
    pass.dispatch_workgroups(groups_for(n));
    pass.end();
    queue.submit(encoder.finish());
  };
  submit_shift(first);
  queue.write_buffer(src, 0, as_bytes(after));
  submit_shift(second);
  EXPECT_EQ(read_words(device, first, n), shifted(before, 1));
  EXPECT_EQ(read_words(device, second, n), shifted(after, 1));
}

// Each round fills a buffer with a marker, destroys it and creates a fresh one of the same size.
// That buffer must read as zeros even if it lands on the destroyed buffer's memory.
TEST_P(ChainTest, NewBuffersReadAsZeroEvenOverReusedMemory) {
  const std::uint32_t n = count();
  for (int round = 0; round < 3; ++round) {
    auto dirty = storage_with(device, "dirty", std::vector<std::uint32_t>(n, 0xDEADBEEF));
    // The last word is checked, which is index 0 when n is 1, to confirm the marker was really
    // written before the buffer is destroyed.
    EXPECT_EQ(read_words(device, dirty, n)[n - 1], 0xDEADBEEF);
    dirty.destroy();
    auto fresh = device.create_buffer(
        {"fresh", std::uint64_t{n} * 4, BufferUsages::STORAGE | BufferUsages::COPY_SRC});
    EXPECT_EQ(read_words(device, fresh, n), std::vector<std::uint32_t>(n, 0));
  }
}

// Work long enough to be still running when submit returns: the same shift, many times.
constexpr std::uint32_t kLongWork = 64;

// Every dispatch reads the same src and writes the same dst, so 64 dispatches leave dst one shift
// from src, the same result as a single dispatch.
void record_shifts(CommandEncoder& encoder, const Kernel& kernel, const BindGroup& group,
                   std::uint32_t n) {
  auto pass = encoder.begin_compute_pass({"long"});
  pass.set_pipeline(kernel.pipeline);
  pass.set_bind_group(0, group);
  for (std::uint32_t i = 0; i < kLongWork; ++i) pass.dispatch_workgroups(groups_for(n));
  pass.end();
}

// The kernel, params, a and b have no handle left after the inner scope. Once `recorded` is
// cleared too, only the running submission holds them: three more buffers while it runs, and back
// to buffers_before after it retires.
TEST_P(ChainTest, WorkKeepsAliveWhatItsCallerDropped) {
  const std::uint32_t n = count();
  const auto initial = iota_words(n, 40);
  auto staging = device.create_buffer(
      {"staging", std::uint64_t{n} * 4, BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  // Counted after staging is created, so staging is part of the baseline.
  const auto buffers_before = compute::testing::live_buffer_count(device);
  CommandBuffer recorded;
  {
    const auto kernel = make_kernel(device, "shift", kShiftKernel,
                                    {Type::Uniform, Type::ReadOnlyStorage, Type::Storage});
    auto params = device.create_buffer_init("params", as_bytes({n}), BufferUsages::UNIFORM);
    auto a = storage_with(device, "a", initial);
    auto b = storage_with(device, "b", std::vector<std::uint32_t>(n, 0));
    auto encoder = device.create_command_encoder({"dropped"});
    record_shifts(encoder, kernel, bind(device, kernel, {params, a, b}), n);
    encoder.copy_buffer_to_buffer(b, 0, staging, 0, std::uint64_t{n} * 4);
    recorded = encoder.finish();
  }  // pipeline, layouts, module, bind group and buffers: no handle left but the recording's
  queue.submit(std::move(recorded));
  recorded = {};
  // The 64 dispatches are meant to be still running here, so the retirement inside submit leaves
  // the submission in flight.
  ASSERT_EQ(compute::testing::in_flight_count(device), 1u);
  EXPECT_EQ(compute::testing::live_buffer_count(device), buffers_before + 3);
  bool mapped = false;
  // The mapping is requested while the copy into staging is in flight; its callback runs during
  // the poll below.
  staging.map_async(MapMode::Read, 0, std::uint64_t{n} * 4,
                    [&](auto r) { mapped = r.has_value(); });
  // Waiting for every submission retires this one. That releases the three dropped buffers and
  // makes the mapping ready before the callback runs.
  ASSERT_TRUE(device.poll(PollType::Wait).has_value());
  ASSERT_TRUE(mapped);
  EXPECT_EQ(compute::testing::live_buffer_count(device), buffers_before);
  const auto bytes = staging.get_mapped_range(0, std::uint64_t{n} * 4);
  std::vector<std::uint32_t> got(n);
  std::memcpy(got.data(), bytes.data(), bytes.size());
  staging.unmap();
  EXPECT_EQ(got, shifted(initial, 1));
}

// Destroying a right after submit must not take its memory while the shifts and the copy still
// read it. The count drops by one only once the work has ended.
TEST_P(ChainTest, DestroyRightAfterSubmitWaitsForTheWork) {
  const std::uint32_t n = count();
  const auto initial = iota_words(n, 3);
  const auto kernel = make_kernel(device, "shift", kShiftKernel,
                                  {Type::Uniform, Type::ReadOnlyStorage, Type::Storage});
  auto params = device.create_buffer_init("params", as_bytes({n}), BufferUsages::UNIFORM);
  auto a = storage_with(device, "a", initial);
  auto b = storage_with(device, "b", std::vector<std::uint32_t>(n, 0));
  auto c = storage_with(device, "c", std::vector<std::uint32_t>(n, 0));
  auto encoder = device.create_command_encoder({"destroyed"});
  record_shifts(encoder, kernel, bind(device, kernel, {params, a, b}), n);
  // The copy from a to c is recorded after the shifts, which only read a, so c must hold the
  // unchanged initial words.
  encoder.copy_buffer_to_buffer(a, 0, c, 0, std::uint64_t{n} * 4);
  const auto before = compute::testing::live_buffer_count(device);
  queue.submit(encoder.finish());
  a.destroy();
  ASSERT_EQ(compute::testing::in_flight_count(device), 1u);
  EXPECT_EQ(compute::testing::live_buffer_count(device), before);  // still read by the work
  EXPECT_EQ(read_words(device, c, n), initial);
  EXPECT_EQ(read_words(device, b, n), shifted(initial, 1));
  EXPECT_EQ(compute::testing::live_buffer_count(device), before - 1);
}

// With staged uploads, gone's fill is still a pending queue write when it is destroyed. Pending
// writes are not checked again at submit, so the submission behind the read-back of kept must
// still succeed, and only kept adds to the count.
TEST_P(ChainTest, ABufferDestroyedBeforeItsFirstSubmissionIsHarmless) {
  const auto before = compute::testing::live_buffer_count(device);
  storage_with(device, "gone", std::vector<std::uint32_t>(count(), 9)).destroy();
  auto kept = storage_with(device, "kept", std::vector<std::uint32_t>(count(), 4));
  EXPECT_EQ(read_words(device, kept, count()), std::vector<std::uint32_t>(count(), 4));
  EXPECT_EQ(compute::testing::live_buffer_count(device), before + 1);
}

// One element; a workgroup minus one and plus one; a large count.
INSTANTIATE_TEST_SUITE_P(Sizes, ChainTest,
                         ::testing::Combine(::testing::Values(1u, 63u, 65u, 100003u),
                                            ::testing::Bool()));

// Counts its workgroups; when `stop` is set, also zeroes the x count it was dispatched with.
constexpr const char* kCountKernel = R"(
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Counter { uint workgroups; };
layout(set = 0, binding = 1) buffer Args { uint args[]; };
layout(set = 0, binding = 2) uniform Params { uint stop; };
void main() {
  if (gl_LocalInvocationIndex == 0u) atomicAdd(workgroups, 1u);
  if (stop != 0u && gl_GlobalInvocationID.x == 0u) args[0] = 0u;
}
)";

class IndirectTest : public GpuTest {
 protected:
  // args holds the dispatch counts 3, 2, 1. It is bound as storage so the kernel can zero its x
  // count, and it is also used for indirect dispatch and copies.
  void SetUp() override {
    GpuTest::SetUp();
    kernel =
        make_kernel(device, "count", kCountKernel, {Type::Storage, Type::Storage, Type::Uniform});
    counter = storage_with(device, "counter", {0});
    args = device.create_buffer_init(
        "args", as_bytes({3, 2, 1}),
        BufferUsages::STORAGE | BufferUsages::INDIRECT | BufferUsages::COPY_SRC);
  }

  Kernel kernel;
  Buffer counter, args;

  // Each call makes a new uniform buffer holding `stop`; no other handle to it is kept here.
  BindGroup group(std::uint32_t stop) {
    return bind(device, kernel,
                {counter, args,
                 device.create_buffer_init("params", as_bytes({stop}), BufferUsages::UNIFORM)});
  }
};

// The first dispatch runs 3 x 2 x 1 = 6 workgroups. The second reads the same counts when it
// starts and runs 6 more, while its first invocation sets x to 0. The five after it read x 0 and
// run nothing, so the counter ends at 12 and args at {0, 2, 1}.
TEST_F(IndirectTest, CountsAreReadWhenTheDispatchRunsAndADispatchMayStopTheNextOnes) {
  auto encoder = device.create_command_encoder({"indirect"});
  auto pass = encoder.begin_compute_pass();
  pass.set_pipeline(kernel.pipeline);
  pass.set_bind_group(0, group(0));
  pass.dispatch_workgroups_indirect(args);  // 3 x 2 x 1
  pass.set_bind_group(0, group(1));
  pass.dispatch_workgroups_indirect(args);                              // 6 more, and x becomes 0
  for (int i = 0; i < 5; ++i) pass.dispatch_workgroups_indirect(args);  // nothing
  pass.end();
  queue.submit(encoder.finish());
  EXPECT_EQ(read_words(device, counter, 1), std::vector<std::uint32_t>{12});
  EXPECT_EQ(read_words(device, args, 3), (std::vector<std::uint32_t>{0, 2, 1}));
}

// args is 12 bytes, so offset 4 leaves only 8 bytes for the 12 that three counts need.
TEST_F(IndirectTest, WhatWebGpuRefusesIsAFault) {
  auto plain = storage_with(device, "plain", {1, 1, 1});
  auto encoder = device.create_command_encoder({"faults"});
  auto pass = encoder.begin_compute_pass({"faults"});
  const auto fault_with = [&](const std::function<void()>& action, const std::string& part) {
    EXPECT_THAT(action, ::testing::ThrowsMessage<base::Fault>(::testing::HasSubstr(part)));
  };
  pass.set_pipeline(kernel.pipeline);
  pass.set_bind_group(0, group(0));
  fault_with([&] { pass.dispatch_workgroups_indirect(plain); }, "lacks the INDIRECT usage");
  fault_with([&] { pass.dispatch_workgroups_indirect(args, 2); }, "multiple of 4");
  fault_with([&] { pass.dispatch_workgroups_indirect(args, 4); }, "outside");
  // A default-constructed Buffer stands for an empty handle.
  fault_with([&] { pass.dispatch_workgroups_indirect(Buffer{}); }, "empty");
  pass.end();
}

}  // namespace
}  // namespace compute_test
