#pragma once
// SipHash with 128-bit output, any number of compression and finalisation rounds
// (SipHash-1-3 for the asset table). Pure functions; any thread.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace app {

struct SipHash128 {
  std::uint64_t first;   // the first 64-bit output word
  std::uint64_t second;  // the second
  friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

namespace siphash_detail {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  void absorb(std::uint64_t m, int c) {
    v3 ^= m;
    rounds(c);
    v0 ^= m;
  }
  std::uint64_t sum() const { return v0 ^ v1 ^ v2 ^ v3; }
};

inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

}  // namespace siphash_detail

// SipHash-C-D with 128-bit output over `data` under the key (k0, k1).
template <int C, int D>
SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const unsigned char> data) {
  siphash_detail::State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
                          k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(siphash_detail::load_le(&data[i], 8), C);
  const std::uint64_t last = (std::uint64_t{data.size() & 0xff} << 56) |
                             siphash_detail::load_le(data.data() + whole, data.size() - whole);
  s.absorb(last, C);
  s.v2 ^= 0xee;
  s.rounds(D);
  const std::uint64_t first = s.sum();
  s.v1 ^= 0xdd;
  s.rounds(D);
  return {first, s.sum()};
}

inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
  return siphash128<1, 3>(k0, k1,
                          {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

}  // namespace app
