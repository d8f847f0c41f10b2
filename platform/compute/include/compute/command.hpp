#pragma once
// Command recording: an encoder records copies and compute passes into a command buffer for one
// submit. Every dispatch and every copy is followed by a barrier, so each sees the writes of the
// ones recorded before it; each command buffer starts with a full memory barrier.

#include <compute/binding.hpp>
#include <compute/buffer.hpp>
#include <compute/pipeline.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace compute {

namespace detail {
struct EncoderImpl;
struct CommandBufferImpl;
struct Access;
}  // namespace detail

struct CommandEncoderDescriptor {
  std::string label{};
};
struct ComputePassDescriptor {
  std::string label{};
};

// A finished recording, submitted once (Queue::submit).
class CommandBuffer {
 public:
  CommandBuffer() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  const std::string& label() const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::CommandBufferImpl> impl_;
};

// Records into its encoder until end() (or its destruction). While a pass is open the encoder
// accepts nothing else. Move-only; one thread.
class ComputePass {
 public:
  ComputePass() = default;
  ComputePass(ComputePass&& other) noexcept;
  ComputePass& operator=(ComputePass&& other) noexcept;
  ComputePass(const ComputePass&) = delete;
  ComputePass& operator=(const ComputePass&) = delete;
  ~ComputePass();

  const std::string& label() const;

  void set_pipeline(const ComputePipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group);

  // Faults: no pipeline; a group of the pipeline's layout unset or of another layout; a count
  // above the device's max_compute_workgroups_per_dimension. A count of 0 records nothing.
  void dispatch_workgroups(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);

  // The counts are three u32 at `offset` of `buffer`, read when the dispatch runs, so earlier
  // work may set them (a count of 0 runs nothing). Faults: as above for the state; the buffer
  // empty, of another device or without INDIRECT usage; the offset not a multiple of 4; the
  // twelve bytes outside the buffer.
  void dispatch_workgroups_indirect(const Buffer& buffer, std::uint64_t offset = 0);

  // Ends the pass; a second end is a fault.
  void end();

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::EncoderImpl> encoder_;
  std::string label_;
};

class CommandEncoder {
 public:
  CommandEncoder() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  const std::string& label() const;

  ComputePass begin_compute_pass(const ComputePassDescriptor& descriptor = {}) const;

  // Faults: sizes or offsets not multiples of 4, ranges outside the buffers, a source without
  // COPY_SRC or a destination without COPY_DST, the same buffer on both sides.
  void copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset,
                             const Buffer& destination, std::uint64_t destination_offset,
                             std::uint64_t size) const;

  // Ends recording; the encoder accepts nothing afterwards. Fault while a pass is open.
  CommandBuffer finish() const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::EncoderImpl> impl_;
};

}  // namespace compute
