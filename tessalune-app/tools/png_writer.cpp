#include "png_writer.hpp"

#include <png.h>

#include <csetjmp>
#include <stdexcept>
#include <string>

namespace png {
namespace {

// One libpng write structure with its info structure.
class Writer {
 public:
  Writer()
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {
    if (!png_ || !info_) throw std::runtime_error("png: libpng could not start a file");
  }
  ~Writer() { png_destroy_write_struct(&png_, &info_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

void append(png_structp png, png_bytep data, std::size_t length) {
  auto& out = *static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out.insert(out.end(), data, data + length);
}

void flush(png_structp) {}

// libpng reports a failure by a long jump back into this frame, which holds nothing that needs
// destroying. The rows stay unfiltered: icons are small, and readers get the plainest file.
bool write_image(const Writer& w, std::uint32_t width, std::uint32_t height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(w.png()))) return false;
  png_set_IHDR(w.png(), w.info(), width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(w.png(), PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(w.png(), 9);
  png_set_rows(w.png(), w.info(), rows);
  png_write_png(w.png(), w.info(), PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
    throw std::invalid_argument("png: the pixels do not fill the image");
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y)
    // libpng only reads the rows it writes.
    rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t{y} * width * 4);
  std::vector<std::uint8_t> out;
  const Writer writer;
  png_set_write_fn(writer.png(), &out, append, flush);
  if (!write_image(writer, width, height, rows.data()))
    throw std::runtime_error("png: libpng could not write the image");
  return out;
}

}  // namespace png
