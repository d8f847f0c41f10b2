#pragma once
// Explicit little-endian coding of the plug-in's binary replies and typed-array bytes.

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "base/le.hpp"

namespace yarn_sim_plugin::le {

// The quiet NaN every NaN is written as: bytes 00 00 00 00 00 00 F8 7F. A NaN computed on x86-64
// has its sign bit set; the page's readers see one pattern whatever the host produced.
inline constexpr std::uint64_t kCanonicalNaNBits = 0x7FF8000000000000ull;

using base::le::get_u32;
using base::le::get_u64;
using base::le::put_f32;  // floats of a payload travel bit for bit
using base::le::put_u32;
using base::le::put_u64;

// Header reals: any NaN becomes the canonical quiet NaN.
inline void put_f64(std::vector<std::uint8_t>& out, double v) {
  put_u64(out, std::isnan(v) ? kCanonicalNaNBits : std::bit_cast<std::uint64_t>(v));
}

inline void put_f32s(std::vector<std::uint8_t>& out, std::span<const float> values) {
  for (float v : values) put_f32(out, v);
}

// A raw float reply: 4 bytes per float, little-endian, no header. Any thread.
inline std::vector<std::uint8_t> f32_bytes(std::span<const float> values) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size() * 4);
  put_f32s(out, values);
  return out;
}

}  // namespace yarn_sim_plugin::le
