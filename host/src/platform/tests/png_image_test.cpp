// PNG decoding to RGBA, checked against pictures that libpng's own writer makes from known
// pixels in several colour types, and against bytes that are no PNG.
#include "vl/host/platform/png_image.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vl::host::platform {
namespace {

// The pixels written in the given libpng format as a PNG in memory.
std::vector<uint8_t> encode(uint32_t width, uint32_t height, uint32_t format, const std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and only stores the needed byte count in size. A row
  // stride of 0 means tightly packed rows. EXPECT is used because ASSERT cannot return from a
  // non-void function.
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::vector<uint8_t> png(size);
  EXPECT_NE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  // The second call sets size to the bytes really written, so the vector is cut to exactly the
  // PNG.
  png.resize(size);
  return png;
}

TEST(PngImage, DecodesEachColourTypeToUnpremultipliedRgba) {
  struct Case {
    const char* name;
    uint32_t format;
    std::vector<uint8_t> written;  // 3 x 2 pixels in the format
    std::vector<uint8_t> rgba;
  };
  // Pixels with low alpha show premultiplying: 200, 100, 50 at alpha 128 would come back as about
  // 100, 50, 25. Grey is copied to all three channels, so 90, 200 becomes 90, 90, 90, 200.
  const Case cases[] = {
      {"RGBA: a translucent colour keeps its channels",
       PNG_FORMAT_RGBA,
       {255, 0, 0, 255, 10, 20, 30, 0, 200, 100, 50, 128, 1, 2, 3, 4, 0, 0, 0, 255, 255, 255, 255, 1},
       {255, 0, 0, 255, 10, 20, 30, 0, 200, 100, 50, 128, 1, 2, 3, 4, 0, 0, 0, 255, 255, 255, 255, 1}},
      {"RGB: opaque",
       PNG_FORMAT_RGB,
       {255, 0, 0, 10, 20, 30, 200, 100, 50, 1, 2, 3, 0, 0, 0, 255, 255, 255},
       {255, 0, 0, 255, 10, 20, 30, 255, 200, 100, 50, 255, 1, 2, 3, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey with alpha",
       PNG_FORMAT_GA,
       {0, 255, 128, 0, 255, 64, 7, 7, 90, 200, 255, 255},
       {0, 0, 0, 255, 128, 128, 128, 0, 255, 255, 255, 64, 7, 7, 7, 7, 90, 90, 90, 200, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<RgbaImage> image = decode_png_rgba(encode(3, 2, c.format, c.written));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->pixels, c.rgba);
    // Alpha is byte (y * 3 + x) * 4 + 3: 11 for (2, 0) and 15 for (0, 1).
    EXPECT_EQ(image->alpha(2, 0), c.rgba[11]);
    EXPECT_EQ(image->alpha(0, 1), c.rgba[15]);
  }
}

TEST(PngImage, BytesThatAreNoWholePngDoNotDecode) {
  const std::vector<uint8_t> png = encode(2, 2, PNG_FORMAT_RGBA, std::vector<uint8_t>(16, 9));
  // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so no pixel data follows.
  const std::vector<uint8_t> header_only(png.begin(), png.begin() + 33);
  std::vector<uint8_t> broken_data = png;
  const char idat[] = "IDAT";
  // The end idat + 4 leaves out the string's terminating null.
  const auto pixels = std::search(broken_data.begin(), broken_data.end(), idat, idat + 4);
  ASSERT_NE(pixels, broken_data.end());
  // The data starts at pixels[4], after the chunk type, with two zlib header bytes. Index 6 is the
  // first byte after them, and flipping it also makes the chunk's CRC wrong.
  pixels[6] ^= 0xFF;  // inside the compressed pixels
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, header_only,
        broken_data}) {
    SCOPED_TRACE(bytes.size());
    const Result<RgbaImage> image = decode_png_rgba(bytes);
    ASSERT_FALSE(image.ok());
    EXPECT_FALSE(image.error().empty());
  }
}

}  // namespace
}  // namespace vl::host::platform
