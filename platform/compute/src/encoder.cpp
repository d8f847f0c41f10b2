// Command encoders and command buffers: host-side recording, checked as it is recorded.

#include "compute/command.hpp"

#include "access.hpp"
#include "encoder_impl.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

namespace compute {
namespace detail {

// Deduplicates by raw address. A buffer used by several copies is kept alive and listed for submit
// checks only once, and the false return tells the typed helpers to skip it.
bool UsedObjects::add(const std::shared_ptr<const void>& object) {
  if (!seen.insert(object.get()).second) return false;
  keep_alive.push_back(object);
  return true;
}

void UsedObjects::add_buffer(const std::shared_ptr<BufferImpl>& buffer) {
  if (add(buffer)) buffers.push_back(buffer);
}

void UsedObjects::add_group(const std::shared_ptr<BindGroupImpl>& group) {
  if (add(group)) groups.push_back(group);
}

namespace {

// Each recording call goes through this. Nothing is recorded on an empty handle, after finish, or
// while a compute pass is open on the encoder.
EncoderImpl& open_encoder(const std::shared_ptr<EncoderImpl>& e) {
  if (!e) base::fault("use of an empty compute::CommandEncoder handle");
  if (e->finished) base::fault(fmt::format("command encoder \"{}\" is finished", e->label));
  if (e->pass_open)
    base::fault(fmt::format("command encoder \"{}\" has an open compute pass", e->label));
  return *e;
}

const std::shared_ptr<BufferImpl>& copy_side(const EncoderImpl& e, const Buffer& buffer,
                                             BufferUsages usage, std::uint64_t offset,
                                             std::uint64_t size) {
  const auto& b = Access::impl(buffer);
  // Each failure is a fault that names the encoder and the reason, not an Error value.
  const auto fail = [&](std::string_view why) {
    base::fault(fmt::format("copy in command encoder \"{}\": {}", e.label, why));
  };
  if (!b) fail("a buffer handle is empty");
  if (b->core != e.core) fail(fmt::format("buffer \"{}\" belongs to another device", b->label));
  if (!b->usage.contains(usage))
    fail(fmt::format("buffer \"{}\" lacks the {} usage", b->label,
                     usage == BufferUsages::COPY_SRC ? "COPY_SRC" : "COPY_DST"));
  if (offset % 4 != 0 || size % 4 != 0) fail("offsets and size must be multiples of 4");
  // Compares against the space left after offset, so offset + size cannot wrap. For example, on a
  // 16-byte buffer with offset 12 and size 8, 8 > 16 - 12 faults.
  if (offset > b->size || size > b->size - offset)
    fail(fmt::format("bytes {} to {} are outside buffer \"{}\" of {} bytes", offset, offset + size,
                     b->label, b->size));
  return b;
}

}  // namespace
}  // namespace detail

const std::string& CommandEncoder::label() const {
  return detail::checked(impl_, "CommandEncoder").label;
}

ComputePass CommandEncoder::begin_compute_pass(const ComputePassDescriptor& descriptor) const {
  auto& e = detail::open_encoder(impl_);
  // Blocks every encoder call through open_encoder until the pass ends, and clears whatever the
  // previous pass set.
  e.pass_open = true;
  e.pass = {};
  return detail::Access::make_pass<ComputePass>(impl_, descriptor.label);
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset,
                                           const Buffer& destination,
                                           std::uint64_t destination_offset,
                                           std::uint64_t size) const {
  auto& e = detail::open_encoder(impl_);
  const auto& src = detail::copy_side(e, source, BufferUsages::COPY_SRC, source_offset, size);
  const auto& dst =
      detail::copy_side(e, destination, BufferUsages::COPY_DST, destination_offset, size);
  // Faults whenever both sides are the same buffer, even if the two ranges do not overlap.
  if (src == dst)
    base::fault(fmt::format("copy in command encoder \"{}\": buffer \"{}\" on both sides", e.label,
                            src->label));
  e.used.add_buffer(src);
  e.used.add_buffer(dst);
  // A zero-size copy is still validated and its buffers are still tracked, but no command is
  // recorded.
  if (size == 0) return;
  e.commands.push_back(detail::CopyCmd{src->vk, source_offset, dst->vk, destination_offset, size});
}

CommandBuffer CommandEncoder::finish() const {
  auto& e = detail::open_encoder(impl_);
  // The commands and used objects move into the command buffer. The encoder is left finished, so
  // any later call on it faults in open_encoder.
  e.finished = true;
  auto c = std::make_shared<detail::CommandBufferImpl>();
  c->core = e.core;
  c->label = e.label;
  c->commands = std::move(e.commands);
  c->used = std::move(e.used);
  return detail::Access::wrap<CommandBuffer>(std::move(c));
}

const std::string& CommandBuffer::label() const {
  return detail::checked(impl_, "CommandBuffer").label;
}

}  // namespace compute
