// The menu canvas, the pause-menu map in it and the HUD offset: the calculations the HUD
// and menu handlers share, and the map's slot functions. Single precision throughout.
#include "vl/host/guest_heap.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/widescreen.hpp"
#include "vl/host/native/widescreen_hud.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace vl::host::native {
namespace {

constexpr float kWidest = std::bit_cast<float>(0x40638E39u);  // 32/9

// A complete finite decimal number, or nothing.
bool parse_number(std::string_view text, float& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Above the top gives the top, then below the bottom gives the bottom.
float clamp_aspect(float a) {
  if (a > kWidest) a = kWidest;
  if (a < kFourThirds) a = kFourThirds;
  return a;
}

float menu_aspect() {
  static const float a = aspect_setting("widescreen.menu_aspect");
  return a;
}

float hud_aspect() {
  static const float a = aspect_setting("widescreen.hud_aspect");
  return a;
}

float map_last_centre = 320.0f;

}  // namespace

Canvas g_canvas;

bool fullscreen_map() {
  static const bool on = setting_flag(Family::widescreen, "widescreen.fullscreen_map");
  return on;
}

float aspect_value(std::string_view text) {
  const size_t colon = text.find(':');
  float width = 0, height = 0;
  if (colon == std::string_view::npos || !parse_number(text.substr(0, colon), width) ||
      !parse_number(text.substr(colon + 1), height) || height == 0)
    return 0;
  return width / height;
}

float aspect_setting(std::string_view key) { return aspect_value(setting_choice(Family::widescreen, key)); }

int32_t canvas_width_at(int32_t width, int32_t height, float menu_aspect) {
  if (height < 1 || !(menu_aspect > 0)) return width;
  const float w = float(width), h = float(height);
  const float c = std::min(w / h, clamp_aspect(menu_aspect)) * h;
  const float lo = std::min(w, std::round(h * kFourThirds));
  const auto n = int32_t(std::round(c < lo ? lo : std::min(c, w)));
  return n + ((width - n) & 1);  // an even margin
}

int32_t canvas_width(int32_t width, int32_t height) { return canvas_width_at(width, height, menu_aspect()); }

MapCanvas map_canvas() {
  const int32_t h = screen_height();
  float c;
  if (fullscreen_map())
    c = mem::read<float>(game::kAspectRatio);
  else if (h < 1)
    c = kFourThirds;
  else
    c = float(canvas_width(g_canvas.active ? g_canvas.real_width : screen_width(), h)) / float(h);
  const float cw = c * 480.0f;
  const float inset = fullscreen_map() ? 0.0f : 60.0f;
  return {cw * 0.5f, inset, cw - inset, 448.0f - inset};
}

float hud_offset_at(float hud_aspect) {
  if (!(hud_aspect > 0)) return 0;
  const float w = float(screen_width()), h = float(screen_height());
  const float r = screen_height() <= 0 ? kFourThirds : w / h;
  // The fused step leaves a few millionths above 0 on a screen of exactly the HUD aspect
  // (1080 x 16/9 is not exact); the offset never moves elements outward.
  return std::min(std::fmaf(h, std::min(r, clamp_aspect(hud_aspect)), -w) * 0.5f, 0.0f);
}

float hud_offset() { return hud_offset_at(hud_aspect()); }

void draw_black(X86State& state, const Rect& r, uint8_t alpha) {
  static uint32_t rect = 0, colour = 0;
  if (rect == 0) rect = allocator().alloc(16);
  if (colour == 0) colour = allocator().alloc(4);
  if (rect == 0 || colour == 0) return;
  mem::write<float>(rect, r.x0);
  mem::write<float>(rect + 4, r.y0);
  mem::write<float>(rect + 8, r.x1);
  mem::write<float>(rect + 12, r.y1);
  mem::write_u32(colour, uint32_t(alpha) << 24);
  call_game(state, game::kDrawFilledRect, {rect, colour}, kCdecl);
}

// ---- The map's slot functions ----

// The map's centre; while the game lets the map follow the canvas, a moved centre moves
// the map's own centre x with it.
float ws_map_center(float) {
  const float centre = map_canvas().centre;
  if (centre != map_last_centre && mem::read<uint8_t>(game::kMapFollowsCanvas) != 0)
    mem::write<float>(game::kMapCentreX, mem::read<float>(game::kMapCentreX) + (centre - map_last_centre));
  map_last_centre = centre;
  return centre;
}
float ws_map_inset(float) { return map_canvas().inset; }
float ws_map_right(float) { return map_canvas().right; }
float ws_map_bottom(float) { return map_canvas().bottom; }
float ws_map_cursor_left(float) { return map_canvas().inset + 4.0f; }
float ws_map_cursor_right(float) { return map_canvas().right - 4.0f; }
float ws_map_cursor_bottom(float) { return map_canvas().bottom - 4.0f; }
float ws_map_left_scale(float) {
  const MapCanvas m = map_canvas();
  return m.inset / (m.centre * 2.0f);
}
float ws_map_right_scale(float) {
  const MapCanvas m = map_canvas();
  return m.right / (m.centre * 2.0f);
}
float ws_map_top_scale(float) { return map_canvas().inset / 448.0f; }
float ws_map_bottom_scale(float) { return map_canvas().bottom / 448.0f; }
float ws_map_speed(float) { return 14.0f; }

}  // namespace vl::host::native
