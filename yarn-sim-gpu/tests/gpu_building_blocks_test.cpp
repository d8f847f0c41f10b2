// The building blocks on the test adapter: layouts, bind groups, pipelines and mapped reads,
// including the failures that only the compute layer's seams can produce.

#include "gpu.hpp"
#include "sim_window.hpp"

#include <base/fault.hpp>
#include <compute/testing.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace yarn_sim::gpu {
namespace {

using compute::BufferBindingType;
using compute::BufferUsages;
using ::testing::AllOf;
using ::testing::HasSubstr;

// Staging buffers take a copy and are then mapped for reading, so each one needs both usages.
constexpr BufferUsages kStaging = BufferUsages::MAP_READ | BufferUsages::COPY_DST;

// Each test gets its own device, built on a fake environment that the test can arm with map or
// poll failures. If no adapter or device can be had, the ASSERT in SetUp stops the test before its
// body runs.
class BuildingBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto descriptor = compute::InstanceDescriptor::from_env();
    // The environment is set before the instance is created, so failures armed on `environment`
    // later in a test reach this device's mappings and polls.
    descriptor.environment = environment;
    auto adapter = compute::Instance::create(descriptor).request_adapter();
    ASSERT_TRUE(adapter.has_value()) << adapter.error().message;
    auto opened = adapter->request_device({.label = "blocks"});
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    device = *opened;
    queue = device.queue();
  }

  // A staging buffer holding `bytes`, copied there by submitted work.
  compute::Buffer staged(std::span<const std::byte> bytes) {
    // The copy is only submitted, never waited for: the caller must issue map_read and then
    // wait_device before the staged bytes can be read.
    auto source = device.create_buffer_init("source", bytes, BufferUsages::COPY_SRC);
    auto staging = device.create_buffer({"staging", bytes.size(), kStaging});
    auto encoder = device.create_command_encoder({"readbackOne"});
    encoder.copy_buffer_to_buffer(source, 0, staging, 0, bytes.size());
    queue.submit(encoder.finish());
    return staging;
  }

  // The device's instance holds it: a test arms failures on the live device.
  std::shared_ptr<compute::testing::FakeEnvironment> environment =
      std::make_shared<compute::testing::FakeEnvironment>();
  compute::Device device;
  compute::Queue queue;
};

// Kinds 0, 1 and 2 give Uniform, Storage and ReadOnlyStorage. Each binding number is the kind's
// position in the list.
TEST_F(BuildingBlocks, LayoutKindsGiveUniformStorageAndReadOnlyStorage) {
  const std::uint8_t kinds[] = {0, 1, 2};
  const auto l = layout(device, "kinds", kinds);
  EXPECT_EQ(l.label(), "kinds");
  const std::vector<compute::BindGroupLayoutEntry> expected{
      {0, BufferBindingType::Uniform},
      {1, BufferBindingType::Storage},
      {2, BufferBindingType::ReadOnlyStorage},
  };
  EXPECT_EQ(l.entries(), expected);
}

TEST_F(BuildingBlocks, LayoutRefusesAnUnknownKind) {
  const std::uint8_t kinds[] = {1, 3};
  // Kind 3 lies outside 0..2, so building the layout throws, even though the valid kind before it
  // would be accepted.
  EXPECT_THROW(layout(device, "bad", kinds), base::Fault);
}

