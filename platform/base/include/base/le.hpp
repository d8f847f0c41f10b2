#pragma once
// Explicit little-endian coding for every byte format: the GPU's byte images, the plug-in's
// binary replies, the net reader and the build tools' files. Never by casting structs.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace base::le {

// Appending writers.
inline void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }

template <class T>
inline void put_uint(std::vector<std::uint8_t>& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) { put_uint(out, v); }
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) { put_uint(out, v); }
inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) { put_uint(out, v); }
inline void put_f32(std::vector<std::uint8_t>& out, float v) {
  put_u32(out, std::bit_cast<std::uint32_t>(v));
}

// Writers into a byte image at a byte offset.
inline void put_u32(std::span<std::byte> out, std::size_t offset, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    out[offset + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFFu);
}
inline void put_f32(std::span<std::byte> out, std::size_t offset, float v) {
  put_u32(out, offset, std::bit_cast<std::uint32_t>(v));
}

// Readers of `sizeof(T)` bytes at a byte offset; the caller has checked the length.
template <class T>
inline T get_uint(std::span<const std::uint8_t> bytes, std::size_t offset = 0) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{bytes[offset + i]} << (8 * i));
  return v;
}
inline std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t offset = 0) {
  return get_uint<std::uint32_t>(bytes, offset);
}
inline std::uint64_t get_u64(std::span<const std::uint8_t> bytes, std::size_t offset = 0) {
  return get_uint<std::uint64_t>(bytes, offset);
}

}  // namespace base::le
