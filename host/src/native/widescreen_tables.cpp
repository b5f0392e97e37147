// The widescreen family's tables: the aspect ratio, field of view and HUD scale, the
// cutscene borders and the water-block scan.
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/natives_trace.hpp"
#include "vl/host/native/widescreen.hpp"

namespace vl::host::native {
namespace {

// Lists the widescreen family's hooks by name in three constant arrays, one for each function
// signature, with an accessor for each. The convention given to native_trace is chosen per entry:
// under cdecl the caller removes the arguments, under stdcall the callee does, so it has to match
// what the guest's callers expect. ws_scan_water is listed bare because it reads its three
// arguments from the guest stack itself, and it calls the original routine when the point count is
// not 5.
constexpr NativeEntry<TraceFn> kSymbols[] = {
    {"ws_calculate_aspect_ratio", native_trace<kCdecl, ws_calculate_aspect_ratio>},
    {"ws_menu_from_right", native_trace<kStdcall, ws_menu_from_right>},
    {"ws_set_fov", native_trace<kCdecl, ws_set_fov>},
    {"ws_print_subtitles", ws_print_subtitles},
    {"ws_draw_borders", ws_draw_borders},
    {"ws_scan_water", ws_scan_water},
};

// Same signature as the HUD family's mid hooks, so the value returned is an address in the guest
// code and not a result for the game.
constexpr NativeEntry<MidHookFn> kMidHooks[] = {
    {"ws_frustum_fov", ws_frustum_fov},
    {"ws_target_vector_aspect", ws_target_vector_aspect},
    {"ws_aim_width_a", ws_aim_width_a},
    {"ws_aim_width_b", ws_aim_width_b},
    {"ws_aim_skip_aspect_divide", ws_aim_skip_aspect_divide},
    {"ws_camera_size", ws_camera_size},
    {"ws_sky_spread_a", ws_sky_spread_a},
    {"ws_sky_spread_b", ws_sky_spread_b},
    {"ws_sprite_width_a", ws_sprite_width_a},
    {"ws_sprite_width_b", ws_sprite_width_b},
    {"ws_wheel_cam_fov", ws_wheel_cam_fov},
    {"ws_help_text_border", ws_help_text_border},
    {"ws_skip_border_condition_a", ws_skip_border_condition_a},
    {"ws_skip_border_condition_b", ws_skip_border_condition_b},
};

// show_width refreshes the slots whenever a menu canvas begins or ends, so a function listed here
// has to bear repeated calls, and may run while the game's screen width holds the canvas width.
constexpr NativeEntry<SlotFn> kSlots[] = {
    {"ws_hud_scale", ws_hud_scale},
    {"ws_hud_width", ws_hud_width},
    {"ws_hud_height", ws_hud_height},
    {"ws_weapon_icon_width", ws_weapon_icon_width},
    {"ws_menu_width", ws_menu_width},
    {"ws_menu_height", ws_menu_height},
    {"ws_menu_scaled_width", ws_menu_scaled_width},
    {"ws_unscaled_width", ws_unscaled_width},
    {"ws_crosshair_height", ws_crosshair_height},
    {"ws_lock_on_width", ws_lock_on_width},
    {"ws_weapon_icon_left", ws_weapon_icon_left},
    {"ws_radar_width", ws_radar_width},
    {"ws_radar_height", ws_radar_height},
    {"ws_player_info_bars_x", ws_player_info_bars_x},
    {"ws_subtitles_width", ws_subtitles_width},
    {"ws_subtitles_height", ws_subtitles_height},
    {"ws_subtitles_wrap_reserve", ws_subtitles_wrap_reserve},
    {"ws_subtitles_shift", ws_subtitles_shift},
    {"ws_sprite_fov_scale", ws_sprite_fov_scale},
    {"ws_print_char_min_x", ws_print_char_min_x},
    {"ws_zero", ws_zero},
    {"ws_one", ws_one},
};

}  // namespace

// The arrays have static storage, so a table that refers to their entries stays valid after the
// return.
NativeTable<TraceFn> widescreen_symbols() { return kSymbols; }
NativeTable<MidHookFn> widescreen_mid_hooks() { return kMidHooks; }
NativeTable<SlotFn> widescreen_slots() { return kSlots; }

}  // namespace vl::host::native