// Writes 10, 20 and 30 through bindings 0, 1 and 2: each buffer tells where it was bound.
TEST_F(BuildingBlocks, BindGroupBindsBuffersInListOrder) {
  const std::uint8_t kinds[] = {1, 1, 1};
  const auto l = layout(device, "three", kinds);
  const auto p = pipeline(device, "tagBindings", R"(
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer B0 { uint b0[]; };
layout(set = 0, binding = 1) buffer B1 { uint b1[]; };
layout(set = 0, binding = 2) buffer B2 { uint b2[]; };
void main() { b0[b0.length() - 1] = 10u; b1[b1.length() - 1] = 20u; b2[b2.length() - 1] = 30u; }
)",
                          std::array{l});
  std::vector<compute::Buffer> buffers;
  // The buffers are 2, 5 and 3 words long, and each shader line writes at the last index of
  // whatever buffer is bound there. So the tag that ends up in buffer i shows which binding it was
  // bound to.
  for (const std::uint64_t words : {2, 5, 3})
    buffers.push_back(device.create_buffer(
        {"tagged", words * 4, BufferUsages::STORAGE | BufferUsages::COPY_SRC}));
  const auto group = bind_group(device, "tagged", l, buffers);
  ASSERT_EQ(group.entries().size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(group.entries()[i].binding, i);
    EXPECT_EQ(group.entries()[i].buffer, buffers[i]);
  }
  auto encoder = device.create_command_encoder({"tag"});
  auto pass = encoder.begin_compute_pass();
  pass.set_pipeline(p);
  pass.set_bind_group(0, group);
  pass.dispatch_workgroups(1);
  pass.end();
  // The copies are recorded in the same encoder after the pass, so one submission runs the pass
  // and then the three copies. One wait_device then settles every map_read issued after it.
  std::vector<MapRead> reads;
  std::vector<compute::Buffer> staging;
  for (const auto& b : buffers) {
    staging.push_back(device.create_buffer({"staging", b.size(), kStaging}));
    encoder.copy_buffer_to_buffer(b, 0, staging.back(), 0, b.size());
  }
  queue.submit(encoder.finish());
  for (const auto& s : staging) reads.push_back(map_read(s, s.size(), "tagged"));
  wait_device(device);
  const std::uint32_t tags[] = {10, 20, 30};
  for (std::size_t i = 0; i < 3; ++i) {
    // u32s takes the read by rvalue, so each MapRead is consumed here and cannot be read again.
    auto words = std::move(reads[i]).u32s();
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->back(), tags[i]) << "binding " << i;
    EXPECT_EQ(words->front(), 0u) << "binding " << i;  // whole buffer bound, only the end written
  }
}

// pipeline gives its pipeline, shader module and pipeline layout the one label it is passed. The
// layout holds exactly the bind group layouts it is given.
TEST_F(BuildingBlocks, PipelineModuleAndLayoutShareTheLabelAndTheEntryPointIsMain) {
  const std::uint8_t kinds[] = {0, 1};
  const auto l = layout(device, "relax", kinds);
  const auto p = pipeline(device, "relaxSweep", R"(
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform P { uint n; };
layout(set = 0, binding = 1) buffer D { uint d[]; };
void main() { if (gl_GlobalInvocationID.x < n) d[gl_GlobalInvocationID.x] = n; }
)",
                          std::array{l});
  EXPECT_EQ(p.label(), "relaxSweep");
  EXPECT_EQ(p.module().label(), "relaxSweep");
  EXPECT_EQ(p.layout().label(), "relaxSweep");
  EXPECT_EQ(p.entry_point(), "main");
  ASSERT_EQ(p.layout().bind_group_layouts().size(), 1u);
  EXPECT_EQ(p.layout().bind_group_layouts()[0], l);
}

TEST_F(BuildingBlocks, AShaderThatDoesNotCompileIsAFaultWithTheCompilerMessageAndLabel) {
  EXPECT_THAT(
      [&] {
        // An empty layout list is enough here because compilation fails on the unknown name before
        // any binding matters.
        pipeline(device, "brokenKernel",
                 "layout(local_size_x = 1) in;\nvoid main() { undefinedName = 1; }\n", {});
      },
      // the label, and the compiler's message
      ::testing::ThrowsMessage<base::Fault>(
          AllOf(HasSubstr("brokenKernel"), HasSubstr("undefinedName"))));
}

TEST_F(BuildingBlocks, U32sOf32BytesAreEightLittleEndianValues) {
  std::array<std::byte, 32> bytes;
  // Byte i holds i*7+1: bytes 0..3 are 1, 8, 15 and 22.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(i * 7 + 1);
  auto read = map_read(staged(bytes), 32, "stagingCols");
  wait_device(device);
  const auto words = std::move(read).u32s();
  ASSERT_TRUE(words.has_value());
  ASSERT_EQ(words->size(), 8u);
  for (std::size_t w = 0; w < 8; ++w) {
    std::uint32_t expected = 0;
    // Builds each word from its highest byte down, so byte w*4 is the least significant. For word
    // 0 that gives 22<<24 | 15<<16 | 8<<8 | 1 = 0x160F0801.
    for (int b = 3; b >= 0; --b)
      expected = expected << 8 | std::to_integer<std::uint32_t>(bytes[w * 4 + b]);
    EXPECT_EQ((*words)[w], expected) << w;
  }
}

TEST_F(BuildingBlocks, F32sReadTheFloatsBack) {
  const std::vector<float> values{1.5f, -0.25f, 3.0e-8f};
  auto read = map_read(staged(std::as_bytes(std::span(values))), 12, "stagingPos");
  wait_device(device);
  const auto got = std::move(read).f32s();
  ASSERT_TRUE(got.has_value());
  // The floats go through the copy as raw bytes, so exact equality holds even for the tiny 3.0e-8.
  EXPECT_EQ(*got, values);
}

