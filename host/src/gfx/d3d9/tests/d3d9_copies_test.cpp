// UpdateSurface, UpdateTexture, StretchRect and ColorFill, called by vtable slot on a
// created device with a recording renderer.
#include "d3d9_device_fixture.hpp"

#include "vl/gfx/formats.hpp"

#include <functional>
#include <optional>

namespace vl::host::d3d9 {
namespace {

using namespace testing;

constexpr uint32_t kTexLockRect = 19, kGetSurfaceLevel = 18;  // IDirect3DTexture9's slots
constexpr uint32_t kPoolDefault = 0, kPoolSystemMem = 2;

class CopiesTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_ = make_device();
  }
  uint32_t texture(uint32_t levels, uint32_t format, uint32_t pool, uint32_t size = 4) {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateTexture, {size, size, levels, 0, format, pool, out, 0}), kD3dOk);
    return mem::read_u32(out);
  }
  uint32_t level_surface(uint32_t texture, uint32_t level) {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(texture, kGetSurfaceLevel, {level, out}), kD3dOk);
    return mem::read_u32(out);
  }
  void write_level(uint32_t texture, uint32_t level, uint16_t pixel) {
    const uint32_t locked = filled(8);
    ASSERT_EQ(call(texture, kTexLockRect, {level, locked, 0, 0}), kD3dOk);
    const auto rect = guest_read<D3DLOCKED_RECT>(locked);
    std::memcpy(mem::ptr(rect.bits), &pixel, 2);
  }
  // Level 0 of a square texture as elements of `bytes` (4: pixels of 32 bits; 8: blocks of
  // DXT1, whose first 4 bytes are set and the rest cleared), element (x, y) = value(x, y).
  void fill_level(uint32_t texture, const std::function<uint32_t(uint32_t, uint32_t)>& value, uint32_t bytes) {
    const uint32_t locked = filled(8);
    ASSERT_EQ(call(texture, kTexLockRect, {0, locked, 0, 0}), kD3dOk);
    const auto rect = guest_read<D3DLOCKED_RECT>(locked);
    const uint32_t side = uint32_t(rect.pitch) / bytes;
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) {
        const uint64_t element = value(x, y);
        mem::copy_in(rect.bits + y * uint32_t(rect.pitch) + x * bytes, &element, bytes);
      }
  }
  // The first 4 bytes of each element of level 0, row by row, `side` a row.
  std::vector<uint32_t> level_elements(uint32_t texture, uint32_t side, uint32_t bytes) {
    const uint32_t locked = filled(8);
    EXPECT_EQ(call(texture, kTexLockRect, {0, locked, 0, 0}), kD3dOk);
    const auto rect = guest_read<D3DLOCKED_RECT>(locked);
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) out.push_back(mem::read_u32(rect.bits + y * uint32_t(rect.pitch) + x * bytes));
    return out;
  }
  uint32_t device_ = 0;
};

