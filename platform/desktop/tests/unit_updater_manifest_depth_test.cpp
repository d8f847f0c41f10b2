// A manifest nested too deep for any recursive walk is refused as a value, wherever the depth is.

#include <gtest/gtest.h>

#include "updater_manifest.hpp"

namespace desktop::updater {
namespace {

std::string brackets(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ManifestDepth, DeepNestingIsRefusedAsAValue) {
  const std::string cases[] = {
      brackets(100'000), R"({"version":"1.3.0","notes":)" + brackets(100'000) + R"(,"targets":{}})",
      R"({"version":"1.3.0","targets":{"linux-x86_64":{"url":"u","signature":"s","extra":)" +
          brackets(200) + "}}}",
      R"({"version":"1.3.0","targets":)" + std::string(100'000, '['),  // never closed
  };
  for (const auto& body : cases) {
    auto release = read_manifest(body, kTarget);
    ASSERT_FALSE(release.has_value()) << body.substr(0, 80);
    EXPECT_EQ(release.error(),
              "the manifest is not JSON: the JSON text nests deeper than 128 levels");
  }
  // Members nested within the limit are still ignored as before.
  auto release = read_manifest(
      R"({"version":"1.3.0","targets":{"linux-x86_64":{"url":"u","signature":"s","extra":)" +
          brackets(100) + "}}}",
      kTarget);
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->url, "u");
}

}  // namespace
}  // namespace desktop::updater
