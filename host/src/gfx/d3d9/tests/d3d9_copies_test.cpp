// UpdateSurface, UpdateTexture, StretchRect and ColorFill, called by vtable slot on a
// created device with a recording renderer.
#include "d3d9_device_fixture.hpp"

#include "vl/gfx/formats.hpp"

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
  uint32_t texture(uint32_t levels, uint32_t format, uint32_t pool) {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateTexture, {4, 4, levels, 0, format, pool, out, 0}), kD3dOk);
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

TEST_F(CopiesTest, UpdateSurfaceCopiesTheWholeSurfaceAndUploadsALevel) {
  const uint32_t staging = texture(1, gfx::kFormatA8R8G8B8, kPoolSystemMem);
  const uint32_t resident = texture(1, gfx::kFormatA8R8G8B8, kPoolDefault);
  write_level(staging, 0, 0x1234);
  const uint32_t from = level_surface(staging, 0), to = level_surface(resident, 0);
  const gfx::RECT rect{0, 0, 1, 1};
  const auto call = win32::testing::call_method(device_, kUpdateSurface,
                                                {from, guest_copy(rect), to, 0});
  EXPECT_EQ(call.eax, kD3dOk);
  EXPECT_EQ(call.log, "[D3D9] UpdateSurface with sub-rectangles copies the whole surface\n");
  ASSERT_EQ(renderer().uploads.size(), 1u);
  EXPECT_EQ(renderer().uploads[0].bytes[0], 0x34);
  const uint32_t other = level_surface(texture(1, gfx::kFormatR5G6B5, kPoolDefault), 0);
  EXPECT_EQ(DeviceTest::call(device_, kUpdateSurface, {from, 0, other, 0}), kD3dErrInvalidCall);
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
