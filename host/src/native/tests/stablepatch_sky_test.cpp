// StablePatch's sky: the embedded moon mask and its raster, the moon's render states, the
// shooting stars, the coronas' rotation argument and the lens flare's flush and set-up.
#include "handler_test_support.hpp"
#include "render_state_fakes.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/stablepatch_sky.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "vl/host/platform/png_image.hpp"

#include <span>
#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

class StablePatchSky : public NativeTest {};

// Each call as "name args...", with the engine's and the device's render states named.
std::vector<std::string> call_log() {
  std::vector<std::string> lines;
  for (const GameCall& call : game_calls()) {
    // Reads of render states are left out, so the expected lists hold only calls that change
    // something or draw.
    if (call.address == kStateGet) continue;
    std::string line = call.address == kStateSet                 ? "set"
                       : call.address == game::kDeviceRenderState ? "device"
                       : call.address == game::kRasterCreate      ? "create"
                       : call.address == game::kRasterLock        ? "lock"
                       : call.address == game::kRasterUnlock      ? "unlock"
                       : call.address == kOriginal                ? "original"
                                                                  : "?";
    // Arguments are printed in decimal, so 0x1001 appears as 4097 in the expected lines.
    for (const uint32_t arg : call.args) line += " " + std::to_string(arg);
    lines.push_back(line);
  }
  return lines;
}

// Decodes the embedded picture independently of the handler, giving the tests a reference for the
// raster. A failed decode is recorded and yields an empty image, so callers must not take its size
// for granted.
platform::RgbaImage lunar_mask() {
  Result<platform::RgbaImage> image = platform::decode_png_rgba(std::span(sp::kLunarPng, sp::kLunarPngSize));
  EXPECT_TRUE(image.ok()) << image.error();
  return image.ok() ? std::move(image).value() : platform::RgbaImage{};
}

TEST_F(StablePatchSky, TheEmbeddedMaskIsA64By64MoonDiscWithASoftEdge) {
  // IHDR: 64 x 64, 8 bits, colour type 6, not interlaced; a NUL after the picture.
  const std::vector<uint8_t> header(sp::kLunarPng + 16, sp::kLunarPng + 29);
  EXPECT_EQ(header, (std::vector<uint8_t>{0, 0, 0, 64, 0, 0, 0, 64, 8, 6, 0, 0, 0}));
  EXPECT_EQ(sp::kLunarPng[sp::kLunarPngSize], 0);
  const platform::RgbaImage mask = lunar_mask();
  ASSERT_EQ(mask.width, 64u);
  ASSERT_EQ(mask.height, 64u);
  EXPECT_EQ(mask.alpha(32, 32), 255);
  // The four corners and a point near the middle of the top edge lie outside the disc, so the mask
  // must be fully transparent there.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 63u}, {63u, 63u}, {32u, 1u}})
    EXPECT_EQ(mask.alpha(x, y), 0) << x << "," << y;
  int soft = 0;
  for (uint32_t x = 0; x < 64; ++x) soft += mask.alpha(x, 32) > 0 && mask.alpha(x, 32) < 255;
  EXPECT_GE(soft, 4);  // the edge falls off over a few pixels on each side
}

// 64 pixels of 4 bytes take 256 bytes, leaving 44 bytes of padding in a row of 300. Code that
// assumed tightly packed rows would put every row after the first in the wrong place.
constexpr uint32_t kRaster = 0x00A40000, kPixels = 0x00A50000, kStride = 300;
constexpr uint8_t kUntouched = 0xEE;

// Thirteen different values, 0x1001 to 0x100D, so a lost or swapped argument shows in the logged
// call to the original.
std::vector<uint32_t> moon_words() {
  std::vector<uint32_t> words;
  for (uint32_t i = 1; i <= 13; ++i) words.push_back(0x1000 + i);
  return words;
}

// Installs its fakes on every call, because tests clear them between draws. The original's return
// value 0x600D must come back through the handler.
HandlerRun draw_moon() {
  fake_game_routine(game::kDeviceRenderState, kCdecl, 2);
  fake_game_routine(kOriginal, kCdecl, 13).returns(0x600D);
  return run_redirected(find_symbol("sp_moon_phases_mask"), kSite, kOriginal, {.words = moon_words()});
}

// The moon's states around its draw (the alpha test read as 129), after the texture.
const std::vector<std::string> kMoonStates = {
    "set 29 8",
    "set 10 5",
    "set 11 1",
    "device 168 8",
    "original 4097 4098 4099 4100 4101 4102 4103 4104 4105 4106 4107 4108 4109",
    "device 168 15",
    "set 29 129"};

