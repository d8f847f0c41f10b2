// Buffers: creation (zero-filled or with contents), destroy, and mapping for reading.

#include "compute/buffer.hpp"
#include "compute/device.hpp"

#include "access.hpp"
#include "buffer_impl.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace compute {
namespace detail {
namespace {

// The union of the six usages this layer understands; any other bit is rejected by check_usage.
constexpr std::uint32_t kKnownUsages =
    (BufferUsages::MAP_READ | BufferUsages::COPY_SRC | BufferUsages::COPY_DST |
     BufferUsages::UNIFORM | BufferUsages::STORAGE | BufferUsages::INDIRECT)
        .bits();

// Rejects an empty usage or unknown bits. A MAP_READ buffer may carry COPY_DST beside it and
// nothing else: MAP_READ|COPY_DST passes, while MAP_READ|STORAGE faults.
void check_usage(const std::string& label, BufferUsages usage) {
  if (usage.bits() == 0 || (usage.bits() & ~kKnownUsages) != 0)
    base::fault(fmt::format("buffer \"{}\" has no usage or an unknown one", label));
  if (usage.contains(BufferUsages::MAP_READ) &&
      !(BufferUsages::MAP_READ | BufferUsages::COPY_DST).contains(usage))
    base::fault(fmt::format("buffer \"{}\": MAP_READ goes only with COPY_DST", label));
}

VkBufferUsageFlags vk_usage(BufferUsages usage) {
  // The transfer-destination bit is always set because fill_new may record a zero fill or a copy
  // into any new buffer. MAP_READ and COPY_DST add no further flag.
  VkBufferUsageFlags flags = VK_BUFFER_USAGE_TRANSFER_DST_BIT;  // zero fills and initial contents
  if (usage.contains(BufferUsages::COPY_SRC)) flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (usage.contains(BufferUsages::UNIFORM)) flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (usage.contains(BufferUsages::STORAGE)) flags |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (usage.contains(BufferUsages::INDIRECT)) flags |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  return flags;
}

// Zeros, then the contents: directly into host-visible memory (no work can use a new buffer
// yet), else as pending writes ahead of the next submission.
void fill_new(DeviceCore& core, const std::shared_ptr<BufferImpl>& b,
              std::span<const std::byte> contents) {
  auto& a = *b->allocation;
  // Writes directly when the memory is mapped and the buffer is either a readback buffer or the
  // environment does not ask for staged uploads. The memset covers the whole allocation; for
  // example, with 5 bytes of contents in an 8-byte buffer, bytes 5 to 7 stay zero.
  if (a.mapped &&
      (b->usage.contains(BufferUsages::MAP_READ) || !core.environment->staged_uploads())) {
    std::memset(a.mapped, 0, a.size);
    if (!contents.empty()) std::memcpy(a.mapped, contents.data(), contents.size());
    return;
  }
  // Otherwise a zero fill and then a copy from the staging belt are queued under the mutex. The
  // copy comes after the fill, so the contents are not wiped by it.
  std::lock_guard lock(core.mutex);
  core.pending.commands.push_back(ZeroCmd{b->vk, a.size});
  if (!contents.empty()) {
    const auto slice = core.belt.allocate(core, contents.size());
    std::memcpy(slice.host, contents.data(), contents.size());
    core.pending.commands.push_back(CopyCmd{slice.buffer, slice.offset, b->vk, 0, contents.size()});
  }
  // The pending list holds the buffer until the next submission. last_use names that submission,
  // so releasing the buffer before then defers the free.
  core.pending.buffers.push_back(b);
  b->last_use = core.submitted + 1;
}

Buffer make_buffer(const std::shared_ptr<DeviceCore>& core, std::string label, std::uint64_t size,
                   BufferUsages usage, std::span<const std::byte> contents) {
  check_usage(label, usage);
  // Only the upper bound is checked here; a size of zero is allowed.
  if (size > core->enforced.max_buffer_size)
    base::fault(
        fmt::format("buffer \"{}\" of {} bytes is larger than the device's largest buffer "
                    "({} bytes)",
                    label, size, core->enforced.max_buffer_size));
  auto b = std::make_shared<BufferImpl>();
  b->core = core;
  b->label = std::move(label);
  b->size = size;
  b->usage = usage;
  // Buffers that can be mapped for reading get readback memory; all others get device memory.
  const auto use = usage.contains(BufferUsages::MAP_READ) ? MemoryUse::Readback : MemoryUse::Device;
  b->allocation = allocate_buffer(*core, size, vk_usage(usage), use);
  b->vk = b->allocation->buffer.get();
  core->name_object(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(b->vk), b->label);
  fill_new(*core, b, contents);
  return Access::wrap<Buffer>(std::move(b));
}

void abort_pending_map_locked(BufferImpl& b, const char* why) {
  // Marks every not-yet-aborted request for this buffer with the given reason; the caller holds
  // the device mutex.
  for (auto& m : b.core->maps)
    if (m.buffer.get() == &b && !m.aborted) {
      m.aborted = true;
      m.failure = Error{why};
    }
}

}  // namespace

void check_usable_locked(const BufferImpl& buffer, std::string_view use) {
  if (buffer.destroyed)
    base::fault(
        fmt::format("buffer \"{}\" is used by \"{}\" after it was destroyed", buffer.label, use));
  if (buffer.map_state != MapState::Unmapped)
    base::fault(
        fmt::format("buffer \"{}\" is used by \"{}\" while it is mapped", buffer.label, use));
}

void release_allocation_locked(BufferImpl& buffer) {
  auto& core = *buffer.core;
  // While a submission at or below last_use has not completed, the allocation moves into garbage
  // tagged with that index; otherwise the reset frees it immediately.
  if (buffer.last_use > core.completed)
    core.garbage.emplace_back(buffer.last_use, std::move(buffer.allocation));
  buffer.allocation.reset();
}

}  // namespace detail

