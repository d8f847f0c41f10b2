// The table compiled into the program holds exactly the front-end folder's listed files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/context.hpp"

namespace {

std::vector<std::string> staged_files() {
  std::vector<std::string> out;
  // TESSALUNE_STAGED_FILES is a single string of relative paths joined by '|'; splitting it gives
  // the list the compiled table must match.
  std::stringstream list(TESSALUNE_STAGED_FILES);
  for (std::string item; std::getline(list, item, '|');) out.push_back(item);
  return out;
}

std::vector<unsigned char> read(const std::string& relative) {
  // Binary mode keeps the bytes unchanged for comparison; a missing file reads as an empty vector,
  // so the comparison fails.
  std::ifstream in(std::string(TESSALUNE_STAGED_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CompiledAssets, EveryStagedFileDecodesToItsBytes) {
  const auto table = app::compiled_asset_table();
  const auto files = staged_files();
  ASSERT_EQ(table.list().size(), files.size());
  // pairs() holds one entry per five files, rounded up: 12 files give (12 + 4) / 5 = 3.
  EXPECT_EQ(table.pairs().size(), (files.size() + 4) / 5);
  for (const auto& f : files) {
    // Table lookups take the staged path with a leading slash added.
    const auto got = table.get("/" + f);
    ASSERT_TRUE(got.has_value()) << f;
    EXPECT_EQ(*got, read(f)) << f;
  }
}

TEST(CompiledAssets, StartPageAndFavicon) {
  const auto table = app::compiled_asset_table();
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html(page->begin(), page->end());
  for (const char* part : {"<title>Quorvane Tessalune</title>", "./assets/favicon.ico",
                           "window.__QUORVANE_DATA__", "mobileTarget: \"desktop-macos\"",
                           "<script type=\"module\" src=\"./tessalune/index.js\"></script>",
                           "Starting\xe2\x80\xa6 0% (0/100)"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  // Lookup is exact: it adds no leading slash and does no case folding.
  EXPECT_FALSE(table.get("index.html").has_value());
  EXPECT_FALSE(table.get("/INDEX.HTML").has_value());
  const auto icon = table.get("/assets/favicon.ico");
  ASSERT_TRUE(icon.has_value());
  // The size check guarantees the four bytes compared below exist before they are read.
  ASSERT_GE(icon->size(), 6u);
  EXPECT_EQ(std::vector<unsigned char>(icon->begin(), icon->begin() + 4),
            (std::vector<unsigned char>{0, 0, 1, 0}));
}

TEST(CompiledAssets, PolicyHashesAreTheScriptHashes) {
  const auto table = app::compiled_asset_table();
  // The policy hashes for the start page must equal the table's script hashes, in the same order.
  const auto hashes = table.csp_hashes("/index.html");
  EXPECT_EQ(hashes, std::vector<std::string_view>(table.script_hashes().begin(),
                                                  table.script_hashes().end()));
}

}  // namespace
