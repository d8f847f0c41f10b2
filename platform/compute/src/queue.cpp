// Queue writes and submission.

#include "compute/device.hpp"

#include "access.hpp"
#include "buffer_impl.hpp"
#include "encoder_impl.hpp"
#include "timeline.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <cstring>

namespace compute {
namespace {

// Resolves the queue to its device core, and faults on an empty handle so that no caller
// dereferences a null owner.
detail::DeviceCore& core_of(const std::shared_ptr<detail::DeviceOwner>& owner) {
  if (!owner) base::fault("use of an empty compute::Queue handle");
  return *owner->core;
}

// Refuses a write before anything is staged: the buffer must belong to this device, have COPY_DST
// usage, and take a 4-byte-aligned offset and size that lie inside it.
void check_write(const detail::DeviceCore& core, const detail::BufferImpl& b, std::uint64_t offset,
                 std::uint64_t size) {
  const auto fail = [&](std::string_view why) {
    base::fault(fmt::format("queue write into buffer \"{}\": {}", b.label, why));
  };
  if (b.core.get() != &core) fail("the buffer belongs to another device");
  if (!b.usage.contains(BufferUsages::COPY_DST)) fail("it has no COPY_DST usage");
  if (offset % 4 != 0 || size % 4 != 0) fail("offset and size must be multiples of 4");
  // Offset is checked first, so b.size - offset cannot wrap, and comparing against it avoids
  // overflow in offset + size; e.g. offset 8, size 8 on a 12-byte buffer fails since 8 > 4.
  if (offset > b.size || size > b.size - offset)
    fail(fmt::format("bytes {} to {} are outside its {} bytes", offset, offset + size, b.size));
  detail::check_usable_locked(b, "a queue write");
}

}  // namespace

void Queue::write_buffer(const Buffer& buffer, std::uint64_t offset,
                         std::span<const std::byte> data) const {
  auto& core = core_of(owner_);
  const auto& b = detail::Access::impl(buffer);
  if (!b) base::fault("use of an empty compute::Buffer handle");
  // One lock covers the checks, the staging and the queuing, so the belt, the pending list and
  // last_use change together.
  std::lock_guard lock(core.mutex);
  check_write(core, *b, offset, data.size());
  // An empty write is still validated but stages nothing.
  if (data.empty()) return;
  const auto slice = core.belt.allocate(core, data.size());
  std::memcpy(slice.host, data.data(), data.size());
  // The copy only joins the device's pending commands; the buffer is kept referenced there and
  // marked with the index one past the last submitted.
  core.pending.commands.push_back(
      detail::CopyCmd{slice.buffer, slice.offset, b->vk, offset, data.size()});
  core.pending.buffers.push_back(b);
  b->last_use = core.submitted + 1;
}

SubmissionIndex Queue::submit(std::vector<CommandBuffer> command_buffers) const {
  auto& core = core_of(owner_);
  std::vector<std::shared_ptr<detail::CommandBufferImpl>> work;
  work.reserve(command_buffers.size());
  for (const auto& c : command_buffers) {
    // Every handle is checked before any work is passed on, so an empty one faults without a
    // partial submit.
    if (!detail::Access::impl(c)) base::fault("use of an empty compute::CommandBuffer handle");
    work.push_back(detail::Access::impl(c));
  }
  return detail::submit(core, work);
}

// Wraps the single buffer in a vector so both overloads share one path.
SubmissionIndex Queue::submit(CommandBuffer command_buffer) const {
  std::vector<CommandBuffer> one;
  one.push_back(std::move(command_buffer));
  return submit(std::move(one));
}

}  // namespace compute
