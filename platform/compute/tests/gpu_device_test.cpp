// Adapter and device behaviour: limits asked and enforced, faults for what WebGPU refuses,
// mapping callbacks and their failures, the test seams.

#include "support/gpu_fixture.hpp"

#include <base/fault.hpp>
#include <compute/testing.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace compute_test {
namespace {

using namespace compute;
using ::testing::HasSubstr;
using Type = BufferBindingType;

// These are usages for buffers that kernels write and that are read back by copying them out.
constexpr BufferUsages kStorage = BufferUsages::STORAGE | BufferUsages::COPY_SRC;
// This is the combination a mapped read-back buffer needs; adding STORAGE to it faults below.
constexpr BufferUsages kStaging = BufferUsages::MAP_READ | BufferUsages::COPY_DST;

// d.length() is the length of the bound range, so only words inside the buffer are set to 1.
constexpr const char* kFill = R"(
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer D { uint d[]; };
void main() { if (gl_GlobalInvocationID.x < d.length()) d[gl_GlobalInvocationID.x] = 1u; }
)";

// The check passes only if the action throws base::Fault and the fault's message contains `part`.
void expect_fault(const std::function<void()>& action, const std::string& part) {
  EXPECT_THAT(action, ::testing::ThrowsMessage<base::Fault>(HasSubstr(part)));
}

// Starts from InstanceDescriptor::from_env() and replaces only the environment.
Instance instance_in(std::shared_ptr<const Environment> environment) {
  InstanceDescriptor descriptor = InstanceDescriptor::from_env();
  descriptor.environment = std::move(environment);
  return Instance::create(descriptor);
}

Adapter test_adapter(std::shared_ptr<const Environment> environment = real_environment()) {
  // value() throws std::bad_expected_access when no adapter is returned, which fails the test.
  return instance_in(std::move(environment)).request_adapter().value();
}