// The texture is bound before the other states. The list without this line is what a draw without
// a mask raster must produce.
std::vector<std::string> with_texture(std::vector<std::string> lines) {
  lines.insert(lines.begin(), "set 1 " + std::to_string(kRaster));
  return lines;
}

TEST_F(StablePatchSky, TheMoonIsDrawnThroughAMaskRasterMadeOnceFromTheAlpha) {
  expect_in_child([] {
    fake_render_states();
    mem::write_u32(kRaster + 24, kStride);  // wider rows than the 256 bytes the pixels take
    // Marks padding as well as pixels, so the checks can tell bytes that were written from bytes
    // that were left alone.
    for (uint32_t i = 0; i < 64 * kStride; ++i) mem::write<uint8_t>(kPixels + i, kUntouched);
    fake_game_routine(game::kRasterCreate, kCdecl, 4).returns(kRaster);
    fake_game_routine(game::kRasterLock, kCdecl, 3).returns(kPixels);
    fake_game_routine(game::kRasterUnlock, kCdecl, 1).does([](X86State&, const GameCall&) {
      // Unlocked only once every pixel is written.
      EXPECT_EQ(mem::read_u32(kPixels + 63 * kStride + 4 * 32), 0u);
      // Byte 32 * 300 + 4 * 32 + 3 = 9731 is the alpha of the disc's centre pixel: alpha is the
      // top byte, stored last in little-endian order.
      EXPECT_EQ(mem::read<uint8_t>(kPixels + 32 * kStride + 4 * 32 + 3), 255);
    });
    const HandlerRun first = draw_moon();
    EXPECT_TRUE(first.returned_popping(0));
    EXPECT_EQ(first.eax(), 0x600Du);
    std::vector<std::string> expected = {"create 64 64 32 1284", "lock " + std::to_string(kRaster) + " 0 1",
                                         "unlock " + std::to_string(kRaster)};
    for (const std::string& line : with_texture(kMoonStates)) expected.push_back(line);
    EXPECT_EQ(call_log(), expected);
    EXPECT_EQ(first.log,
              "[SP] moon phases: 64x64 moon mask raster created\n[SP] moon phases: the moon is masked by its phase\n");

    const platform::RgbaImage mask = lunar_mask();
    // Each pixel is the mask's alpha over black, so full alpha gives 0xFF000000 and the mask's own
    // colours are dropped. The padding of each row must still hold its marker.
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x)
        ASSERT_EQ(mem::read_u32(kPixels + y * kStride + 4 * x), uint32_t(mask.alpha(x, y)) << 24) << x << "," << y;
      for (uint32_t k = 256; k < kStride; ++k)
        ASSERT_EQ(mem::read<uint8_t>(kPixels + y * kStride + k), kUntouched) << y;
    }

    // The next draw uses the same raster and says nothing.
    clear_game_fakes();
    // Clearing also removed the render state fakes, so they are set up again. The log then holds
    // only the second draw, with no create, lock or unlock in it.
    fake_render_states();
    const HandlerRun second = draw_moon();
    EXPECT_EQ(call_log(), with_texture(kMoonStates));
    EXPECT_EQ(second.log, "");
  });
}

