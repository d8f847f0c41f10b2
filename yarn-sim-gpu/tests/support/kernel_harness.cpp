/*
 * Runs compute kernels for the tests on one shared device, created on first use. Buffers are built
 * from host words in little-endian byte order. Kernel turns per-group binding kinds into bind
 * group layouts and a pipeline, and calling a Kernel binds buffers into a Dispatch. run records
 * dispatches into a single compute pass, submits them and blocks until the device is idle.
 * Read-back copies through a mappable staging buffer, and every failure ends in base::fault rather
 * than an error return.
 */
#include "support/kernel_harness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fault.hpp"

namespace yarn_sim::test_support {
namespace {

using compute::BufferUsages;

// COPY_SRC lets read_u32 copy a storage buffer out, and COPY_DST lets write_u32 overwrite it.
const BufferUsages kStorageUsage =
    BufferUsages::STORAGE | BufferUsages::COPY_SRC | BufferUsages::COPY_DST;

// Byte i takes bits 8 × (i % 4) of word i / 4, so 0x11223344 becomes 44 33 22 11. An empty span
// still yields 4 zero bytes, so the buffer is never zero-sized.
std::vector<std::byte> le_bytes(std::span<const std::uint32_t> words) {
  std::vector<std::byte> bytes(std::max<std::size_t>(words.size(), 1) * 4);
  for (std::size_t i = 0; i < words.size() * 4; ++i)
    bytes[i] = static_cast<std::byte>((words[i / 4] >> (8 * (i % 4))) & 0xFFu);
  return bytes;
}

compute::BufferBindingType binding_type(Bind kind) {
  switch (kind) {
    case Bind::Uniform: return compute::BufferBindingType::Uniform;
    case Bind::ReadWrite: return compute::BufferBindingType::Storage;
    case Bind::ReadOnly: return compute::BufferBindingType::ReadOnlyStorage;
  }
  // Reached only for a value outside the enum's three kinds.
  base::fault("unknown binding kind");
}

void wait_idle(const compute::Device& device) {
  if (auto polled = device.poll(compute::PollType::Wait); !polled)
    base::fault(fmt::format("device poll failed: {}", polled.error().message));
}

}  // namespace

// The inverse of le_bytes. The words start at zero so the ORs assemble them, and trailing bytes
// past a multiple of 4 are dropped.
std::vector<std::uint32_t> le_words(std::span<const std::byte> bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size() * 4; ++i)
    words[i / 4] |= std::to_integer<std::uint32_t>(bytes[i]) << (8 * (i % 4));
  return words;
}

// Replaces only the first exact occurrence of the switch. If the text has no switch, this faults
// instead of returning the fast-path text unchanged.
std::string with_plain_paths(std::string text) {
  const std::string_view fast = "const bool PLAIN_PATHS = false;";
  const auto at = text.find(fast);
  if (at == std::string::npos) base::fault("the kernel text has no plain-path switch");
  return text.replace(at, fast.size(), "const bool PLAIN_PATHS = true;");
}

const compute::Device& kernel_device() {
  // A function-local static is built once on the first call, and its initialisation is thread-safe
  // by the language. Every later call returns the same device.
  static const compute::Device device = [] {
    auto adapter = compute::Instance::create().request_adapter();
    if (!adapter) base::fault(fmt::format("no GPU adapter: {}", adapter.error().message));
    auto opened = adapter->request_device({.label = "kernelTest"});
    if (!opened) base::fault(fmt::format("no GPU device: {}", opened.error().message));
    return *opened;
  }();
  return device;
}

std::uint32_t workgroups_for(std::size_t count, std::uint32_t size) {
  // Rounds up, so 257 vertices in groups of 256 give 2, and a count of 0 gives 0.
  return static_cast<std::uint32_t>((count + size - 1) / size);
}

compute::Buffer storage_u32(const std::string& label, std::span<const std::uint32_t> words) {
  return kernel_device().create_buffer_init(label, le_bytes(words), kStorageUsage);
}

compute::Buffer storage_f32(const std::string& label, std::span<const float> values) {
  std::vector<std::uint32_t> words(values.size());
  std::transform(values.begin(), values.end(), words.begin(),
                 [](float v) { return std::bit_cast<std::uint32_t>(v); });
  return storage_u32(label, words);
}

compute::Buffer storage_zeros(const std::string& label, std::size_t words) {
  // A request for zero words is rounded up to one word.
  return kernel_device().create_buffer({label, std::max<std::size_t>(words, 1) * 4, kStorageUsage});
}

compute::Buffer uniform(const std::string& label, std::span<const std::byte> bytes) {
  return kernel_device().create_buffer_init(label, bytes,
                                            BufferUsages::UNIFORM | BufferUsages::COPY_DST);
}

void write_u32(const compute::Buffer& buffer, std::span<const std::uint32_t> words) {
  if (words.empty()) return;
  kernel_device().queue().write_buffer(buffer, 0, le_bytes(words));
}

