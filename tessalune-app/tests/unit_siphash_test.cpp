/*
 * Tests the SipHash code behind the asset table's path lookup. A separate reference
 * implementation, with the round counts and output width as parameters, is checked against the
 * example vector and against libsodium's 128-bit SipHash-2-4. The siphash128 template is then
 * compared with libsodium for 2-4 rounds and with the reference for 1-3 rounds, over message
 * lengths 0 to 64 and three keys. Fixed vectors pin siphash13_128, and the last test checks how
 * path_hash splits the result and how displaced wraps.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <numeric>
#include <vector>

#include "app/perfect_hash.hpp"
#include "app/siphash.hpp"

namespace {

// SipHash as the paper describes it, written independently of the production code: the
// message is padded with zeros to one byte short of a multiple of eight, the length mod 256
// goes in the last byte, and the words are read little-endian.
struct Reference {
  // The four-word state, which sipround updates in place.
  std::uint64_t v[4];
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void sipround() {
    v[0] += v[1];
    v[2] += v[3];
    v[1] = rotl(v[1], 13);
    v[3] = rotl(v[3], 16);
    v[1] ^= v[0];
    v[3] ^= v[2];
    v[0] = rotl(v[0], 32);
    v[2] += v[1];
    v[0] += v[3];
    v[1] = rotl(v[1], 17);
    v[3] = rotl(v[3], 21);
    v[1] ^= v[2];
    v[3] ^= v[0];
    v[2] = rotl(v[2], 32);
  }
  // Returns one 64-bit word, or two when `wide`.
  static std::vector<std::uint64_t> hash(int c, int d, std::uint64_t k0, std::uint64_t k1,
                                         std::vector<unsigned char> m, bool wide) {
    Reference s{{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                 k1 ^ 0x7465646279746573ULL}};
    // The wide, 128-bit variant alters v1 before any message word is absorbed.
    if (wide) s.v[1] ^= 0xee;
    const auto len = m.size();
    while (m.size() % 8 != 7) m.push_back(0);
    m.push_back(static_cast<unsigned char>(len % 256));
    for (std::size_t i = 0; i < m.size(); i += 8) {
      std::uint64_t w = 0;
      // Byte i + 7 is shifted in first, so byte i ends up lowest, which reads the word
      // little-endian.
      for (int j = 7; j >= 0; --j) w = (w << 8) | m[i + j];
      s.v[3] ^= w;
      for (int r = 0; r < c; ++r) s.sipround();
      s.v[0] ^= w;
    }
    s.v[2] ^= wide ? 0xee : 0xff;
    for (int r = 0; r < d; ++r) s.sipround();
    std::vector<std::uint64_t> out{s.v[0] ^ s.v[1] ^ s.v[2] ^ s.v[3]};
    if (!wide) return out;
    // The second output word comes from further rounds after another change to v1.
    s.v[1] ^= 0xdd;
    for (int r = 0; r < d; ++r) s.sipround();
    out.push_back(s.v[0] ^ s.v[1] ^ s.v[2] ^ s.v[3]);
    return out;
  }
};

// The bytes 0, 1, 2, ... n − 1, wrapping after 255.
std::vector<unsigned char> counting(std::size_t n) {
  std::vector<unsigned char> m(n);
  std::iota(m.begin(), m.end(), static_cast<unsigned char>(0));
  return m;
}

app::SipHash128 libsodium_24(std::uint64_t k0, std::uint64_t k1,
                             const std::vector<unsigned char>& m) {
  unsigned char key[16], out[16];
  // The key bytes are k0 then k1, each little-endian, matching how the reference takes its two key
  // words.
  for (int i = 0; i < 8; ++i) key[i] = static_cast<unsigned char>(k0 >> (8 * i));
  for (int i = 0; i < 8; ++i) key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
  crypto_shorthash_siphashx24(out, m.data(), m.size(), key);
  // Output bytes 0 to 7 become the first word and bytes 8 to 15 the second, each read
  // little-endian.
  std::uint64_t w[2] = {0, 0};
  for (int h = 0; h < 2; ++h)
    for (int i = 7; i >= 0; --i) w[h] = (w[h] << 8) | out[8 * h + i];
  return {w[0], w[1]};
}

const std::pair<std::uint64_t, std::uint64_t> keys[] = {
    {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}, {0, 0x0C11ACF76A0A050DULL}, {~0ULL, 0}};

TEST(SipHashReference, MatchesThePaperVectorAndLibsodium) {
  // The paper's SipHash-2-4 example: key 00..0f, message 00..0e.
  EXPECT_EQ(Reference::hash(2, 4, keys[0].first, keys[0].second, counting(15), false)[0],
            0xa129ca6149be45e5ULL);
  ASSERT_GE(sodium_init(), 0);
  for (const auto& [k0, k1] : keys)
    for (std::size_t n = 0; n <= 64; ++n) {
      const auto ref = Reference::hash(2, 4, k0, k1, counting(n), true);
      EXPECT_EQ((app::SipHash128{ref[0], ref[1]}), libsodium_24(k0, k1, counting(n))) << n;
    }
}

TEST(SipHash, TwoFourRoundsEqualLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  for (const auto& [k0, k1] : keys)
    for (std::size_t n = 0; n <= 64; ++n) {
      const auto m = counting(n);
      // The template arguments are the compression and finalisation round counts.
      EXPECT_EQ((app::siphash128<2, 4>(k0, k1, m)), libsodium_24(k0, k1, m)) << n;
    }
}

TEST(SipHash, OneThreeRoundsEqualTheReference) {
  for (const auto& [k0, k1] : keys)
    for (std::size_t n = 0; n <= 64; ++n) {
      const auto m = counting(n);
      // libsodium offers no 1-3 variant, so the reference is the only comparison for these rounds.
      const auto ref = Reference::hash(1, 3, k0, k1, m, true);
      EXPECT_EQ((app::siphash128<1, 3>(k0, k1, m)), (app::SipHash128{ref[0], ref[1]})) << n;
    }
}

TEST(SipHash, OneThreeKnownVectors) {
  // Computed with a third, separate implementation; they pin the asset table's path hash.
  struct Case {
    const char* text;
    std::uint64_t first, second;
  };
  const Case cases[] = {
      {"", 0xCE403FAEE37366BDULL, 0xD281E7F8C10F5C14ULL},
      {"/index.html", 0x0E1A015A1CD92ED8ULL, 0x32C0CC3544FBB9B6ULL},
      {"/assets/favicon.ico", 0xC1E2022589ED8953ULL, 0x16F15D1D2904A32EULL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::siphash13_128(0, 0x0C11ACF76A0A050DULL, c.text),
              (app::SipHash128{c.first, c.second}))
        << c.text;
}

TEST(PathHash, SplitsTheWordsAsTheIndexNeeds) {
  const auto h = app::siphash13_128(0, 42, "/a");
  const auto p = app::path_hash(42, "/a");
  // g is the high half of the first word, f1 its low half and f2 the low half of the second word;
  // the high half of the second word is unused.
  EXPECT_EQ(p.g, static_cast<std::uint32_t>(h.first >> 32));
  EXPECT_EQ(p.f1, static_cast<std::uint32_t>(h.first));
  EXPECT_EQ(p.f2, static_cast<std::uint32_t>(h.second));
  // The displacement wraps at 2^32 before any reduction.
  const app::PathHash big{0, 0xffffffffu, 5};
  EXPECT_EQ(app::displaced(big, {2, 3}), 6u);  // 3 + 0xffffffff * 2 + 5 = 2^33 + 6
}

}  // namespace
