/*
 * Runs a single GLSL compute text end to end on one process-wide device: uploads the uniform and
 * input, builds a three-binding layout and pipeline, dispatches, copies the output into a mappable
 * staging buffer and blocks until it is read back. The device is made on the first call and
 * reused; every call makes its own buffers, layout and pipeline. Words cross to and from the GPU
 * as little-endian bytes through le_bytes and le_words.
 */
#include "support/shader_runner.hpp"

#include <compute/compute.hpp>

#include <algorithm>
#include <expected>
#include <fmt/format.h>
#include <optional>

#include "base/fault.hpp"

namespace yarn_sim::test_support {
namespace {

using compute::BufferUsages;

// A function-local static is initialised once, on the first call, and C++ makes that
// initialisation thread-safe; a missing adapter or device faults instead of returning.
compute::Device& test_device() {
  static compute::Device device = [] {
    auto adapter = compute::Instance::create().request_adapter();
    if (!adapter) base::fault(fmt::format("no GPU adapter: {}", adapter.error().message));
    auto device = adapter->request_device({.label = "shaderTest"});
    if (!device) base::fault(fmt::format("no GPU device: {}", device.error().message));
    return *device;
  }();
  return device;
}

// Byte i is bits 8·(i mod 4) of word i / 4, so 0x11223344 becomes 44 33 22 11.
std::vector<std::byte> le_bytes(std::span<const std::uint32_t> words) {
  std::vector<std::byte> bytes(words.size() * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::byte>((words[i / 4] >> (8 * (i % 4))) & 0xFFu);
  return bytes;
}

// The word count truncates, so 6 bytes give one word and the last two are ignored; the words start
// at zero, which the OR loop relies on.
std::vector<std::uint32_t> le_words(std::span<const std::byte> bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size() * 4; ++i)
    words[i / 4] |= std::to_integer<std::uint32_t>(bytes[i]) << (8 * (i % 4));
  return words;
}

// The pipeline layout holds only `layout`, at group 0.
compute::ComputePipeline make_pipeline(const compute::Device& device, const std::string& label,
                                       const std::string& glsl,
                                       const compute::BindGroupLayout& layout) {
  auto module = device.create_shader_module({label, glsl});
  auto pipeline_layout = device.create_pipeline_layout({label, {layout}});
  return device.create_compute_pipeline({label, pipeline_layout, module});
}

// The map callback only stores its result; the blocking poll is what lets it run. If the callback
// has not run or reported an error, this faults. The bytes are copied out before unmap, after
// which the mapped range may no longer be read.
std::vector<std::byte> read_back(const compute::Device& device, const compute::Buffer& staging) {
  std::optional<std::expected<void, compute::Error>> outcome;
  staging.map_async(compute::MapMode::Read, 0, staging.size(),
                    [&outcome](std::expected<void, compute::Error> r) { outcome = r; });
  if (auto polled = device.poll(compute::PollType::Wait); !polled)
    base::fault(fmt::format("device poll failed: {}", polled.error().message));
  if (!outcome || !*outcome) base::fault("mapping the test output failed");
  const auto view = staging.get_mapped_range(0, staging.size());
  std::vector<std::byte> bytes(view.begin(), view.end());
  staging.unmap();
  return bytes;
}

}  // namespace

std::vector<std::uint32_t> run_shader(const std::string& label, const std::string& glsl,
                                      std::span<const std::byte> uniform,
                                      std::span<const std::uint32_t> input,
                                      std::size_t output_words, std::uint32_t invocations) {
  const compute::Device& device = test_device();
  // Substitutes for empty inputs: 16 zero bytes for the uniform and one zero word for the input,
  // since a binding cannot be empty.
  const std::vector<std::byte> zeros(16);
  const std::vector<std::uint32_t> one_word(1);
  const auto uniform_buf = device.create_buffer_init(label + "Uniform",
                                                     uniform.empty() ? std::span(zeros) : uniform,
                                                     BufferUsages::UNIFORM);
  const auto input_buf = device.create_buffer_init(
      label + "In", le_bytes(input.empty() ? std::span(one_word) : input), BufferUsages::STORAGE);
  // At least one word even when output_words is 0, so the buffers are never zero-sized; e.g. 0
  // words gives 4 bytes, trimmed away at the end.
  const std::uint64_t out_size = std::max<std::size_t>(output_words, 1) * 4;
  const auto output = device.create_buffer(
      {label + "Out", out_size, BufferUsages::STORAGE | BufferUsages::COPY_SRC});
  // The output is copied here because the storage buffer has no MAP_READ usage.
  const auto staging = device.create_buffer(
      {label + "Staging", out_size, BufferUsages::MAP_READ | BufferUsages::COPY_DST});

  const auto layout = device.create_bind_group_layout(
      {label, {{0, compute::BufferBindingType::Uniform},
               {1, compute::BufferBindingType::ReadOnlyStorage},
               {2, compute::BufferBindingType::Storage}}});
  const auto group =
      device.create_bind_group({label, layout, {{0, uniform_buf}, {1, input_buf}, {2, output}}});
  const auto pipeline = make_pipeline(device, label, glsl, layout);

  const auto encoder = device.create_command_encoder({label});
  {
    // The pass is ended inside this scope so that the buffer copy is recorded after it, outside
    // any pass.
    auto pass = encoder.begin_compute_pass({label});
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
    // Rounds up: 100 invocations give 2 workgroups of 64; 0 invocations give 0.
    pass.dispatch_workgroups((invocations + 63) / 64);
    pass.end();
  }
  encoder.copy_buffer_to_buffer(output, 0, staging, 0, out_size);
  device.queue().submit(encoder.finish());
  auto words = le_words(read_back(device, staging));
  // Drops the padding word when output_words is 0.
  words.resize(output_words);
  return words;
}

}  // namespace yarn_sim::test_support
