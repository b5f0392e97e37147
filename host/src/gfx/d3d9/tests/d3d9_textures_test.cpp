// Textures and cube textures, called by vtable slot on a created device with a recording
// renderer.
#include "d3d9_device_fixture.hpp"

#include "vl/gfx/formats.hpp"

namespace vl::host::d3d9 {
namespace {

using namespace testing;

// IDirect3DTexture9's and IDirect3DCubeTexture9's slots.
enum TextureSlot : uint32_t {
  kTexGetType = 10,
  kSetLOD = 11,
  kGetLevelCount = 13,
  kGetLevelDesc = 17,
  // A cube texture takes a face number before the level at this slot and the next.
  kLockRect = 19,
  kUnlockRect = 20,
};
constexpr uint32_t kCreateVolumeTexture = 24;  // IDirect3DDevice9's slot
constexpr uint32_t kUsageRenderTarget = 1, kUsageAutoGenMipmap = 0x400;
// In these tests the default and managed pools get a GPU texture; system memory and scratch live
// in guest memory alone.
constexpr uint32_t kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMem = 2, kPoolScratch = 3;

// Each test has its own device, and with it the renderer's record of textures, uploads and mipmap
// requests. Tests compare sizes of those records before and after a call.
class TexturesTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_ = make_device();
  }
  // The texture member is the raw content of the out slot, so after a refusal it shows whether the
  // call stored null or left the fill.
  struct Made {
    uint32_t result, texture;
    std::string log;
  };
  // Makes no check of its own, because some callers expect a refusal. It goes through call_method
  // to keep the log text.
  Made create(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
              uint32_t pool = kPoolManaged) {
    const uint32_t out = filled(4);
    const auto call = win32::testing::call_method(
        device_, kCreateTexture, {width, height, levels, usage, format, pool, out, 0});
    return {call.eax, mem::read_u32(out), call.log};
  }
  // A rect of 0 is a null RECT pointer and locks the whole level. The level stays locked on
  // return, and bits is a guest address.
  D3DLOCKED_RECT lock(uint32_t texture, uint32_t level, uint32_t rect = 0) {
    const uint32_t locked = filled(8);
    EXPECT_EQ(call(texture, kLockRect, {level, locked, rect, 0}), kD3dOk);
    return guest_read<D3DLOCKED_RECT>(locked);
  }
  uint32_t device_ = 0;
};

