// Surfaces and the target bindings, called by vtable slot on a created device with a
// recording renderer.
#include "d3d9_device_fixture.hpp"

#include "vl/gfx/formats.hpp"

#include <optional>

namespace vl::host::d3d9 {
namespace {

using namespace testing;

// IDirect3DSurface9's slots.
enum SurfaceSlot : uint32_t { kSurfAddRef = 1, kSurfRelease = 2, kGetContainer = 11, kSurfLockRect = 13 };
// Slot numbers are counted per interface, so this one is valid on a texture, not on the device or
// a surface.
constexpr uint32_t kGetSurfaceLevel = 18;  // IDirect3DTexture9's slot
constexpr uint32_t kUsageRenderTarget = 1;

// Each test gets its own device. The helpers return guest addresses of COM objects and check the
// calls with EXPECT, so a failed creation is recorded but the test runs on with whatever the out
// slot holds.
class SurfacesTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_ = make_device();
  }
  // The 1 near the end of the arguments asks for a lockable target, which the lock tests rely on.
  // The new surface's address comes back through a 4-byte guest slot prefilled with 0xCC bytes.
  uint32_t render_target(uint32_t width, uint32_t height, uint32_t format) {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateRenderTarget, {width, height, format, 0, 0, 1, out, 0}), kD3dOk);
    return mem::read_u32(out);
  }
  // Pool 2 is system memory, so these surfaces can serve as the destination of
  // GetRenderTargetData.
  uint32_t plain(uint32_t width, uint32_t height, uint32_t format) {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateOffscreenPlainSurface, {width, height, format, 2, out, 0}),
              kD3dOk);
    return mem::read_u32(out);
  }
  // Hands the caller two references, one from CreateTexture and one from GetSurfaceLevel, and both
  // are counted on the texture.
  uint32_t target_texture(uint32_t& level_surface) {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateTexture,
                   {32, 32, 1, kUsageRenderTarget, gfx::kFormatA8R8G8B8, 0, out, 0}),
              kD3dOk);
    // Read before GetSurfaceLevel overwrites the same slot with the surface's address.
    const uint32_t texture = mem::read_u32(out);
    EXPECT_EQ(call(texture, kGetSurfaceLevel, {0, out}), kD3dOk);
    level_surface = mem::read_u32(out);
    return texture;
  }
  uint32_t device_ = 0;
};

// Written just past a block of guest memory to detect overruns. It differs from the 0xCC fill and
// from the 0xEE and 0xAB image bytes, so a stray copy cannot leave it looking intact.
constexpr uint32_t kGuard = 0x5A5A5A5A;

// Locking a target copies the GPU image into guest memory at four bytes a pixel, even for 16-bit
// formats: 64 pixels give a pitch of 256, and 32 rows take 8,192 bytes.
TEST_F(SurfacesTest, ATargetLocksAsBgraRowsWhateverItsFormat) {
  renderer().set_read_back_image(64, 32, std::vector<uint8_t>(64 * 32 * 4, 0xEE));
  struct Case {
    uint32_t format;
    int32_t pitch;
  };
  for (const Case c : {Case{gfx::kFormatR5G6B5, 256}, Case{gfx::kFormatA1R5G5B5, 256},
                       Case{gfx::kFormatX8R8G8B8, 256}}) {
    SCOPED_TRACE(c.format);
    const uint32_t surface = render_target(64, 32, c.format);
    const uint32_t locked = filled(8);
    ASSERT_EQ(call(surface, kSurfLockRect, {locked, 0, 0}), kD3dOk);
    const auto first = guest_read<D3DLOCKED_RECT>(locked);
    EXPECT_EQ(first.pitch, c.pitch);
    const uint32_t after = first.bits + 256 * 32;  // just past the guest block
    // The guard can be placed only now, because the first lock is what reveals the block's
    // address.
    mem::write_u32(after, kGuard);
    // Each further lock may copy the image again, so an overrun in any of the ten would destroy
    // the guard.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(call(surface, kSurfLockRect, {locked, 0, 0}), kD3dOk);
    EXPECT_EQ(mem::read_u32(after), kGuard);
    // The block's last word carries the image, which shows the copy reached the final pixel and
    // then stopped.
    EXPECT_EQ(mem::read_u32(after - 4), 0xEEEEEEEEu);
    const gfx::RECT rect{2, 3, 4, 5};
    ASSERT_EQ(call(surface, kSurfLockRect, {locked, guest_copy(rect), 0}), kD3dOk);
    // Left 2 and top 3 give 3 * 256 + 2 * 4 = 776 bytes, again counted in 4-byte pixels and not in
    // the format's own size.
    EXPECT_EQ(guest_read<D3DLOCKED_RECT>(locked).bits, first.bits + 3 * 256 + 2 * 4);
  }
}