// The instance and adapter are temporaries inside the block, yet the device must still create,
// fill and read back buffers after they are gone.
TEST(Adapter, ReportsVulkanAndADeviceOutlivesItsInstanceHandle) {
  Device device;
  {
    auto adapter = test_adapter();
    EXPECT_EQ(to_text(adapter.info().backend), "Vulkan");
    EXPECT_FALSE(adapter.info().name.empty());
    EXPECT_GE(adapter.limits().max_storage_buffers_per_shader_stage, 8u);
    device = adapter.request_device({.label = "outlives"}).value();
  }  // instance and adapter handles gone
  auto buffer = storage_with(device, "kept", {1, 2, 3});
  EXPECT_EQ(read_words(device, buffer, 3), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(device.label(), "outlives");
}

TEST(Adapter, RefusesLimitsAboveItsOwnAsAnError) {
  auto adapter = test_adapter();
  auto limits = Limits::defaults();
  // Four bytes over the adapter's own limit is enough to be refused, and the refusal comes back as
  // an error value, not a fault.
  limits.max_storage_buffer_binding_size = adapter.limits().max_storage_buffer_binding_size + 4;
  const auto device = adapter.request_device({.label = "greedy", .required_limits = limits});
  ASSERT_FALSE(device.has_value());
  EXPECT_THAT(device.error().message, HasSubstr("maxStorageBufferBindingSize"));
}

// The fake environment narrows the adapter to 4 storage buffers per stage, so a device request
// with default limits fails. An adapter_error makes request_adapter itself fail with that text,
// and std::nullopt restores the real limits.
TEST(Adapter, TheEnvironmentReplacesLimitsAndRefusesRequests) {
  auto small = Limits::defaults();
  small.max_storage_buffers_per_shader_stage = 4;
  const auto fake = std::make_shared<compute::testing::FakeEnvironment>();
  fake->set_adapter_override(AdapterOverride{.limits = small});
  EXPECT_EQ(test_adapter(fake).limits(), small);
  EXPECT_FALSE(test_adapter(fake).request_device({}).has_value());  // defaults ask for 8
  // Instances holding other environments are untouched, even while the fake one is armed.
  EXPECT_NE(test_adapter().limits(), small);
  fake->set_adapter_override(AdapterOverride{.adapter_error = "none here"});
  EXPECT_EQ(instance_in(fake).request_adapter().error().message, "none here");
  fake->set_adapter_override(std::nullopt);
  EXPECT_EQ(test_adapter(fake).limits(), test_adapter().limits());
}

// A buffer of exactly the binding limit binds, and 4 bytes more faults at bind time with the
// buffer's label. Creating one 4 bytes over the buffer limit faults at creation.
TEST(Device, ReportsAndEnforcesTheLimitsRequested) {
  auto limits = Limits::defaults();
  limits.max_storage_buffer_binding_size = 1 << 20;
  limits.max_buffer_size = 2 << 20;
  const auto device =
      test_adapter().request_device({.label = "small", .required_limits = limits}).value();
  EXPECT_EQ(device.limits(), limits);
  const auto kernel = make_kernel(device, "fill", kFill, {Type::Storage});
  auto fits = device.create_buffer({"fits", 1 << 20, kStorage});
  EXPECT_NO_THROW(bind(device, kernel, {fits}));
  // Creating this buffer succeeds, since 1 MiB + 4 is under the 2 MiB buffer limit; only binding
  // it is refused.
  auto too_big = device.create_buffer({"tooBig", (1 << 20) + 4, kStorage});
  expect_fault([&] { bind(device, kernel, {too_big}); }, "tooBig");
  expect_fault(
      [&] {
        device.create_buffer({"huge", (2 << 20) + 4, kStorage});
      },
      "larger than the device's largest buffer");
}

class DeviceTest : public GpuTest {};

TEST_F(DeviceTest, DispatchCountsAboveTheLimitAreFaultsAndZeroIsSkipped) {
  const auto kernel = make_kernel(device, "fill", kFill, {Type::Storage});
  auto data = device.create_buffer({"data", 256, kStorage});
  auto encoder = device.create_command_encoder({"counts"});
  auto pass = encoder.begin_compute_pass({"counts"});
  pass.dispatch_workgroups(0);  // nothing recorded, nothing checked
  pass.set_pipeline(kernel.pipeline);
  pass.set_bind_group(0, bind(device, kernel, {data}));
  // 65536 is one above the largest count allowed in any dimension; 65535 below is accepted.
  expect_fault([&] { pass.dispatch_workgroups(65536); }, "65536");
  expect_fault([&] { pass.dispatch_workgroups(1, 65536, 1); }, "above the device's 65535");
  pass.dispatch_workgroups(65535);
  pass.end();
  queue.submit(encoder.finish());
  // The buffer is 256 bytes, or 64 words, so of the 65535 x 64 invocations only the first 64
  // write.
  EXPECT_EQ(read_words(device, data, 64), std::vector<std::uint32_t>(64, 1));
}

// The layout must cover every binding the shader declares with a matching type, and the workgroup
// size must be within limits. A writable storage entry for a binding the shader only reads is
// accepted.
TEST_F(DeviceTest, PipelinesMustMatchWhatTheShaderDeclares) {
  const auto make = [&](std::vector<Type> types, const char* glsl) {
    make_kernel(device, "mismatch", glsl, std::move(types));
  };
  expect_fault([&] { make({}, kFill); }, "binding 0 of group 0 is not in the layout");
  expect_fault([&] { make({Type::ReadOnlyStorage}, kFill); }, "read-only storage in the layout");
  expect_fault([&] { make({Type::Uniform}, kFill); }, "uniform in the layout");
  expect_fault([&] { make({Type::Storage}, "layout(local_size_x = 512) in;\nvoid main() {}\n"); },
               "512 x 1 x 1");
  EXPECT_NO_THROW(make({Type::Storage}, R"(
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) readonly buffer D { uint d[]; };
void main() {}
)"));
}

TEST_F(DeviceTest, WhatWebGpuRefusesIsAFault) {
  auto src = device.create_buffer({"src", 64, kStorage});
  auto dst = device.create_buffer({"dst", 64, BufferUsages::STORAGE | BufferUsages::COPY_DST});
  auto copy = [&](const Buffer& from, const Buffer& to, std::uint64_t size) {
    auto encoder = device.create_command_encoder({"copy"});
    encoder.copy_buffer_to_buffer(from, 0, to, 0, size);
    return encoder.finish();
  };
  // 6 is not a multiple of 4, and 68 bytes run past the 64-byte buffers.
  expect_fault([&] { copy(src, dst, 6); }, "multiples of 4");
  expect_fault([&] { copy(src, dst, 68); }, "outside");
  // dst lacks COPY_SRC as a source, and src lacks COPY_DST for write_buffer.
  expect_fault([&] { copy(dst, src, 4); }, "COPY_SRC");
  expect_fault([&] { queue.write_buffer(src, 0, as_bytes({1})); }, "COPY_DST");
  expect_fault(
      [&] {
        device.create_buffer({"mapStorage", 64, kStaging | BufferUsages::STORAGE});
      },
      "MAP_READ goes only with COPY_DST");
  // The first submit marks the command buffer submitted, so submitting the same one again faults.
  auto once = copy(src, dst, 64);
  queue.submit(once);
  expect_fault([&] { queue.submit(once); }, "submitted before");
  auto later = copy(src, dst, 64);
  // `later` was recorded while src was alive; destroying src before submitting makes the submit
  // fault.
  src.destroy();
  expect_fault([&] { queue.submit(later); }, "after it was destroyed");
  auto staging = device.create_buffer({"staging", 64, kStaging});
  // The copy targets staging, which has a mapping pending by the time of the submit.
  auto into_staging = copy(device.create_buffer({"more", 64, kStorage}), staging, 64);
  staging.map_async(MapMode::Read, 0, 64, [](auto) {});
  expect_fault([&] { queue.submit(into_staging); }, "while it is mapped");
  expect_fault([&] { dst.map_async(MapMode::Read, 0, 64, [](auto) {}); }, "no MAP_READ usage");
  // This settles the pending mapping on staging before the fixture ends.
  ASSERT_TRUE(device.poll(PollType::Wait).has_value());
}

// The callback runs during poll on the polling thread, not in map_async. The state is Pending
// until then and Mapped afterwards, and reading past the 16 mapped bytes faults.
TEST_F(DeviceTest, MapCallbacksRunDuringThePollOnThePollingThread) {
  auto staging = device.create_buffer({"staging", 16, kStaging});
  std::thread::id ran_on;
  staging.map_async(MapMode::Read, 0, 16, [&](auto r) {
    EXPECT_TRUE(r.has_value());
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(staging.map_state(), MapState::Pending);
  std::thread poller([&] { ASSERT_TRUE(device.poll(PollType::Wait).has_value()); });
  const auto poller_id = poller.get_id();
  poller.join();
  EXPECT_EQ(ran_on, poller_id);
  EXPECT_EQ(staging.map_state(), MapState::Mapped);
  EXPECT_EQ(staging.get_mapped_range(0, 16).size(), 16u);
  expect_fault([&] { staging.get_mapped_range(8, 16); }, "outside its mapped range");
}

// Both failures are reported at the next poll in the order they were requested. Failed mappings
// leave the buffer Unmapped. A mapping still pending when its buffer is destroyed also ends with
// an error at the poll.
TEST_F(DeviceTest, AbortedAndInjectedMappingsReportErrorsAtThePoll) {
  auto staging = device.create_buffer({"staging", 16, kStaging});
  std::vector<std::string> outcomes;
  const auto record = [&](std::expected<void, Error> r) {
    outcomes.push_back(r ? "mapped" : r.error().message);
  };
  staging.map_async(MapMode::Read, 0, 16, record);
  staging.unmap();  // aborts
  // The injected failure is read when map_async is called, so clearing it right after still makes
  // this mapping fail.
  environment->set_map_failure("injected");
  staging.map_async(MapMode::Read, 0, 16, record);
  environment->set_map_failure(std::nullopt);
  ASSERT_TRUE(device.poll(PollType::Wait).has_value());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"the mapping was aborted by unmap", "injected"}));
  EXPECT_EQ(staging.map_state(), MapState::Unmapped);
  staging.map_async(MapMode::Read, 0, 16, record);
  staging.destroy();
  ASSERT_TRUE(device.poll(PollType::Wait).has_value());
  EXPECT_EQ(outcomes.back(), "the buffer was destroyed before the mapping ended");
}