// Copies the buffer into a staging buffer, submits, and maps it. wait_idle blocks until the device
// is idle, by which point the map has either reported or not. A missing or failed outcome faults.
// The whole buffer is returned, including any padding word.
std::vector<std::uint32_t> read_u32(const compute::Buffer& buffer) {
  const compute::Device& device = kernel_device();
  const std::uint64_t size = buffer.size();
  const auto staging = device.create_buffer(
      {buffer.label() + "Staging", size, BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  const auto encoder = device.create_command_encoder({"readBack"});
  encoder.copy_buffer_to_buffer(buffer, 0, staging, 0, size);
  device.queue().submit(encoder.finish());
  std::optional<std::expected<void, compute::Error>> outcome;
  staging.map_async(compute::MapMode::Read, 0, size,
                    [&outcome](std::expected<void, compute::Error> r) { outcome = std::move(r); });
  wait_idle(device);
  if (!outcome || !*outcome) base::fault(fmt::format("reading {} back failed", buffer.label()));
  auto words = le_words(staging.get_mapped_range(0, size));
  staging.unmap();
  return words;
}

std::vector<float> read_f32(const compute::Buffer& buffer) {
  const auto words = read_u32(buffer);
  std::vector<float> values(words.size());
  std::transform(words.begin(), words.end(), values.begin(),
                 [](std::uint32_t w) { return std::bit_cast<float>(w); });
  return values;
}

// Binding b of group g gets index b, so the order of kinds is the order of bindings. Layouts are
// labelled "<label>Group<g>".
Kernel::Kernel(std::string label, const std::string& text, std::vector<std::vector<Bind>> groups)
    : label_(std::move(label)) {
  const compute::Device& device = kernel_device();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    compute::BindGroupLayoutDescriptor descriptor{fmt::format("{}Group{}", label_, g), {}};
    for (std::size_t b = 0; b < groups[g].size(); ++b)
      descriptor.entries.push_back({static_cast<std::uint32_t>(b), binding_type(groups[g][b])});
    layouts_.push_back(device.create_bind_group_layout(descriptor));
  }
  const auto module = device.create_shader_module({label_, text});
  const auto layout = device.create_pipeline_layout({label_, layouts_});
  pipeline_ = device.create_compute_pipeline({label_, layout, module});
}

Dispatch Kernel::operator()(const std::vector<std::vector<compute::Buffer>>& buffers,
                            std::uint32_t workgroups) const {
  // A dispatch must supply exactly as many bind groups as the kernel was built with. Each call
  // creates fresh bind groups for the given buffers.
  if (buffers.size() != layouts_.size())
    base::fault(
        fmt::format("{} takes {} bind groups, got {}", label_, layouts_.size(), buffers.size()));
  Dispatch dispatch{pipeline_, {}, workgroups};
  for (std::size_t g = 0; g < buffers.size(); ++g) {
    compute::BindGroupDescriptor descriptor{fmt::format("{}Group{}", label_, g), layouts_[g], {}};
    for (std::size_t b = 0; b < buffers[g].size(); ++b)
      descriptor.entries.push_back({static_cast<std::uint32_t>(b), buffers[g][b]});
    dispatch.groups.push_back(kernel_device().create_bind_group(descriptor));
  }
  return dispatch;
}

void run(std::span<const Dispatch> dispatches) {
  const compute::Device& device = kernel_device();
  const auto encoder = device.create_command_encoder({"kernelTest"});
  {
    auto pass = encoder.begin_compute_pass({"kernelTest"});
    for (const Dispatch& d : dispatches) {
      pass.set_pipeline(d.pipeline);
      for (std::size_t g = 0; g < d.groups.size(); ++g)
        pass.set_bind_group(static_cast<std::uint32_t>(g), d.groups[g]);
      pass.dispatch_workgroups(d.workgroups);
    }
    pass.end();
  }
  device.queue().submit(encoder.finish());
  wait_idle(device);
}

// A single dispatch is run as a span of one.
void run(const Dispatch& dispatch) { run(std::span<const Dispatch>(&dispatch, 1)); }

std::vector<std::uint32_t> run_shader(const std::string& label, const std::string& glsl,
                                      std::span<const std::byte> uniform_bytes,
                                      std::span<const std::uint32_t> input,
                                      std::size_t output_words, std::uint32_t invocations) {
  // A uniform binding cannot be empty; 16 bytes is the smallest block.
  static constexpr std::array<std::byte, 16> kNoUniform{};
  // One bind group: the uniform at binding 0, the input at 1 and the output at 2.
  const Kernel kernel(label, glsl, {{Bind::Uniform, Bind::ReadOnly, Bind::ReadWrite}});
  const auto output = storage_zeros(label + "Out", output_words);
  run(kernel({{uniform(label + "Uniform", uniform_bytes.empty() ? kNoUniform : uniform_bytes),
               storage_u32(label + "In", input), output}},
             workgroups_for(invocations, 64)));
  auto words = read_u32(output);
  // The output buffer holds at least one word, so it is trimmed back to exactly output_words,
  // which is empty when 0 was asked.
  words.resize(output_words);
  return words;
}

}  // namespace yarn_sim::test_support
