/*
 * Checks which textures and views the software device makes, and what CPU writes leave in their
 * memory. Tables of descriptors and view ranges are tried against the device, where a refusal
 * shows as an empty reference. The other tests write through replace_region and read the stored
 * bytes back through data, or the decoded pixels through bgra8. A refused write reports nothing,
 * so those tests look for memory that has not changed.
 */
#include "texture.hpp"

#include "bc_blocks.hpp"
#include "gpu_test_support.hpp"

#include <gtest/gtest.h>

namespace vl::gfx::soft {
namespace {

using gpu::PixelFormat;
using gpu::TextureDescriptor;
using gpu::TextureType;
using gpu::TextureUsage;

TEST(Texture, DescriptorsTheDeviceRefuses) {
  struct Case {
    const char* name;
    TextureDescriptor d;
    bool made;
  };
  // Defaults to a 2D texture that shaders read, so a row names a type or usage when that is what
  // it tests.
  const auto desc = [](PixelFormat f, uint64_t w, uint64_t h, uint64_t levels, TextureType type = TextureType::type_2d,
                       TextureUsage usage = TextureUsage::shader_read) {
    TextureDescriptor d;
    d.pixel_format = f;
    d.width = w;
    d.height = h;
    d.mipmap_level_count = levels;
    d.texture_type = type;
    d.usage = usage;
    return d;
  };
  // A full chain halves the larger side down to 1: 640, 320, 160, 80, 40, 20, 10, 5, 2, 1 makes 10
  // levels, so 11 is refused. Rows that differ in one value from an accepted one show which rule
  // refuses them.
  const Case cases[] = {
      {"BGRA8 with a full chain", desc(PixelFormat::bgra8_unorm, 640, 480, 10), true},
      {"one level more than the chain", desc(PixelFormat::bgra8_unorm, 640, 480, 11), false},
      {"no levels", desc(PixelFormat::bgra8_unorm, 4, 4, 0), false},
      {"zero width", desc(PixelFormat::bgra8_unorm, 0, 4, 1), false},
      {"wider than 16384", desc(PixelFormat::bgra8_unorm, 16385, 1, 1), false},
      {"BC1 of 1 x 1 (one partial block)", desc(PixelFormat::bc1_rgba, 1, 1, 1), true},
      {"BC3 as a render target", desc(PixelFormat::bc3_rgba, 4, 4, 1, TextureType::type_2d,
                                      TextureUsage::shader_read | TextureUsage::render_target), false},
      {"depth-stencil target", desc(PixelFormat::depth32_float_stencil8, 64, 64, 1, TextureType::type_2d,
                                    TextureUsage::render_target), true},
      {"square cube", desc(PixelFormat::bgra8_unorm, 8, 8, 4, TextureType::cube), true},
      {"cube that is not square", desc(PixelFormat::bgra8_unorm, 8, 4, 1, TextureType::cube), false},
      {"no format", desc(PixelFormat::invalid, 4, 4, 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(bool(testing::device().new_texture(c.d)), c.made) << c.name;
}

TEST(Texture, ReplaceRegionWritesOnlyTheRegion) {
  const gpu::Ref<SoftTexture> t = testing::bgra_texture(4, 3, {{0u}});
  const uint32_t two_by_two[] = {1, 2, 0xAA, 3, 4, 0xBB};  // 3 pixels a row in the source
  // Source rows are 12 bytes apart but the region takes 8 bytes of each, so 0xAA and 0xBB must be
  // skipped. The first pixel lands at (1, 1), index 1 * 4 + 1 = 5.
  t->replace_region({{1, 1, 0}, {2, 2, 1}}, 0, 0, two_by_two, 12, 0);
  // Points into the texture's own memory, so the later loop sees the effect of the refused writes
  // without asking again. Indexing straight through assumes rows of 4 pixels with no padding.
  const auto* p = reinterpret_cast<const uint32_t*>(t->data(0, 0));
  const uint32_t want[] = {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], want[i]) << "pixel " << i;

  // Regions outside the level, and levels or slices it lacks, change nothing.
  const uint32_t ones[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // Columns 3 and 4 of a texture 4 wide: the write is dropped whole and not clipped, so pixel 3
  // keeps its 0. The next two calls name level 1 and slice 1 of a texture that has just level 0
  // and slice 0.
  t->replace_region({{3, 0, 0}, {2, 1, 1}}, 0, 0, ones, 16, 0);
  t->replace_region({{0, 0, 0}, {1, 1, 1}}, 1, 0, ones, 16, 0);
  t->replace_region({{0, 0, 0}, {1, 1, 1}}, 0, 1, ones, 16, 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], want[i]) << "pixel " << i;
}

TEST(Texture, BlockTexturesReplaceWholeBlocks) {
  TextureDescriptor d;
  d.pixel_format = PixelFormat::bc1_rgba;
  d.width = 10;  // 3 blocks wide, the last one partly outside
  d.height = 8;
  const gpu::Ref<SoftTexture> t = testing::texture(d);
  // A BC1 block takes 8 bytes. The values 1 to 24 are all non-zero, so a written byte cannot be
  // mistaken for an untouched one.
  uint8_t blocks[3 * 8];
  for (int i = 0; i < 24; ++i) blocks[i] = uint8_t(i + 1);
  // The width of 6 is not a multiple of 4, but is accepted because the region ends at the
  // texture's edge, 4 + 6 = 10. The 16 bytes a row are two whole blocks.
  t->replace_region({{4, 4, 0}, {6, 4, 1}}, 0, 0, blocks, 16, 0);  // blocks 1 and 2 of block row 1
  const auto* p = reinterpret_cast<const uint8_t*>(t->data(0, 0));
  EXPECT_EQ(t->row_pitch(0), 24u);
  // Block row 1 starts one pitch in, at byte 24, and block 0 of that row takes the next 8 bytes.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[24 + 8 + i], blocks[i]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[24 + i], 0);
  // Not on a block boundary: refused.
  t->replace_region({{2, 0, 0}, {4, 4, 1}}, 0, 0, blocks, 8, 0);
  // Block row 0 is checked whole: neither the accepted write below it nor the refused one may have
  // touched it.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(p[i], 0);
  // The decoded pixels follow the blocks: blocks of zeros are opaque black.
  const uint8_t zeros[8] = {};
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      const bool written = y >= 4 && x >= 4;
      // Column 4 is the first one written, so x / 4 - 1 picks the source block. Pixel (9, 5) is in
      // the second, at blocks + 8, and is entry 1 * 4 + 1 = 5 of its 16 pixels.
      const Rgba8 want = decode_block(PixelFormat::bc1_rgba, written ? blocks + (x / 4 - 1) * 8 : zeros)[(y % 4) * 4 + x % 4];
      const uint8_t* got = t->bgra8(0, 0) + y * t->bgra8_pitch(0) + x * 4;
      // The texture keeps blue first and decode_block gives red first, so bytes 0 and 2 change
      // places.
      EXPECT_EQ((Rgba8{got[2], got[1], got[0], got[3]}), want) << x << ", " << y;
    }
}

// A CPU write to private storage is dropped without a report. The check also relies on a new
// texture's memory reading as zero.
TEST(Texture, PrivateTexturesRefuseTheCpu) {
  TextureDescriptor d;
  d.storage_mode = gpu::StorageMode::private_;
  d.usage = TextureUsage::render_target;
  const gpu::Ref<SoftTexture> t = testing::texture(d);
  const uint32_t pixel = 0xFFFFFFFF;
  t->replace_region({{0, 0, 0}, {1, 1, 1}}, 0, 0, &pixel, 4, 0);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(t->data(0, 0)), 0u);
}

TEST(Texture, ViewsThatDoNotFit) {
  TextureDescriptor d;
  d.texture_type = TextureType::cube;
  d.width = d.height = 8;
  d.mipmap_level_count = 2;
  const gpu::Ref<SoftTexture> cube = testing::texture(d);
  // A range is a first index and a count. With 2 levels, {1, 2} asks for levels 1 and 2 and is
  // refused, while {1, 1} fits; slices are the cube's faces, 0 to 5.
  struct Case {
    const char* name;
    PixelFormat format;
    TextureType type;
    gpu::Range levels, slices;
    bool made;
  } cases[] = {
      {"one face as 2D", PixelFormat::bgra8_unorm, TextureType::type_2d, {0, 2}, {5, 1}, true},
      {"the cube", PixelFormat::bgra8_unorm, TextureType::cube, {1, 1}, {0, 6}, true},
      {"another format", PixelFormat::bc1_rgba, TextureType::type_2d, {0, 1}, {0, 1}, false},
      {"levels past the last", PixelFormat::bgra8_unorm, TextureType::type_2d, {1, 2}, {0, 1}, false},
      {"no levels", PixelFormat::bgra8_unorm, TextureType::type_2d, {0, 0}, {0, 1}, false},
      {"a face past the last", PixelFormat::bgra8_unorm, TextureType::type_2d, {0, 1}, {6, 1}, false},
      {"2D over two faces", PixelFormat::bgra8_unorm, TextureType::type_2d, {0, 1}, {0, 2}, false},
      {"cube of five faces", PixelFormat::bgra8_unorm, TextureType::cube, {0, 1}, {1, 5}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bool(cube->new_texture_view(c.format, c.type, c.levels, c.slices, {})), c.made) << c.name;

  // The face view reads the face's memory.
  const uint32_t pixel = testing::bgra(1, 2, 3, 4);
  // The last pixel of face 5, so that a view starting at another face, or with another row length,
  // would miss it.
  cube->replace_region({{7, 7, 0}, {1, 1, 1}}, 0, 5, &pixel, 4, 0);
  const gpu::Ref<gpu::Texture> face =
      cube->new_texture_view(PixelFormat::bgra8_unorm, TextureType::type_2d, {0, 2}, {5, 1}, {});
  const auto& f = static_cast<const SoftTexture&>(*face);
  // Slice 0 of the view is face 5 of the cube. Pixel (7, 7) of an 8 x 8 level is index 7 * 8 + 7 =
  // 63.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(f.data(0, 0))[63], pixel);
}

}  // namespace
}  // namespace vl::gfx::soft
