// The pause-menu map in the menu canvas: where it lies in 640-unit space, the map's slot
// functions, and its centre following a canvas that moves. Single precision throughout.
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/widescreen.hpp"
#include "vl/host/native/widescreen_hud.hpp"

namespace vl::host::native {
namespace {

// The centre the map's own centre x was last moved to.
float map_last_centre = 320.0f;

}  // namespace

bool fullscreen_map() {
  static const bool on = setting_flag(Family::widescreen, "widescreen.fullscreen_map");
  return on;
}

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
