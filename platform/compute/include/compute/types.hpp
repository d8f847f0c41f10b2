#pragma once
// Plain value types of the compute layer: errors, limits, buffer usages and small enums.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace compute {

// An error a caller can act on (adapter or device request, mapping, poll): one display text.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Error& error);

// The WebGPU limits the layer knows, in WebGPU's meaning. "max_*" limits are better when larger,
// "min_*" alignments are better when smaller.
struct Limits {
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_bindings_per_bind_group = 1000;
  std::uint32_t max_uniform_buffers_per_shader_stage = 12;
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_uniform_buffer_binding_size = 65536;
  std::uint32_t max_storage_buffer_binding_size = 134217728;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t min_storage_buffer_offset_alignment = 256;
  std::uint64_t max_buffer_size = 268435456;
  std::uint32_t max_compute_workgroup_storage_size = 16384;
  std::uint32_t max_compute_invocations_per_workgroup = 256;
  std::uint32_t max_compute_workgroup_size_x = 256;
  std::uint32_t max_compute_workgroup_size_y = 256;
  std::uint32_t max_compute_workgroup_size_z = 64;
  std::uint32_t max_compute_workgroups_per_dimension = 65535;

  // The WebGPU default limits (the member initialisers above).
  static Limits defaults() { return {}; }
  bool operator==(const Limits&) const = default;
};

// Buffer usage flags with WebGPU's bit values.
class BufferUsages {
 public:
  constexpr BufferUsages() = default;
  static constexpr BufferUsages from_bits(std::uint32_t bits) { return BufferUsages(bits); }
  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool contains(BufferUsages other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr bool intersects(BufferUsages other) const { return (bits_ & other.bits_) != 0; }
  friend constexpr BufferUsages operator|(BufferUsages a, BufferUsages b) {
    return BufferUsages(a.bits_ | b.bits_);
  }
  constexpr bool operator==(const BufferUsages&) const = default;

  static const BufferUsages MAP_READ;
  static const BufferUsages COPY_SRC;
  static const BufferUsages COPY_DST;
  static const BufferUsages UNIFORM;
  static const BufferUsages STORAGE;
  static const BufferUsages INDIRECT;

 private:
  constexpr explicit BufferUsages(std::uint32_t bits) : bits_(bits) {}
  std::uint32_t bits_ = 0;
};
inline constexpr BufferUsages BufferUsages::MAP_READ = BufferUsages(0x0001);
inline constexpr BufferUsages BufferUsages::COPY_SRC = BufferUsages(0x0004);
inline constexpr BufferUsages BufferUsages::COPY_DST = BufferUsages(0x0008);
inline constexpr BufferUsages BufferUsages::UNIFORM = BufferUsages(0x0040);
inline constexpr BufferUsages BufferUsages::STORAGE = BufferUsages(0x0080);
inline constexpr BufferUsages BufferUsages::INDIRECT = BufferUsages(0x0100);

enum class Backend : std::uint8_t { Vulkan };
// "Vulkan".
std::string_view to_text(Backend backend);

enum class DeviceType : std::uint8_t { DiscreteGpu, IntegratedGpu, VirtualGpu, Cpu, Other };
// "DiscreteGpu", "IntegratedGpu", "VirtualGpu", "Cpu" or "Other".
std::string_view to_text(DeviceType type);

enum class PowerPreference : std::uint8_t { None, LowPower, HighPerformance };

enum class MapMode : std::uint8_t { Read };
enum class MapState : std::uint8_t { Unmapped, Pending, Mapped };

enum class PollType : std::uint8_t { Poll, Wait };
enum class PollStatus : std::uint8_t { QueueEmpty, WorkRemaining };

// Monotonic number of a queue submission, from 1.
using SubmissionIndex = std::uint64_t;

}  // namespace compute
