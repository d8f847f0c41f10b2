/*
 * Maps a file's extension to a content type by binary search in a constant table sorted by
 * extension. Case is ignored, and a missing or unknown extension gives kOctetStream. A
 * compile-time check keeps the table sorted, so the search cannot silently miss rows.
 */
#include "desktop/mime.hpp"

#include "base/ascii.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace desktop {
namespace {

// One row of the table: an extension and the content type served for it.
struct MimeRow {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
};

// The common table, sorted by extension. Some rows keep what the web UI has always been served
// with: "mjs" as application/javascript, "otf" as application/font-sfnt, "ico" as image/x-icon.
constexpr std::array kMimeTable = std::to_array<MimeRow>({
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avif", "image/avif"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"epub", "application/epub+zip"},
    {"gif", "image/gif"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"ktx2", "image/ktx2"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "application/font-sfnt"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rtf", "application/rtf"},
    {"stl", "model/stl"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
});
// lower_bound below relies on this order; a row added out of place fails the build instead of
// being missed at run time.
static_assert(std::is_sorted(kMimeTable.begin(), kMimeTable.end(),
                             [](const MimeRow& a, const MimeRow& b) {
                               return a.extension < b.extension;
                             }));

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
  // extension() keeps the dot, so "app.JS" gives ".JS"; a dot file such as ".bashrc" has no
  // extension and gives "".
  std::string extension = file.extension().string();
  // For example, "file." gives "." and "README" gives "", both shorter than two characters.
  if (extension.size() < 2) return kOctetStream;  // none, or a bare trailing dot
  extension.erase(0, 1);
  // The table keys are lower case, so ".JS" must become "js" to match.
  std::ranges::transform(extension, extension.begin(), base::ascii_lower);
  // Projects each row onto its extension, so the string is compared against the keys directly.
  const auto row =
      std::ranges::lower_bound(kMimeTable, std::string_view(extension), {}, &MimeRow::extension);
  // lower_bound only finds where the key would go, so an exact match is still checked: "jsx" lands
  // on "ktx2" and falls back to octet-stream.
  return row != kMimeTable.end() && row->extension == extension ? row->type : kOctetStream;
}

}  // namespace desktop