// A level count of 0, or one beyond the chain, gives the full chain: 256 x 128 halves down to 1 x
// 1 in 9 levels.
TEST_F(TexturesTest, LevelChains) {
  struct Case {
    const char* what;
    uint32_t width, height, levels, usage;
    // What GetLevelCount tells the game, and what the GPU texture is created with. They differ for
    // automatic mipmaps, where the game sees one level and the GPU holds all 9.
    uint32_t counted, gpu_levels;
  };
  const Case cases[] = {
      {"levels 0: the full chain", 256, 128, 0, 0, 9, 9},
      {"more levels than the chain has", 256, 128, 12, 0, 9, 9},
      {"a short chain", 256, 128, 3, 0, 3, 3},
      {"automatic mipmaps: one level for the game", 256, 128, 0, kUsageAutoGenMipmap, 1, 9},
      {"one pixel", 1, 1, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = renderer().texture_infos.size();
    const Made made = create(c.width, c.height, c.levels, c.usage, gfx::kFormatA8R8G8B8);
    ASSERT_EQ(made.result, kD3dOk);
    EXPECT_EQ(call(made.texture, kGetLevelCount), c.counted);
    ASSERT_EQ(renderer().texture_infos.size(), before + 1);
    EXPECT_EQ(renderer().texture_infos.back().levels, c.gpu_levels);
    const uint32_t desc = filled(32);
    EXPECT_EQ(call(made.texture, kGetLevelDesc, {c.counted - 1, desc}), kD3dOk);
    // The description is eight 32-bit words and word 6 is the width. The last level of the full
    // chain is 256 >> 8 = 1 wide, that of the 3-level chain 256 >> 2 = 64.
    EXPECT_EQ(words(desc, 8)[6], std::max(c.width >> (c.counted - 1), 1u));
    EXPECT_EQ(call(made.texture, kGetLevelDesc, {c.counted, desc}), kD3dErrInvalidCall);
    // SetLOD returns the previous value. The first call therefore returns 0, and the second
    // reveals that 50 was clamped to the last level, such as 2 for three levels.
    EXPECT_EQ(call(made.texture, kSetLOD, {50}), 0u);
    EXPECT_EQ(call(made.texture, kSetLOD, {0}), c.counted - 1);
  }
}

TEST_F(TexturesTest, AnAutomaticallyMipmappedTextureRegeneratesOnUnlockOfLevel0) {
  const uint32_t texture = create(64, 64, 0, kUsageAutoGenMipmap, gfx::kFormatA8R8G8B8).texture;
  // The lock comes first because unlocking a level that was not locked uploads nothing.
  lock(texture, 0);
  EXPECT_EQ(call(texture, kUnlockRect, {0}), kD3dOk);
  ASSERT_EQ(renderer().mipmaps.size(), 1u);
  EXPECT_EQ(renderer().mipmaps[0], find_object<Texture>(texture)->gpu);
  // The game has level 0 alone, so level 1 is refused although the GPU texture contains it.
  EXPECT_EQ(call(texture, kUnlockRect, {1}), kD3dErrInvalidCall);
}

TEST_F(TexturesTest, Formats) {
  struct Case {
    const char* what;
    uint32_t format, usage, pool;
    uint32_t result;
    std::string log;
    int kind;  // of the GPU texture; -1: none made
  };
  // The order matters: the row "reported once" must follow the first use of format 40, since it
  // expects the same refusal with an empty log.
  const Case cases[] = {
      {"a depth texture", gfx::kFormatD24S8, 2, kPoolDefault, kD3dOk, "", 4},
      {"an unsupported format", 40, 0, kPoolManaged, kD3dErrInvalidCall,
       "[D3D9] CreateTexture: unsupported format 40\n", -1},
      {"reported once", 40, 0, kPoolManaged, kD3dErrInvalidCall, "", -1},
      {"DXT5", gfx::kFormatDxt5, 0, kPoolManaged, kD3dOk, "", 3},
      {"a render target", gfx::kFormatX8R8G8B8, kUsageRenderTarget, kPoolDefault, kD3dOk, "", 0},
      {"system memory has no GPU texture", gfx::kFormatA8R8G8B8, 0, kPoolSystemMem, kD3dOk, "",
       -1},
      {"nor has scratch", gfx::kFormatA8R8G8B8, 0, kPoolScratch, kD3dOk, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = renderer().texture_infos.size();
    const Made made = create(16, 16, 1, c.usage, c.format, c.pool);
    EXPECT_EQ(made.result, c.result);
    EXPECT_EQ(made.log, c.log);
    if (c.result != kD3dOk) {
      // An unsupported format stores null in the slot, unlike a side of 0 below, which leaves the
      // slot untouched.
      EXPECT_EQ(made.texture, 0u);
    }
    // The renderer records one entry for each GPU texture, so a kind of -1 must leave the count as
    // it was, even where the creation succeeded.
    ASSERT_EQ(renderer().texture_infos.size(), before + (c.kind >= 0 ? 1 : 0));
    if (c.kind >= 0) {
      const gfx::TextureInfo& info = renderer().texture_infos.back();
      EXPECT_EQ(info.kind, c.kind);
      EXPECT_EQ(info.flags, c.usage & kUsageRenderTarget ? gfx::kTextureRenderTarget : 0);
      // X8R8G8B8 shares the GPU's BGRA layout, but its fourth byte carries no alpha, so the
      // texture must be marked to ignore it.
      EXPECT_EQ(info.no_alpha, c.format == gfx::kFormatX8R8G8B8 ? 1 : 0);
    }
  }
  const uint32_t out = filled(4);
  EXPECT_EQ(call(device_, kCreateTexture, {0, 16, 1, 0, 21, 1, out, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(mem::read_u32(out), kFilled);
}

// Past the caps' 8192 a side would let the level's pitch and size wrap or grow without
// bound (a width of 0x40000001 once gave a pitch of 4 and a 4 GiB upload).
TEST_F(TexturesTest, SidesPastTheCapsAreRefused) {
  const size_t before = renderer().texture_infos.size();
  struct Side {
    uint32_t width, height;
  };
  // At four bytes a pixel, 0x40000001 * 4 is 0x100000004, which a 32-bit pitch would cut to 4. The
  // other two sizes are one past the limit in each direction.
  for (const Side side : {Side{0x40000001, 1}, Side{8193, 1}, Side{1, 8193}}) {
    SCOPED_TRACE(side.width);
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateTexture, {side.width, side.height, 1, 0, 22, 1, out, 0}),
              kD3dErrInvalidCall);
    EXPECT_EQ(mem::read_u32(out), kFilled);
    // A cube has one edge length, so the larger of the two sides is the one under test.
    EXPECT_EQ(call(device_, kCreateCubeTexture, {std::max(side.width, side.height), 1, 0, 22, 1, out, 0}),
              kD3dErrInvalidCall);
    EXPECT_EQ(mem::read_u32(out), kFilled);
  }
  // The refusals must come before the renderer is asked for anything.
  EXPECT_EQ(renderer().texture_infos.size(), before);
  const uint32_t out = filled(4);
  // The limit itself is still accepted, for flat and cube textures alike.
  EXPECT_EQ(call(device_, kCreateTexture, {8192, 1, 1, 0, 22, 1, out, 0}), kD3dOk);
  EXPECT_EQ(call(device_, kCreateCubeTexture, {8192, 1, 0, 22, 1, out, 0}), kD3dOk);
}

// Refused with a result of its own and a log line, and null is stored so that the game does not
// hold a stale address.
TEST_F(TexturesTest, VolumeTexturesAreRefused) {
  const uint32_t out = filled(4);
  const auto volume = win32::testing::call_method(device_, kCreateVolumeTexture,
                                                  {4, 4, 4, 1, 0, 21, 1, out, 0});
  EXPECT_EQ(volume.eax, kD3dErrNotAvailable);
  EXPECT_EQ(volume.log, "[D3D9] CreateVolumeTexture refused\n");
  EXPECT_EQ(mem::read_u32(out), 0u);
}

TEST_F(TexturesTest, LockedRectanglesPointIntoTheLevel) {
  struct Case {
    const char* what;
    uint32_t format, width;
    gfx::RECT rect;
    int32_t pitch;
    uint32_t offset;
  };
  // Offsets are row * pitch + column, in blocks for DXT. DXT1 at {8, 4} is block column 2, row 1:
  // 128 + 2 * 8 = 144. DXT5 at {4, 8} is column 1, row 2: 2 * 256 + 16 = 528. Three R5G6B5 pixels
  // take 6 bytes, rounded up to a pitch of 8, so {1, 1} lies at 10.
  const Case cases[] = {
      {"DXT1 counts in 4x4 blocks of 8 bytes", gfx::kFormatDxt1, 64, {8, 4, 16, 8}, 128, 128 + 16},
      {"DXT5 blocks are 16 bytes", gfx::kFormatDxt5, 64, {4, 8, 8, 12}, 256, 2 * 256 + 16},
      {"A8R8G8B8 counts in pixels", gfx::kFormatA8R8G8B8, 16, {3, 2, 4, 3}, 64, 2 * 64 + 12},
      {"R5G6B5 rows keep 4-byte alignment", gfx::kFormatR5G6B5, 3, {1, 1, 2, 2}, 8, 8 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t texture = create(c.width, c.width, 1, 0, c.format).texture;
    const D3DLOCKED_RECT whole = lock(texture, 0);
    const D3DLOCKED_RECT part = lock(texture, 0, guest_copy(c.rect));
    EXPECT_NE(whole.bits, 0u);
    EXPECT_EQ(whole.pitch, c.pitch);
    EXPECT_EQ(part.bits, whole.bits + c.offset);
  }
  const uint32_t texture = create(4, 4, 1, 0, gfx::kFormatA8R8G8B8).texture;
  // A one-level texture has no level 1, and the next call passes a null pointer for the locked
  // record; both are refused.
  EXPECT_EQ(call(texture, kLockRect, {1, filled(8), 0, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(call(texture, kLockRect, {0, 0, 0, 0}), kD3dErrInvalidCall);
}

// Unlock is the moment guest memory reaches the GPU. The bytes 00 F8 form the word 0xF800, pure
// red, and become 00 00 FF FF in BGRA; 1F 00 is pure blue and becomes FF 00 00 FF. The upload's
// pitch is that of the converted row, 2 * 4 = 8.
TEST_F(TexturesTest, UnlockUploadsTheLevelConvertedWhereTheGpuLacksTheFormat) {
  struct Case {
    const char* what;
    uint32_t format, pool;
    std::vector<uint8_t> written;   // the level's first bytes
    std::vector<uint8_t> uploaded;  // what reaches the GPU; empty: nothing
    uint32_t pitch;
  };
  const Case cases[] = {
      {"R5G6B5 red becomes BGRA", gfx::kFormatR5G6B5, kPoolManaged, {0x00, 0xF8, 0x1F, 0x00},
       {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF}, 8},
      {"A8R8G8B8 goes as it is", gfx::kFormatA8R8G8B8, kPoolManaged, {1, 2, 3, 4, 5, 6, 7, 8},
       {1, 2, 3, 4, 5, 6, 7, 8}, 8},
      {"system memory never uploads", gfx::kFormatA8R8G8B8, kPoolSystemMem, {1, 2}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t texture = create(2, 2, 1, 0, c.format, c.pool).texture;
    // Counted after the creation, so that only what the unlock uploads is measured.
    const size_t before = renderer().uploads.size();
    const D3DLOCKED_RECT locked = lock(texture, 0);
    mem::copy_in(locked.bits, c.written.data(), c.written.size());
    EXPECT_EQ(call(texture, kUnlockRect, {0}), kD3dOk);
    if (c.uploaded.empty()) {
      EXPECT_EQ(renderer().uploads.size(), before);
      continue;
    }
    ASSERT_EQ(renderer().uploads.size(), before + 1);
    const auto& upload = renderer().uploads.back();
    EXPECT_EQ(upload.pitch, c.pitch);
    // Eight bytes are the first row of two converted pixels; the second row was not written and is
    // not compared.
    EXPECT_EQ(std::vector<uint8_t>(upload.bytes.begin(), upload.bytes.begin() + 8), c.uploaded);
  }
  const uint32_t unlocked = create(2, 2, 1, 0, gfx::kFormatA8R8G8B8).texture;
  const size_t before = renderer().uploads.size();
  EXPECT_EQ(call(unlocked, kUnlockRect, {0}), kD3dOk);
  EXPECT_EQ(renderer().uploads.size(), before);  // never locked: nothing to upload
}

// An edge of 8 with levels 0 gives 8, 4, 2 and 1, so level 3 is the last one and face 5 the last
// face. An unlock must carry both numbers through to the upload, the face as its slice.
TEST_F(TexturesTest, CubeTexturesHaveSixFaces) {
  const uint32_t out = filled(4);
  ASSERT_EQ(call(device_, kCreateCubeTexture, {8, 0, 0, gfx::kFormatA8R8G8B8, 1, out, 0}), kD3dOk);
  const uint32_t cube = mem::read_u32(out);
  EXPECT_EQ(call(cube, kTexGetType), 5u);
  EXPECT_EQ(call(cube, kGetLevelCount), 4u);
  EXPECT_TRUE(renderer().texture_infos.back().cube);
  const uint32_t locked = filled(8);
  EXPECT_EQ(call(cube, kLockRect, {5, 3, locked, 0, 0}), kD3dOk);
  EXPECT_EQ(call(cube, kLockRect, {6, 0, locked, 0, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(call(cube, kUnlockRect, {5, 3}), kD3dOk);
  EXPECT_EQ(renderer().uploads.back().slice, 5u);
  EXPECT_EQ(renderer().uploads.back().level, 3u);
  EXPECT_EQ(call(cube, kUnlockRect, {6, 0}), kD3dErrInvalidCall);
  const uint32_t flat = create(4, 4, 1, 0, gfx::kFormatA8R8G8B8).texture;
  EXPECT_EQ(call(flat, kTexGetType), 3u);
}

TEST_F(TexturesTest, ATextureTakesItsGpuTextureWithIt) {
  const uint32_t texture = create(4, 4, 1, 0, gfx::kFormatA8R8G8B8).texture;
  lock(texture, 0);
  // Fetched before the release, because the texture's record is gone afterwards. The pointer is
  // then compared as an address and not followed.
  gfx::GpuTexture* gpu = find_object<Texture>(texture)->gpu;
  EXPECT_EQ(win32::com_objects().release(texture), 0u);
  ASSERT_FALSE(renderer().destroyed_textures.empty());
  EXPECT_EQ(renderer().destroyed_textures.back(), gpu);
}

}  // namespace
}  // namespace vl::host::d3d9
