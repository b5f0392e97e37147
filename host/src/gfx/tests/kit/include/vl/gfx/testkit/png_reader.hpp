// Reads a PNG file back with libpng, as the tests check what the renderer captured.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace vl::gfx::testkit {

struct PngImage {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = -1;  // as the file declares them
  std::vector<uint8_t> rgb;             // 3 bytes a pixel, only for 8-bit RGB files
  // The RGB bytes of a pixel packed as 0xRRGGBB.
  uint32_t at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

// An image with colour_type -1 when the file cannot be read.
inline PngImage read_png(const std::filesystem::path& path) {
  PngImage image;
  // Closed on every way out, the error path's longjmp included.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) return image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngImage{};
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bit_depth = png_get_bit_depth(png, info);
  image.colour_type = png_get_color_type(png, info);
  if (image.bit_depth == 8 && image.colour_type == PNG_COLOR_TYPE_RGB) {
    image.rgb.resize(size_t(image.width) * image.height * 3);
    for (uint32_t y = 0; y < image.height; ++y) png_read_row(png, &image.rgb[size_t(y) * image.width * 3], nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

}  // namespace vl::gfx::testkit
