// The release feed's manifest: what is offered for this platform, and every malformed shape.

#include <gtest/gtest.h>

#include "updater_manifest.hpp"

namespace desktop::updater {
namespace {

// One manifest body. A nonnull error is a prefix the message must start with, because some
// messages, such as the JSON parser's, add details after it.
struct Case {
  const char* body;
  const char* error;  // nullptr: reads
};

// The accepted cases show that unknown targets such as "other" are ignored. The errors show that
// version is checked before targets, and that kTarget names linux-x86_64.
TEST(Manifest, Table) {
  const Case cases[] = {
      {R"({"version":"1.3.0","notes":"n","targets":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"s"}}})",
       nullptr},
      {R"({"version":"1.3.0","targets":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"s"},"other":1}})",
       nullptr},
      {"{", "the manifest is not JSON: "},
      {R"([1])", "the manifest is not a JSON object"},
      {R"({"targets":{}})", "the manifest has no \"version\" text"},
      {R"({"version":1,"targets":{}})", "the manifest has no \"version\" text"},
      {R"({"version":"1.3.0","notes":5,"targets":{}})", "the manifest's \"notes\" is not a text"},
      {R"({"version":"1.3.0"})", "the manifest has no \"targets\" object"},
      {R"({"version":"1.3.0","targets":{"darwin-aarch64":{}}})",
       "the manifest offers no build for linux-x86_64"},
      {R"({"version":"1.3.0","targets":{"linux-x86_64":{"signature":"s"}}})",
       "the manifest has no \"url\" text for linux-x86_64"},
      {R"({"version":"1.3.0","targets":{"linux-x86_64":{"url":"u","signature":null}}})",
       "the manifest has no \"signature\" text for linux-x86_64"},
  };
  for (const auto& c : cases) {
    auto release = read_manifest(c.body, kTarget);
    // Both accepted bodies share one version, url and signature, so one set of expectations covers
    // them.
    if (!c.error) {
      ASSERT_TRUE(release.has_value()) << c.body << ": " << release.error();
      EXPECT_EQ(release->version, "1.3.0");
      EXPECT_EQ(release->url, "https://h/a.tar.gz");
      EXPECT_EQ(release->signature, "s");
      continue;
    }
    ASSERT_FALSE(release.has_value()) << c.body;
    // A prefix match is used because the "not JSON" message goes on with the parser's own text.
    EXPECT_TRUE(release.error().starts_with(c.error)) << c.body << ": " << release.error();
  }
}

}  // namespace
}  // namespace desktop::updater