TEST_F(StablePatchSky, WithoutAMaskRasterTheMoonIsDrawnUntexturedAndNoRasterIsTriedAgain) {
  struct Case {
    const char* name;
    uint32_t raster;  // what the creation gives
    uint32_t pixels;  // what the lock gives
    std::vector<std::string> made;
  };
  // In the second case the raster exists but cannot be locked. It is then neither unlocked nor
  // bound as a texture, since its pixels were never filled.
  const Case cases[] = {
      {"no raster", 0, kPixels, {"create 64 64 32 1284"}},
      {"no lock", kRaster, 0, {"create 64 64 32 1284", "lock " + std::to_string(kRaster) + " 0 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler remembers for the whole process that it has tried, so each case needs a child of
    // its own.
    expect_in_child([&] {
      fake_render_states();
      fake_game_routine(game::kRasterCreate, kCdecl, 4).returns(c.raster);
      fake_game_routine(game::kRasterLock, kCdecl, 3).returns(c.pixels);
      const HandlerRun first = draw_moon();
      std::vector<std::string> expected = c.made;
      for (const std::string& line : kMoonStates) expected.push_back(line);
      EXPECT_EQ(call_log(), expected);
      EXPECT_EQ(first.log,
                "[SP] moon phases: the moon mask raster could not be created\n"
                "[SP] moon phases: the moon is masked by its phase\n");
      clear_game_fakes();
      fake_render_states();
      const HandlerRun second = draw_moon();
      // The failure is remembered: the second draw makes no new attempt at creating or locking,
      // and repeats neither message.
      EXPECT_EQ(call_log(), kMoonStates);
      EXPECT_EQ(second.log, "");
    });
  }
}

TEST_F(StablePatchSky, ShootingStarsAreDrawnWithoutATexture) {
  fake_render_states();
  fake_game_routine(kOriginal, kCdecl, 4).returns(0x5747);
  const HandlerRun run = run_redirected(find_symbol("sp_shooting_stars_untextured"), kSite, kOriginal,
                                        {.words = {11, 12, 13, 14}});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(run.eax(), 0x5747u);
  // State 1 is the one that takes the raster in the moon's draw; here it is set to 0 before the
  // original runs, and the four arguments pass through unchanged.
  EXPECT_EQ(call_log(), (std::vector<std::string>{"set 1 0", "original 11 12 13 14"}));
  EXPECT_EQ(run.log, "");
}

TEST_F(StablePatchSky, TheCoronaRotatesByTwentyTimesItsReciprocalDepth) {
  expect_in_child([] {
    std::vector<uint32_t> words;
    for (uint32_t i = 1; i <= 12; ++i) words.push_back(word(float(i)));
    words[9] = word(0.125f);  // P10: recipz
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 12);
    const HandlerRun run = run_redirected(find_symbol("sp_corona_rotate_aspect"), kSite, kOriginal, {.words = words});
    EXPECT_TRUE(run.returned_popping(0));
    ASSERT_EQ(original.calls().size(), 1u);
    std::vector<uint32_t> expected = words;
    // 20 x 0.125 = 2.5 replaces the eleventh argument, which came in as 11. Comparing the whole
    // list shows that the other eleven arguments arrive unchanged.
    expected[10] = word(2.5f);
    EXPECT_EQ(original.calls()[0].args, expected);
    EXPECT_EQ(run.log, "[SP] coronas: rotation argument 20 x recipz\n");
    EXPECT_EQ(run_redirected(find_symbol("sp_corona_rotate_aspect"), kSite, kOriginal, {.words = words}).log, "");
  });
}

TEST_F(StablePatchSky, TheLensFlareFlushesItsSpritesKeepingEveryRegister) {
  expect_in_child([] {
    const GameFake& flush = fake_game_routine(game::kSpriteFlush, kCdecl, 0).does([](X86State& state, const GameCall&) {
      // A cdecl routine may destroy eax, ecx and edx, so the fake does so on purpose. The hook
      // sits in the middle of the game's code, which still needs them, and has to restore them
      // itself.
      state.gpr.eax.value = state.gpr.ecx.value = state.gpr.edx.value = 0x0BAD0BAD;
    });
    const HandlerRun run = run_hook(find_mid_hook("sp_lens_flush_before_ztest"), 0x6FB2C0);
    EXPECT_EQ(run.resume, 0x6FB2C0u);
    EXPECT_EQ(flush.calls().size(), 1u);
    EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
    EXPECT_EQ(run.log, "[SP] lens flare: sprite buffer flushed before the Z test switches\n");
    EXPECT_EQ(run_hook(find_mid_hook("sp_lens_flush_before_ztest"), 0x6FB2C0).log, "");
    // The message appears once, but the flush has to happen on every pass.
    EXPECT_EQ(flush.calls().size(), 2u);
  });
}

TEST_F(StablePatchSky, TheLensFlareTakesItsDepthsFromTheCameraAndTheEngine) {
  constexpr uint32_t kCamera = 0x00A60000;
  mem::write_u32(game::kSceneCamera, kCamera);
  mem::write<float>(kCamera + 128, 800.0f);
  mem::write<float>(game::kSpriteDepthConstant, 200.0f);
  mem::write_u32(game::kRenderEngine, kEngine);
  mem::write<float>(kEngine + 24, 0.125f);
  mem::write<float>(kEngine + 28, 0.875f);
  const HandlerRun run = run_hook(find_mid_hook("sp_lens_init_after_ztest"), 0x6FB2E0);
  EXPECT_EQ(run.resume, 0x6FB2E0u);
  // The constant divided by the camera's value at +128: 200 / 800 = 0.25. The near and far depths
  // are copied from the engine at +24 and +28. All the values are exact in binary, so comparing
  // for equality is sound.
  EXPECT_EQ(mem::read<float>(game::kSpriteDepthRatio), 0.25f);
  EXPECT_EQ(mem::read<float>(game::kNearScreenDepth), 0.125f);
  EXPECT_EQ(mem::read<float>(game::kFarScreenDepth), 0.875f);
  EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
  EXPECT_EQ(run.log, "");
}

}  // namespace
}  // namespace vl::host::native
