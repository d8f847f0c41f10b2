/*
 * Provides shared helpers for GPU tests: it opens a device on an instance holding a given
 * environment, uploads and reads back vectors of 32-bit words, and builds compute pipelines from
 * GLSL whose bind group 0 has one entry per binding. A test typically fills buffers with
 * storage_with, builds a Kernel with make_kernel, binds buffers in order with bind, dispatches,
 * and checks results with read_words. GpuTest opens its device in SetUp on the fixture's
 * FakeEnvironment. Its TearDown turns every validation message recorded during the test into a
 * failure.
 */
#include "support/gpu_fixture.hpp"

#include <compute/validation.hpp>

#include <cstring>

namespace compute_test {

using namespace compute;

// The descriptor is read from the environment variables first and only its environment is
// replaced. A failed adapter or device request throws runtime_error carrying the library's error
// message.
Device open_device(const std::string& label, std::shared_ptr<const Environment> environment) {
  InstanceDescriptor descriptor = InstanceDescriptor::from_env();
  descriptor.environment = std::move(environment);
  auto adapter = Instance::create(descriptor).request_adapter();
  if (!adapter) throw std::runtime_error("no adapter: " + adapter.error().message);
  auto device = adapter->request_device({.label = label});
  if (!device) throw std::runtime_error("no device: " + device.error().message);
  return *device;
}

std::span<const std::byte> as_bytes(const std::vector<std::uint32_t>& words) {
  return std::as_bytes(std::span(words));
}

std::vector<std::uint32_t> read_words(const Device& device, const Buffer& source,
                                      std::size_t count) {
  // The size counts 4 bytes per word, so count 3 copies 12 bytes from offset 0 of source. Source
  // must hold at least that many bytes.
  const auto bytes = count * 4;
  auto staging =
      device.create_buffer({"readWords", bytes, BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto encoder = device.create_command_encoder({"readWords"});
  encoder.copy_buffer_to_buffer(source, 0, staging, 0, bytes);
  device.queue().submit(encoder.finish());
  bool mapped = false;
  // The flag is only read after the blocking poll below. A failed map throws from inside the
  // callback.
  staging.map_async(MapMode::Read, 0, bytes, [&](std::expected<void, Error> r) {
    if (!r) throw std::runtime_error("mapping failed: " + r.error().message);
    mapped = true;
  });
  if (auto polled = device.poll(PollType::Wait); !polled)
    throw std::runtime_error("poll failed: " + polled.error().message);
  // If the map has not completed by the end of the wait, the function throws instead of reading an
  // unmapped range.
  if (!mapped) throw std::runtime_error("the mapping did not end during the wait");
  std::vector<std::uint32_t> words(count);
  // The words are copied out while the range is still mapped, and only then is the buffer
  // unmapped.
  std::memcpy(words.data(), staging.get_mapped_range(0, bytes).data(), bytes);
  staging.unmap();
  return words;
}

// COPY_SRC lets read_words copy from the buffer, and COPY_DST lets a test overwrite it.
Buffer storage_with(const Device& device, const std::string& label,
                    const std::vector<std::uint32_t>& words) {
  return device.create_buffer_init(
      label, as_bytes(words),
      BufferUsages::STORAGE | BufferUsages::COPY_SRC | BufferUsages::COPY_DST);
}

Kernel make_kernel(const Device& device, const std::string& label, const std::string& glsl,
                   std::vector<BufferBindingType> types) {
  BindGroupLayoutDescriptor layout{label, {}};
  // The binding number is the index in types, so {Storage, Uniform} gives binding 0 storage and
  // binding 1 uniform.
  for (std::uint32_t i = 0; i < types.size(); ++i) layout.entries.push_back({i, types[i]});
  Kernel k;
  k.layout = device.create_bind_group_layout(layout);
  k.pipeline =
      device.create_compute_pipeline({label, device.create_pipeline_layout({label, {k.layout}}),
                                      device.create_shader_module({label, glsl})});
  return k;
}

BindGroup bind(const Device& device, const Kernel& kernel, std::vector<Buffer> buffers) {
  BindGroupDescriptor d{"bind", kernel.layout, {}};
  // Buffers go to bindings 0, 1, … in the order given, so they must match the kernel's types in
  // count and order.
  for (std::uint32_t i = 0; i < buffers.size(); ++i) d.entries.push_back({i, buffers[i]});
  return device.create_bind_group(d);
}

void GpuTest::SetUp() {
  // The message count is taken before the device opens, so TearDown reports only messages raised
  // from here on.
  validation_messages_before_ = validation::message_count();
  device = open_device("test", environment);
  queue = device.queue();
}

void GpuTest::TearDown() {
  // Queue and device are released before the messages are read, so a report raised while
  // destroying them also fails this test.
  queue = {};
  device = {};
  const auto messages = validation::messages();
  for (auto i = validation_messages_before_; i < messages.size(); ++i)
    ADD_FAILURE() << "Vulkan validation: " << messages[i];
}

}  // namespace compute_test
