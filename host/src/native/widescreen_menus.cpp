// The game's front-end menus on the menu canvas: while a menu draws, the game sees the
// canvas width as its screen width and all 2D drawing moves right by the canvas's offset;
// the calls that need the real screen see it. HUD elements and menu pages draw with a
// scoped 2D offset, and the menus of mission scripts are anchored where their panel sits.
// On every way out, exceptions included, the game's width, the 2D offset, the mask
// widening and the slots are back to their real-screen values. Main thread only.
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_d3d9.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/widescreen.hpp"
#include "vl/host/native/widescreen_hud.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <algorithm>

namespace vl::host::native {
namespace {

// The front-end menu object: shown while the byte is non-zero, its current page (the map
// is page 5), and its three mouse x values (i32; the first follows the second).
constexpr uint32_t kMenuShown = 0x5C;
constexpr uint32_t kMenuPage = 0x15D;
constexpr uint8_t kMapPage = 5;
constexpr uint32_t kMouseX = 0xBC;
constexpr uint32_t kMouseSourceX = 0xE0;
constexpr uint32_t kMouseXs[] = {kMouseX, kMouseSourceX, 0x1AF8};

// A script menu panel's x in pixels (float).
constexpr uint32_t kPanelX = 0x40C;

// The width the game reads as its screen width, with every slot function refreshed.
void show_width(int32_t width) {
  mem::write<int32_t>(game::kScreenWidth, width);
  refresh_operand_slots();
}

// The canvas of a screen `real_width` wide: its real width and offset kept, the canvas
// width shown to the game.
void show_canvas(int32_t real_width) {
  const int32_t canvas = canvas_width(real_width, screen_height());
  g_canvas.real_width = real_width;
  g_canvas.offset = float(real_width - canvas) / 2.0f;
  show_width(canvas);
}

// 2D drawing moved onto the canvas, with full-screen black fades still covering the
// whole screen.
void shift_2d_to_canvas() {
  d3d9::set_offset_2d_x(g_canvas.offset);
  d3d9::set_mask_widening(g_canvas.offset, float(screen_width()), float(screen_height()));
}

void move_mouse(uint32_t menu, int32_t by) {
  for (const uint32_t x : kMouseXs) mem::write<int32_t>(menu + x, mem::read<int32_t>(menu + x) + by);
}

// One menu draw on the canvas: the canvas shown and the menu's mouse moved onto it while
// the object lives.
class MenuOnCanvas {
 public:
  MenuOnCanvas(X86State& state, uint32_t menu) : menu_(menu) {
    flush_2d(state);
    show_canvas(screen_width());
    g_canvas.active += 1;
    previous_offset_ = d3d9::offset_2d_x();
    shift_2d_to_canvas();
    mouse_shift_ = int32_t(g_canvas.offset);
    move_mouse(menu_, -mouse_shift_);
  }
  ~MenuOnCanvas() {
    move_mouse(menu_, mouse_shift_);
    d3d9::set_offset_2d_x(previous_offset_);
    d3d9::set_mask_widening(0, 0, 0);
    g_canvas.active -= 1;
    show_width(g_canvas.real_width);
  }
  MenuOnCanvas(const MenuOnCanvas&) = delete;
  MenuOnCanvas& operator=(const MenuOnCanvas&) = delete;

 private:
  uint32_t menu_;
  float previous_offset_ = 0;
  int32_t mouse_shift_ = 0;
};

// Draws the menu on the canvas when it is shown, not the map page over the full screen,
// the canvas is narrower than the screen and no menu draws on it yet; otherwise draws it
// plainly.
template <class DrawMenu>
void menu_with_canvas(X86State& state, uint32_t menu, DrawMenu draw_menu) {
  const int32_t width = screen_width();
  const bool on_canvas = mem::read<uint8_t>(menu + kMenuShown) != 0 &&
                         !(fullscreen_map() && mem::read<uint8_t>(menu + kMenuPage) == kMapPage) &&
                         canvas_width(width, screen_height()) < width && g_canvas.active == 0;
  if (!on_canvas) {
    draw_menu();
    return;
  }
  const MenuOnCanvas canvas(state, menu);
  draw_menu();
  flush_2d(state);
}

// The real screen for a call made while a menu draws on the canvas (the outermost of
// nested ones); afterwards the canvas is built again from the width the call left, since
// the call may have changed the resolution.
class PhysicalScreen {
 public:
  PhysicalScreen() : on_canvas_(g_canvas.active != 0) {
    if (!on_canvas_ || g_canvas.depth++ != 0) return;
    show_width(g_canvas.real_width);
    d3d9::set_offset_2d_x(0);
    d3d9::set_mask_widening(0, 0, 0);
  }
  ~PhysicalScreen() {
    if (!on_canvas_ || --g_canvas.depth != 0) return;
    show_canvas(screen_width());
    shift_2d_to_canvas();
  }
  PhysicalScreen(const PhysicalScreen&) = delete;
  PhysicalScreen& operator=(const PhysicalScreen&) = delete;

 private:
  bool on_canvas_;
};

// Drawing with a 2D x offset of its own: the pending drawing is flushed before the offset
// is set, so that exactly the drawing inside the scope moves; the previous offset comes
// back on every way out.
class DrawScope {
 public:
  DrawScope(X86State& state, float dx) : state_(state), previous_offset_(d3d9::offset_2d_x()) {
    flush_2d(state_);
    d3d9::set_offset_2d_x(dx);
  }
  ~DrawScope() { d3d9::set_offset_2d_x(previous_offset_); }
  DrawScope(const DrawScope&) = delete;
  DrawScope& operator=(const DrawScope&) = delete;