// The first callback's fault is kept while the second callback still runs, and then it is rethrown
// out of poll. b is already Mapped because states are set before any callback runs.
TEST_F(DeviceTest, AFaultInOneCallbackLeavesTheOthersRunAndReachesThePoller) {
  auto a = device.create_buffer({"a", 16, kStaging});
  auto b = device.create_buffer({"b", 16, kStaging});
  bool second_ran = false;
  a.map_async(MapMode::Read, 0, 16, [](auto) { base::fault("callback fault"); });
  b.map_async(MapMode::Read, 0, 16, [&](auto) { second_ran = true; });
  expect_fault([&] { (void)device.poll(PollType::Wait); }, "callback fault");
  EXPECT_TRUE(second_ran);
  EXPECT_EQ(b.map_state(), MapState::Mapped);
}

// Both poll and wait_for return the injected failure as an error value and recover once it is
// cleared. wait_for is given the index of an empty submission.
TEST_F(DeviceTest, AnInjectedPollFailureIsAnErrorValue) {
  const std::function<std::expected<PollStatus, Error>()> waits[] = {
      [&] { return device.poll(PollType::Wait); },
      [&] { return device.wait_for(queue.submit(device.create_command_encoder().finish())); },
  };
  for (const auto& wait : waits) {
    environment->set_poll_failure("device lost");
    const auto polled = wait();
    ASSERT_FALSE(polled.has_value());
    EXPECT_EQ(polled.error().message, "device lost");
    environment->set_poll_failure(std::nullopt);
    EXPECT_TRUE(wait().has_value());
  }
}