TEST_F(BuildingBlocks, AReadAwaitedBeforeTheDeviceWaitIsPendingAndTheWaitWakesIt) {
  const std::vector<std::uint32_t> values{7, 8, 9, 10};
  auto read = map_read(staged(std::as_bytes(std::span(values))), 16, "stagingPos");
  int woken = 0;
  // Before any wait the read is pending: poll returns no value and keeps the waker it was given.
  EXPECT_FALSE(read.poll([&] { ++woken; }).has_value());
  EXPECT_FALSE(read.poll([&] { woken += 10; }).has_value());  // replaces the first waker
  EXPECT_EQ(woken, 0);
  wait_device(device);
  // The wait runs only the newest waker, and only once: woken is 10, not 11.
  EXPECT_EQ(woken, 10);
  // With no waker, poll returns an outer optional that is set once the read is ready. Its inner
  // value holds the bytes or the read's failure.
  const auto bytes = read.poll();
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(bytes->has_value());
  EXPECT_EQ(**bytes, std::vector<std::byte>(std::as_bytes(std::span(values)).begin(),
                                            std::as_bytes(std::span(values)).end()));
}

TEST_F(BuildingBlocks, TakingAPendingReadIsAFault) {
  const std::uint32_t value = 1;
  auto read = map_read(staged(std::as_bytes(std::span(&value, 1))), 4, "stagingQ");
  // Taking the bytes of a read still pending throws. The wait afterwards lets the outstanding
  // mapping finish.
  EXPECT_THROW(std::move(read).bytes(), base::Fault);
  wait_device(device);
}

TEST_F(BuildingBlocks, AFailedMappingIsAReadFailureNamingTheRead) {
  const std::uint32_t value = 1;
  const auto staging = staged(std::as_bytes(std::span(&value, 1)));
  // The failure is armed only around the map_read call and cleared before the wait, yet the read
  // still fails. The refusal is fixed when the mapping is requested.
  environment->set_map_failure("mapping refused.");
  auto read = map_read(staging, 4, "stagingPos");
  environment->set_map_failure(std::nullopt);
  wait_device(device);
  const auto result = std::move(read).bytes();
  ASSERT_FALSE(result.has_value());
  const auto& e = result.error();
  ASSERT_TRUE(e.condition.has_value());
  EXPECT_EQ(e.condition->code, "read_failed");
  // The read's label becomes the "what" value. The trailing period of the armed message is absent
  // from "reason".
  EXPECT_EQ(e.condition->values.at(0),
            (std::pair<std::string_view, std::string>{"what", "stagingPos"}));
  EXPECT_EQ(e.condition->values.at(1),
            (std::pair<std::string_view, std::string>{"reason", "mapping refused"}));
  // A mapping failure is reported and is marked as not coming from the app.
  EXPECT_EQ(e.action, SimAction::Report);
  EXPECT_FALSE(e.from_app);
}

TEST_F(BuildingBlocks, AFailingDevicePollIsTheDevicePollFault) {
  // An armed poll failure makes wait_device throw, with the environment's message after the
  // "device poll failed: " prefix.
  environment->set_poll_failure("device lost");
  EXPECT_THAT([&] { wait_device(device); },
              ::testing::ThrowsMessage<base::Fault>("device poll failed: device lost"));
}

// A chunk whose first read fails drops its other reads unread: their buffers must take the
// next copy rather than stay mapped.
TEST_F(BuildingBlocks, AReadReleasedUnreadLeavesItsBufferReadyForTheNextCopy) {
  const std::uint32_t value = 5;
  const auto bytes = std::as_bytes(std::span(&value, 1));
  const auto staging = staged(bytes);
  {
    // Dropped once its mapping has resolved: dropping it must leave the buffer unmapped.
    auto dropped_after_wait = map_read(staging, 4, "stagingQ");
    wait_device(device);
  }
  EXPECT_EQ(staging.map_state(), compute::MapState::Unmapped);
  { auto dropped_pending = map_read(staging, 4, "stagingQ"); }
  // The pending read was dropped before this wait. The wait lets its mapping resolve, and the
  // buffer must still end up unmapped.
  wait_device(device);
  EXPECT_EQ(staging.map_state(), compute::MapState::Unmapped);
  auto source = device.create_buffer_init("again", bytes, BufferUsages::COPY_SRC);
  auto encoder = device.create_command_encoder({"again"});
  // This copy into the same staging buffer would need it unmapped. The read of 5 that follows
  // shows the buffer took it.
  encoder.copy_buffer_to_buffer(source, 0, staging, 0, 4);
  queue.submit(encoder.finish());
  auto read = map_read(staging, 4, "stagingQ");
  wait_device(device);
  EXPECT_EQ(std::move(read).u32s().value(), std::vector<std::uint32_t>{5});
}

