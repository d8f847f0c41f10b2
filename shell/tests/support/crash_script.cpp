/*
 * Turns a seed and an index into one write of the store's crash test: a fresh SplitMix seeded from
 * the pair draws kind, key, size and bytes in a fixed order, so any write can be recomputed
 * without replaying earlier ones.
 */
#include "support/crash_script.hpp"

#include <fmt/format.h>

namespace shell::testing::crash {
namespace {

// SplitMix64: a small, well-mixed generator that needs nothing but its state.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

std::vector<std::uint8_t> random_bytes(SplitMix& random, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Each draw gives eight bytes, lowest first: a size of 10 takes two draws and keeps two bytes of
  // the second, and a size of 0 draws nothing.
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random.next();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return bytes;
}

}  // namespace

Write write_at(std::uint64_t seed, std::uint64_t index) {
  SplitMix random{seed * 0x100000001B3ull + index};
  const std::uint64_t pick = random.next();
  Write write;
  if (pick % 4 == 0) {
    write.setting = true;
    write.key = fmt::format("setting {}", random.next() % 4);
    const std::string text = fmt::format("é {} {:x}", index, random.next());
    write.value.assign(text.begin(), text.end());
    return write;
  }
  write.key = fmt::format("Key.{}", random.next() % 6);
  const std::uint64_t shape = random.next() % 16;
  std::size_t size = 0;
  // Shape 0 (one in sixteen) leaves the value empty, shape 1 gives from 2 MiB up to 4 MiB less a
  // byte, and the rest give 1 to 16384 bytes.
  if (shape == 0) {
    size = 0;
  } else if (shape == 1) {
    size = (2u << 20) + random.next() % (2u << 20);
  } else {
    size = 1 + random.next() % (16u << 10);
  }
  write.value = random_bytes(random, size);
  return write;
}

}  // namespace shell::testing::crash
