#pragma once
// Test seams: a fake environment (fake adapter limits and request errors, injected mapping and
// poll failures, staged uploads) passed to the instance a test creates, and counters of a device.

#include <compute/device.hpp>
#include <compute/environment.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace compute::testing {

// Starts as the real environment. Each setter takes effect for the instance, adapters and devices
// holding this environment from the next call that reads it, so a test may arm a failure on a
// live device; nullopt disarms. Any thread.
class FakeEnvironment final : public Environment {
 public:
  void set_adapter_override(std::optional<AdapterOverride> override);
  void set_map_failure(std::optional<std::string> message);
  void set_poll_failure(std::optional<std::string> message);
  void set_staged_uploads(bool staged);

  std::optional<AdapterOverride> adapter_override() const override;
  std::optional<std::string> map_failure() const override;
  std::optional<std::string> poll_failure() const override;
  bool staged_uploads() const override;

 private:
  mutable std::mutex mutex_;
  std::optional<AdapterOverride> adapter_;   // guarded by mutex_
  std::optional<std::string> map_failure_;   // guarded by mutex_
  std::optional<std::string> poll_failure_;  // guarded by mutex_
  bool staged_uploads_ = false;              // guarded by mutex_
};

// Vulkan buffers of `device` whose memory is not yet released (destroyed-but-in-flight included).
std::size_t live_buffer_count(const Device& device);

// Submissions of `device` not yet retired by a poll.
std::size_t in_flight_count(const Device& device);

}  // namespace compute::testing
