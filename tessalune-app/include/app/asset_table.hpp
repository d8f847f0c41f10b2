#pragma once
// The web UI compiled into the program: every file of the front-end folder as one brotli
// stream under its absolute path ("/index.html"), found by a perfect hash, with the
// content-policy hashes of its scripts. A view over constant data; immutable, any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/perfect_hash.hpp"

namespace app {

struct AssetEntry {
  std::string_view path;
  std::span<const unsigned char> data;  // one brotli stream; identical files share one
};

// Page path -> hashes that page adds to the content policy; a perfect-hash map of its own.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct PageHashMap {
  std::span<const PageHashes> entries;
  std::span<const DisplacementPair> pairs;
  std::uint64_t key = 0;
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable(std::span<const AssetEntry> entries, std::span<const DisplacementPair> pairs,
                     std::uint64_t key, std::span<const std::string_view> script_hashes,
                     PageHashMap page_hashes = {});

  // The framework's set-up call; the table needs none.
  void setup() const {}

  // The file's bytes, decoded; none for a path not in the table or a stream that fails to decode.
  std::optional<std::vector<unsigned char>> get(std::string_view path) const;

  // Every entry in table order, streams undecoded.
  std::span<const AssetEntry> list() const { return entries_; }

  // The script hashes in order, then the page's own hashes.
  std::vector<std::string_view> csp_hashes(std::string_view page_path) const;

  std::span<const DisplacementPair> pairs() const { return pairs_; }
  std::uint64_t key() const { return key_; }
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const DisplacementPair> pairs_;
  std::uint64_t key_;
  std::span<const std::string_view> script_hashes_;
  PageHashMap page_hashes_;
};

// Decodes one complete brotli stream; none when it is malformed, truncated or followed by
// stray bytes.
std::optional<std::vector<unsigned char>> brotli_decode(std::span<const unsigned char> stream);

}  // namespace app
