/*
 * Tests asset_build on a small file set: building the table, finding each path through
 * BuiltTableView with its exact bytes, refusing near misses and paths that share an index, sharing
 * one stream between identical files, corruption of one stream, script hashes for the content
 * policy, path checks, and the C++ literal form the emitter writes.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fmt/format.h>

#include "asset_build.hpp"
#include "asset_emit.hpp"
#include "support/built_table_view.hpp"

namespace {

using asset_build::SourceFile;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<SourceFile> fixture_files() {
  // 5000 bytes that vary, e.g. byte 1 is 7919 % 251 = 138; the same vector goes to both font paths
  // so they can share a stream.
  std::vector<std::uint8_t> font(5000);
  for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  // Nine files, among them an empty one and a .DS_Store whose content starts with NUL bytes.
  return {
      {"/index.html", bytes("<!doctype html><title>t</title>")},
      {"/tessalune/index.js", bytes("import './main.js';\n")},
      {"/tessalune/main.js", bytes("export const x = 1;\n")},
      {"/tessalune/assets/worker.js", bytes("self.onmessage = () => {};\n")},
      {"/assets/font-a/face.ttf", font},
      {"/assets/font-b/face.ttf", font},
      {"/assets/empty.txt", {}},
      {"/assets/style.css", bytes("body{margin:0}")},
      {"/.DS_Store", bytes(std::string_view("\0\0\0\1Bud1", 8))},
  };
}

// Hashes with libsodium rather than asset_build: 32 digest bytes give 44 padded base64 characters,
// so with the quotes and the sha256- prefix each source is 53 characters long.
std::string independent_hash(const std::vector<std::uint8_t>& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(AssetTable, EveryPathFoundAndDecodedExactly) {
  const auto files = fixture_files();
  auto built = asset_build::build(files);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(built->pairs.size(), 2u);  // nine paths, one pair per five
  const test_support::BuiltTableView view(*built);
  const auto table = view.table();
  ASSERT_EQ(table.list().size(), files.size());
  for (const auto& f : files) {
    const auto got = table.get(f.path);
    ASSERT_TRUE(got.has_value()) << f.path;
    EXPECT_EQ(*got, f.bytes) << f.path;
  }
}

TEST(AssetTable, NearMissesAreNotFound) {
  auto built = asset_build::build(fixture_files());
  ASSERT_TRUE(built);
  const test_support::BuiltTableView view(*built);
  const auto table = view.table();
  // A relative path, other case, a trailing slash, a prefix, a doubled slash and the empty path;
  // only exact matches may be found.
  for (const char* miss :
       {"index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "//index.html", ""})
    EXPECT_FALSE(table.get(miss).has_value()) << miss;
}

TEST(AssetTable, APathOnAnOccupiedIndexButDifferentIsNotFound) {
  auto built = asset_build::build(fixture_files());
  ASSERT_TRUE(built);
  const test_support::BuiltTableView view(*built);
  const auto table = view.table();
  // Find a stranger that lands where "/index.html" lives.
  const auto home =
      app::entry_index(built->key, built->pairs, built->entries.size(), "/index.html");
  std::string stranger;
  // Tries numbered names until one lands on the index of /index.html; a lookup that checked only
  // the index would then return the wrong file.
  for (int i = 0; stranger.empty(); ++i) {
    const auto candidate = fmt::format("/stranger-{}.html", i);
    if (app::entry_index(built->key, built->pairs, built->entries.size(), candidate) == home)
      stranger = candidate;
  }
  EXPECT_EQ(table.list()[home].path, "/index.html");
  EXPECT_FALSE(table.get(stranger).has_value()) << stranger;
}

TEST(AssetTable, IdenticalFilesShareOneStream) {
  auto built = asset_build::build(fixture_files());
  ASSERT_TRUE(built);
  // Nine files but eight streams, since the two fonts are alike byte for byte.
  EXPECT_EQ(built->distinct_streams, fixture_files().size() - 1);
  const test_support::BuiltTableView view(*built);
  const auto table = view.table();
  const app::AssetEntry* a = nullptr;
  const app::AssetEntry* b = nullptr;
  for (const auto& e : table.list()) {
    if (e.path == "/assets/font-a/face.ttf") a = &e;
    if (e.path == "/assets/font-b/face.ttf") b = &e;
  }
  ASSERT_TRUE(a && b);
  // Equal data pointers show both entries point into the same bytes, not two copies.
  EXPECT_EQ(a->data.data(), b->data.data());
  EXPECT_EQ(table.get(a->path), table.get(b->path));
}

TEST(AssetTable, ScriptHashesAreSortedPolicySourcesOfEveryScript) {
  // independent_hash uses libsodium, which must be initialised first.
  ASSERT_GE(sodium_init(), 0);
  const auto files = fixture_files();
  auto built = asset_build::build(files);
  ASSERT_TRUE(built);
  // Three .js paths, so three hashes, compared after sorting; csp_hashes for /index.html must give
  // the same three.
  std::vector<std::string> want;
  for (const auto& f : files)
    if (f.path.ends_with(".js")) want.push_back(independent_hash(f.bytes));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(built->script_hashes, want);
  const test_support::BuiltTableView view(*built);
  const auto hashes = view.table().csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 3u);
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
}

TEST(AssetTable, ACorruptStreamIsNotFound) {
  auto built = asset_build::build(fixture_files());
  ASSERT_TRUE(built);
  test_support::BuiltTableView view(*built);
  const std::vector<unsigned char> junk{0xff, 0xff, 0xff, 0xff};
  // Only /index.html gets bytes that cannot be decoded; style.css must still be found, so a bad
  // stream fails its own lookup only.
  for (auto& e : view.entries())
    if (e.path == "/index.html") e.data = {junk.data(), junk.size()};
  const auto table = view.table();
  EXPECT_FALSE(table.get("/index.html").has_value());
  EXPECT_TRUE(table.get("/assets/style.css").has_value());
}

TEST(AssetTable, ManyPathsAllLandOnTheirOwnIndex) {
  std::vector<SourceFile> files;
  for (int i = 0; i < 267; ++i)
    files.push_back(
        {fmt::format("/assets/f{}/file-{}.ttf", i % 7, i), bytes(fmt::format("{}", i))});
  asset_build::Options fast;
  fast.quality = 1;
  auto built = asset_build::build(files, fast);
  ASSERT_TRUE(built.has_value()) << built.error();
  // One pair per five paths, as above: 267 / 5 rounded up is 54.
  EXPECT_EQ(built->pairs.size(), 54u);
  const test_support::BuiltTableView view(*built);
  const auto table = view.table();
  for (const auto& f : files)
    EXPECT_EQ(table.get(f.path),
              std::optional(std::vector<unsigned char>(f.bytes.begin(), f.bytes.end())))
        << f.path;
}

TEST(AssetTable, EmptyTableFindsNothing) {
  // No files at all still builds, with no pairs; lookups and hashes then come back empty.
  auto built = asset_build::build({});
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->pairs.empty());
  const test_support::BuiltTableView view(*built);
  EXPECT_FALSE(view.table().get("/index.html").has_value());
  EXPECT_TRUE(view.table().csp_hashes("/index.html").empty());
}

TEST(AssetBuild, RefusesDuplicateAndEscapingPaths) {
  const std::vector<SourceFile> twice{{"/a", {}}, {"/a", {}}};
  EXPECT_FALSE(asset_build::build(twice).has_value());
  // table_path refuses empty, absolute, doubled-slash, dot-segment and trailing-slash paths, and
  // gives a leading slash to those it accepts.
  for (const char* bad : {"", "/abs", "a//b", "../a", "a/../b", "a/./b", "a/"})
    EXPECT_FALSE(asset_build::table_path(bad).has_value()) << bad;
  EXPECT_EQ(asset_build::table_path("assets/favicon.ico").value(), "/assets/favicon.ico");
  EXPECT_EQ(asset_build::table_path(".DS_Store").value(), "/.DS_Store");
}

TEST(AssetEmit, LiteralsCarryAnyBytesExactly) {
  EXPECT_EQ(asset_build::cpp_literal("/index.html"), "\"/index.html\"");
  // Quote, backslash, question mark and newline each become a three-digit octal escape.
  EXPECT_EQ(asset_build::cpp_literal("a\"b\\c?\n"), "\"a\\042b\\134c\\077\\012\"");
  // The two UTF-8 bytes become \303\251; the following digit 1 cannot join the escape because an
  // octal escape takes at most three digits.
  EXPECT_EQ(asset_build::cpp_literal("\xc3\xa9"
                                     "1"),
            "\"\\303\\2511\"");
}

}  // namespace
