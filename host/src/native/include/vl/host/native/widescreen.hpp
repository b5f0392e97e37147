// The widescreen mode's shared values: the aspect ratio of the game's screen, how much
// wider than 4:3 it is, and the field of view, sprite scale and cutscene zoom that the
// camera handlers and the cutscene borders hand to each other. Main thread only.
#pragma once

#include "vl/host/dispatch.hpp"
#include "vl/host/native/natives_screen.hpp"

#include <cstdint>

namespace vl::host::native {

// W / H, or 4/3 while either is below 1.
float aspect();
// aspect() / (4/3): 1 on a 4:3 screen.
float aspect_scale();

// Horizontal field of view in degrees used for the frustum and the camera window.
extern float g_scaled_fov;
// Factor applied to sprite sizes.
extern float g_sprite_scale;
// Zoom of the cutscene picture, set by the cutscene borders every frame.
extern float g_cutscene_zoom;

// The cutscene bars: how far they are shown (0 to 1), their size at 1, which geometry
// was last computed, the zoom handed to g_cutscene_zoom, and the animation's clock.
struct CutsceneBorders {
  float amount = 0, top = 0, bottom = 0, side = 0, zoom = 1.0f;
  uint8_t pillarbox = 0, letterbox = 0, was_suppressed = 0;
  uint32_t last_ms = 0;
};
extern CutsceneBorders g_borders;

// ---- Handlers of the aspect, field of view and HUD scale ----

float ws_hud_scale(float x);
float ws_hud_width(float x);
float ws_hud_height(float x);
float ws_weapon_icon_width(float x);
float ws_menu_width(float x);
float ws_menu_height(float x);
float ws_menu_scaled_width(float x);
float ws_unscaled_width(float x);
float ws_crosshair_height(float x);
float ws_lock_on_width(float x);
float ws_weapon_icon_left(float x);
float ws_radar_width(float x);
float ws_radar_height(float x);
float ws_player_info_bars_x(float x);
float ws_subtitles_width(float x);
float ws_subtitles_height(float x);
float ws_subtitles_wrap_reserve(float x);
float ws_subtitles_shift(float x);
float ws_sprite_fov_scale(float x);
float ws_print_char_min_x(float x);
float ws_zero(float x);
float ws_one(float x);

float ws_calculate_aspect_ratio();
float ws_menu_from_right(float x);
void ws_set_fov(float fov);
Memory* ws_print_subtitles(X86State& state, uint32_t pc, Memory* memory);

uint32_t ws_frustum_fov(X86State& state, uint32_t address);
uint32_t ws_target_vector_aspect(X86State& state, uint32_t address);
uint32_t ws_aim_width_a(X86State& state, uint32_t address);
uint32_t ws_aim_width_b(X86State& state, uint32_t address);
uint32_t ws_aim_skip_aspect_divide(X86State& state, uint32_t address);
uint32_t ws_camera_size(X86State& state, uint32_t address);
uint32_t ws_sky_spread_a(X86State& state, uint32_t address);
uint32_t ws_sky_spread_b(X86State& state, uint32_t address);
uint32_t ws_sprite_width_a(X86State& state, uint32_t address);
uint32_t ws_sprite_width_b(X86State& state, uint32_t address);
uint32_t ws_wheel_cam_fov(X86State& state, uint32_t address);

// ---- Handlers of the cutscene borders and the water-block scan ----

Memory* ws_draw_borders(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_scan_water(X86State& state, uint32_t pc, Memory* memory);
uint32_t ws_help_text_border(X86State& state, uint32_t address);
uint32_t ws_skip_border_condition_a(X86State& state, uint32_t address);
uint32_t ws_skip_border_condition_b(X86State& state, uint32_t address);

}  // namespace vl::host::native