// Releasing the queue and device handles ends the pending mapping with an error during the release
// itself, and later map requests on the buffer fault.
TEST_F(DeviceTest, ReleasingTheDeviceEndsPendingMappingsWithAnError) {
  auto staging = device.create_buffer({"staging", 16, kStaging});
  std::optional<std::string> outcome;
  staging.map_async(MapMode::Read, 0, 16,
                    [&](auto r) { outcome = r ? "mapped" : r.error().message; });
  queue = {};
  device = {};
  EXPECT_EQ(outcome, "the device was released before the mapping ended");
  expect_fault([&] { staging.map_async(MapMode::Read, 0, 16, [](auto) {}); },
               "its device was released");
}

// A Wait poll retires all three submissions. A following Poll, with nothing pending to flush,
// reports QueueEmpty.
TEST_F(DeviceTest, SubmissionsAreRetiredByThePoll) {
  auto data = storage_with(device, "data", {1});
  auto copy = device.create_buffer({"copy", 4, BufferUsages::COPY_DST | BufferUsages::STORAGE});
  for (int i = 0; i < 3; ++i) {
    auto encoder = device.create_command_encoder({"copy"});
    encoder.copy_buffer_to_buffer(data, 0, copy, 0, 4);
    queue.submit(encoder.finish());
  }
  ASSERT_TRUE(device.poll(PollType::Wait).has_value());
  EXPECT_EQ(compute::testing::in_flight_count(device), 0u);
  EXPECT_EQ(device.poll(PollType::Poll).value(), PollStatus::QueueEmpty);
}

// Each invocation steps its word through kBusyRounds rounds of an LCG: enough work per dispatch
// that a submission of several runs for a good while on the software device.
constexpr std::uint32_t kBusyRounds = 20000;
// The round count is joined into the shader source, so the shader and busy_on_host always use the
// same kBusyRounds.
const std::string kBusy = R"(
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer D { uint d[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= d.length()) return;
  uint v = d[i];
  for (uint k = 0u; k < )" +
                          std::to_string(kBusyRounds) + R"(u; ++k) v = v * 1664525u + 1013904223u;
  d[i] = v;
}
)";

// This repeats the shader's arithmetic on the host. Unsigned 32-bit overflow wraps on both sides,
// so the result matches word for word; `dispatches` counts whole passes of kBusyRounds.
std::uint32_t busy_on_host(std::uint32_t v, int dispatches) {
  for (int n = 0; n < dispatches; ++n)
    for (std::uint32_t k = 0; k < kBusyRounds; ++k) v = v * 1664525u + 1013904223u;
  return v;
}

// Submissions of the busy kernel over one buffer of 64 x kBusyGroups words.
class WaitForTest : public GpuTest {
 protected:
  // 64 groups of 64 invocations make 4096 words, one per invocation.
  static constexpr std::uint32_t kBusyGroups = 64;

