// The widescreen mode's aspect ratio, field of view and HUD scale: the slot functions the
// game's HUD, menu and subtitle code read, and the handlers that correct its camera,
// aiming, sky and sprite code for a screen wider than 4:3. Single precision in the order
// written, except for the field-of-view trigonometry, which is double.
#include "vl/host/native/widescreen.hpp"

#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_settings.hpp"

#include <bit>
#include <cmath>
#include <string_view>

namespace vl::host::native {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kPerMenuUnit = 0.0015625f;   // 1/640
constexpr float kPerHudRow = 0.002232143f;   // 1/448
constexpr double kTan75 = 3.7320508;  // tan 75 degrees to eight places: the widest view the factor may give, 150 degrees

// The number read once and clamped in single precision: above the upper bound gives the
// upper bound, then below the lower bound gives the lower bound.
float clamped_setting(std::string_view key, float low, float high) {
  float v = float(setting_number(Family::widescreen, key));
  if (v > high) v = high;
  if (v < low) v = low;
  return v;
}

float hud_width_scale() {
  static const float v = clamped_setting("widescreen.hud_width", 0.25f, 4.0f);
  return v;
}
float hud_height_scale() {
  static const float v = clamped_setting("widescreen.hud_height", 0.25f, 4.0f);
  return v;
}
float radar_width_setting() {
  static const float v = float(setting_number(Family::widescreen, "widescreen.radar_width"));
  return v;
}
float radar_height_setting() {
  static const float v = float(setting_number(Family::widescreen, "widescreen.radar_height"));
  return v;
}
float subtitles_scale() {
  static const float v = clamped_setting("widescreen.subtitles_scale", 0.25f, 4.0f);
  return v;
}
float fov_factor() {
  static const float v = clamped_setting("widescreen.fov_factor", 0.5f, 2.0f);
  return v;
}

// The game's own aspect ratio, as ws_calculate_aspect_ratio last stored it.
float game_aspect() { return mem::read<float>(game::kAspectRatio); }

// Degrees of a double angle in radians, converted to single precision.
float degrees(double radians) { return float(radians * 180.0 / kPi); }

void scale_st0(X86State& state, double factor) { x87_write(state, 0, x87_read(state, 0) * factor); }

OnceFlag aspect_logged;

}  // namespace

float g_scaled_fov = 70.0f;
float g_sprite_scale = 1.0f;
float g_cutscene_zoom = 1.0f;


float aspect() {
  const int32_t w = screen_width(), h = screen_height();
  if (w < 1 || h < 1) return kFourThirds;
  return float(uint32_t(w)) / float(uint32_t(h));
}

float aspect_scale() { return aspect() / kFourThirds; }

// ---- Slot functions ----

float ws_hud_scale(float x) { return x / aspect_scale(); }
float ws_hud_width(float) { return kPerMenuUnit / aspect_scale() * hud_width_scale(); }
float ws_hud_height(float) { return hud_height_scale() * kPerHudRow; }
float ws_weapon_icon_width(float) { return 0.17343046f / aspect_scale() * hud_width_scale(); }
float ws_menu_width(float) { return kPerMenuUnit / aspect_scale(); }
float ws_menu_height(float) { return kPerHudRow; }
float ws_menu_scaled_width(float) {
  const int32_t w = screen_width(), h = screen_height();
  if (w < 1 || h < 1) return 640.0f;
  return float(uint32_t(w)) / float(uint32_t(h)) * 480.0f;
}
float ws_unscaled_width(float) { return kPerMenuUnit; }
float ws_crosshair_height(float) { return 0.0020833334f; }
float ws_lock_on_width(float) { return 20.0f; }
float ws_weapon_icon_left(float) { return 47.0f; }
float ws_radar_width(float) { return radar_width_setting(); }
float ws_radar_height(float) { return radar_height_setting(); }
float ws_player_info_bars_x(float) { return 94.0f; }
float ws_subtitles_width(float) { return subtitles_scale() * 1.2f; }
float ws_subtitles_height(float) { return subtitles_scale() * 0.58f; }
float ws_subtitles_wrap_reserve(float) {
  return std::fmaf(std::fmax((radar_width_setting() + 40.0f) + 6.0f, 140.0f), 2.0f, -20.0f);
}
float ws_subtitles_shift(float) { return 20.0f; }
float ws_sprite_fov_scale(float x) { return x * g_sprite_scale; }
float ws_print_char_min_x(float) {
  return std::fmaf(float(screen_height()), kFourThirds, -float(screen_width())) * 0.5f;
}
float ws_zero(float) { return 0.0f; }
float ws_one(float) { return 1.0f; }

// ---- Function handlers ----

float ws_calculate_aspect_ratio() {
  const float a = aspect();
  mem::write<float>(game::kAspectRatio, a);
  if (aspect_logged.first())
    log_line(Family::widescreen, "aspect ratio {:.4f} ({}x{})", a, screen_width(), screen_height());
  return a;
}

