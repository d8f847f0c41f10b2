#pragma once
// A bounded cursor over the relax-net bytes. Words are 4 little-endian bytes read byte-wise,
// since they are not aligned. Arrays grow as words arrive: capacity is never taken from a
// declared count beyond what the remaining bytes can hold.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace stitch_relax {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next 4 bytes as a raw word, or "relax net: cut short at byte {} of {}" naming the
  // word's first byte and the file's length. Advances by 4 on success.
  std::expected<std::uint32_t, std::string> word();

  // `count` words as f32 or u32; the first word that does not fit answers.
  std::expected<std::vector<float>, std::string> f32s(std::uint64_t count) {
    return elements<float>(count);
  }
  std::expected<std::vector<std::uint32_t>, std::string> u32s(std::uint64_t count) {
    return elements<std::uint32_t>(count);
  }

  // `count` elements of one word (float, u32) or of W words (std::array<T, W>).
  template <class Elem>
  std::expected<std::vector<Elem>, std::string> elements(std::uint64_t count) {
    std::vector<Elem> out;
    out.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining() / sizeof(Elem))));
    for (std::uint64_t n = 0; n < count; ++n) {
      Elem element{};
      if (auto read = fill(element); !read) return std::unexpected(std::move(read.error()));
      out.push_back(element);
    }
    return out;
  }

  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return bytes_.size() - position_; }
  void skip(std::uint64_t count) { position_ += count; }

 private:
  template <class T>
  std::expected<void, std::string> fill(T& value) {
    static_assert(sizeof(T) == 4);
    auto w = word();
    if (!w) return std::unexpected(std::move(w.error()));
    value = std::bit_cast<T>(*w);
    return {};
  }
  template <class T, std::size_t W>
  std::expected<void, std::string> fill(std::array<T, W>& group) {
    for (auto& value : group)
      if (auto read = fill(value); !read) return read;
    return {};
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace stitch_relax