TEST_F(BuildingBlocks, AnEmptyReadOrASecondReadOfAMappedBufferIsAFault) {
  auto staging = device.create_buffer({"twice", 8, kStaging});
  // A zero-length read throws.
  EXPECT_THROW(map_read(staging, 0, "empty"), base::Fault);
  auto first = map_read(staging, 8, "twice");
  // A second read while the first mapping is still pending throws, and the first read stays
  // intact.
  EXPECT_THROW(map_read(staging, 8, "twice"), base::Fault);
  wait_device(device);
  // The buffer was never written, so its 8 bytes read back as two zero words.
  EXPECT_EQ(std::move(first).u32s().value(), std::vector<std::uint32_t>(2, 0));
}

// Every invocation steps its word through many rounds of an LCG: a submission of a few dozen
// dispatches keeps the software device busy for a good while.
constexpr const char* kBusy = R"(
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer D { uint d[]; };
void main() {
  uint v = d[gl_GlobalInvocationID.x];
  for (uint k = 0u; k < 20000u; ++k) v = v * 1664525u + 1013904223u;
  d[gl_GlobalInvocationID.x] = v;
}
)";

// Shrunk to its newest two of four, the window waits for the second (and so the first) and not
// for the long third one; shrunk to none, for every one.
TEST_F(BuildingBlocks, ASubmissionWindowWaitsForAllButItsNewest) {
  // Each dispatch covers 64 workgroups of 64 invocations, one 4-byte word each, which is the size
  // of busyData.
  constexpr std::uint32_t kGroups = 64;
  const std::uint8_t kinds[] = {kStorage};
  const auto busy_layout = layout(device, "busy", kinds);
  const auto busy = pipeline(device, "busy", kBusy, std::array{busy_layout});
  const auto data = device.create_buffer(
      {"busyData", kGroups * 64 * 4, BufferUsages::STORAGE | BufferUsages::COPY_SRC});
  const auto busy_group = bind_group(device, "busy", busy_layout, std::array{data});
  // Copies the first word of `data` into a new staging buffer after `dispatches` busy ones.
  const auto submit = [&](int dispatches, std::vector<MapRead>& reads) {
    auto staging = device.create_buffer({"staging", 4, kStaging});
    auto encoder = device.create_command_encoder({"busy"});
    auto pass = encoder.begin_compute_pass({"busy"});
    pass.set_pipeline(busy);
    pass.set_bind_group(0, busy_group);
    for (int n = 0; n < dispatches; ++n) pass.dispatch_workgroups(kGroups);
    pass.end();
    encoder.copy_buffer_to_buffer(data, 0, staging, 0, 4);
    // submit returns the submission's index, which the window keeps to wait on later.
    const auto index = queue.submit(encoder.finish());
    reads.push_back(map_read(staging, 4, "staging"));
    return index;
  };
  std::vector<MapRead> reads;
  sim::SubmissionWindow window;
  // Of the four submissions only the third carries work (40 busy dispatches). The other three are
  // a bare copy.
  for (const int dispatches : {0, 0, 40, 0}) window.add(submit(dispatches, reads));

  // Shrinking to 2 keeps the newest two, the third and fourth, and waits on the second. Waiting
  // for the second settles the first too, so reads 0 and 1 are ready while the long third is still
  // running.
  window.shrink_to(device, 2);
  EXPECT_EQ(window.size(), 2u);
  EXPECT_TRUE(reads[0].poll().has_value());
  EXPECT_TRUE(reads[1].poll().has_value());
  EXPECT_FALSE(reads[2].poll().has_value()) << "the long one was waited for";
  // The window already holds two, so shrinking to 2 again waits for nothing and the long read
  // stays pending.
  window.shrink_to(device, 2);
  EXPECT_FALSE(reads[2].poll().has_value());

  // Shrinking to zero waits on every remaining submission, so the third and fourth reads are both
  // ready.
  window.shrink_to(device, 0);
  EXPECT_EQ(window.size(), 0u);
  EXPECT_TRUE(reads[2].poll().has_value());
  EXPECT_TRUE(reads[3].poll().has_value());
}

}  // namespace
}  // namespace yarn_sim::gpu
