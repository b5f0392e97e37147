/*
 * Decodes one vertex attribute from raw bytes in each of seventeen formats and compares its four
 * components with values worked out by hand. A table holds the bytes, the expected values and
 * whether the format yields integers. One loop checks the format's size and kind before it
 * decodes.
 */
#include "vertex_fetch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vl::gfx::soft {
namespace {

using gpu::VertexFormat;

TEST(VertexFetch, TheSeventeenFormats) {
  struct Case {
    const char* name;
    VertexFormat format;
    std::vector<uint8_t> bytes;
    bool integer;
    double want[4];
  };
  // Copies the floats as the host stores them, with no conversion.
  const auto floats = [](std::initializer_list<float> values) {
    std::vector<uint8_t> b(values.size() * 4);
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
  };
  // Puts the low byte first, so 0x8000 becomes the bytes 0x00, 0x80.
  const auto words = [](std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> b;
    for (uint16_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    return b;
  };
  // UDEC3/DEC3N: x = 1023 or -1 (0x3FF), y = 512 or -512 (0x200), z = 1, w = 2 or -2.
  const std::vector<uint8_t> packed = {0xFF, 0x03, 0x18, 0x80};
  // Components a format lacks come out as 0, 0, 1 for y, z and w. Signed normalized values are
  // clamped at -1: 0x8000 is -32768 / 32767, just below it, and 0x8001 is exactly -1. In the BGRA
  // row, the bytes 0, 51, 255, 102 are blue, green, red and alpha, hence {1, 0.2, 0, 0.4}.
  const Case cases[] = {
      {"Float", VertexFormat::float1, floats({1.5f}), false, {1.5, 0, 0, 1}},
      {"Float2", VertexFormat::float2, floats({1.5f, -2}), false, {1.5, -2, 0, 1}},
      {"Float3", VertexFormat::float3, floats({1.5f, -2, 3}), false, {1.5, -2, 3, 1}},
      {"Float4", VertexFormat::float4, floats({1.5f, -2, 3, 0}), false, {1.5, -2, 3, 0}},
      {"UChar4Normalized_BGRA", VertexFormat::uchar4_normalized_bgra, {0, 51, 255, 102}, false,
       {1, 0.2, 0, 0.4}},
      {"UChar4", VertexFormat::uchar4, {1, 2, 250, 255}, true, {1, 2, 250, 255}},
      {"Short2", VertexFormat::short2, words({0x8000, 7}), true, {-32768, 7, 0, 1}},
      {"Short4", VertexFormat::short4, words({0xFFFF, 2, 3, 0x7FFF}), true, {-1, 2, 3, 32767}},
      {"UChar4Normalized", VertexFormat::uchar4_normalized, {0, 51, 255, 102}, false, {0, 0.2, 1, 0.4}},
      {"Short2Normalized", VertexFormat::short2_normalized, words({0x8000, 0x7FFF}), false, {-1, 1, 0, 1}},
      {"Short4Normalized", VertexFormat::short4_normalized, words({0x8001, 0, 0x4000, 0xC000}), false,
       {-1, 0, 16384.0 / 32767, -16384.0 / 32767}},
      {"UShort2Normalized", VertexFormat::ushort2_normalized, words({0, 65535}), false, {0, 1, 0, 1}},
      {"UShort4Normalized", VertexFormat::ushort4_normalized, words({13107, 0, 65535, 0}), false, {0.2, 0, 1, 0}},
      {"UInt1010102Normalized", VertexFormat::uint1010102_normalized, packed, false,
       {1, 512.0 / 1023, 1.0 / 1023, 2.0 / 3}},
      {"Int1010102Normalized", VertexFormat::int1010102_normalized, packed, false,
       {-1.0 / 511, -1, 1.0 / 511, -1}},
      {"Half2", VertexFormat::half2, words({0x3C00, 0xC100}), false, {1, -2.5, 0, 1}},
      {"Half4", VertexFormat::half4, words({0x0001, 0x7BFF, 0x8000, 0x3555}), false,
       {5.960464477539063e-8, 65504, -0.0, 0.333251953125}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops before decoding if the size is wrong, since the decoder is given a bare pointer and no
    // length.
    ASSERT_EQ(vertex_format_size(c.format), c.bytes.size());
    EXPECT_EQ(vertex_format_is_integer(c.format), c.integer);
    const vl_msl_attribute a = decode_vertex_attribute(c.format, reinterpret_cast<const std::byte*>(c.bytes.data()));
    for (int i = 0; i < 4; ++i) {
      // Integer formats are read through i and must match exactly. The others are read through f,
      // with room for rounding, as 0.2 has no exact float.
      if (c.integer)
        EXPECT_EQ(a.i[i], int32_t(c.want[i])) << "component " << i;
      else
        EXPECT_NEAR(a.f[i], c.want[i], 1e-7) << "component " << i;
    }
  }
}

}  // namespace
}  // namespace vl::gfx::soft
