// The widescreen HUD and menu family's tables: the canvas, the map and the screen
// furniture; the menus on the canvas and what mission scripts put on the screen.
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/natives_trace.hpp"
#include "vl/host/native/widescreen_hud.hpp"

namespace vl::host::native {
namespace {

// Pairs the name of each hook in the HUD and menu family with the function that runs for it, in
// three constant arrays split by function signature, and hands each array out through its own
// accessor. Plain functions go through native_trace, which is given their calling convention;
// handlers that take the X86State themselves are listed bare and do their own stack return, as
// ws_menu_page does with return_popping. Entries from different arrays share state: the menu draw
// handlers and tails set g_canvas, which ws_menu_mouse_range and the map slots read.
constexpr NativeEntry<TraceFn> kSymbols[] = {
    {"ws_stretch_x", native_trace<kStdcall, ws_stretch_x>},
    {"ws_map_left_x", native_trace<kStdcall, ws_map_left_x>},
    {"ws_map_right_x", native_trace<kStdcall, ws_map_right_x>},
    {"ws_map_center_x", native_trace<kStdcall, ws_map_center_x>},
    {"ws_map_top_y", native_trace<kStdcall, ws_map_top_y>},
    {"ws_map_bottom_y", native_trace<kStdcall, ws_map_bottom_y>},
    {"ws_slider_left", native_trace<kStdcall, ws_slider_left>},
    {"ws_slider_right", native_trace<kStdcall, ws_slider_right>},
    {"ws_subtitle_centre_size", ws_subtitle_centre_size},
    {"ws_subtitle_centre_size_stats", ws_subtitle_centre_size_stats},
    {"ws_skip_call", ws_skip_call},
    {"ws_display_slider", ws_display_slider},
    {"ws_radio_scan_rect", ws_radio_scan_rect},
    {"ws_menu_draw_call", ws_menu_draw_call},
    {"ws_menu_input_call", ws_menu_input_call},
    {"ws_menu_video_mode", ws_menu_video_mode},
    {"ws_menu_centre_mouse", ws_menu_centre_mouse},
    {"ws_draw_script_text", ws_draw_script_text},
    {"ws_script_menu_call", ws_script_menu_call},
    {"ws_menu_page", ws_menu_page},
    {"ws_hud_element_left", ws_hud_element_left},
    {"ws_hud_element_right", ws_hud_element_right},
};

// A mid hook gets the CPU state and an address and returns the address to go on from.
// ws_script_command hands back the one it was given, while the tail hooks pop the guest's return
// address and so leave the hooked function. ws_script_command credits new records to the previous
// script before noting the next one; ws_draw_script_text credits the remainder before it draws.
constexpr NativeEntry<MidHookFn> kMidHooks[] = {
    {"ws_width_640", ws_width_640},
    {"ws_coop_crosshair", ws_coop_crosshair},
    {"ws_map_init_origin", ws_map_init_origin},
    {"ws_map_clamp_origin", ws_map_clamp_origin},
    {"ws_map_clamp_streaming", ws_map_clamp_streaming},
    {"ws_map_clamp_draw", ws_map_clamp_draw},
    {"ws_map_overview_begin", ws_map_overview_begin},
    {"ws_map_overview_end", ws_map_overview_end},
    {"ws_map_overview_rect", ws_map_overview_rect},
    {"ws_map_overview_projection", ws_map_overview_projection},
    {"ws_map_overview_limit_begin", ws_map_overview_limit_begin},
    {"ws_map_overview_limit_end", ws_map_overview_limit_end},
    {"ws_map_area_name", ws_map_area_name},
    {"ws_map_legend_window", ws_map_legend_window},
    {"ws_map_legend_entry", ws_map_legend_entry},
    {"ws_loading_bar", ws_loading_bar},
    {"ws_sprite_draw", ws_sprite_draw},
    {"ws_map_zoom_reference", ws_map_zoom_reference},
    {"ws_script_command", ws_script_command},
    {"ws_script_menu_tail_a", ws_script_menu_tail_a},
    {"ws_script_menu_tail_b", ws_script_menu_tail_b},
    {"ws_menu_draw_tail", ws_menu_draw_tail},
    {"ws_menu_mouse_range", ws_menu_mouse_range},
};

// These functions ignore the float they are given and can run again at each refresh of the slots.
// Only ws_map_center has a side effect: when the centre goes from 320 to 426 it adds 106 to the
// map's own centre x if the map follows the canvas, and a repeat at 426 adds nothing.
constexpr NativeEntry<SlotFn> kSlots[] = {
    {"ws_map_center", ws_map_center},
    {"ws_map_inset", ws_map_inset},
    {"ws_map_right", ws_map_right},
    {"ws_map_bottom", ws_map_bottom},
    {"ws_map_cursor_left", ws_map_cursor_left},
    {"ws_map_cursor_right", ws_map_cursor_right},
    {"ws_map_cursor_bottom", ws_map_cursor_bottom},
    {"ws_map_left_scale", ws_map_left_scale},
    {"ws_map_right_scale", ws_map_right_scale},
    {"ws_map_top_scale", ws_map_top_scale},
    {"ws_map_bottom_scale", ws_map_bottom_scale},
    {"ws_map_speed", ws_map_speed},
};

}  // namespace

NativeTable<TraceFn> widescreen_hud_symbols() { return kSymbols; }
NativeTable<MidHookFn> widescreen_hud_mid_hooks() { return kMidHooks; }
NativeTable<SlotFn> widescreen_hud_slots() { return kSlots; }

}  // namespace vl::host::native