  void SetUp() override {
    GpuTest::SetUp();
    kernel = make_kernel(device, "busy", kBusy, {Type::Storage});
    data = storage_with(device, "data", std::vector<std::uint32_t>(64 * kBusyGroups, 7));
    group = bind(device, kernel, {data});
  }

  // Returns the index queue.submit gave, for use with wait_for.
  SubmissionIndex submit_busy(int dispatches) {
    auto encoder = device.create_command_encoder({"busy"});
    auto pass = encoder.begin_compute_pass({"busy"});
    pass.set_pipeline(kernel.pipeline);
    pass.set_bind_group(0, group);
    for (int n = 0; n < dispatches; ++n) pass.dispatch_workgroups(kBusyGroups);
    pass.end();
    return queue.submit(encoder.finish());
  }

  Kernel kernel;
  Buffer data;
  BindGroup group;
};

// Waiting for the middle one of three ends it and the one before, runs the mapping that waited
// for it, and leaves the long one after it running.
TEST_F(WaitForTest, EndsTheSubmissionAndTheEarlierOnesButNotTheLaterOnes) {
  submit_busy(1);
  auto staging = device.create_buffer({"staging", 16, kStaging});
  auto encoder = device.create_command_encoder({"readBack"});
  encoder.copy_buffer_to_buffer(data, 0, staging, 0, 16);
  const SubmissionIndex read_back = queue.submit(encoder.finish());
  bool mapped = false;
  staging.map_async(MapMode::Read, 0, 16, [&](auto r) { mapped = r.has_value(); });
  // The busy submissions and the read-back get consecutive indices, with read_back between them.
  const SubmissionIndex last = submit_busy(40);

  // Waiting through read_back retires it and the one-dispatch submission before it, then runs the
  // mapping; the 40-dispatch submission is still in flight.
  EXPECT_EQ(device.wait_for(read_back).value(), PollStatus::WorkRemaining);
  EXPECT_TRUE(mapped);
  EXPECT_EQ(compute::testing::in_flight_count(device), 1u) << "only the last is running";
  std::uint32_t first = 0;
  std::memcpy(&first, staging.get_mapped_range(0, 4).data(), 4);
  // After one dispatch the first word is 7 taken through one set of kBusyRounds.
  EXPECT_EQ(first, busy_on_host(7, 1)) << "the read-back saw the first submission's result";

  EXPECT_EQ(device.wait_for(last).value(), PollStatus::QueueEmpty);
  EXPECT_EQ(compute::testing::in_flight_count(device), 0u);
}

// With a long submission running, an index that is not in flight returns at once and leaves
// pending queue writes pending.
TEST_F(WaitForTest, AnIndexNotInFlightDoesNotWait) {
  // Every case resolves to no fence to wait on. 0 and any index beyond the last submission become
  // 0, and the retired index is already out of the in-flight list. The call only retires, so the
  // running submission stays in flight.
  const SubmissionIndex retired = submit_busy(1);
  ASSERT_EQ(device.wait_for(retired).value(), PollStatus::QueueEmpty);
  const SubmissionIndex running = submit_busy(40);
  const auto written = storage_with(device, "written", {0});
  // This write stays pending because wait_for never flushes. A flush would add a second in-flight
  // submission, which the count below would catch.
  queue.write_buffer(written, 0, as_bytes({1}));
  const struct {
    const char* name;
    SubmissionIndex index;
  } cases[] = {{"zero", 0},
               {"retired", retired},
               {"not yet submitted", running + 1},
               {"largest", std::numeric_limits<SubmissionIndex>::max()}};
  for (const auto& c : cases) {
    EXPECT_EQ(device.wait_for(c.index).value(), PollStatus::WorkRemaining) << c.name;
    EXPECT_EQ(compute::testing::in_flight_count(device), 1u) << c.name;
  }
  // The Wait poll flushes the pending write and waits for everything, including the 40-dispatch
  // submission.
  ASSERT_TRUE(device.poll(PollType::Wait).has_value());
  // One dispatch from the first submission plus forty from the second give 41 passes over every
  // word of data.
  EXPECT_EQ(read_words(device, data, 1).front(), busy_on_host(7, 41));
}

}  // namespace
}  // namespace compute_test
