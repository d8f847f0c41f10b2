// The one table of content types that the page server and the embedded-asset scheme share.

#include <string>

#include <gtest/gtest.h>

#include "desktop/mime.hpp"

namespace desktop {
namespace {

TEST(ContentType, ByExtensionWithoutRegardToCase) {
  struct Case {
    const char* file;
    std::string_view type;
  };
  const Case cases[] = {
      // The rows the page's files meet; mjs, otf and ico keep what the page has been served with.
      {"/index.html", "text/html"},
      {"page.htm", "text/html"},
      {"/app/main.js", "text/javascript"},
      {"/app/module.mjs", "application/javascript"},
      {"style.css", "text/css"},
      {"sim.wasm", "application/wasm"},
      {"data.json", "application/json"},
      {"icon.svg", "image/svg+xml"},
      {"icon.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"face.woff2", "font/woff2"},
      {"face.ttf", "font/ttf"},
      {"face.otf", "application/font-sfnt"},
      {"notes.txt", "text/plain"},
      {"photo.jpg", "image/jpeg"},
      {"photo.jpeg", "image/jpeg"},
      {"face.woff", "font/woff"},
      {"picture.webp", "image/webp"},
      // Letter case of the extension does not matter; only the last extension counts.
      {"/PAGE.HTML", "text/html"},
      {"Face.WoFF2", "font/woff2"},
      {"archive.tar.gz", "application/gzip"},
      // No extension, a bare dot, a hidden file, an unknown or non-ASCII extension.
      {"README", kOctetStream},
      {"file.", kOctetStream},
      {"/.js", kOctetStream},
      {"/folder.js/file", kOctetStream},
      {"model.tessalune", kOctetStream},
      {"wide.\xEF\xBC\xAA\xEF\xBC\xB3", kOctetStream},  // full-width "JS"
      {"bad.j\xFFs", kOctetStream},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.file), c.type) << c.file;
}

}  // namespace
}  // namespace desktop
