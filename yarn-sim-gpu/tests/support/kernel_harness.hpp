#pragma once
// Test harness for single GPU kernels. One device per test process on the test adapter (lavapipe
// in CI), opened with the default tier's limits; pipelines built from the real assembled texts;
// buffers filled from host words; dispatches recorded in order into one compute pass and one
// submission; buffers read back after the device has finished. Everything here runs on the test
// thread; GPU objects are shared handles and live as long as the test holds them.
//
//   const Kernel count("radixCount", shaders::kernel_text("radixCount"),
//                      {{Bind::Uniform}, {Bind::ReadOnly, Bind::ReadWrite}});
//   auto keys = storage_u32("keys", host_keys);
//   auto hist = storage_zeros("hist", hist_len);
//   run(count({{uniform("p", shaders::radix_params_bytes(n, 0, wg, hist_len))}, {keys, hist}},
//             wg));
//   std::vector<std::uint32_t> counts = read_u32(hist);
//
// For GLSL snippets that are not simulation kernels, run_shader builds and runs one compute
// text with a fixed three-binding layout in one call.

#include <compute/compute.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace yarn_sim::test_support {

// Binding kinds as the simulation's bind group layouts list them.
enum class Bind : std::uint8_t { Uniform = 0, ReadWrite = 1, ReadOnly = 2 };

// Short names for layouts written out binding by binding: `using namespace test_support::binds;`
// then {{U}, {R, R, RW}}.
namespace binds {
inline constexpr Bind U = Bind::Uniform;
inline constexpr Bind RW = Bind::ReadWrite;
inline constexpr Bind R = Bind::ReadOnly;
}  // namespace binds

// A kernel text with its plain paths compiled in: the constant PLAIN_PATHS set to true, which
// the kernels with faster paths declare false. Fault when `text` declares no such constant.
std::string with_plain_paths(std::string text);

// The shared test device, opened on first use. Fault when no adapter or device is available.
const compute::Device& kernel_device();

// Workgroups that cover `count` invocations with `size` per workgroup: ceil(count / size).
std::uint32_t workgroups_for(std::size_t count, std::uint32_t size);

// Storage buffers (usable as storage, copy source and copy destination) holding the given
// values little-endian. An empty list gives one zero word, since a binding cannot be empty.
compute::Buffer storage_u32(const std::string& label, std::span<const std::uint32_t> words);
compute::Buffer storage_f32(const std::string& label, std::span<const float> values);
compute::Buffer storage_zeros(const std::string& label, std::size_t words);

// A uniform buffer with the given bytes (a block image from the shaders_blocks encoders).
compute::Buffer uniform(const std::string& label, std::span<const std::byte> bytes);

// Replaces the buffer's first words before the next submission.
void write_u32(const compute::Buffer& buffer, std::span<const std::uint32_t> words);

// The little-endian words of `bytes` (a block image, a read-back); a partial last word is dropped.
std::vector<std::uint32_t> le_words(std::span<const std::byte> bytes);

// The whole buffer after all submitted work has ended, read little-endian.
std::vector<std::uint32_t> read_u32(const compute::Buffer& buffer);
std::vector<float> read_f32(const compute::Buffer& buffer);

// One recorded dispatch: a pipeline, its bind groups at groups 0, 1, ..., and a workgroup count.
struct Dispatch {
  compute::ComputePipeline pipeline;
  std::vector<compute::BindGroup> groups;
  std::uint32_t workgroups = 0;
};

// One compute pipeline with its bind group layouts; `groups` lists the binding kinds of each
// group, bindings numbered from 0. Faults on a compile error (the message names the label).
class Kernel {
 public:
  Kernel(std::string label, const std::string& text, std::vector<std::vector<Bind>> groups);

  // A dispatch of `workgroups` workgroups binding `buffers` whole, group by group, binding by
  // binding. Fault when the buffers do not match the layouts.
  Dispatch operator()(const std::vector<std::vector<compute::Buffer>>& buffers,
                      std::uint32_t workgroups) const;

  const std::string& label() const { return label_; }

 private:
  std::string label_;
  std::vector<compute::BindGroupLayout> layouts_;
  compute::ComputePipeline pipeline_;
};

// Records the dispatches in order into one pass of one command buffer, submits it, and waits
// until the device is idle. Fault when the poll fails.
void run(std::span<const Dispatch> dispatches);
void run(const Dispatch& dispatch);

// Runs one GLSL compute text with three bindings in set 0 — 0: a uniform block, 1: read-only
// input words, 2: output words — over ceil(invocations / 64) workgroups (the text must declare
// local_size_x = 64), and returns the first `output_words` output words. An empty
// `uniform_bytes` binds 16 zero bytes; an empty `input` binds one zero word. Faults (compile
// errors included) propagate.
std::vector<std::uint32_t> run_shader(const std::string& label, const std::string& glsl,
                                      std::span<const std::byte> uniform_bytes,
                                      std::span<const std::uint32_t> input,
                                      std::size_t output_words, std::uint32_t invocations);

}  // namespace yarn_sim::test_support
