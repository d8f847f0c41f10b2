#pragma once
// Builds the embedded asset table from the front-end files: one brotli stream per file
// (identical streams stored once), a perfect-hash placement, and the scripts' hashes.
// Used by the build-time generator and by tests; pure functions.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/perfect_hash.hpp"

namespace asset_build {

struct SourceFile {
  std::string path;  // "/index.html"
  std::vector<std::uint8_t> bytes;
};

struct BuiltEntry {
  std::string path;
  std::size_t offset = 0;  // of its stream in the blob
  std::size_t size = 0;
};

struct BuiltTable {
  std::vector<BuiltEntry> entries;  // in the order the perfect hash gives
  std::vector<app::DisplacementPair> pairs;
  std::uint64_t key = 0;
  std::vector<std::string> script_hashes;  // sorted by byte value
  std::vector<std::uint8_t> blob;          // the distinct streams, one after another
  std::size_t distinct_streams = 0;
};

struct Options {
  int quality = 11;
  int window_bits = 22;
  std::uint64_t seed = 0x7e55a1b4e0c0ffeeULL;  // fixed, so that a rebuild gives the same table
  int max_keys = 10000;
};

// The table path of a file given relative to the front-end folder ("assets/favicon.ico"
// gives "/assets/favicon.ico"). Refuses absolute paths and empty, "." or ".." components.
std::expected<std::string, std::string> table_path(std::string_view relative);

// "'sha256-" + standard padded base64 of the SHA-256 of `bytes` + "'".
std::string script_hash(std::span<const std::uint8_t> bytes);

// Displacement pairs (one per five paths, rounded up) and a key that give every path an index
// of its own; the error says why none was found. `order` receives each path's index.
struct Placement {
  std::uint64_t key = 0;
  std::vector<app::DisplacementPair> pairs;
  std::vector<std::size_t> index_of;  // per input path
};
std::expected<Placement, std::string> place(std::span<const std::string> paths,
                                            const Options& options);

// The whole table. Errors: duplicate paths, a compression failure, no placement found.
std::expected<BuiltTable, std::string> build(std::span<const SourceFile> files,
                                             const Options& options = {});

}  // namespace asset_build
