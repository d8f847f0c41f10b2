#pragma once
// Explicit little-endian coding of the plug-in's binary replies and typed-array bytes.

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace yarn_sim_plugin::le {

// The quiet NaN every NaN is written as: bytes 00 00 00 00 00 00 F8 7F. A NaN computed on x86-64
// has its sign bit set; the page's readers see one pattern whatever the host produced.
inline constexpr std::uint64_t kCanonicalNaNBits = 0x7FF8000000000000ull;

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Floats of a payload travel bit for bit.
inline void put_f32(std::vector<std::uint8_t>& out, float v) {
  put_u32(out, std::bit_cast<std::uint32_t>(v));
}

// Header reals: any NaN becomes the canonical quiet NaN.
inline void put_f64(std::vector<std::uint8_t>& out, double v) {
  put_u64(out, std::isnan(v) ? kCanonicalNaNBits : std::bit_cast<std::uint64_t>(v));
}

inline void put_f32s(std::vector<std::uint8_t>& out, std::span<const float> values) {
  for (float v : values) put_f32(out, v);
}

inline std::uint32_t get_u32(std::span<const std::uint8_t, 4> bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
         (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

inline std::uint64_t get_u64(std::span<const std::uint8_t, 8> bytes) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[static_cast<std::size_t>(i)];
  return v;
}

// A raw float reply: 4 bytes per float, little-endian, no header. Any thread.
inline std::vector<std::uint8_t> f32_bytes(std::span<const float> values) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size() * 4);
  put_f32s(out, values);
  return out;
}

}  // namespace yarn_sim_plugin::le