// A compressed rectangle is locked by its 4x4 blocks, whichever object holds the level: a
// plain surface, a texture's level surface, or the texture itself. A rectangle off the
// block edges is refused with the record left as it was; the level's own right and bottom
// edges count as block edges.
TEST_F(SurfacesTest, CompressedRectanglesLockByBlocksOnBlockEdgesOnly) {
  constexpr uint32_t kTexLockRect = 19;
  enum class Holder { plain, level_surface, texture };
  struct Case {
    const char* what;
    uint32_t format, size;
    gfx::RECT rect;
    // Byte distance from the level's start to the rectangle's first block. For {188, 28} that is
    // block column 47 and block row 7: 7 * 512 + 47 * 8 = 3,960 in DXT1. A 6 x 6 level has two
    // blocks a row, so {4, 4} in DXT1 lies at 16 + 8 = 24.
    std::optional<uint32_t> offset;  // none: refused
  };
  // 256 pixels are 64 blocks a row: 512 bytes of DXT1, 1,024 of DXT5.
  const Case cases[] = {
      {"DXT1", gfx::kFormatDxt1, 256, {188, 28, 192, 32}, 7 * 512 + 47 * 8},
      {"DXT5", gfx::kFormatDxt5, 256, {188, 28, 192, 32}, 7 * 1024 + 47 * 16},
      {"DXT1 left off a block edge", gfx::kFormatDxt1, 256, {186, 28, 192, 32}, std::nullopt},
      {"DXT5 top off a block edge", gfx::kFormatDxt5, 256, {188, 30, 192, 32}, std::nullopt},
      {"DXT5 right off a block edge", gfx::kFormatDxt5, 256, {188, 28, 190, 32}, std::nullopt},
      {"DXT1 bottom off a block edge", gfx::kFormatDxt1, 256, {188, 28, 192, 33}, std::nullopt},
      {"DXT1 to the edges of a 6 x 6 level", gfx::kFormatDxt1, 6, {4, 4, 6, 6}, 16 + 8},
      {"DXT5 past the edges of a 6 x 6 level", gfx::kFormatDxt5, 6, {4, 4, 7, 6}, std::nullopt},
  };
  for (const Holder holder : {Holder::plain, Holder::level_surface, Holder::texture}) {
    for (const Case& c : cases) {
      const char* const holders[] = {"plain surface", "level surface", "texture"};
      SCOPED_TRACE(::testing::Message() << c.what << ", " << holders[int(holder)]);
      uint32_t object = 0;
      if (holder == Holder::plain) {
        object = plain(c.size, c.size, c.format);
      } else {
        const uint32_t out = filled(4);
        ASSERT_EQ(call(device_, kCreateTexture, {c.size, c.size, 1, 0, c.format, 1, out, 0}), kD3dOk);
        object = mem::read_u32(out);
        if (holder == Holder::level_surface) {
          ASSERT_EQ(call(object, kGetSurfaceLevel, {0, out}), kD3dOk);
          // At this point object is still the texture while the slot already holds the surface, so
          // the release must come before object is reassigned.
          win32::com_objects().release(object);  // the level surface holds its texture
          object = mem::read_u32(out);
        }
      }
      // The texture's LockRect takes a level number first and the surface's does not; this hides
      // the difference from the checks below.
      const auto lock = [&](uint32_t locked, uint32_t rect) {
        return holder == Holder::texture ? call(object, kTexLockRect, {0, locked, rect, 0})
                                         : call(object, kSurfLockRect, {locked, rect, 0});
      };
      const uint32_t whole = filled(8), part = filled(8);
      // The whole level is locked first to learn its base address and pitch. It is not unlocked
      // before the second lock, so that lock must succeed on a level already locked.
      ASSERT_EQ(lock(whole, 0), kD3dOk);
      const uint32_t result = lock(part, guest_copy(c.rect));
      if (c.offset) {
        ASSERT_EQ(result, kD3dOk);
        EXPECT_EQ(guest_read<D3DLOCKED_RECT>(part).bits, guest_read<D3DLOCKED_RECT>(whole).bits + *c.offset);
        EXPECT_EQ(guest_read<D3DLOCKED_RECT>(part).pitch, guest_read<D3DLOCKED_RECT>(whole).pitch);
      } else {
        EXPECT_EQ(result, kD3dErrInvalidCall);
        // Pitch and bits are read together as one 64-bit value; the intact 0xCC fill shows that
        // neither was written.
        EXPECT_EQ(guest_read<uint64_t>(part), 0xCCCCCCCCCCCCCCCCu);
      }
      // Gives up the reference the case still holds, so the objects of the 24 combinations do not
      // pile up.
      win32::com_objects().release(object);
    }
  }
}

