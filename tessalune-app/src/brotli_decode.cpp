/*
 * Decompresses a complete Brotli stream into a byte vector. The output buffer is grown and the
 * streaming decoder called again until it reports success; any other outcome, or input left over
 * after success, gives no value.
 */
#include <brotli/decode.h>

#include <memory>

#include "app/asset_table.hpp"

namespace app {

std::optional<std::vector<unsigned char>> brotli_decode(std::span<const unsigned char> stream) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(stream.size());
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    const std::size_t used = out.size();
    // Spare capacity is used first, else the size becomes twice the used size plus 64, so an empty
    // buffer still grows to 64 bytes.
    out.resize(out.capacity() > used ? out.capacity() : used * 2 + 64);
    std::size_t available_out = out.size() - used;
    std::uint8_t* next_out = out.data() + used;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Trims the unwritten tail so out holds only decoded bytes before the next round or the
    // return.
    out.resize(out.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace app
