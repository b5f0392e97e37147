// The sky fixes. The moon mask's raster is decided at the first moon draw, on the game's
// main thread, and kept for the process.
#include "vl/host/native/stablepatch_sky.hpp"

#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/platform/png_image.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <array>
#include <span>

namespace vl::host::native {
namespace {

// The engine's render states the moon and the stars change, and the values they take.
constexpr uint32_t kStateTextureRaster = 1, kStateSourceBlend = 10, kStateDestBlend = 11, kStateAlphaTest = 29;
constexpr uint32_t kAlphaTestAlways = 8, kBlendSourceAlpha = 5, kBlendZero = 1;
// The device's colour-write mask: alpha only while the moon is drawn, all four after.
constexpr uint32_t kDeviceColourWrites = 168, kWriteAlpha = 8, kWriteAll = 15;

// The mask raster: 32 bits a pixel, a texture with its own format (flags 0x504); its
// row stride in bytes; locked for writing at level 0.
constexpr uint32_t kMaskDepth = 32, kMaskRasterFlags = 0x504, kRasterStride = 24;
constexpr uint32_t kLockLevel = 0, kLockWrite = 1;

constexpr uint32_t kMoonArgs = 13, kStarArgs = 4;
constexpr uint32_t kCoronaRecipZArg = 10, kCoronaRotationArg = 11;
constexpr float kCoronaRotationScale = 20.0f;

// The scene camera's far plane and the engine's near and far depth of the Z buffer.
constexpr uint32_t kCameraFarPlane = 128, kEngineZBufferNear = 24, kEngineZBufferFar = 28;

// The mask as a raster whose pixels hold the picture's alpha in their top byte; 0 when
// the picture does not decode or the raster cannot be made or locked.
uint32_t make_moon_mask_raster(X86State& state) {
  const Result<platform::RgbaImage> image = platform::decode_png_rgba(std::span(sp::kLunarPng, sp::kLunarPngSize));
  if (!image) {
    log_line(Family::stablepatch, "moon phases: the moon mask did not decode");
    return 0;
  }
  const uint32_t raster =
      call_game(state, game::kRasterCreate, {image->width, image->height, kMaskDepth, kMaskRasterFlags}, kCdecl);
  const uint32_t pixels =
      raster != 0 ? call_game(state, game::kRasterLock, {raster, kLockLevel, kLockWrite}, kCdecl) : 0;
  if (pixels == 0) {
    log_line(Family::stablepatch, "moon phases: the moon mask raster could not be created");
    return 0;
  }
  const uint32_t stride = sp::field(raster, kRasterStride);
  for (uint32_t y = 0; y < image->height; ++y)
    for (uint32_t x = 0; x < image->width; ++x)
      mem::write_u32(pixels + y * stride + 4 * x, uint32_t(image->alpha(x, y)) << 24);
  call_game(state, game::kRasterUnlock, {raster}, kCdecl);
  log_line(Family::stablepatch, "moon phases: {}x{} moon mask raster created", image->width, image->height);
  return raster;
}

uint32_t moon_mask_raster(X86State& state) {
  static const uint32_t raster = make_moon_mask_raster(state);
  return raster;
}

}  // namespace

Memory* sp_moon_phases_mask(X86State& state, uint32_t, Memory* memory) {
  const std::optional<uint32_t> alpha_test = render_state_get(state, kStateAlphaTest);
  if (!alpha_test) {
    jump_to_original(state);
    return memory;
  }
  if (const uint32_t mask = moon_mask_raster(state); mask != 0) render_state_set(state, kStateTextureRaster, mask);
  render_state_set(state, kStateAlphaTest, kAlphaTestAlways);
  render_state_set(state, kStateSourceBlend, kBlendSourceAlpha);
  render_state_set(state, kStateDestBlend, kBlendZero);
  call_game(state, game::kDeviceRenderState, {kDeviceColourWrites, kWriteAlpha}, kCdecl);
  const uint32_t result = call_original_passing(state, kMoonArgs);
  call_game(state, game::kDeviceRenderState, {kDeviceColourWrites, kWriteAll}, kCdecl);
  render_state_set(state, kStateAlphaTest, *alpha_test);
  static OnceFlag logged;
  sp::log_once(logged, "moon phases: the moon is masked by its phase");
  state.gpr.eax.value = result;
  return_popping(state, 0);
  return memory;
}

Memory* sp_shooting_stars_untextured(X86State& state, uint32_t, Memory* memory) {
  render_state_set(state, kStateTextureRaster, 0);
  state.gpr.eax.value = call_original_passing(state, kStarArgs);
  return_popping(state, 0);
  return memory;
}

Memory* sp_corona_rotate_aspect(X86State& state, uint32_t, Memory* memory) {
  mem::write<float>(state.gpr.esp.value + 4 * kCoronaRotationArg,
                    arg_float(state, kCoronaRecipZArg) * kCoronaRotationScale);
  static OnceFlag logged;
  sp::log_once(logged, "coronas: rotation argument 20 x recipz");
  jump_to_original(state);
  return memory;
}

uint32_t sp_lens_flush_before_ztest(X86State& state, uint32_t address) {
  const SavedRegisters saved(state, SavedRegisters::all_general);
  call_game(state, game::kSpriteFlush, {}, kCdecl);
  static OnceFlag logged;
  sp::log_once(logged, "lens flare: sprite buffer flushed before the Z test switches");
  return address;
}

uint32_t sp_lens_init_after_ztest(X86State&, uint32_t address) {
  const uint32_t camera = sp::dword_at(game::kSceneCamera), engine = sp::dword_at(game::kRenderEngine);
  mem::write<float>(game::kSpriteDepthRatio,
                    sp::float_at(game::kSpriteDepthConstant) / sp::float_at(camera + kCameraFarPlane));
  mem::write<float>(game::kNearScreenDepth, sp::float_at(engine + kEngineZBufferNear));
  mem::write<float>(game::kFarScreenDepth, sp::float_at(engine + kEngineZBufferFar));
  return address;
}

}  // namespace vl::host::native
