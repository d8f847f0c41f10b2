#pragma once
// Device and Queue. A device keeps its instance alive; every object made from it keeps the device
// alive. Work submitted on the queue keeps what it uses alive until a poll (or wait_for) sees it
// finished.
//
// Creation errors (layouts, bind groups, modules, pipelines, buffers above the limits) are
// base::Fault for the calling thread. The device belongs to one thread at a time.

#include <compute/binding.hpp>
#include <compute/buffer.hpp>
#include <compute/command.hpp>
#include <compute/pipeline.hpp>
#include <compute/shader.hpp>
#include <compute/types.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace compute {

namespace detail {
struct DeviceOwner;
struct Access;
}  // namespace detail

class Queue {
 public:
  Queue() = default;
  explicit operator bool() const { return owner_ != nullptr; }

  // Copies `data` into staging memory now and records the copy into `buffer` ahead of the next
  // submission: work submitted earlier still sees the old contents. Faults: no COPY_DST usage,
  // offset or size not multiples of 4, range outside the buffer, destroyed or mapped buffer.
  void write_buffer(const Buffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> data) const;

  // Submits in order (pending queue writes first). Faults: a command buffer submitted before, a
  // destroyed or mapped buffer used by the work.
  SubmissionIndex submit(std::vector<CommandBuffer> command_buffers) const;
  SubmissionIndex submit(CommandBuffer command_buffer) const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::DeviceOwner> owner_;
};

class Device {
 public:
  Device() = default;
  explicit operator bool() const { return owner_ != nullptr; }

  const std::string& label() const;
  // The limits requested when the device was opened.
  const Limits& limits() const;
  Queue queue() const;

  // Zero-filled. Faults: size above max_buffer_size; MAP_READ combined with anything but
  // COPY_DST; no usage.
  Buffer create_buffer(const BufferDescriptor& descriptor) const;
  // Filled with `contents`, zero-padded to a multiple of 4 bytes.
  Buffer create_buffer_init(std::string label, std::span<const std::byte> contents,
                            BufferUsages usage) const;

  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const;
  // Faults: entries that do not match the layout, a buffer without the binding's usage or larger
  // than the device's binding limit for its type, a destroyed buffer.
  BindGroup create_bind_group(const BindGroupDescriptor& descriptor) const;
  // Fault on a compile error, carrying the compiler's message and the label.
  ShaderModule create_shader_module(const ShaderModuleDescriptor& descriptor) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
  ComputePipeline create_compute_pipeline(const ComputePipelineDescriptor& descriptor) const;
  CommandEncoder create_command_encoder(const CommandEncoderDescriptor& descriptor = {}) const;

  // Retires finished submissions (releasing what they kept alive) and runs the callbacks of
  // mappings that have become ready, on this thread. Wait: first waits for every submission.
  // Pending queue writes are submitted first. Error when the driver reports a failure.
  std::expected<PollStatus, Error> poll(PollType type) const;
  // As poll, but first waits only until submission `index` has ended (and with it every earlier
  // one); later submissions may still be running. An index not in flight (retired, 0, or above
  // the last submitted) does not wait. Pending queue writes stay pending: they belong to a later
  // submission.
  std::expected<PollStatus, Error> wait_for(SubmissionIndex index) const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::DeviceOwner> owner_;
};

}  // namespace compute
