// Rasterises the application's artwork at build time.
//   icon_gen rgba <side> <out>   raw 8-bit RGBA pixels, row after row
//   icon_gen ico <out>           a 16, 32 and 48 pixel icon file of PNG images (the web UI's
//                                favicon, committed as staged/assets/favicon.ico)
//   icon_gen png <side> <out>    a PNG file of the icon (the bundle's desktop icons)

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "ico_writer.hpp"
#include "icon_art.hpp"
#include "png_writer.hpp"
#include "write_file.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "icon_gen: %s\n", message.c_str());
  return 1;
}

// The side in pixels, or 0 when the text is not a number from 1 to 8192.
std::uint32_t side_of(std::string_view side_text) {
  std::uint32_t side = 0;
  const auto [end, ec] =
      std::from_chars(side_text.data(), side_text.data() + side_text.size(), side);
  if (ec != std::errc{} || end != side_text.data() + side_text.size() || side > 8192) return 0;
  return side;
}

// How an icon of one side is written: raw 8-bit RGBA pixels, or a PNG file.
enum class Layout : std::uint8_t { Rgba, Png };

// Writes the icon at the side `side_text` names to `out`.
int write_side(std::string_view side_text, const char* out, Layout layout) {
  const std::uint32_t side = side_of(side_text);
  if (side == 0) return fail("the side must be a number from 1 to 8192");
  const auto pixels = icon_art::render(side);
  auto ok =
      tools::write_file(out, layout == Layout::Png ? png::encode(side, side, pixels) : pixels);
  return ok ? 0 : fail(ok.error());
}

// The favicon's sizes, each a PNG file as `icon_gen png` writes it.
int write_ico(const char* out) {
  constexpr std::uint32_t kSides[] = {16, 32, 48};
  std::vector<std::vector<std::uint8_t>> files;
  std::vector<ico::Image> images;
  for (const std::uint32_t side : kSides)
    files.push_back(png::encode(side, side, icon_art::render(side)));
  for (std::size_t i = 0; i < files.size(); ++i) images.push_back({kSides[i], files[i]});
  auto ok = tools::write_file(out, ico::encode(images));
  return ok ? 0 : fail(ok.error());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "rgba" && argc == 4) return write_side(argv[2], argv[3], Layout::Rgba);
  if (mode == "ico" && argc == 3) return write_ico(argv[2]);
  if (mode == "png" && argc == 4) return write_side(argv[2], argv[3], Layout::Png);
  return fail("usage: icon_gen rgba <side> <out> | icon_gen ico <out> | icon_gen png <side> <out>");
}
