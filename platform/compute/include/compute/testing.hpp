#pragma once
// Test seams: a fake environment (fake adapter limits and request errors, injected mapping and
// poll failures, staged uploads) passed to the instance a test creates, counters of a device, and
// the blocks of a shader text as the layer compiles it.

#include <compute/device.hpp>
#include <compute/environment.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A member of a block as the compiled shader lays it out. Other: not a 32-bit scalar.
enum class ScalarType : std::uint8_t { Uint, Int, Float, Other };

struct BlockMember {
  std::string name;
  std::uint32_t offset = 0;  // bytes from the start of the block
  ScalarType type = ScalarType::Other;
  bool operator==(const BlockMember&) const = default;
};

// A uniform or storage block the shader declares.
struct ShaderBlock {
  std::string name;  // the block's type name
  std::uint32_t set = 0;
  std::uint32_t binding = 0;
  bool uniform = false;              // else a storage buffer
  std::vector<BlockMember> members;  // in order; a struct member stands for its own members
};

// The blocks of GLSL compute text, compiled and read back from the SPIR-V as a shader module is:
// what host mirrors of the blocks and binding tables are held to. Any thread. Fault: the text
// does not compile.
std::vector<ShaderBlock> shader_blocks(const std::string& label, const std::string& glsl);

}  // namespace compute::testing
