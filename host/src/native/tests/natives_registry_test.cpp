// The native registry: the names in every table, and the three lookups.
#include "vl/host/native/natives_builtins.hpp"
#include "vl/host/native/natives_registry.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vl::host::native {
namespace {

// The names each table must hold, in table order. Each family that is built adds its
// names here.
struct Table {
  // The name of the registry function that the row was read from. It goes into the trace of each
  // failure in the test body, which tells apart tables that share a prefix, such as the three
  // "sp_" ones.
  const char* accessor;
  // Pasted unescaped at the head of a regular expression, so it must hold no character with a
  // special meaning there. It includes the "_" that ends it: the rule goes straight on to the
  // first word.
  const char* prefix;
  // Views, so this vector owns no characters: the text behind each entry has to outlive the row.
  std::vector<std::string_view> names;  // as the table holds them
  // Views of string literals, which live as long as the program. The order counts, because the two
  // vectors are compared element by element.
  std::vector<std::string_view> expected;
};

// A template because the tables differ in handler type: function symbols, mid hooks and slots each
// have their own. Handler is deduced from the argument, and the result holds names alone, so every
// kind fits the same row type. The handlers are gone after this step, so a check on them has to
// happen in here.
template <class Handler>
std::vector<std::string_view> names_of(NativeTable<Handler> table) {
  std::vector<std::string_view> names;
  // Walks the table in its own order and keeps it, since the caller compares positions. For the
  // length check, "vl_ftol" must carry 7: strlen stops at the first NUL, so a stored length of 8,
  // or a NUL inside the name, makes the two numbers differ.
  for (const NativeEntry<Handler>& e : table) {
    // The stored name ends with a NUL right after its length.
    EXPECT_EQ(std::strlen(e.name), e.name_length) << e.name;
    // EXPECT and not ASSERT: the ASSERT macros return from the function without a value, which
    // does not compile in one that returns a vector. It also lets the walk go on, so one run
    // reports each bad entry.
    EXPECT_NE(e.handler, nullptr) << e.name;
    names.push_back(e.view());
  }
  return names;
}

// Reads the tables while it builds the list, so the checks in names_of run here, before the
// caller's loop has set a trace. A failure from them is identified by the entry's name alone.
std::vector<Table> all_tables() {
  // Rows are filled by position: accessor, prefix, names, expected. The last two have the same
  // type, so swapping them would still compile. The list is kept by hand: a new table needs a row
  // here before this test looks at it, and a new handler needs its name at the matching place in
  // its row.
  return {
      {"builtin_symbols", "vl_", names_of(builtin_symbols()),
       {"vl_get_dx_version", "vl_get_video_mode_list", "vl_crt_floor", "vl_ftol", "vl_load_controller_settings",
        "vl_toggle_shadow_edge"}},
      {"stablepatch_symbols", "sp_", names_of(stablepatch_symbols()),
       {"sp_timer_ftol", "sp_audio_utility_time_ms", "sp_rand31", "sp_rand16", "sp_scripts_load_basketball_fix",
        "sp_start_mission_script_fixes", "sp_give_weapon_min_ammo", "sp_corona_flare_scale", "sp_credits_set_scale",
        "sp_credits_print", "sp_credits_print_shadow", "sp_underwater_ripple_frequency", "sp_crosshair_sprite_scale",
        "sp_map_limit_scaled", "sp_wrap_full_width", "sp_wrap_menu_left", "sp_wrap_menu_right",
        "sp_wrap_replay_right", "sp_radio_name_centre_size", "sp_sliding_mission_title",
        "sp_sliding_mission_title_wrap", "sp_sliding_odd_job_text", "sp_is_metric", "sp_ascii_to_gxt_null_check",
        "sp_zone_locked_or_unlocked", "sp_script_sprites_linear", "sp_good_citizen_text", "sp_zone_name_colour",
        "sp_hud_rgba_float_alpha", "sp_xlu_sprite_float_alpha",
        // Streaming, saves, replays and world objects.
        "sp_try_to_free_up_temp_objects", "sp_escalator_switch_off", "sp_coldata_malloc_init",
        "sp_coldata_new_init", "sp_restore_replay_rebuild_player", "sp_rebuild_player_load_motion_groups",
        "sp_automobile_ctor_or_train", "sp_restore_car_bomb_owner", "sp_record_vehicle_deleted",
        "sp_interesting_and_impoundable", "sp_set_position_and_area_code", "sp_fort_carson_beagle",
        "sp_plane_sector_numbers", "sp_load_pickup_save_line", "sp_load_car_generator_save_line",
        "sp_load_stunt_jump_save_line", "sp_reinit_game_object_variables",
        // Lights, sky and effects.
        "sp_create_mirror_buffers", "sp_timecyc_line",
        // Speech and vehicle models.
        "sp_get_voice_typos",
        "sp_peds_ide_voice_names", "sp_say_solicit_then_mood", "sp_say_crash_generic_fallback",
        "sp_arrest_cj_chased_reply", "sp_shoot_context_check_target", "sp_say_without_car_hit_ped",
        "sp_dismiss_reply_where_you_from", "sp_say_weather_reply", "sp_sound_bank_weather_fallback",
        "sp_cj_mood_override", "sp_cj_mood_store", "sp_turf_text_label_stricmp", "sp_gang_abuse_lsv",
        "sp_gang_attack_player", "sp_peds_group_for_cops", "sp_drugged_ignore_on_homie",
        "sp_ped_hit_passenger_line", "sp_vehicles_ide_defaults", "sp_hierarchy_typos", "sp_get_remap_index",
        "sp_handling_name_keep_pointer", "sp_handling_name_compare", "sp_vehicle_model_info_init", "sp_remap_dirt",
        "sp_vehicle_model_shutdown", "sp_set_car_custom_plate", "sp_plate_texture_create", "sp_plate_before_render",
        "sp_plate_after_render", "sp_plate_setup_after_upgrade", "sp_hunter_door_unmark",
        "sp_checkpoint_modulate_colour",
        // Peds, weapons and animations.
        "sp_anim_set_current_anim", "sp_find_player_entity_with_rc", "sp_find_player_vehicle_with_rc",
        "sp_bicycle_fire_noop", "sp_start_fire_null_check", "sp_weapon_info_or_camera", "sp_render_weapon_with_ped",
        "sp_render_weapon_peds_for_pc", "sp_radio_change_anim", "sp_biker_cop_abort_drive_by",
        // Shadows.
        "sp_render_shadows_alpha_always", "sp_shadow_camera_update",
        // Rotors and vehicle animations.
        "sp_automobile_pre_render", "sp_plane_pre_render", "sp_heli_render_rotors", "sp_heli_rotor_alpha_render",
        "sp_plane_prop_alpha_render", "sp_set_renderer_plane_or_big_vehicle", "sp_set_renderer_heli_static_rotor",
        "sp_jet_matrix_flags",
        // Vehicle damage, repair and trailers.
        "sp_trailer_tow_bar_pos", "sp_lit_flying_component", "sp_dark_vehicle_check", "sp_spawn_flying_wheels",
        "sp_prepare_vehicle_for_ped_exit",
        // Sky and effects.
        "sp_moon_phases_mask", "sp_shooting_stars_untextured", "sp_corona_rotate_aspect",
        "sp_building_pipeline_skip_skinned"}},
      {"stablepatch_mid_hooks", "sp_", names_of(stablepatch_mid_hooks()),
       {"sp_frame_pacing", "sp_gym_glitch_get_date", "sp_biker_cop_model", "sp_credits_fixed_height",
        "sp_credits_end_fixed_height", "sp_big_message_fixed_width", "sp_loading_screen_change",
        "sp_loading_screen_last_splash", "sp_minimal_hud_mode",
        // Streaming, saves, replays and world objects.
        "sp_cdstream_sync", "sp_cdstream_thread_done", "sp_escalators_update",
        // Lights, sky and effects.
        "sp_extra_directionals", "sp_directional_from_sun", "sp_light_materials_save", "sp_lightbeam_push_state",
        "sp_lightbeam_pop_state", "sp_sun_size_far_clip", "sp_road_reflection_depth",
        // Speech.
        "sp_speech_lookup_tables", "sp_shoot_store_target", "sp_pain_sprayed", "sp_good_citizen_check",
        // Vehicle models.
        "sp_find_editable_material_list",
        // Peds, weapons and animations.
        "sp_jetpack_keyboard_hover", "sp_player_ped_data_assignment", "sp_weapon_range_vehicle_check",
        "sp_bicycle_fire_driver", "sp_follow_car_mouse_forward", "sp_riot_skip_player_group",
        "sp_gang_war_friendly_blips", "sp_true_invincibility",
        // Shadows.
        "sp_stencil_shadow_pads", "sp_shadow_point_transform",
        // Rotors and vehicle animations.
        "sp_plane_render_rotors", "sp_quad_handlebar_interp", "sp_open_top_or_quad", "sp_firela_hydraulics_test",
        "sp_firela_camera_control", "sp_nitrous_reverse",
        // Vehicle damage, repair and trailers.
        "sp_automobile_fix", "sp_plane_fix", "sp_detached_part_render", "sp_car_damage_component",
        "sp_dark_vehicle_branch_a", "sp_dark_vehicle_branch_b", "sp_dark_vehicle_branch_c",
        "sp_trailer_double_rwheels", "sp_trailer_double_rwheels_mirrored", "sp_tug_tow_bar_frame",
        "sp_reset_comps_for_no_extras", "sp_remove_driver_status",
        // Sky and effects.
        "sp_lens_flush_before_ztest", "sp_lens_init_after_ztest", "sp_video_mode_post_fx",
        "sp_grab_screen_release_surface"}},
      {"stablepatch_slots", "sp_", names_of(stablepatch_slots()),
       {"sp_credits_top_margin", "sp_credits_bottom_margin", "sp_crosshair_triangle", "sp_map_cursor_x",
        "sp_map_cursor_y", "sp_text_padding_x", "sp_text_padding_y", "sp_meters_to_feet",
        // Lights, sky and effects.
        "sp_light_status_randomness",
        // Rotors and vehicle animations.
        "sp_engine_comp_speed",
        // Vehicle damage, repair and trailers.
        "sp_exploding_wheel_randomness"}},
      {"widescreen_symbols", "ws_", names_of(widescreen_symbols()),
       {"ws_calculate_aspect_ratio", "ws_menu_from_right", "ws_set_fov", "ws_print_subtitles", "ws_draw_borders",
        "ws_scan_water"}},
      {"widescreen_mid_hooks", "ws_", names_of(widescreen_mid_hooks()),
       {"ws_frustum_fov", "ws_target_vector_aspect", "ws_aim_width_a", "ws_aim_width_b", "ws_aim_skip_aspect_divide",
        "ws_camera_size", "ws_sky_spread_a", "ws_sky_spread_b", "ws_sprite_width_a", "ws_sprite_width_b",
        "ws_wheel_cam_fov", "ws_help_text_border", "ws_skip_border_condition_a", "ws_skip_border_condition_b"}},
      {"widescreen_slots", "ws_", names_of(widescreen_slots()),
       {"ws_hud_scale", "ws_hud_width", "ws_hud_height", "ws_weapon_icon_width", "ws_menu_width", "ws_menu_height",
        "ws_menu_scaled_width", "ws_unscaled_width", "ws_crosshair_height", "ws_lock_on_width", "ws_weapon_icon_left",
        "ws_radar_width", "ws_radar_height", "ws_player_info_bars_x", "ws_subtitles_width", "ws_subtitles_height",
        "ws_subtitles_wrap_reserve", "ws_subtitles_shift", "ws_sprite_fov_scale", "ws_print_char_min_x", "ws_zero",
        "ws_one"}},
      {"widescreen_hud_symbols", "ws_", names_of(widescreen_hud_symbols()),
       {"ws_stretch_x", "ws_map_left_x", "ws_map_right_x", "ws_map_center_x", "ws_map_top_y", "ws_map_bottom_y",
        "ws_slider_left", "ws_slider_right", "ws_subtitle_centre_size", "ws_subtitle_centre_size_stats",
        "ws_skip_call", "ws_display_slider", "ws_radio_scan_rect", "ws_menu_draw_call", "ws_menu_input_call",
        "ws_menu_video_mode", "ws_menu_centre_mouse", "ws_draw_script_text", "ws_script_menu_call", "ws_menu_page",
        "ws_hud_element_left", "ws_hud_element_right"}},
      {"widescreen_hud_mid_hooks", "ws_", names_of(widescreen_hud_mid_hooks()),
       {"ws_width_640", "ws_coop_crosshair", "ws_map_init_origin", "ws_map_clamp_origin", "ws_map_clamp_streaming",
        "ws_map_clamp_draw", "ws_map_overview_begin", "ws_map_overview_end", "ws_map_overview_rect",
        "ws_map_overview_projection", "ws_map_overview_limit_begin", "ws_map_overview_limit_end", "ws_map_area_name",
        "ws_map_legend_window", "ws_map_legend_entry", "ws_loading_bar", "ws_sprite_draw", "ws_map_zoom_reference",
        "ws_script_command", "ws_script_menu_tail_a", "ws_script_menu_tail_b", "ws_menu_draw_tail",
        "ws_menu_mouse_range"}},
      {"widescreen_hud_slots", "ws_", names_of(widescreen_hud_slots()),
       {"ws_map_center", "ws_map_inset", "ws_map_right", "ws_map_bottom", "ws_map_cursor_left", "ws_map_cursor_right",
        "ws_map_cursor_bottom", "ws_map_left_scale", "ws_map_right_scale", "ws_map_top_scale", "ws_map_bottom_scale",
        "ws_map_speed"}},
      {"panorama_symbols", "p2_", names_of(panorama_symbols()),
       {"p2_load_object_instance", "p2_update_timecycle", "p2_process_camera", "p2_object_alpha",
        "p2_procedural_visibility", "p2_add_procedural_objects"}},
      {"panorama_mid_hooks", "p2_", names_of(panorama_mid_hooks()),
       {"p2_load_level_dat", "p2_moving_things_init", "p2_moving_things_update", "p2_moving_things_render",
        "p2_moving_things_shutdown", "p2_process_lights_for_entity", "p2_lamppost_corona_far_clip",
        "p2_render_pools", "p2_shadow_distance_push", "p2_timed_object_draw_distance", "p2_object_draw_distance",
        "p2_normal_object_visibility", "p2_distant_cars_scene"}},
      {"panorama_slots", "p2_", names_of(panorama_slots()),
       {"p2_static_shadow_intensity", "p2_sun_scale", "p2_normal_object_cap"}},
      {"trainer_symbols", "tr_", names_of(trainer_symbols()), {"tr_process", "tr_draw"}},
  };
}

// Compares each table with its list, then checks the form of each name and that no two entries
// anywhere share one. All checks are EXPECTs, so a table whose list is out of date still has its
// names checked.
TEST(NativeRegistry, EveryTableHoldsItsNamesUniqueAndWellFormed) {
  // Declared outside the loop so that it spans the tables. A prefix does not keep names apart by
  // itself: symbols, mid hooks and slots of one family share it, and a mid hook named like a slot
  // has to fail too.
  std::set<std::string_view> seen;
  // The returned vector is a temporary, but the range-for keeps it alive until the loop ends.
  for (const Table& t : all_tables()) {
    SCOPED_TRACE(t.accessor);
    // Equal means the same length, the same names and the same order: a table holding "tr_draw"
    // before "tr_process" fails although both names are there.
    EXPECT_EQ(t.names, t.expected);
    // The family prefix, then words of lower-case letters and digits joined by "_".
    const std::regex rule(std::string(t.prefix) + "[a-z0-9]+(_[a-z0-9]+)*");
    // Goes over what the table holds and not over the expected list, so a name that was added to
    // the table alone is still checked.
    for (const std::string_view name : t.names) {
      // regex_match has to cover the whole name, and it takes iterators because it has no overload
      // for a string_view. "vl_crt_floor" passes as "vl_", "crt", "_floor". "vl_" alone fails for
      // want of a word, "vl__x" because a word cannot start with "_", and "vl_x_" because nothing
      // follows the last "_".
      EXPECT_TRUE(std::regex_match(name.begin(), name.end(), rule)) << name;
      // insert reports false in second when the name was there already. The insertion is a side
      // effect inside the macro, which evaluates its argument once. A name that stands twice in
      // the same table fails here as well.
      EXPECT_TRUE(seen.insert(name).second) << name << " is in two tables";
    }
  }
}

// Runs each name through all three lookups. A hit must give the very function, a near miss must
// give null, and a symbol's name must mean nothing to the other two kinds.
TEST(NativeRegistry, LookupsMatchExactlyAndOnlyTheirKind) {
  struct Case {
    // A string_view and not a C string, so that a name can contain a NUL and still have its full
    // length.
    std::string_view name;
    TraceFn symbol;  // the function handler found; no mid hook or slot has any of these names
  };
  // The hits name the functions themselves, so they would catch a table that pairs a name with the
  // wrong handler; the loop at the end compares the table with itself and could not. The misses
  // are one letter short, one letter long, empty, in upper case, and changed in the last letter.
  // The one with "\0" needs its explicit length of 8: without it the view would stop at the NUL,
  // have length 7 and be the hit "vl_ftol" again.
  const Case cases[] = {
      {"vl_ftol", vl_ftol},
      {"vl_fto", nullptr},
      {"vl_ftolx", nullptr},
      {"", nullptr},
      {"VL_FTOL", nullptr},
      {std::string_view("vl_ftol\0", 8), nullptr},
      {"vl_load_controller_settings", vl_load_controller_settings},
      {"vl_toggle_shadow_edge", vl_toggle_shadow_edge},
      {"vl_toggle_shadow_edgf", nullptr},
  };
  // One loop serves hits and misses, since an expected miss is simply a null TraceFn.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Compares function addresses, so a different function that behaves the same would not pass.
    EXPECT_EQ(find_symbol(c.name), c.symbol);
    // This holds for the hits too: "vl_ftol" is a symbol, yet as a mid hook it must be unknown. A
    // handler of one kind handed out as another would be entered in the wrong way.
    EXPECT_EQ(find_mid_hook(c.name), nullptr);
    EXPECT_EQ(find_slot(c.name), nullptr);
  }
  // Each built-in by its name, and the lookup hands out the table's own handler.
  for (const NativeEntry<TraceFn>& e : builtin_symbols()) EXPECT_EQ(find_symbol(e.view()), e.handler) << e.name;
}

}  // namespace
}  // namespace vl::host::native
