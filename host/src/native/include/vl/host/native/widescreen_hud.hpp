// The widescreen HUD and menu canvas: a menu canvas limited to a chosen aspect, the
// pause-menu map placed in it, the HUD kept inside a chosen aspect, the handlers that
// correct single 2D elements, the menus drawn on the canvas, and the texts, rectangles
// and menus of mission scripts anchored by the script that made them. Main thread only.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>
#include <string_view>

namespace vl::host::native {

// The menu canvas while menus are drawn on it.
struct Canvas {
  uint32_t active = 0;     // menu draws running on the canvas (0: none)
  uint32_t depth = 0;      // nesting of calls that need the physical screen
  int32_t real_width = 0;  // the real screen width while active
  float offset = 0;        // (real_width - canvas width) / 2, in pixels
};
extern Canvas g_canvas;

// The aspect a "width:height" text names; 0 (no limit) without a colon, when either part
// is not a complete finite decimal number, or when the height part is 0.
float aspect_value(std::string_view text);
// The aspect of a choice setting written as "width:height", read once per key.
float aspect_setting(std::string_view key);

// The width of a canvas of at most the menu aspect inside width x height, never narrower
// than 4:3 nor wider than the screen, and leaving an even margin. The first form takes
// the aspect (0: no limit), the second reads "widescreen.menu_aspect".
int32_t canvas_width_at(int32_t width, int32_t height, float menu_aspect);
int32_t canvas_width(int32_t width, int32_t height);

// "widescreen.fullscreen_map", read once: the map covers the whole screen.
bool fullscreen_map();

// The pause-menu map in 640-unit space.
struct MapCanvas {
  float centre, inset, right, bottom;
};
MapCanvas map_canvas();

// How far (negative, in pixels) right-hand HUD elements move left to stay inside the HUD
// aspect; the first form takes the aspect (0: no limit).
float hud_offset_at(float hud_aspect);
float hud_offset();

// The screen's aspect as the 640-unit scaling uses it (A'): W / H, or 4/3 without a
// height; and the pixels per 640-unit, (W / 640 x 4/3) / A', which is H / 480 on any
// screen.
float scaling_aspect();
float pixels_per_unit();

// Fills the rectangle with black of that alpha through the game's routine; nothing while
// the guest heap cannot supply its blocks.
struct Rect {
  float x0, y0, x1, y1;
};
void draw_black(X86State& state, const Rect& rect, uint8_t alpha);

// ---- Menus on the canvas, and what mission scripts put on the screen ----

// Runs the game's pending 2D drawing through its 2D flush, when there is any.
void flush_2d(X86State& state);

// How far, in pixels, a position on the left 4:3 area of the screen moves to be centred
// (C), anchored beside the radar (L) or anchored at the right edge (R).
float centre_anchor();
float left_anchor();
float right_anchor();

// Where a script's texts and rectangles are anchored, by the script that made them.
enum ScriptLayout : uint8_t {
  kCentred = 0,     // centred on the 4:3 area
  kLeft = 1,        // beside the radar
  kRight = 2,       // at the right edge
  kByPosition = 3,  // decided by where a rectangle sits
  kShrunk = 4,      // centred, shrunk to fit before right-aligned neighbours
};
// The layout of a script by its lower-case name.
ScriptLayout script_layout(std::string_view name);

inline constexpr uint32_t kScriptTextSlots = 96;
inline constexpr uint32_t kScriptRectSlots = 128;

// The script whose commands run now (its guest address, 0 before any), how many text and
// rectangle records of this frame have been attributed, and each record's layout and
// owning script.
extern uint32_t g_last_script;
extern uint32_t g_text_mark, g_rect_mark;
extern uint8_t g_text_layouts[kScriptTextSlots];
extern uint32_t g_text_owners[kScriptTextSlots];
extern uint8_t g_rect_layouts[kScriptRectSlots];
extern uint32_t g_rect_owners[kScriptRectSlots];

// Gives the records made since the last attribution the layout and owner of g_last_script;
// the marks fall back to 0 when the game has started a new frame of records.
void attribute_new_records();
// The offset in pixels of rectangle j, with t pixels per 640-unit.
float rect_offset(uint32_t j, float t);
// The width of script text i as the game prints it (0 while the guest heap cannot
// supply the buffers it needs).
float script_text_width(X86State& state, uint32_t i);

Memory* ws_menu_draw_call(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_menu_input_call(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_menu_video_mode(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_menu_centre_mouse(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_draw_script_text(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_script_menu_call(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_menu_page(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_hud_element_left(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_hud_element_right(X86State& state, uint32_t pc, Memory* memory);

uint32_t ws_script_command(X86State& state, uint32_t address);
uint32_t ws_script_menu_tail_a(X86State& state, uint32_t address);
uint32_t ws_script_menu_tail_b(X86State& state, uint32_t address);
uint32_t ws_menu_draw_tail(X86State& state, uint32_t address);
uint32_t ws_menu_mouse_range(X86State& state, uint32_t address);

// ---- Handlers of the canvas, the map and the screen furniture ----

float ws_map_center(float x);
float ws_map_inset(float x);
float ws_map_right(float x);
float ws_map_bottom(float x);
float ws_map_cursor_left(float x);
float ws_map_cursor_right(float x);
float ws_map_cursor_bottom(float x);
float ws_map_left_scale(float x);
float ws_map_right_scale(float x);
float ws_map_top_scale(float x);
float ws_map_bottom_scale(float x);
float ws_map_speed(float x);

float ws_stretch_x(float x);
float ws_map_left_x(uint32_t);
float ws_map_right_x(uint32_t);
float ws_map_center_x(uint32_t);
float ws_map_top_y(uint32_t);
float ws_map_bottom_y(uint32_t);
float ws_slider_left(uint32_t);
float ws_slider_right(uint32_t);
Memory* ws_subtitle_centre_size(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_subtitle_centre_size_stats(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_skip_call(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_display_slider(X86State& state, uint32_t pc, Memory* memory);
Memory* ws_radio_scan_rect(X86State& state, uint32_t pc, Memory* memory);

uint32_t ws_width_640(X86State& state, uint32_t address);
uint32_t ws_coop_crosshair(X86State& state, uint32_t address);
uint32_t ws_map_init_origin(X86State& state, uint32_t address);
uint32_t ws_map_clamp_origin(X86State& state, uint32_t address);
uint32_t ws_map_clamp_streaming(X86State& state, uint32_t address);
uint32_t ws_map_clamp_draw(X86State& state, uint32_t address);
uint32_t ws_map_overview_begin(X86State& state, uint32_t address);
uint32_t ws_map_overview_end(X86State& state, uint32_t address);
uint32_t ws_map_overview_rect(X86State& state, uint32_t address);
uint32_t ws_map_overview_projection(X86State& state, uint32_t address);
uint32_t ws_map_overview_limit_begin(X86State& state, uint32_t address);
uint32_t ws_map_overview_limit_end(X86State& state, uint32_t address);
uint32_t ws_map_area_name(X86State& state, uint32_t address);
uint32_t ws_map_legend_window(X86State& state, uint32_t address);
uint32_t ws_map_legend_entry(X86State& state, uint32_t address);
uint32_t ws_loading_bar(X86State& state, uint32_t address);
uint32_t ws_sprite_draw(X86State& state, uint32_t address);
uint32_t ws_map_zoom_reference(X86State& state, uint32_t address);

}  // namespace vl::host::native