TEST_F(CopiesTest, UpdateTextureUploadsEveryWrittenLevelConverted) {
  const uint32_t staging = texture(3, gfx::kFormatR5G6B5, kPoolSystemMem);
  write_level(staging, 0, 0xF800);  // red
  write_level(staging, 2, 0x001F);  // blue; level 1 is never written
  EXPECT_TRUE(renderer().uploads.empty());
  const uint32_t resident = texture(3, gfx::kFormatR5G6B5, kPoolDefault);
  ASSERT_EQ(call(device_, kUpdateTexture, {staging, resident}), kD3dOk);
  ASSERT_EQ(renderer().uploads.size(), 2u);
  const auto& first = renderer().uploads[0];
  const auto& last = renderer().uploads[1];
  EXPECT_EQ(first.level, 0u);
  EXPECT_EQ(first.pitch, 16u);
  EXPECT_EQ(std::vector<uint8_t>(first.bytes.begin(), first.bytes.begin() + 4),
            (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(last.level, 2u);
  EXPECT_EQ(std::vector<uint8_t>(last.bytes.begin(), last.bytes.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));

  const uint32_t other = texture(3, gfx::kFormatA8R8G8B8, kPoolDefault);
  EXPECT_EQ(call(device_, kUpdateTexture, {staging, other}), kD3dErrInvalidCall);
  EXPECT_EQ(call(device_, kUpdateTexture, {staging, device_}), kD3dErrInvalidCall);
}

// UpdateSurface copies the source rectangle (the whole source without one) to the
// destination point ((0, 0) without one) and leaves every other destination pixel as it
// was; a compressed format is copied by 4x4 blocks. A rectangle that leaves either surface,
// or a compressed one off the block edges, is refused and changes nothing.
TEST_F(CopiesTest, UpdateSurfaceCopiesItsRectangleToItsPoint) {
  constexpr uint32_t kKept = 0xDEADBEEF;
  struct Case {
    const char* what;
    uint32_t format;
    std::optional<gfx::RECT> rect;
    std::optional<POINT> point;
    bool copies;
  };
  // A 4 x 4 source into an 8 x 8 destination, or 8 x 8 into 16 x 16 for DXT1.
  const Case cases[] = {
      {"a square to a point", gfx::kFormatA8R8G8B8, gfx::RECT{1, 1, 3, 3}, POINT{5, 4}, true},
      {"the whole source to a point", gfx::kFormatA8R8G8B8, std::nullopt, POINT{2, 3}, true},
      {"a square to the corner", gfx::kFormatA8R8G8B8, gfx::RECT{2, 0, 4, 2}, std::nullopt, true},
      {"the whole source to the far corner", gfx::kFormatA8R8G8B8, std::nullopt, POINT{4, 4}, true},
      {"a rectangle past the source", gfx::kFormatA8R8G8B8, gfx::RECT{2, 2, 5, 3}, POINT{0, 0}, false},
      {"a rectangle before the source", gfx::kFormatA8R8G8B8, gfx::RECT{-1, 0, 2, 2}, POINT{0, 0}, false},
      {"an inverted rectangle", gfx::kFormatA8R8G8B8, gfx::RECT{3, 1, 1, 3}, POINT{0, 0}, false},
      {"a point that takes it past the destination", gfx::kFormatA8R8G8B8, gfx::RECT{0, 0, 3, 3}, POINT{6, 6}, false},
      {"a point before the destination", gfx::kFormatA8R8G8B8, std::nullopt, POINT{-1, 0}, false},
      {"DXT1 blocks to a block", gfx::kFormatDxt1, gfx::RECT{4, 0, 8, 4}, POINT{8, 12}, true},
      {"DXT1 whole source", gfx::kFormatDxt1, std::nullopt, POINT{4, 8}, true},
      {"DXT1 point off a block edge", gfx::kFormatDxt1, gfx::RECT{4, 0, 8, 4}, POINT{6, 12}, false},
      {"DXT1 rectangle off a block edge", gfx::kFormatDxt1, gfx::RECT{2, 0, 6, 4}, POINT{8, 12}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Elements are pixels, or 8-byte blocks of DXT1; each source element names its place.
    const bool blocks = c.format == gfx::kFormatDxt1;
    const uint32_t source_size = blocks ? 8 : 4, element = blocks ? 8 : 4, unit = blocks ? 4 : 1;
    const uint32_t staging = texture(1, c.format, kPoolSystemMem, source_size);
    const uint32_t resident = texture(1, c.format, kPoolDefault, 2 * source_size);
    const auto source_element = [](uint32_t x, uint32_t y) { return 0x01000000u | y << 8 | x; };
    fill_level(staging, [&](uint32_t x, uint32_t y) { return source_element(x, y); }, element);
    fill_level(resident, [&](uint32_t, uint32_t) { return kKept; }, element);
    const size_t uploads = renderer().uploads.size();

    const uint32_t result =
        call(device_, kUpdateSurface, {level_surface(staging, 0), c.rect ? guest_copy(*c.rect) : 0,
                                       level_surface(resident, 0), c.point ? guest_copy(*c.point) : 0});
    EXPECT_EQ(result, c.copies ? kD3dOk : kD3dErrInvalidCall);
    EXPECT_EQ(renderer().uploads.size(), uploads + (c.copies ? 1 : 0));

    const gfx::RECT r = c.rect.value_or(gfx::RECT{0, 0, int32_t(source_size), int32_t(source_size)});
    const POINT p = c.point.value_or(POINT{0, 0});
    const uint32_t side = 2 * source_size / unit;  // the destination's elements a row
    const std::vector<uint32_t> got = level_elements(resident, side, element);
    size_t wrong = 0;
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t x = 0; x < side; ++x) {
        // The destination element's pixel (x, y) scaled, and where it lies from the point.
        const int32_t dx = int32_t(x * unit) - p.x, dy = int32_t(y * unit) - p.y;
        const bool copied = c.copies && dx >= 0 && dy >= 0 && dx < r.right - r.left && dy < r.bottom - r.top;
        const uint32_t expected =
            copied ? source_element(uint32_t(r.left + dx) / unit, uint32_t(r.top + dy) / unit) : kKept;
        wrong += got[y * side + x] != expected;
      }
    EXPECT_EQ(wrong, 0u);
  }
  const uint32_t from = level_surface(texture(1, gfx::kFormatA8R8G8B8, kPoolSystemMem), 0);
  const uint32_t other = level_surface(texture(1, gfx::kFormatR5G6B5, kPoolDefault), 0);
  EXPECT_EQ(call(device_, kUpdateSurface, {from, 0, other, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(call(device_, kUpdateSurface, {from, 0, device_, 0}), kD3dErrInvalidCall);
  // A colour target's guest pixels are BGRA rows whatever its format: they are not laid out
  // as those of a plain surface of its format.
  const uint32_t out = filled(4);
  ASSERT_EQ(call(device_, kCreateRenderTarget, {4, 4, gfx::kFormatR5G6B5, 0, 0, 1, out, 0}), kD3dOk);
  const uint32_t target = mem::read_u32(out);
  ASSERT_EQ(call(device_, kCreateOffscreenPlainSurface, {4, 4, gfx::kFormatR5G6B5, kPoolSystemMem, out, 0}), kD3dOk);
  EXPECT_EQ(call(device_, kUpdateSurface, {target, 0, mem::read_u32(out), 0}), kD3dErrInvalidCall);
}

TEST_F(CopiesTest, StretchRectAndColorFillWorkOnTheGpuLevels) {
  const Device& d = *find_object<Device>(device_);
  const uint32_t resident = texture(1, gfx::kFormatA8R8G8B8, kPoolDefault);
  const uint32_t level = level_surface(resident, 0);
  const gfx::RECT part{1, 1, 3, 3};
  ASSERT_EQ(call(device_, kStretchRect, {d.back_buffer, 0, level, guest_copy(part), 2}), kD3dOk);
  ASSERT_EQ(renderer().stretches.size(), 1u);
  const auto& stretch = renderer().stretches[0];
  EXPECT_EQ(stretch.source_rect.right, 640);
  EXPECT_EQ(stretch.destination_rect.left, 1);
  EXPECT_EQ(stretch.destination.texture, find_object<Texture>(resident)->gpu);
  EXPECT_TRUE(stretch.linear);

  ASSERT_EQ(call(device_, kColorFill, {level, 0, 0xFF00FF00}), kD3dOk);
  const auto& clear = renderer().clears.back();
  EXPECT_EQ(clear.colour, 0xFF00FF00u);
  ASSERT_EQ(clear.rects.size(), 1u);
  EXPECT_EQ(clear.rects[0].right, 4);
  // The device's own targets are bound again afterwards.
  EXPECT_EQ(renderer().targets.back().colour.texture, find_object<Surface>(d.back_buffer)->gpu);
  const uint32_t staging = level_surface(texture(1, gfx::kFormatA8R8G8B8, kPoolSystemMem), 0);
  EXPECT_EQ(call(device_, kColorFill, {staging, 0, 0}), kD3dErrInvalidCall);
}

}  // namespace
}  // namespace vl::host::d3d9
