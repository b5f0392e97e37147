/*
 * Decodes a PNG held in memory to packed RGBA rows through libpng's simplified API, header first,
 * then pixels.
 */
#include "vl/host/platform/png_image.hpp"

#include <png.h>

namespace vl::host::platform {

Result<RgbaImage> decode_png_rgba(std::span<const uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
    return fail("the picture is not a PNG that can be read ({})", image.message);
  // Set before PNG_IMAGE_SIZE, which depends on it: four bytes a pixel, so 2 by 3 takes 24.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage rgba{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return fail("the picture does not decode ({})", image.message);
  }
  return rgba;
}

}  // namespace vl::host::platform
