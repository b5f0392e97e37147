// The StablePatch family's tables: its function handlers, mid hooks and slot functions,
// grouped by the game area of their fixes.
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/stablepatch_hud.hpp"
#include "vl/host/native/stablepatch_lights.hpp"
#include "vl/host/native/stablepatch_number_plates.hpp"
#include "vl/host/native/stablepatch_peds.hpp"
#include "vl/host/native/stablepatch_scaling.hpp"
#include "vl/host/native/stablepatch_scripts.hpp"
#include "vl/host/native/stablepatch_shadows.hpp"
#include "vl/host/native/stablepatch_speech.hpp"
#include "vl/host/native/stablepatch_speech_lines.hpp"
#include "vl/host/native/stablepatch_timing.hpp"
#include "vl/host/native/stablepatch_world.hpp"
#include "vl/host/native/stablepatch_vehicle_models.hpp"
#include "vl/host/native/stablepatch_vehicle_animation.hpp"
#include "vl/host/native/stablepatch_vehicle_damage.hpp"
#include "vl/host/native/stablepatch_sky.hpp"
#include "vl/host/native/stablepatch_effects.hpp"

namespace vl::host::native {
namespace {

// Pairs string names with native function pointers in three constant tables and hands them out
// through three functions. The tables are split by how a function is called: handlers that take
// the machine state, a pc and the guest memory, mid hooks that take the state and an address and
// return an address, and slot functions that turn one float into another. The functions themselves
// live in other files, and only their addresses are gathered here. A fix can span tables:
// sp_automobile_pre_render in the first stores the speed that sp_engine_comp_speed in the last
// returns, so such entries belong together.
constexpr NativeEntry<TraceFn> kSymbols[] = {
    // Time and chance.
    {"sp_timer_ftol", sp_timer_ftol},
    {"sp_audio_utility_time_ms", sp_audio_utility_time_ms},
    {"sp_rand31", sp_rand31},
    {"sp_rand16", sp_rand16},
    // Mission scripts.
    {"sp_scripts_load_basketball_fix", sp_scripts_load_basketball_fix},
    {"sp_start_mission_script_fixes", sp_start_mission_script_fixes},
    {"sp_give_weapon_min_ammo", sp_give_weapon_min_ammo},
    // Resolution scaling of 2D elements.
    {"sp_corona_flare_scale", sp_corona_flare_scale},
    {"sp_credits_set_scale", sp_credits_set_scale},
    {"sp_credits_print", sp_credits_print},
    {"sp_credits_print_shadow", sp_credits_print_shadow},
    {"sp_underwater_ripple_frequency", sp_underwater_ripple_frequency},
    {"sp_crosshair_sprite_scale", sp_crosshair_sprite_scale},
    {"sp_map_limit_scaled", sp_map_limit_scaled},
    {"sp_wrap_full_width", sp_wrap_full_width},
    {"sp_wrap_menu_left", sp_wrap_menu_left},
    {"sp_wrap_menu_right", sp_wrap_menu_right},
    {"sp_wrap_replay_right", sp_wrap_replay_right},
    {"sp_radio_name_centre_size", sp_radio_name_centre_size},
    {"sp_sliding_mission_title", sp_sliding_mission_title},
    {"sp_sliding_mission_title_wrap", sp_sliding_mission_title_wrap},
    {"sp_sliding_odd_job_text", sp_sliding_odd_job_text},
    // HUD, text and units.
    {"sp_is_metric", sp_is_metric},
    {"sp_ascii_to_gxt_null_check", sp_ascii_to_gxt_null_check},
    {"sp_zone_locked_or_unlocked", sp_zone_locked_or_unlocked},
    {"sp_script_sprites_linear", sp_script_sprites_linear},
    {"sp_good_citizen_text", sp_good_citizen_text},
    {"sp_zone_name_colour", sp_zone_name_colour},
    {"sp_hud_rgba_float_alpha", sp_hud_rgba_float_alpha},
    {"sp_xlu_sprite_float_alpha", sp_xlu_sprite_float_alpha},
    // Streaming, saves, replays and world objects.
    {"sp_try_to_free_up_temp_objects", sp_try_to_free_up_temp_objects},
    {"sp_escalator_switch_off", sp_escalator_switch_off},
    {"sp_coldata_malloc_init", sp_coldata_malloc_init},
    {"sp_coldata_new_init", sp_coldata_new_init},
    {"sp_restore_replay_rebuild_player", sp_restore_replay_rebuild_player},
    {"sp_rebuild_player_load_motion_groups", sp_rebuild_player_load_motion_groups},
    {"sp_automobile_ctor_or_train", sp_automobile_ctor_or_train},
    {"sp_restore_car_bomb_owner", sp_restore_car_bomb_owner},
    {"sp_record_vehicle_deleted", sp_record_vehicle_deleted},
    {"sp_interesting_and_impoundable", sp_interesting_and_impoundable},
    {"sp_set_position_and_area_code", sp_set_position_and_area_code},
    {"sp_fort_carson_beagle", sp_fort_carson_beagle},
    {"sp_plane_sector_numbers", sp_plane_sector_numbers},
    {"sp_load_pickup_save_line", sp_load_pickup_save_line},
    {"sp_load_car_generator_save_line", sp_load_car_generator_save_line},
    {"sp_load_stunt_jump_save_line", sp_load_stunt_jump_save_line},
    {"sp_reinit_game_object_variables", sp_reinit_game_object_variables},
    // Lights, sky and effects.
    {"sp_create_mirror_buffers", sp_create_mirror_buffers},
    {"sp_timecyc_line", sp_timecyc_line},
    // Speech.
    {"sp_get_voice_typos", sp_get_voice_typos},
    {"sp_peds_ide_voice_names", sp_peds_ide_voice_names},
    {"sp_say_solicit_then_mood", sp_say_solicit_then_mood},
    {"sp_say_crash_generic_fallback", sp_say_crash_generic_fallback},
    {"sp_arrest_cj_chased_reply", sp_arrest_cj_chased_reply},
    {"sp_shoot_context_check_target", sp_shoot_context_check_target},
    {"sp_say_without_car_hit_ped", sp_say_without_car_hit_ped},
    {"sp_dismiss_reply_where_you_from", sp_dismiss_reply_where_you_from},
    {"sp_say_weather_reply", sp_say_weather_reply},
    {"sp_sound_bank_weather_fallback", sp_sound_bank_weather_fallback},
    {"sp_cj_mood_override", sp_cj_mood_override},
    {"sp_cj_mood_store", sp_cj_mood_store},
    {"sp_turf_text_label_stricmp", sp_turf_text_label_stricmp},
    {"sp_gang_abuse_lsv", sp_gang_abuse_lsv},
    {"sp_gang_attack_player", sp_gang_attack_player},
    {"sp_peds_group_for_cops", sp_peds_group_for_cops},
    {"sp_drugged_ignore_on_homie", sp_drugged_ignore_on_homie},
    {"sp_ped_hit_passenger_line", sp_ped_hit_passenger_line},
    // Vehicle models.
    {"sp_vehicles_ide_defaults", sp_vehicles_ide_defaults},
    {"sp_hierarchy_typos", sp_hierarchy_typos},
    {"sp_get_remap_index", sp_get_remap_index},
    {"sp_handling_name_keep_pointer", sp_handling_name_keep_pointer},
    {"sp_handling_name_compare", sp_handling_name_compare},
    {"sp_vehicle_model_info_init", sp_vehicle_model_info_init},
    {"sp_remap_dirt", sp_remap_dirt},
    {"sp_vehicle_model_shutdown", sp_vehicle_model_shutdown},
    {"sp_set_car_custom_plate", sp_set_car_custom_plate},
    {"sp_plate_texture_create", sp_plate_texture_create},
    {"sp_plate_before_render", sp_plate_before_render},
    {"sp_plate_after_render", sp_plate_after_render},
    {"sp_plate_setup_after_upgrade", sp_plate_setup_after_upgrade},
    {"sp_hunter_door_unmark", sp_hunter_door_unmark},
    {"sp_checkpoint_modulate_colour", sp_checkpoint_modulate_colour},
    // Peds, weapons and animations.
    {"sp_anim_set_current_anim", sp_anim_set_current_anim},
    {"sp_find_player_entity_with_rc", sp_find_player_entity_with_rc},
    {"sp_find_player_vehicle_with_rc", sp_find_player_vehicle_with_rc},
    {"sp_bicycle_fire_noop", sp_bicycle_fire_noop},
    {"sp_start_fire_null_check", sp_start_fire_null_check},
    {"sp_weapon_info_or_camera", sp_weapon_info_or_camera},
    {"sp_render_weapon_with_ped", sp_render_weapon_with_ped},
    {"sp_render_weapon_peds_for_pc", sp_render_weapon_peds_for_pc},
    {"sp_radio_change_anim", sp_radio_change_anim},
    {"sp_biker_cop_abort_drive_by", sp_biker_cop_abort_drive_by},
    // Shadows.
    {"sp_render_shadows_alpha_always", sp_render_shadows_alpha_always},
    {"sp_shadow_camera_update", sp_shadow_camera_update},
    // Rotors and vehicle animations.
    {"sp_automobile_pre_render", sp_automobile_pre_render},
    {"sp_plane_pre_render", sp_plane_pre_render},
    {"sp_heli_render_rotors", sp_heli_render_rotors},
    {"sp_heli_rotor_alpha_render", sp_heli_rotor_alpha_render},
    {"sp_plane_prop_alpha_render", sp_plane_prop_alpha_render},
    {"sp_set_renderer_plane_or_big_vehicle", sp_set_renderer_plane_or_big_vehicle},
    {"sp_set_renderer_heli_static_rotor", sp_set_renderer_heli_static_rotor},
    {"sp_jet_matrix_flags", sp_jet_matrix_flags},
    // Vehicle damage, repair and trailers.
    {"sp_trailer_tow_bar_pos", sp_trailer_tow_bar_pos},
    {"sp_lit_flying_component", sp_lit_flying_component},
    {"sp_dark_vehicle_check", sp_dark_vehicle_check},
    {"sp_spawn_flying_wheels", sp_spawn_flying_wheels},
    {"sp_prepare_vehicle_for_ped_exit", sp_prepare_vehicle_for_ped_exit},
    // Sky and effects.
    {"sp_moon_phases_mask", sp_moon_phases_mask},
    {"sp_shooting_stars_untextured", sp_shooting_stars_untextured},
    {"sp_corona_rotate_aspect", sp_corona_rotate_aspect},
    {"sp_building_pipeline_skip_skinned", sp_building_pipeline_skip_skinned},
};

// A mid hook runs in the middle of a guest routine and answers with the address where execution
// goes on, so it neither returns a Memory pointer nor pops a guest return as the handlers do.
// sp_frame_pacing, for example, returns one address when pacing is inactive and another after
// waiting, while sp_firela_camera_control hands back the address it was given unless the model is
// 544. An entry moved here from kSymbols would need a new signature as well as a new row, because
// the element type accepts one function type. Registers that the resumed code still needs are the
// hook's own responsibility, as sp_plane_render_rotors shows by saving them.
constexpr NativeEntry<MidHookFn> kMidHooks[] = {
    // Time and chance.
    {"sp_frame_pacing", sp_frame_pacing},
    // Mission scripts.
    {"sp_gym_glitch_get_date", sp_gym_glitch_get_date},
    {"sp_biker_cop_model", sp_biker_cop_model},
    // Resolution scaling of 2D elements.
    {"sp_credits_fixed_height", sp_credits_fixed_height},
    {"sp_credits_end_fixed_height", sp_credits_end_fixed_height},
    {"sp_big_message_fixed_width", sp_big_message_fixed_width},
    // HUD, text and units.
    {"sp_loading_screen_change", sp_loading_screen_change},
    {"sp_loading_screen_last_splash", sp_loading_screen_last_splash},
    {"sp_minimal_hud_mode", sp_minimal_hud_mode},
    // Streaming, saves, replays and world objects.
    {"sp_cdstream_sync", sp_cdstream_sync},
    {"sp_cdstream_thread_done", sp_cdstream_thread_done},
    {"sp_escalators_update", sp_escalators_update},
    // Lights, sky and effects.
    {"sp_extra_directionals", sp_extra_directionals},
    {"sp_directional_from_sun", sp_directional_from_sun},
    {"sp_light_materials_save", sp_light_materials_save},
    {"sp_lightbeam_push_state", sp_lightbeam_push_state},
    {"sp_lightbeam_pop_state", sp_lightbeam_pop_state},
    {"sp_sun_size_far_clip", sp_sun_size_far_clip},
    {"sp_road_reflection_depth", sp_road_reflection_depth},
    // Speech.
    {"sp_speech_lookup_tables", sp_speech_lookup_tables},
    {"sp_shoot_store_target", sp_shoot_store_target},
    {"sp_pain_sprayed", sp_pain_sprayed},
    {"sp_good_citizen_check", sp_good_citizen_check},
    // Vehicle models.
    {"sp_find_editable_material_list", sp_find_editable_material_list},
    // Peds, weapons and animations.
    {"sp_jetpack_keyboard_hover", sp_jetpack_keyboard_hover},
    {"sp_player_ped_data_assignment", sp_player_ped_data_assignment},
    {"sp_weapon_range_vehicle_check", sp_weapon_range_vehicle_check},
    {"sp_bicycle_fire_driver", sp_bicycle_fire_driver},
    {"sp_follow_car_mouse_forward", sp_follow_car_mouse_forward},
    {"sp_riot_skip_player_group", sp_riot_skip_player_group},
    {"sp_gang_war_friendly_blips", sp_gang_war_friendly_blips},
    {"sp_true_invincibility", sp_true_invincibility},
    // Shadows.
    {"sp_stencil_shadow_pads", sp_stencil_shadow_pads},
    {"sp_shadow_point_transform", sp_shadow_point_transform},
    // Rotors and vehicle animations.
    {"sp_plane_render_rotors", sp_plane_render_rotors},
    {"sp_quad_handlebar_interp", sp_quad_handlebar_interp},
    {"sp_open_top_or_quad", sp_open_top_or_quad},
    {"sp_firela_hydraulics_test", sp_firela_hydraulics_test},
    {"sp_firela_camera_control", sp_firela_camera_control},
    {"sp_nitrous_reverse", sp_nitrous_reverse},
    // Vehicle damage, repair and trailers.
    {"sp_automobile_fix", sp_automobile_fix},
    {"sp_plane_fix", sp_plane_fix},
    {"sp_detached_part_render", sp_detached_part_render},
    {"sp_car_damage_component", sp_car_damage_component},
    {"sp_dark_vehicle_branch_a", sp_dark_vehicle_branch_a},
    {"sp_dark_vehicle_branch_b", sp_dark_vehicle_branch_b},
    {"sp_dark_vehicle_branch_c", sp_dark_vehicle_branch_c},
    {"sp_trailer_double_rwheels", sp_trailer_double_rwheels},
    {"sp_trailer_double_rwheels_mirrored", sp_trailer_double_rwheels_mirrored},
    {"sp_tug_tow_bar_frame", sp_tug_tow_bar_frame},
    {"sp_reset_comps_for_no_extras", sp_reset_comps_for_no_extras},
    {"sp_remove_driver_status", sp_remove_driver_status},
    // Sky and effects.
    {"sp_lens_flush_before_ztest", sp_lens_flush_before_ztest},
    {"sp_lens_init_after_ztest", sp_lens_init_after_ztest},
    {"sp_video_mode_post_fx", sp_video_mode_post_fx},
    {"sp_grab_screen_release_surface", sp_grab_screen_release_surface},
};

// Slot functions see one float and return one, with no machine state, so they cannot read
// registers or call into the game; whatever else they need must already be in host variables.
// sp_engine_comp_speed shows the pattern: it ignores its argument and returns a value that
// sp_automobile_pre_render stored earlier, which makes that handler's row in kSymbols a partner of
// the row here. As in the other two tables, the array length comes from the initializer and there
// is no end marker, so a row can be added or removed without changing a count. The string is
// separate from the identifier beside it: renaming a function breaks the build, but a mistyped
// string still compiles.
constexpr NativeEntry<SlotFn> kSlots[] = {
    // Resolution scaling of 2D elements.
    {"sp_credits_top_margin", sp_credits_top_margin},
    {"sp_credits_bottom_margin", sp_credits_bottom_margin},
    {"sp_crosshair_triangle", sp_crosshair_triangle},
    {"sp_map_cursor_x", sp_map_cursor_x},
    {"sp_map_cursor_y", sp_map_cursor_y},
    {"sp_text_padding_x", sp_text_padding_x},
    {"sp_text_padding_y", sp_text_padding_y},
    // HUD, text and units.
    {"sp_meters_to_feet", sp_meters_to_feet},
    // Lights, sky and effects.
    {"sp_light_status_randomness", sp_light_status_randomness},
    // Rotors and vehicle animations.
    {"sp_engine_comp_speed", sp_engine_comp_speed},
    // Vehicle damage, repair and trailers.
    {"sp_exploding_wheel_randomness", sp_exploding_wheel_randomness},
};

}  // namespace

// The array converts to the table type in the return statement, taking its length from the array's
// type, so a new row in kSymbols needs no change here. The arrays sit in an unnamed namespace,
// which makes these three functions the way to reach them from other source files. They are
// constexpr at namespace scope and so exist for the whole run: a caller may keep the result, and
// the function pointers and string literals in it stay valid. Nothing is computed or registered by
// the call, so it can be repeated and made in any order with the other two.
NativeTable<TraceFn> stablepatch_symbols() { return kSymbols; }
// Mid hooks travel in a table type of their own, so the compiler rejects code that would treat one
// as a handler. The difference matters at run time: a handler leaves its result in eax and returns
// to its guest caller, while a mid hook's return value is itself the next guest address. The same
// kind of fix can therefore be found in both tables: the helicopter's rotor alphas are set by a
// handler that wraps a whole call, the plane's by a mid hook that resumes the routine it
// interrupted.
NativeTable<MidHookFn> stablepatch_mid_hooks() { return kMidHooks; }
// This is the shortest of the three tables, and the rows keep the grouping by game area, with the
// same headings as the other two where they share an area. Neither this function nor the array
// checks for a name that occurs twice, so uniqueness has to be kept by whoever adds a row. The
// order of rows carries no meaning within this file.
NativeTable<SlotFn> stablepatch_slots() { return kSlots; }

}  // namespace vl::host::native