// The source is 16 x 8 at four bytes a pixel, 64 bytes a row. An R5G6B5 destination of the same
// size is accepted though its 16 pixels need just 32 bytes, so the copy must clip each row. A
// destination narrower or shorter in pixels is refused.
TEST_F(SurfacesTest, GetRenderTargetDataChecksItsDestination) {
  renderer().set_read_back_image(16, 8, std::vector<uint8_t>(16 * 8 * 4, 0xAB));
  const uint32_t source = render_target(16, 8, gfx::kFormatX8R8G8B8);
  struct Case {
    const char* what;
    uint32_t width, height, format;
    uint32_t result;
  };
  const Case cases[] = {
      {"the same size", 16, 8, gfx::kFormatA8R8G8B8, kD3dOk},
      {"narrower rows take what fits", 16, 8, gfx::kFormatR5G6B5, kD3dOk},
      {"smaller", 8, 8, gfx::kFormatA8R8G8B8, kD3dErrInvalidCall},
      {"shorter", 16, 4, gfx::kFormatA8R8G8B8, kD3dErrInvalidCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t destination = plain(c.width, c.height, c.format);
    // The host-side record gives the guest address and pitch directly, with no lock that could
    // disturb the contents.
    const Surface& d = *find_object<Surface>(destination);
    const uint32_t end = d.storage + d.pitch * c.height;
    mem::write_u32(end, kGuard);
    EXPECT_EQ(call(device_, kGetRenderTargetData, {source, destination}), c.result);
    EXPECT_EQ(mem::read_u32(end), kGuard);
    // The last word tells the outcomes apart: image bytes after a copy, or the zeros the storage
    // started with when the call was refused.
    EXPECT_EQ(mem::read_u32(end - 4), c.result == kD3dOk ? 0xABABABABu : 0u);
  }
  // A valid object of the wrong kind is refused too: the device is passed where a surface belongs.
  EXPECT_EQ(call(device_, kGetRenderTargetData, {source, device_}), kD3dErrInvalidCall);
}

// A side of 0 would size the guest storage from 0 while the GPU holds one row; a side past
// the caps' 8192 would let pitches and sizes grow without bound.
TEST_F(SurfacesTest, SurfacesOfNoAreaOrPastTheCapsAreRefused) {
  renderer().set_read_back_image(100, 100, std::vector<uint8_t>(100 * 100 * 4, 0xEE));
  struct Kind {
    const char* what;
    uint32_t slot, format;
  };
  const Kind kinds[] = {{"render target", kCreateRenderTarget, gfx::kFormatA8R8G8B8},
                        {"depth surface", kCreateDepthStencilSurface, gfx::kFormatD24S8},
                        {"offscreen plain", kCreateOffscreenPlainSurface, gfx::kFormatA8R8G8B8}};
  struct Size {
    uint32_t width, height;
  };
  for (const Kind& kind : kinds)
    for (const Size size : {Size{100, 0}, Size{0, 100}, Size{8193, 1}, Size{1, 8193}}) {
      SCOPED_TRACE(std::string(kind.what) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const uint32_t out = filled(4);
      // CreateOffscreenPlainSurface takes a pool where the other two take multisample type,
      // quality and a flag, so the argument lists differ in length.
      const uint32_t result =
          kind.slot == kCreateOffscreenPlainSurface
              ? call(device_, kind.slot, {size.width, size.height, kind.format, 2, out, 0})
              : call(device_, kind.slot, {size.width, size.height, kind.format, 0, 0, 1, out, 0});
      EXPECT_EQ(result, kD3dErrInvalidCall);
      // A refused size leaves the caller's slot alone instead of storing null.
      EXPECT_EQ(mem::read_u32(out), kFilled);
      // A refusal leaves no surface to examine. The steps below run when a size was accepted,
      // which the EXPECT above has already recorded as a failure, and they show whether a lock
      // then writes outside its block.
      if (result != kD3dOk) continue;
      // What a game does next with what it was given: the guest block must hold it.
      const uint32_t locked = filled(8);
      ASSERT_EQ(call(mem::read_u32(out), kSurfLockRect, {locked, 0, 0}), kD3dOk);
      const Surface& surface = *find_object<Surface>(mem::read_u32(out));
      const uint32_t block_end = surface.storage + 8;  // the guest heap's smallest block
      mem::write_u32(block_end, kGuard);
      ASSERT_EQ(call(mem::read_u32(out), kSurfLockRect, {locked, 0, 0}), kD3dOk);
      EXPECT_EQ(mem::read_u32(block_end), kGuard);
    }
  // And a copy between two of them.
  const uint32_t source = filled(4), destination = filled(4);
  // The results are ignored on purpose. When both creations are refused, the slots still hold
  // their fill, so the copy receives two addresses that name no object and must refuse them.
  call(device_, kCreateRenderTarget, {100, 0, gfx::kFormatA8R8G8B8, 0, 0, 1, source, 0});
  call(device_, kCreateOffscreenPlainSurface, {100, 0, gfx::kFormatA8R8G8B8, 2, destination, 0});
  EXPECT_EQ(call(device_, kGetRenderTargetData, {mem::read_u32(source), mem::read_u32(destination)}),
            kD3dErrInvalidCall);
}

// Covers the rules of the bindings: target 0 cannot be null, higher indexes are accepted but
// ignored, and the depth surface may be unbound. A getter that finds nothing bound also stores
// null in its slot.
TEST_F(SurfacesTest, TargetBindings) {
  const uint32_t out = filled(4);
  EXPECT_EQ(call(device_, kGetRenderTarget, {1, out}), kD3dErrNotFound);
  EXPECT_EQ(mem::read_u32(out), 0u);
  // A reference to the live record, so the checks below see what each later call changed.
  const Device& d = *find_object<Device>(device_);
  const uint32_t back = d.render_target;
  EXPECT_EQ(call(device_, kSetRenderTarget, {0, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(d.render_target, back);
  // Called through call_method because the log text is checked as well as the result.
  const auto ignored = win32::testing::call_method(device_, kSetRenderTarget, {1, back});
  EXPECT_EQ(ignored.eax, kD3dOk);
  EXPECT_EQ(ignored.log, "[D3D9] SetRenderTarget with index > 0 ignored\n");
  const uint32_t small = render_target(20, 10, gfx::kFormatA8R8G8B8);
  EXPECT_EQ(call(device_, kSetRenderTarget, {0, small}), kD3dOk);
  // Binding a target resets the viewport and the scissor to its size, here 20 x 10; otherwise
  // those of the previous target would stay in force.
  EXPECT_EQ(d.state.viewport.width, 20u);
  EXPECT_EQ(d.state.scissor.bottom, 10);
  EXPECT_EQ(call(device_, kGetRenderTarget, {0, out}), kD3dOk);
  EXPECT_EQ(mem::read_u32(out), small);
  EXPECT_EQ(count_of(small), 3u);  // the game's, the binding's and the one handed out

  EXPECT_EQ(call(device_, kSetDepthStencilSurface, {0}), kD3dOk);
  EXPECT_EQ(call(device_, kGetDepthStencilSurface, {out}), kD3dErrNotFound);
  EXPECT_EQ(mem::read_u32(out), 0u);
}

// References to a level surface are kept on its texture. The texture starts at 2 (creation and
// GetSurfaceLevel), and AddRef and Release on the surface return the texture's count: 3, 2, then
// 1. The surface's own count is 1 throughout.
TEST_F(SurfacesTest, LevelSurfacesCountWithTheirTexture) {
  uint32_t surface = 0;
  const uint32_t texture = target_texture(surface);
  EXPECT_EQ(count_of(texture), 2u);
  EXPECT_EQ(count_of(surface), 1u);
  EXPECT_EQ(call(surface, kSurfAddRef), 3u);
  EXPECT_EQ(call(surface, kSurfRelease), 2u);
  EXPECT_EQ(call(surface, kSurfRelease), 1u);
  const uint32_t out = filled(4);
  // The game has given back its references to the surface, yet the texture still returns the same
  // object. This reference and the one from GetContainer bring the texture from 1 to 3.
  EXPECT_EQ(call(texture, kGetSurfaceLevel, {0, out}), kD3dOk);
  EXPECT_EQ(mem::read_u32(out), surface);  // cached
  EXPECT_EQ(call(surface, kGetContainer, {0, out}), kD3dOk);
  EXPECT_EQ(mem::read_u32(out), texture);
  EXPECT_EQ(count_of(texture), 3u);
}

// The texture's count goes 1 on creation, 2 with the level surface, 3 with the binding, then back
// to 1 as the game drops its two. The last one belongs to the device's binding.
TEST_F(SurfacesTest, ABoundLevelSurfaceKeepsItsTextureAlive) {
  uint32_t surface = 0;
  const uint32_t texture = target_texture(surface);
  ASSERT_EQ(call(device_, kSetRenderTarget, {0, surface}), kD3dOk);
  call(surface, kSurfRelease);
  EXPECT_EQ(win32::com_objects().release(texture), 1u);
  ASSERT_NE(find_object<Texture>(texture), nullptr);
  ASSERT_NE(find_object<Surface>(surface), nullptr);
  // Taken from the device record instead of through GetBackBuffer, so no extra reference is handed
  // out.
  const uint32_t back = find_object<Device>(device_)->back_buffer;
  ASSERT_EQ(call(device_, kSetRenderTarget, {0, back}), kD3dOk);
  // Replacing the binding drops the last reference, and the texture and its level surface
  // disappear together.
  EXPECT_EQ(find_object<Texture>(texture), nullptr);
  EXPECT_EQ(find_object<Surface>(surface), nullptr);
}

}  // namespace
}  // namespace vl::host::d3d9
