// The widescreen HUD's function handlers and mid hooks: the map's screen positions and
// clamps, sliders, subtitles, the map legend and area name, the loading bar, and the
// game's comparisons against a 640-pixel screen. Single precision in the order written.
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/widescreen.hpp"
#include "vl/host/native/widescreen_hud.hpp"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <string>

namespace vl::host::native {
namespace {

constexpr float kOverviewWiden = 1.0714285f;   // 15/14
constexpr float kOverviewNarrow = 0.93333334f;  // 14/15


// A 640-unit x in pixels of a 4:3 area as high as the screen.
float scaled_x(float v) { return v * width() / 640.0f * kFourThirds / scaling_aspect(); }

// The left margin of a centred 4:3 area.
float legend_shift() { return (width() + width() * -kFourThirds / scaling_aspect()) * 0.5f; }

uint8_t g_drawing_map_overview = 0;

void scale_about(uint32_t address, float centre, float factor) {
  mem::write<float>(address, std::fmaf(mem::read<float>(address) - centre, factor, centre));
}

void clamp_float(uint32_t address, float low, float high) {
  const float v = mem::read<float>(address);
  mem::write<float>(address, v < low ? low : (v > high ? high : v));
}

// Keeps the map's origin where the map, at its zoom, still covers the map canvas.
void clamp_map(uint32_t map) {
  const float zoom = mem::read<float>(map + 100);
  const MapCanvas m = map_canvas();
  const float mx = (m.inset + m.right) * 0.5f, hx = std::max(std::fmaf(m.right - m.inset, -0.5f, zoom), 0.0f);
  clamp_float(map + 104, mx - hx, mx + hx);
  const float my = (m.inset + m.bottom) * 0.5f, hy = std::max(std::fmaf(m.bottom - m.inset, -0.5f, zoom), 0.0f);
  clamp_float(map + 108, my - hy, my + hy);
}

Memory* call_with_size(X86State& state, Memory* memory, float size) {
  call_original(state, {std::bit_cast<uint32_t>(std::max(size, 1.0f))}, kCdecl);
  return_popping(state, 0);
  return memory;
}

// The flags of cmp v, 0xFFFFFFFF.
void set_flags_of_cmp_all_ones(X86State& state, uint32_t v) {
  const uint32_t r = v + 1;
  state.flags.cf = v != 0xFFFFFFFFu;
  state.flags.zf = v == 0xFFFFFFFFu;
  state.flags.sf = r >> 31;
  state.flags.of = (r & ~v) >> 31;
  state.flags.pf = std::bitset<8>(r & 0xFF).count() % 2 == 0;
  state.flags.af = ((v ^ ~r) >> 4) & 1;
}

uint32_t& gpr_by_number(X86State& state, uint8_t n) {
  auto& g = state.gpr;
  uint32_t* regs[] = {&g.eax.value, &g.ecx.value, &g.edx.value, &g.ebx.value,
                      &g.esp.value, &g.ebp.value, &g.esi.value, &g.edi.value};
  return *regs[n & 7];
}

// loadsc1 to loadsc14: the loading screens drawn as 16:9 pictures.
bool wide_loading_screen(const std::string& name) {
  if (name.size() < 7 || name.size() > 8 || name.compare(0, 6, "loadsc") != 0) return false;
  if (name.size() == 7) return name[6] >= '1' && name[6] <= '9';
  return name[6] == '1' && name[7] >= '0' && name[7] <= '4';
}

void write_rect(uint32_t address, const Rect& r) {
  mem::write<float>(address, r.x0);
  mem::write<float>(address + 4, r.y0);
  mem::write<float>(address + 8, r.x1);
  mem::write<float>(address + 12, r.y1);
}

Rect read_rect(uint32_t address) {
  return {mem::read<float>(address), mem::read<float>(address + 4), mem::read<float>(address + 8),
          mem::read<float>(address + 12)};
}

uint32_t clamped_size(float v, float top) { return uint32_t(v > top ? top : (v < 1.0f ? 1.0f : v)); }

}  // namespace

float scaling_aspect() {
  const int32_t h = screen_height();
  return h < 1 ? kFourThirds : width() / float(uint32_t(h));
}

float pixels_per_unit() { return width() / 640.0f * kFourThirds / scaling_aspect(); }

void draw_black(X86State& state, const Rect& r, uint8_t alpha) {
  static uint32_t rect_block = 0, colour_block = 0;
  const uint32_t rect = kept_block(rect_block, 16), colour = kept_block(colour_block, 4);
  if (rect == 0 || colour == 0) return;
  mem::write<float>(rect, r.x0);
  mem::write<float>(rect + 4, r.y0);
  mem::write<float>(rect + 8, r.x1);
  mem::write<float>(rect + 12, r.y1);
  mem::write_u32(colour, uint32_t(alpha) << 24);
  call_game(state, game::kDrawFilledRect, {rect, colour}, kCdecl);
}

// ---- Function handlers ----

float ws_stretch_x(float x) {
  return float(double(x) * double(screen_width()) * double(mem::read<float>(game::kStretchXFactor)));
}
float ws_map_left_x(uint32_t) { return scaled_x(map_canvas().inset); }
float ws_map_right_x(uint32_t) { return scaled_x(map_canvas().right); }
float ws_map_center_x(uint32_t) { return scaled_x(map_canvas().centre); }
float ws_map_top_y(uint32_t) { return map_canvas().inset * height() / 448.0f; }
float ws_map_bottom_y(uint32_t) { return map_canvas().bottom * height() / 448.0f; }
float ws_slider_left(uint32_t) { return width() + width() * -140.0f / 640.0f * kFourThirds / scaling_aspect(); }
float ws_slider_right(uint32_t) { return width(); }

Memory* ws_subtitle_centre_size(X86State& state, uint32_t, Memory* memory) {
  return call_with_size(state, memory, arg_float(state, 1) + 2.0f * std::min(hud_offset(), 0.0f));
}

Memory* ws_subtitle_centre_size_stats(X86State& state, uint32_t, Memory* memory) {
  return call_with_size(state, memory, std::fmaf(2.0f * std::min(hud_offset(), 0.0f), 0.8f, arg_float(state, 1)));
}

Memory* ws_skip_call(X86State& state, uint32_t, Memory* memory) {
  return_popping(state, 0);
  return memory;
}

// The slider at the right edge of a centred 4:3 area, as wide as the game draws it there.
Memory* ws_display_slider(X86State& state, uint32_t, Memory* memory) {
  const float left = width() + scaled_x(-140.0f);
  const auto step = uint32_t(int32_t(std::round(scaled_x(3.0f))));
  const auto word = [&](uint32_t n) { return arg_word(state, n); };
  const auto result = int32_t(call_original(state,
                                            {std::bit_cast<uint32_t>(left), word(2), word(3), word(4),
                                             std::bit_cast<uint32_t>(scaled_x(100.0f)), word(6), step},
                                            kStdcall));
  state.gpr.eax.value = uint32_t(std::max(result, float_to_int(left)));
  return_popping(state, 7);
  return memory;
}

// The radio station strip's scan rectangle, moved into the centred 4:3 area. Without a
// guest block for the copy the caller's rectangle goes through as it is.
Memory* ws_radio_scan_rect(X86State& state, uint32_t, Memory* memory) {
  static uint32_t copy = 0;
  const uint32_t rect = arg_word(state, 1), second = arg_word(state, 2);
  uint32_t passed = rect;
  if (kept_block(copy, 16) != 0) {
    const float d = std::fmaf(width(), 0.5f, width() * 320.0f / 640.0f * -kFourThirds / scaling_aspect());
    const Rect r = read_rect(rect);
    write_rect(copy, {r.x0 + d, r.y0, r.x1 + d, r.y1});
    passed = copy;
  }
  state.gpr.eax.value = call_original(state, {passed, second}, kCdecl);
  return_popping(state, 0);
  return memory;
}

// ---- Mid hooks ----

// The instruction at the hook compares with, or loads, 640: it runs with 0xFFFFFFFF in
// place of its immediate, so that no screen width counts as 640.
uint32_t ws_width_640(X86State& state, uint32_t address) {
  const uint8_t op = mem::read<uint8_t>(address), modrm = mem::read<uint8_t>(address + 1);
  if (op == 0xBE) {  // mov esi, imm32
    state.gpr.esi.value = 0xFFFFFFFFu;
    return address + 5;
  }
  if (op == 0x3D) {  // cmp eax, imm32
    set_flags_of_cmp_all_ones(state, state.gpr.eax.value);
    return address + 5;
  }
  if (op == 0x81 && modrm == 0x3D) {  // cmp dword [disp32], imm32
    set_flags_of_cmp_all_ones(state, mem::read_u32(mem::read_u32(address + 2)));
    return address + 10;
  }
  if (op == 0x81 && (modrm & 0xF8) == 0xF8) {  // cmp r32, imm32
    set_flags_of_cmp_all_ones(state, gpr_by_number(state, modrm));
    return address + 6;
  }
  return address;
}

uint32_t ws_coop_crosshair(X86State& state, uint32_t address) {
  x87_write(state, 0, x87_read(state, 0) * double(mem::read<float>(state.gpr.esp.value + 52)));
  return address + 4;
}

uint32_t ws_map_init_origin(X86State& state, uint32_t) {
  mem::write<float>(state.gpr.edi.value + 104, map_canvas().centre);
  return game::kResumeMapInitOrigin;
}

uint32_t ws_map_clamp_origin(X86State& state, uint32_t) {
  clamp_map(state.gpr.esi.value);
  return game::kResumeMapClampOrigin;
}

uint32_t ws_map_clamp_streaming(X86State& state, uint32_t address) {
  clamp_map(state.gpr.ebx.value);
  return address;
}

uint32_t ws_map_clamp_draw(X86State& state, uint32_t address) {
  clamp_map(state.gpr.edi.value);
  return address;
}

uint32_t ws_map_overview_begin(X86State&, uint32_t address) {
  g_drawing_map_overview = 1;
  return address;
}

uint32_t ws_map_overview_end(X86State&, uint32_t address) {
  g_drawing_map_overview = 0;
  return address;
}

uint32_t ws_map_overview_rect(X86State& state, uint32_t address) {
  if (g_drawing_map_overview) {
    const uint32_t rect = mem::read_u32(state.gpr.esp.value);
    const float c = mem::read<float>(game::kMapCentreX) * pixels_per_unit();
    scale_about(rect, c, kOverviewWiden);
    scale_about(rect + 8, c, kOverviewWiden);
  }
  return address;
}

uint32_t ws_map_overview_projection(X86State& state, uint32_t address) {
  if (g_drawing_map_overview) scale_about(state.gpr.ecx.value, mem::read<float>(game::kMapCentreX), kOverviewWiden);
  return address;
}

uint32_t ws_map_overview_limit_begin(X86State& state, uint32_t address) {
  if (g_drawing_map_overview)
    scale_about(state.gpr.ecx.value, mem::read<float>(game::kMapCentreX) * pixels_per_unit(), kOverviewNarrow);
  return address;
}

uint32_t ws_map_overview_limit_end(X86State& state, uint32_t address) {
  if (g_drawing_map_overview)
    scale_about(state.gpr.ecx.value, mem::read<float>(game::kMapCentreX) * pixels_per_unit(), kOverviewWiden);
  return address;
}

uint32_t ws_map_area_name(X86State& state, uint32_t address) {
  if (fullscreen_map()) {
    const uint32_t y = state.gpr.esp.value + 4;
    mem::write<float>(y, std::fmaf(height(), -0.08928572f, mem::read<float>(y)));
  }
  return address;
}

uint32_t ws_map_legend_window(X86State& state, uint32_t address) {
  const uint32_t rect = mem::read_u32(state.gpr.esp.value);
  const float d = legend_shift();
  mem::write<float>(rect, mem::read<float>(rect) + d);
  mem::write<float>(rect + 8, mem::read<float>(rect + 8) + d);
  return address;
}

uint32_t ws_map_legend_entry(X86State& state, uint32_t address) {
  const uint32_t x = state.gpr.esp.value;
  mem::write<int32_t>(x, mem::read<int32_t>(x) + int32_t(std::round(legend_shift())));
  return address;
}

// Places the loading bar under the loading screen's picture: the 16:9 positions for the
// wide pictures, the game's own proportions of the picture otherwise.
uint32_t ws_loading_bar(X86State& state, uint32_t address) {
  const uint32_t k = mem::read_u32(game::kLoadingScreenIndex);
  if (k > 6) return address;
  const uint32_t texture = mem::read_u32(game::kLoadingScreenTextures + 4 * k);
  if (texture == 0) return address;
  const float c = width() * 0.5f, h = height();
  const uint32_t raster = mem::read_u32(texture);
  int32_t rw = 0, rh = 0;
  float ia = kFourThirds;
  if (raster != 0) {
    rw = mem::read<int32_t>(raster + 12);
    rh = mem::read<int32_t>(raster + 16);
    if (!(rw <= 0 || rh <= 0 || rw == rh || int64_t(rw) == 2 * int64_t(rh))) ia = float(rw) / float(rh);
  }
  const float left = c - ia * h * 0.5f;
  const float bar_width = (c + ia * h * 0.5f) - left;
  float x, y, x2, y2;
  if (wide_loading_screen(mem::read_cstr(texture + 0x10, 32)) && rw > 0 && rh > 0 &&
      int64_t(rw) * 9 == int64_t(rh) * 16) {
    x = std::round(std::fmaf(bar_width, 0.0578125f, left));
    y = std::round(h * 0.9111111f);
    x2 = std::round(std::fmaf(bar_width, 0.27135417f, left));
    y2 = std::round(h * 0.93333334f);
  } else {
    y = h * 0.91071427f;
    x = std::fmaf(bar_width, 0.078125f, left);
    y2 = std::fmaf(h, 0.02232143f, y);
    x2 = std::fmaf(bar_width, 0.28125f, x);
  }
  const uint32_t esp = state.gpr.esp.value;
  mem::write<float>(esp, x);
  mem::write<float>(esp + 4, y);
  mem::write_u32(esp + 8, clamped_size(x2 - x, 65535.0f));
  mem::write_u32(esp + 12, clamped_size(y2 - y, 255.0f));
  return address;
}

// Before the game draws a 2D sprite (ecx the sprite, esp + 4 its rectangle, esp + 8 its
// colour): the TV-corner and betting backgrounds get black side bars, and a sprite that
// covers the whole screen keeps its picture's aspect, with black bars beside it.
uint32_t ws_sprite_draw(X86State& state, uint32_t address) {
  static uint32_t placed = 0;
  SavedRegisters saved(state, SavedRegisters::all_general);
  const uint32_t esp = state.gpr.esp.value;
  const uint32_t rect = mem::read_u32(esp + 4);
  const uint8_t alpha = mem::read<uint8_t>(mem::read_u32(esp + 8) + 3);
  const uint32_t texture = mem::read_u32(state.gpr.ecx.value);
  if (texture == 0) return address;
  const float w = width(), h = height();
  const std::string name = mem::read_cstr(texture + 0x10, 32);
  const float p = (w - h * kFourThirds) / 2.0f;
  if ((name == "tvcorn" || name == "backbet") && p > 0) {
    draw_black(state, {0, 0, p, h}, 255);
    draw_black(state, {w - p, 0, w, h}, 255);
  }
  const Rect r = read_rect(rect);
  const bool full_screen = r.x0 <= 0.5f && r.y1 <= 0.5f && r.x1 >= w - 0.5f && r.y0 >= h - 0.5f;
  if (mem::read<uint8_t>(game::kMapSpritesKept) != 0 || !full_screen || kept_block(placed, 16) == 0) return address;
  float ta = kFourThirds;
  if (const uint32_t raster = mem::read_u32(texture); raster != 0) {
    const int32_t rw = mem::read<int32_t>(raster + 12), rh = mem::read<int32_t>(raster + 16);
    if (rw >= 1 && rh >= 1 && rw != rh && int64_t(rw) != 2 * int64_t(rh)) ta = float(rw) / float(rh);
  }
  const float half = ta * h * 0.5f;
  const float left = w * 0.5f - half, right = w * 0.5f + half;
  write_rect(placed, {left, h, right, 0});
  mem::write_u32(esp + 4, placed);
  draw_black(state, {0, r.y1, left, r.y0}, alpha);
  draw_black(state, {right, r.y1, w, r.y0}, alpha);
  return address;
}

// The map's zoom reference point, worked out by the game's routine without leaving any
// trace of the call in the registers or the x87 stack.
uint32_t ws_map_zoom_reference(X86State& state, uint32_t address) {
  static uint32_t point = 0;
  if (kept_block(point, 8) == 0) return address;
  const uint32_t map = state.gpr.esi.value;
  const X86State before = state;
  call_game(state, game::kMapZoomReference, {point, map + 0x70}, kCdecl);
  state = before;
  const float x = mem::read<float>(point), y = mem::read<float>(point + 4), z = mem::read<float>(map + 0x64);
  const uint32_t esp = state.gpr.esp.value;
  mem::write<float>(esp + 0x2C, x * z);
  mem::write<float>(esp + 0x7C, -(y * z));
  mem::write<float>(esp + 0x84, x);
  mem::write<float>(esp + 0x10, -y);
  return address;
}

}  // namespace vl::host::native
