#pragma once
// GPU building blocks of both computations: bind group layouts and bind groups over plain
// buffers numbered 0, 1, 2 ... in list order, pipelines from one GLSL text with entry point
// "main" under one label, and mapped reads of staging buffers.
//
// Everything here runs on the thread that owns the device. A mapped read ends during a device
// wait on that thread:
//
//   queue.submit(...);                         // the copy into `staging`
//   auto read = gpu::map_read(staging, bytes, "stagingPos");
//   gpu::wait_device(device);                  // runs the mapping's callback
//   auto values = std::move(read).f32s();      // or bytes(), u32s(); a SimError on failure

#include "yarn_sim/error.hpp"

#include <compute/compute.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yarn_sim::gpu {

// Binding kinds in the lists given to `layout`.
inline constexpr std::uint8_t kUniform = 0;
inline constexpr std::uint8_t kStorage = 1;  // read-write
inline constexpr std::uint8_t kReadOnlyStorage = 2;

// Entry i: binding i, compute only, the kind's buffer type. Fault on any other kind.
compute::BindGroupLayout layout(const compute::Device& device, std::string_view label,
                                std::span<const std::uint8_t> kinds);

// Entry i binds buffers[i] whole at binding i.
compute::BindGroup bind_group(const compute::Device& device, std::string_view label,
                              const compute::BindGroupLayout& layout,
                              std::span<const compute::Buffer> buffers);

// Module, pipeline layout (layout i = group i) and pipeline, all labelled `label`; entry point
// "main". A text that does not compile is a fault carrying the compiler's message and the label.
compute::ComputePipeline pipeline(const compute::Device& device, std::string_view label,
                                  std::string_view glsl,
                                  std::span<const compute::BindGroupLayout> layouts);

// Waits until all submitted work is done, running mapping callbacks. A failing poll is the
// fault "device poll failed: {}".
void wait_device(const compute::Device& device);

// Waits until submission `index` and every earlier one have ended (later ones may still run),
// running mapping callbacks; at once for an index no longer in flight. A failing wait is the
// fault "device poll failed: {}".
void wait_for(const compute::Device& device, compute::SubmissionIndex index);

struct MapState;
class MapRead;

// Starts mapping bytes [0, size) of `buffer` for reading; call it right after submitting the
// work that fills the buffer. `label` names the read in a read failure. Faults as
// compute::Buffer::map_async (empty range, a buffer already mapped, ...).
MapRead map_read(const compute::Buffer& buffer, std::uint64_t size, std::string_view label);

// A pending read of bytes [0, size) of a staging buffer. Move-only. Released unread, it unmaps
// the buffer once the mapping has ended, so the buffer can take the next copy.
class MapRead {
 public:
  using Bytes = std::vector<std::byte>;

  MapRead(MapRead&&) noexcept = default;
  MapRead& operator=(MapRead&&) noexcept = default;
  MapRead(const MapRead&) = delete;
  MapRead& operator=(const MapRead&) = delete;
  ~MapRead();

  const std::string& label() const { return label_; }
  std::uint64_t size() const { return size_; }

  // Awaits the read without blocking: std::nullopt while the mapping is pending (the waker, if
  // any, replaces an earlier one and runs when the mapping ends); else the bytes, the buffer
  // unmapped, or SimError::read_failed. Once ready the read is used up.
  std::optional<std::expected<Bytes, SimError>> poll(std::function<void()> waker = {});

  // The result of a read whose mapping has ended (after wait_device). Fault while pending.
  std::expected<Bytes, SimError> bytes() &&;
  // The bytes as little-endian 4-byte values; fault when the size is not a multiple of 4.
  std::expected<std::vector<float>, SimError> f32s() &&;
  std::expected<std::vector<std::uint32_t>, SimError> u32s() &&;

 private:
  friend MapRead map_read(const compute::Buffer&, std::uint64_t, std::string_view);
  MapRead(compute::Buffer buffer, std::string label, std::uint64_t size);

  compute::Buffer buffer_;
  std::string label_;
  std::uint64_t size_ = 0;
  std::shared_ptr<MapState> state_;
  bool used_ = false;
};

}  // namespace yarn_sim::gpu
