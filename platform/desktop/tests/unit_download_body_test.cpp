// A download's bytes as they arrive: whatever the chunks and the announced length, the body
// comes back whole and in order, and an announced body lies in one buffer from the start.

#include <string>

#include <gtest/gtest.h>

#include "download_body.hpp"

namespace desktop::updater {
namespace {

std::string pattern(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 131 + i / 7);
  return text;
}

TEST(DownloadBody, ComesBackWholeWhateverTheChunks) {
  struct Case {
    const char* what;
    std::size_t length;
    std::size_t chunk;
    std::optional<std::uint64_t> announced;
  };
  const Case cases[] = {
      {"nothing", 0, 1, std::nullopt},
      {"one small chunk", 10, 10, std::nullopt},
      {"blocks and a rest, unannounced", (std::size_t{5} << 20) / 2 + 3, 16384, std::nullopt},
      {"chunks that straddle blocks", (std::size_t{3} << 20) + 1, 700'001, std::nullopt},
      {"announced", (std::size_t{3} << 20) + 5, 16384, (std::uint64_t{3} << 20) + 5},
      {"more than announced", 5000, 1000, std::uint64_t{3000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = pattern(c.length);
    DownloadBody body;
    for (std::size_t at = 0; at < bytes.size(); at += c.chunk)
      body.append(std::string_view(bytes).substr(at, c.chunk), c.announced);
    const auto whole = body.take();
    EXPECT_EQ(std::string(whole.begin(), whole.end()), bytes);
    EXPECT_TRUE(body.take().empty());  // taken once
  }
}

TEST(DownloadBody, AnAnnouncedBodyIsNotCopiedToBeJoined) {
  const std::string bytes = pattern(std::size_t{3} << 20);
  DownloadBody body;
  body.append(std::string_view(bytes).substr(0, 100), bytes.size());
  for (std::size_t at = 100; at < bytes.size(); at += 65536)
    body.append(std::string_view(bytes).substr(at, 65536), bytes.size());
  const auto whole = body.take();
  EXPECT_EQ(whole.capacity(), bytes.size());  // the one buffer reserved for the announced length
  EXPECT_EQ(std::string(whole.begin(), whole.end()), bytes);
}

}  // namespace
}  // namespace desktop::updater
