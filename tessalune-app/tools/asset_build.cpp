/*
 * Turns the named front-end files into the embedded asset table. It refuses duplicate paths, asks
 * place() for the perfect-hash slots, and brotli-compresses each file. Byte-identical streams are
 * stored once in the blob, and each entry is written at its file's slot. Each .js file also gets
 * the hash of its uncompressed bytes.
 */
#include "asset_build.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace asset_build {
namespace {

std::expected<std::vector<std::uint8_t>, std::string> compress(const SourceFile& file,
                                                               const Options& o) {
  // When the bound is 0 (input too large for the library to bound), 1024 spare bytes are tried
  // instead. The encoder then writes the real length back into `size`, and the buffer is cut to
  // it.
  std::size_t size = BrotliEncoderMaxCompressedSize(file.bytes.size());
  if (size == 0) size = file.bytes.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(o.quality, o.window_bits, BROTLI_MODE_GENERIC, file.bytes.size(),
                             file.bytes.data(), &size, out.data()))
    return std::unexpected(fmt::format("compressing {} failed", file.path));
  out.resize(size);
  return out;
}

bool ends_with_js(std::string_view path) { return path.ends_with(".js"); }

}  // namespace

std::expected<std::string, std::string> table_path(std::string_view relative) {
  if (relative.empty() || relative.front() == '/')
    return std::unexpected(
        fmt::format("\"{}\" is not a path below the front-end folder", relative));
  // The find result is clamped to the end, so the last component is checked too. For "a/b", the
  // parts are "a" (start 0) and then "b" (start 2); the loop ends when start is 4. For "a/", the
  // second part is empty, so a trailing slash is refused.
  for (std::size_t start = 0; start <= relative.size();) {
    const auto slash = std::min(relative.find('/', start), relative.size());
    const auto part = relative.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..")
      return std::unexpected(
          fmt::format("\"{}\" has an empty, \".\" or \"..\" component", relative));
    start = slash + 1;
  }
  return fmt::format("/{}", relative);
}

std::string script_hash(std::span<const std::uint8_t> bytes) {
  // Only a negative result is a failure, so calling this once per script is harmless.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return fmt::format("'sha256-{}'", b64);
}

std::expected<BuiltTable, std::string> build(std::span<const SourceFile> files,
                                             const Options& options) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  // The set collapses equal paths: {"/a", "/b", "/a"} gives 2 against 3 and is refused.
  if (std::set<std::string>(paths.begin(), paths.end()).size() != paths.size())
    return std::unexpected(std::string("two files have the same path"));
  auto placement = place(paths, options);
  if (!placement) return std::unexpected(placement.error());

  BuiltTable table;
  table.key = placement->key;
  table.pairs = placement->pairs;
  table.entries.resize(files.size());
  // Stream -> offset in the blob. Keyed by the bytes as a string: GCC 12 at -O3 misreads the
  // bound of the memcmp in a vector's ordering (-Wstringop-overread).
  std::map<std::string, std::size_t> stored;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto stream = compress(files[i], options);
    if (!stream) return std::unexpected(stream.error());
    // emplace keeps the first offset for a stream seen before, so the blob grows only for a new
    // stream, and later files share that offset.
    auto [it, fresh] =
        stored.emplace(std::string(stream->begin(), stream->end()), table.blob.size());
    if (fresh) table.blob.insert(table.blob.end(), stream->begin(), stream->end());
    table.entries[placement->index_of[i]] = {files[i].path, it->second, stream->size()};
    if (ends_with_js(files[i].path)) table.script_hashes.push_back(script_hash(files[i].bytes));
  }
  table.distinct_streams = stored.size();
  // Sorted, so the list does not depend on the order of `files`.
  std::sort(table.script_hashes.begin(), table.script_hashes.end());
  return table;
}

}  // namespace asset_build
