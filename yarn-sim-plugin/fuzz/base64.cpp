// Canonical base64: whatever decodes must encode back to the very same text, and every byte
// string must survive encoding and decoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace base;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = decode_base64(text); decoded && encode_base64(*decoded) != text)
    __builtin_trap();
  const auto encoded = encode_base64(std::span<const std::uint8_t>(data, size));
  auto back = decode_base64(encoded);
  if (!back || !std::equal(back->begin(), back->end(), data, data + size)) __builtin_trap();
  return 0;
}
