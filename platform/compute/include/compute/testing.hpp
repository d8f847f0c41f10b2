#pragma once
// Test seams: fake adapter limits and request errors, injected mapping and poll failures.
// Each is process-wide and lasts as long as its guard object; guards do not nest.

#include <compute/device.hpp>
#include <compute/types.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace compute::testing {

struct AdapterOverride {
  std::optional<std::string> adapter_error{};  // request_adapter fails with this text
  std::optional<Limits> limits{};              // the adapter reports these limits
  std::optional<std::string> device_error{};   // request_device fails with this text
  std::optional<Limits> device_limits{};       // an opened device reports these limits
};

// While alive, request_adapter applies `override` to the adapter it finds (the real adapter's
// device is still what request_device opens).
class ScopedAdapterOverride {
 public:
  explicit ScopedAdapterOverride(AdapterOverride override);
  ~ScopedAdapterOverride();
  ScopedAdapterOverride(const ScopedAdapterOverride&) = delete;
  ScopedAdapterOverride& operator=(const ScopedAdapterOverride&) = delete;
};

// While alive, every mapping started fails with `message` (reported during the poll).
class ScopedMapFailure {
 public:
  explicit ScopedMapFailure(std::string message);
  ~ScopedMapFailure();
  ScopedMapFailure(const ScopedMapFailure&) = delete;
  ScopedMapFailure& operator=(const ScopedMapFailure&) = delete;
};

// While alive, every Device::poll fails with `message` and does nothing else.
class ScopedPollFailure {
 public:
  explicit ScopedPollFailure(std::string message);
  ~ScopedPollFailure();
  ScopedPollFailure(const ScopedPollFailure&) = delete;
  ScopedPollFailure& operator=(const ScopedPollFailure&) = delete;
};

// While alive, new buffers without MAP_READ get their zeros and contents through the queue, as on
// GPUs whose memory the host cannot see, even where the host could write them directly.
class ScopedStagedUploads {
 public:
  ScopedStagedUploads();
  ~ScopedStagedUploads();
  ScopedStagedUploads(const ScopedStagedUploads&) = delete;
  ScopedStagedUploads& operator=(const ScopedStagedUploads&) = delete;
};

// Vulkan buffers of `device` whose memory is not yet released (destroyed-but-in-flight included).
std::size_t live_buffer_count(const Device& device);

// Submissions of `device` not yet retired by a poll.
std::size_t in_flight_count(const Device& device);

}  // namespace compute::testing
