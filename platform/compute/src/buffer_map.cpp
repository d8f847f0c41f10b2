// Mapping a buffer for reading: the request, and the mapped bytes.

#include "compute/buffer.hpp"

#include "access.hpp"
#include "buffer_impl.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

namespace compute {
namespace {

// The checks run in order, so the first failing one gives the message. The range test compares
// size against b.size - offset to avoid overflow; for a 16-byte buffer, offset 8 with size 12
// fails because 12 > 8.
void check_map_request(const detail::BufferImpl& b, std::uint64_t offset, std::uint64_t size) {
  const auto fail = [&](std::string_view why) {
    base::fault(fmt::format("buffer \"{}\" cannot be mapped: {}", b.label, why));
  };
  if (!b.core->owner_alive) fail("its device was released");
  if (b.destroyed) fail("it was destroyed");
  if (!b.usage.contains(BufferUsages::MAP_READ)) fail("it has no MAP_READ usage");
  if (b.map_state != MapState::Unmapped) fail("it is mapped or a mapping is pending");
  if (size == 0) fail("the range is empty");
  if (offset % 8 != 0 || size % 4 != 0) fail("the offset must be a multiple of 8, the size of 4");
  if (offset > b.size || size > b.size - offset)
    fail(fmt::format("bytes {} to {} are outside its {} bytes", offset, offset + size, b.size));
}

}  // namespace

void Buffer::map_async(MapMode, std::uint64_t offset, std::uint64_t size,
                       MapCallback callback) const {
  auto& b = detail::checked(impl_, "Buffer");
  auto& core = *b.core;
  std::lock_guard lock(core.mutex);
  check_map_request(b, offset, size);
  b.map_state = MapState::Pending;
  b.map_offset = offset;
  b.map_size = size;
  detail::PendingMap request;
  request.buffer = impl_;
  request.callback = std::move(callback);
  // Pending queue writes go out with the next submission, which the mapping must follow.
  request.after = core.submitted + (core.pending.empty() ? 0 : 1);
  // A failure injected by the environment is attached to the request.
  if (auto failure = core.environment->map_failure()) request.failure = Error{*failure};
  core.maps.push_back(std::move(request));
}

std::span<const std::byte> Buffer::get_mapped_range(std::uint64_t offset,
                                                    std::uint64_t size) const {
  auto& b = detail::checked(impl_, "Buffer");
  std::lock_guard lock(b.core->mutex);
  if (b.map_state != MapState::Mapped)
    base::fault(fmt::format("buffer \"{}\" is not mapped", b.label));
  // Containment is tested without adding offset and size. With map_offset 8 and map_size 16,
  // offset 16 with size 8 passes, while offset 20 with size 8 fails because 12 > 8.
  if (offset < b.map_offset || size > b.map_size || offset - b.map_offset > b.map_size - size)
    base::fault(fmt::format("bytes {} to {} of buffer \"{}\" are outside its mapped range", offset,
                            offset + size, b.label));
  // The pointer counts from the start of the allocation, so offset is absolute and not relative to
  // map_offset.
  return {b.allocation->mapped + offset, static_cast<std::size_t>(size)};
}

}  // namespace compute
