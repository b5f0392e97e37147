#include "png_capture.hpp"

#include "vl/whole_file.hpp"

#include <png.h>

#include <cstdio>
#include <vector>

namespace vl::gfx {
namespace {

// Encodes the picture into an open file; false when libpng or a write fails.
bool encode(FILE* file, const uint8_t* bgra, uint32_t width, uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(size_t(width) * 3);
  // libpng reports its errors, a failed write among them, by long jump; nothing here
  // needs unwinding past this point.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = bgra + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x] = in[4 * x + 2];
      row[3 * x + 1] = in[4 * x + 1];
      row[3 * x + 2] = in[4 * x];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_rgb_png(const std::filesystem::path& path, const uint8_t* bgra, uint32_t width, uint32_t height) {
  return write_whole_file(path, [&](FILE* file) { return encode(file, bgra, width, height); });
}

}  // namespace vl::gfx