Buffer Device::create_buffer(const BufferDescriptor& descriptor) const {
  return detail::make_buffer(detail::checked(owner_, "Device").core, descriptor.label,
                             descriptor.size, descriptor.usage, {});
}

Buffer Device::create_buffer_init(std::string label, std::span<const std::byte> contents,
                                  BufferUsages usage) const {
  // Rounds up to a multiple of 4: 5 bytes become 8, 8 stay 8, and empty contents give 0.
  const std::uint64_t size = (contents.size() + 3) / 4 * 4;
  return detail::make_buffer(detail::checked(owner_, "Device").core, std::move(label), size, usage,
                             contents);
}

const std::string& Buffer::label() const { return detail::checked(impl_, "Buffer").label; }
std::uint64_t Buffer::size() const { return detail::checked(impl_, "Buffer").size; }
BufferUsages Buffer::usage() const { return detail::checked(impl_, "Buffer").usage; }

void Buffer::destroy() const {
  auto& b = detail::checked(impl_, "Buffer");
  std::lock_guard lock(b.core->mutex);
  // A second destroy does nothing.
  if (b.destroyed) return;
  // Destroying during a pending map aborts that request with a reason before the state drops to
  // Unmapped.
  if (b.map_state == MapState::Pending)
    detail::abort_pending_map_locked(b, "the buffer was destroyed before the mapping ended");
  b.map_state = MapState::Unmapped;
  b.destroyed = true;
  detail::release_allocation_locked(b);
}

MapState Buffer::map_state() const {
  auto& b = detail::checked(impl_, "Buffer");
  std::lock_guard lock(b.core->mutex);
  return b.map_state;
}

void Buffer::unmap() const {
  auto& b = detail::checked(impl_, "Buffer");
  std::lock_guard lock(b.core->mutex);
  // Unmap while pending aborts the request; unmapping an unmapped buffer only sets the same state
  // again.
  if (b.map_state == MapState::Pending)
    detail::abort_pending_map_locked(b, "the mapping was aborted by unmap");
  b.map_state = MapState::Unmapped;
}

}  // namespace compute
