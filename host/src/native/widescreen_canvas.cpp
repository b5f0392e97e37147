// The menu canvas and the HUD offset: the aspects they are limited to and the widths and
// offsets the HUD and menu handlers share. Single precision throughout.
#include "vl/host/native/game_addresses.hpp"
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

}  // namespace

Canvas g_canvas;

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

float hud_offset_at(float hud_aspect) {
  if (!(hud_aspect > 0)) return 0;
  const float w = float(screen_width()), h = float(screen_height());
  const float r = screen_height() <= 0 ? kFourThirds : w / h;
  // The fused step leaves a few millionths above 0 on a screen of exactly the HUD aspect
  // (1080 x 16/9 is not exact); the offset never moves elements outward.
  return std::min(std::fmaf(h, std::min(r, clamp_aspect(hud_aspect)), -w) * 0.5f, 0.0f);
}

float hud_offset() { return hud_offset_at(hud_aspect()); }
}  // namespace vl::host::native
