#pragma once
// Buffer: a GPU buffer handle. Copies share one buffer; the memory lives until the last handle,
// bind group and in-flight submission using it are gone, or until destroy() and the end of the
// work that uses it.

#include <compute/types.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace compute {

namespace detail {
struct BufferImpl;
struct Access;
}  // namespace detail

struct BufferDescriptor {
  std::string label{};
  std::uint64_t size = 0;
  BufferUsages usage{};
};

// Runs once per map_async, during a Device::poll on the polling thread.
using MapCallback = std::function<void(std::expected<void, Error>)>;

class Buffer {
 public:
  Buffer() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const Buffer&) const = default;

  const std::string& label() const;
  std::uint64_t size() const;
  BufferUsages usage() const;

  // Frees the memory once the submitted work that uses it has ended. Using the buffer in a later
  // submit or bind group is a fault. A second destroy does nothing. Owning thread.
  void destroy() const;

  // Starts mapping [offset, offset + size) for reading; the callback runs during a later device
  // poll, after every submission made before this call has ended. Faults: no MAP_READ usage,
  // an empty or out-of-range or unaligned (4 bytes) range, a buffer already mapped or pending,
  // a destroyed buffer. Owning thread.
  void map_async(MapMode mode, std::uint64_t offset, std::uint64_t size,
                 MapCallback callback) const;
  MapState map_state() const;

  // The mapped bytes; valid until unmap. Fault when the range is not inside the mapped range.
  std::span<const std::byte> get_mapped_range(std::uint64_t offset, std::uint64_t size) const;

  // Ends a mapping. Unmapping a pending mapping aborts it (its callback gets an Error during
  // the next poll). Unmapping an unmapped buffer does nothing.
  void unmap() const;

 private:
  friend struct detail::Access;
  std::shared_ptr<detail::BufferImpl> impl_;
};

}  // namespace compute
