#include "compute/testing.hpp"

#include "access.hpp"
#include "device_core.hpp"
#include "seams.hpp"

#include <base/fault.hpp>

#include <mutex>

namespace compute {
namespace {

struct SeamState {
  std::mutex mutex;
  std::optional<testing::AdapterOverride> adapter;  // guarded by mutex
  std::optional<std::string> map_failure;           // guarded by mutex
  std::optional<std::string> poll_failure;          // guarded by mutex
  std::optional<bool> staged_uploads;               // guarded by mutex
};

SeamState& seams_state() {
  static SeamState state;
  return state;
}

template <class T>
void arm(std::optional<T> SeamState::*slot, T value) {
  auto& s = seams_state();
  std::lock_guard lock(s.mutex);
  if ((s.*slot).has_value()) base::fault("compute test seams do not nest");
  s.*slot = std::move(value);
}

template <class T>
void disarm(std::optional<T> SeamState::*slot) {
  auto& s = seams_state();
  std::lock_guard lock(s.mutex);
  (s.*slot).reset();
}

template <class T>
std::optional<T> read(std::optional<T> SeamState::*slot) {
  auto& s = seams_state();
  std::lock_guard lock(s.mutex);
  return s.*slot;
}

}  // namespace

namespace detail::seams {
std::optional<testing::AdapterOverride> adapter_override() { return read(&SeamState::adapter); }
std::optional<std::string> map_failure() { return read(&SeamState::map_failure); }
std::optional<std::string> poll_failure() { return read(&SeamState::poll_failure); }
bool staged_uploads() { return read(&SeamState::staged_uploads).has_value(); }
}  // namespace detail::seams

namespace testing {

ScopedAdapterOverride::ScopedAdapterOverride(AdapterOverride override) {
  arm(&SeamState::adapter, std::move(override));
}
ScopedAdapterOverride::~ScopedAdapterOverride() { disarm(&SeamState::adapter); }

ScopedMapFailure::ScopedMapFailure(std::string message) {
  arm(&SeamState::map_failure, std::move(message));
}
ScopedMapFailure::~ScopedMapFailure() { disarm(&SeamState::map_failure); }

ScopedPollFailure::ScopedPollFailure(std::string message) {
  arm(&SeamState::poll_failure, std::move(message));
}
ScopedPollFailure::~ScopedPollFailure() { disarm(&SeamState::poll_failure); }

ScopedStagedUploads::ScopedStagedUploads() { arm(&SeamState::staged_uploads, true); }
ScopedStagedUploads::~ScopedStagedUploads() { disarm(&SeamState::staged_uploads); }

std::size_t live_buffer_count(const Device& device) {
  return detail::Access::owner(device)->core->live_buffers.load();
}

std::size_t in_flight_count(const Device& device) {
  auto& core = *detail::Access::owner(device)->core;
  std::lock_guard lock(core.mutex);
  return core.in_flight.size();
}

}  // namespace testing
}  // namespace compute