// A menu x in the game's 640-unit space, re-anchored to the right edge of the screen.
float ws_menu_from_right(float x) {
  return ((640.0f - x) / 640.0f / (aspect() / -kFourThirds) + 1.0f) * float(screen_width());
}

void ws_set_fov(float fov) {
  const float a = game_aspect();
  if (mem::read<uint8_t>(game::kCutsceneFramingA) != 0 || mem::read<uint8_t>(game::kCutsceneFramingB) != 0) {
    const float z = g_cutscene_zoom;
    g_scaled_fov = z == 1.0f ? fov : degrees(2.0 * std::atan(std::tan(double(fov) * kPi / 180.0 * 0.5) * double(z)));
    g_sprite_scale = a / kFourThirds / z;
  } else {
    g_cutscene_zoom = 1.0f;
    g_sprite_scale = 1.0f;
    // Keep the vertical view of a 4:3 picture and widen the horizontal one to the aspect.
    const double half = double(fov) * kPi / 180.0 * 0.5;
    const double vertical = std::atan(std::tan(half) / 1.3333333730697632);
    const float widened = degrees(2.0 * std::atan(std::tan((vertical + vertical) * 0.5) * double(a)));
    const double e = std::tan(double(widened) * kPi / 180.0 * 0.5);
    const double f = e * double(fov_factor());
    // The factor never widens the view beyond 150 degrees, nor narrows one already wider.
    const double g = f > kTan75 ? (e >= kTan75 ? e : kTan75) : f;
    g_scaled_fov = degrees(2.0 * std::atan(g));
  }
  mem::write<float>(game::kCameraFov, fov);
}

// Moves a subtitle whose last line would end below 98.75 % of the screen up by the
// overhang, so that scaled-up multi-line subtitles stay on screen.
Memory* ws_print_subtitles(X86State& state, uint32_t, Memory* memory) {
  SavedRegisters saved(state);
  const uint32_t p = arg_word(state, 1), text = arg_word(state, 3);
  float y = arg_float(state, 2);
  if (text != 0) {
    const float line_height = mem::read<float>(game::kFontScaleY) * 18.0f;
    const auto lines = int16_t(call_game(state, game::kTextLineCount, {p, std::bit_cast<uint32_t>(y), text}, kCdecl));
    const float bottom = std::fmaf(float(lines), line_height, y);
    const float limit = float(screen_height()) * 0.9875f;
    if (bottom > limit) y = y - (bottom - limit);
  }
  call_original(state, {p, std::bit_cast<uint32_t>(y), text}, kCdecl);
  return_popping(state, 0);
  return memory;
}

// ---- Mid hooks ----

uint32_t ws_frustum_fov(X86State& state, uint32_t) {
  x87_push(state, double(g_scaled_fov) * kPi / 180.0 * 0.5);
  state.gpr.esp.value -= 4;
  mem::write_u32(state.gpr.esp.value, state.gpr.esi.value);
  return game::kResumeFrustumFov;
}

uint32_t ws_target_vector_aspect(X86State& state, uint32_t address) {
  scale_st0(state, double(game_aspect()));
  return address;
}

constexpr double kAimWidth = double(std::bit_cast<float>(0x3C65EA55u));

uint32_t ws_aim_width_a(X86State& state, uint32_t) {
  scale_st0(state, kAimWidth);
  return game::kResumeAimWidthA;
}

uint32_t ws_aim_width_b(X86State& state, uint32_t) {
  scale_st0(state, kAimWidth);
  return game::kResumeAimWidthB;
}

uint32_t ws_aim_skip_aspect_divide(X86State&, uint32_t) { return game::kResumeAimAfterAspectDivide; }

uint32_t ws_camera_size(X86State& state, uint32_t address) {
  const uint32_t esp = state.gpr.esp.value;
  mem::write<float>(esp + 12, float(std::tan(double(g_scaled_fov) * 0.5 * kPi / 180.0)));
  mem::write<float>(esp + 16, game_aspect());
  return address;
}

double sky_spread() { return double(game_aspect() / kFourThirds * 1.4f); }

uint32_t ws_sky_spread_a(X86State& state, uint32_t) {
  scale_st0(state, sky_spread());
  return game::kResumeSkySpreadA;
}

uint32_t ws_sky_spread_b(X86State& state, uint32_t) {
  scale_st0(state, sky_spread());
  return game::kResumeSkySpreadB;
}

uint32_t ws_sprite_width_a(X86State& state, uint32_t) {
  x87_push(state, double(screen_height()));
  return game::kResumeSpriteWidthA;
}

uint32_t ws_sprite_width_b(X86State& state, uint32_t) {
  x87_push(state, double(screen_height()));
  return game::kResumeSpriteWidthB;
}

// The wheel camera's 35-degree vertical half view, as a horizontal view at the aspect.
uint32_t ws_wheel_cam_fov(X86State& state, uint32_t) {
  const double narrowing = double(kFourThirds / game_aspect());
  mem::write<float>(state.gpr.esi.value + 0xB4, degrees(2.0 * std::atan(std::tan(0.6108652381980153) * narrowing)));
  return game::kResumeWheelCamFov;
}

}  // namespace vl::host::native
