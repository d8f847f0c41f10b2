// Mapped reads: the state shared with the mapping callback, and taking the result.

#include "gpu.hpp"

#include <base/fault.hpp>
#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <mutex>

namespace yarn_sim::gpu {

// MapRead and the map_async callback share this state through a shared_ptr, so the state lives as
// long as either side does. on_mapped sets outcome once. poll stores waker while outcome is empty.
// The destructor sets abandoned. Each field is read and written only under mutex, so whichever
// side acts second decides who unmaps.
struct MapState {
  std::mutex mutex;
  std::function<void()> waker;                                 // guarded by mutex
  std::optional<std::expected<void, compute::Error>> outcome;  // guarded by mutex
  bool abandoned = false;  // the MapRead went unread; guarded by mutex
};

namespace {

// Runs during a device poll on the polling thread.
void on_mapped(const std::shared_ptr<MapState>& state, const compute::Buffer& buffer,
               std::expected<void, compute::Error> outcome) {
  std::function<void()> waker;
  bool unmap = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->outcome) base::fault("map callback ran twice for one request");
    // The callback unmaps only when the MapRead is already gone and the mapping succeeded. In
    // every other case poll or the destructor unmaps, and a failed mapping has nothing to unmap.
    unmap = state->abandoned && outcome.has_value();
    state->outcome = std::move(outcome);
    // Assigning nullptr after the move leaves the stored waker surely empty, because a moved-from
    // std::function is only valid in an unspecified state.
    waker = std::move(state->waker);
    state->waker = nullptr;
  }
  // Unmapping and waking happen after the lock is released, so a waker that calls poll does not
  // deadlock on the non-recursive mutex.
  if (unmap) buffer.unmap();
  if (waker) waker();
}

// Little-endian 4-byte values: on this little-endian host, the bytes as they are.
template <class T>
std::expected<std::vector<T>, SimError> as_words(std::expected<MapRead::Bytes, SimError> bytes) {
  static_assert(std::endian::native == std::endian::little);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The word count rounds down, but f32s and u32s call check_whole_words first, so every byte is
  // copied. For example, 12 bytes give 3 words.
  std::vector<T> words(bytes->size() / sizeof(T));
  std::memcpy(words.data(), bytes->data(), words.size() * sizeof(T));
  return words;
}

void check_whole_words(const std::string& label, std::uint64_t size) {
  if (size % 4 != 0)
    base::fault(fmt::format("read {} of {} bytes is not made of 4-byte values", label, size));
}

}  // namespace

MapRead::MapRead(compute::Buffer buffer, std::string label, std::uint64_t size)
    : buffer_(std::move(buffer)),
      label_(std::move(label)),
      size_(size),
      state_(std::make_shared<MapState>()) {}

// Nothing is done when the object was moved from (state_ is null) or when poll already took the
// result. Otherwise abandoned is set under the lock, so a callback that runs later unmaps. A
// mapping that already succeeded but was never read is unmapped here instead. Between them,
// exactly one side unmaps.
MapRead::~MapRead() {
  if (!state_ || used_) return;
  bool unmap = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    unmap = state_->outcome && state_->outcome->has_value();
  }
  if (unmap) buffer_.unmap();
}

// Returns nullopt while the mapping is pending and keeps waker for on_mapped to call. Once an
// outcome exists, it consumes it, sets used_, copies the first size_ mapped bytes and unmaps. A
// second take faults.
std::optional<std::expected<MapRead::Bytes, SimError>> MapRead::poll(std::function<void()> waker) {
  if (used_ || !state_) base::fault(fmt::format("read {} was taken already", label_));
  std::optional<std::expected<void, compute::Error>> outcome;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->outcome) {
      state_->waker = std::move(waker);
      return std::nullopt;
    }
    outcome = std::move(state_->outcome);
  }
  used_ = true;
  // A failed mapping becomes a read_failed error carrying the label, and no unmap is attempted.
  if (!*outcome) return std::unexpected(SimError::read_failed(label_, (*outcome).error().message));
  const auto view = buffer_.get_mapped_range(0, size_);
  Bytes bytes(view.begin(), view.end());
  buffer_.unmap();
  return bytes;
}

// This variant expects the mapping to have finished already, for example after a device wait, and
// faults if poll still reports it pending.
std::expected<MapRead::Bytes, SimError> MapRead::bytes() && {
  auto result = poll();
  if (!result)
    base::fault(
        fmt::format("read {} was awaited before the device wait ended its mapping", label_));
  return std::move(*result);
}

std::expected<std::vector<float>, SimError> MapRead::f32s() && {
  // The size is checked before bytes() consumes the read, so a size that is not a multiple of 4
  // faults instead of silently losing its tail bytes.
  check_whole_words(label_, size_);
  return as_words<float>(std::move(*this).bytes());
}

std::expected<std::vector<std::uint32_t>, SimError> MapRead::u32s() && {
  check_whole_words(label_, size_);
  return as_words<std::uint32_t>(std::move(*this).bytes());
}

MapRead map_read(const compute::Buffer& buffer, std::uint64_t size, std::string_view label) {
  MapRead read(buffer, std::string(label), size);
  // The callback holds its own shared_ptr to the state and its own buffer object, so it can still
  // record the outcome and unmap after the returned MapRead is destroyed.
  buffer.map_async(compute::MapMode::Read, 0, size,
                   [state = read.state_, buffer](std::expected<void, compute::Error> outcome) {
                     on_mapped(state, buffer, std::move(outcome));
                   });
  return read;
}

}  // namespace yarn_sim::gpu