  // The drawing inside the scope reaches the screen while the offset still holds.
  void finish() { flush_2d(state_); }

 private:
  X86State& state_;
  float previous_offset_;
};

Memory* hud_element(X86State& state, Memory* memory, float dx) {
  if (dx == 0) {
    call_original(state, {}, kCdecl);
  } else {
    DrawScope scope(state, dx);
    call_original(state, {}, kCdecl);
    scope.finish();
  }
  return_popping(state, 0);
  return memory;
}

// A script menu (the menu index and a byte at esp + 4 and esp + 8) anchored by where its
// panel sits: left, right or centred; left alone while the front end keeps things where
// the game put them.
template <class DrawMenu>
void display_script_menu(X86State& state, DrawMenu draw_menu) {
  const uint32_t esp = state.gpr.esp.value;
  const uint32_t m = mem::read<uint8_t>(esp + 4), a = mem::read<uint8_t>(esp + 8);
  const uint32_t panel = m <= 1 ? mem::read_u32(game::kScriptMenuPanels + 4 * m) : 0;
  float off = 0;
  if (mem::read<uint8_t>(game::kMapSpritesKept) == 0) {
    if (panel == 0) {
      off = centre_anchor();
    } else {
      const float u = mem::read<float>(panel + kPanelX) / pixels_per_unit();
      off = u < 160 ? left_anchor() : u > 480 ? right_anchor() : centre_anchor();
    }
  }
  flush_2d(state);
  if (panel == 0) {
    draw_menu(m, a);
    flush_2d(state);
    return;
  }
  const float x = mem::read<float>(panel + kPanelX);
  const OnExit put_back{[&] { mem::write<float>(panel + kPanelX, x); }};
  mem::write<float>(panel + kPanelX, x + off);
  draw_menu(m, a);
  flush_2d(state);
}

// Leaves the guest function the hook sits in: its return address is at esp.
uint32_t return_from_function(X86State& state) {
  const uint32_t to = mem::read_u32(state.gpr.esp.value);
  state.gpr.esp.value += 4;
  return to;
}

Memory* menu_draw_call(X86State& state, Memory* memory) {
  const uint32_t menu = state.gpr.ecx.value;
  menu_with_canvas(state, menu, [&] { call_original_method(state, menu, {}); });
  return_popping(state, 0);
  return memory;
}

uint32_t script_menu_tail(X86State& state, uint32_t routine) {
  display_script_menu(state, [&](uint32_t m, uint32_t a) { call_game(state, routine, {m, a}, kCdecl); });
  return return_from_function(state);
}

}  // namespace

void flush_2d(X86State& state) {
  const uint32_t pending = mem::read_u32(game::kRenderEngine);
  if (pending != 0 && mem::read_u32(pending) != 0) call_game(state, game::kFlush2d, {}, kCdecl);
}

// ---- Function handlers ----

Memory* ws_menu_draw_call(X86State& state, uint32_t, Memory* memory) { return menu_draw_call(state, memory); }
Memory* ws_menu_input_call(X86State& state, uint32_t, Memory* memory) { return menu_draw_call(state, memory); }

Memory* ws_menu_video_mode(X86State& state, uint32_t, Memory* memory) {
  const uint32_t mode = arg_word(state, 1);
  {
    const PhysicalScreen screen;
    call_original(state, {mode}, kCdecl);
  }
  return_popping(state, 0);
  return memory;
}

Memory* ws_menu_centre_mouse(X86State& state, uint32_t, Memory* memory) {
  {
    const PhysicalScreen screen;
    call_original(state, {}, kCdecl);
  }
  return_popping(state, 0);
  return memory;
}

Memory* ws_script_menu_call(X86State& state, uint32_t, Memory* memory) {
  display_script_menu(state, [&](uint32_t m, uint32_t a) { call_original(state, {m, a}, kCdecl); });
  return_popping(state, 0);
  return memory;
}

// A menu page drawn centred on the 4:3 area.
Memory* ws_menu_page(X86State& state, uint32_t, Memory* memory) {
  const uint32_t menu = state.gpr.ecx.value;
  {
    DrawScope scope(state, centre_anchor());
    call_original_method(state, menu, {});
    scope.finish();
  }
  return_popping(state, 0);
  return memory;
}

Memory* ws_hud_element_left(X86State& state, uint32_t, Memory* memory) {
  return hud_element(state, memory, -hud_offset());
}
Memory* ws_hud_element_right(X86State& state, uint32_t, Memory* memory) {
  return hud_element(state, memory, hud_offset());
}

// ---- Mid hooks ----

uint32_t ws_script_menu_tail_a(X86State& state, uint32_t) { return script_menu_tail(state, game::kScriptMenuDrawA); }
uint32_t ws_script_menu_tail_b(X86State& state, uint32_t) { return script_menu_tail(state, game::kScriptMenuDrawB); }

uint32_t ws_menu_draw_tail(X86State& state, uint32_t) {
  const uint32_t menu = state.gpr.ecx.value;
  menu_with_canvas(state, menu, [&] { call_game_method(state, game::kMenuDraw, menu, {}); });
  return return_from_function(state);
}

// The menu's mouse x kept inside the real screen, measured from the canvas's left edge.
uint32_t ws_menu_mouse_range(X86State& state, uint32_t address) {
  if (g_canvas.active != 0 && g_canvas.depth == 0) {
    const int32_t k = int32_t(g_canvas.offset);
    const uint32_t menu = state.gpr.esi.value;
    const int32_t v = mem::read<int32_t>(menu + kMouseSourceX);
    mem::write<int32_t>(menu + kMouseX, v >= -k ? std::min(g_canvas.real_width - k, v) : -k);
  }
  return address;
}

}  // namespace vl::host::native
