#pragma once
// What the compute layer asks of the world beyond the driver: the adapter it reports and whether
// mappings, polls and uploads go their ordinary way. An instance holds one; its adapters and
// devices read the same. The real environment changes nothing; tests pass a fake one
// (compute/testing.hpp) to an instance instead of arming process-wide switches.

#include <compute/types.hpp>

#include <memory>
#include <optional>
#include <string>

namespace compute {

struct AdapterOverride {
  std::optional<std::string> adapter_error{};  // request_adapter fails with this text
  std::optional<Limits> limits{};              // the adapter reports these limits
  std::optional<std::string> device_error{};   // request_device fails with this text
  std::optional<Limits> device_limits{};       // an opened device reports these limits
};

// Read on every adapter request, mapping, poll and buffer creation, from any thread.
class Environment {
 public:
  virtual ~Environment() = default;

  // Applied to the adapter request_adapter finds (its device is still what request_device opens).
  virtual std::optional<AdapterOverride> adapter_override() const = 0;
  // A mapping started now fails with this text (reported during the poll).
  virtual std::optional<std::string> map_failure() const = 0;
  // A poll now fails with this text and does nothing else.
  virtual std::optional<std::string> poll_failure() const = 0;
  // New buffers without MAP_READ get their zeros and contents through the queue, as on GPUs whose
  // memory the host cannot see, even where the host could write them directly.
  virtual bool staged_uploads() const = 0;
};

// The environment that changes nothing. Shared and immutable.
std::shared_ptr<const Environment> real_environment();

}  // namespace compute
