// The Panorama family's one record: its settings, read once, and the run-time data of
// the distant lights, the light pools, the draw-distance push and the corona registry.
// Everything here runs on the guest thread that renders and updates the world; nothing
// is locked.
#pragma once

#include "vl/host/native/panorama_vector.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

namespace vl::host::native::panorama {

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// One row of the LOD-light data.
struct DatLight {
  Vec3 offset;
  float pool_radius = 0;  // 0 without a pool
  float pool_intensity = 0;
  Rgba pool_colour;  // alpha 255 with a pool, all 0 without
  uint8_t has_pool = 0;
  Rgba colour;
  float size = 0;
  float draw_distance = 0;
  int32_t blink_type = 0;
  int32_t no_distance = 0;
  int32_t searchlight = 0;
};

// One distant lamp of the world.
struct Lamp {
  Vec3 position;
  Vec3 offset;  // the row's offset, in model axes
  Rgba colour;
  float size = 0;  // 0.45: a traffic-light bulb
  int32_t blink_type = 0;
  int32_t no_distance = 0;
  int32_t searchlight_height = 0;  // 0: no searchlight cone
  float heading = 0;
  float draw_distance = 0;
  uint8_t traffic_axis = 2;  // which traffic-light phase drives the bulb
  uint8_t colour_class = 3;  // 0 green, 1 amber, 2 red, 3 other
  float near_hide_distance = 0;
  int32_t entity_index = -1;
  float presence_fade = 0;
  float pool_radius = 0;
  float pool_intensity = 0;
  Rgba pool_colour;
  uint8_t has_pool = 0;
  float bottom_z = std::numeric_limits<float>::quiet_NaN();
  uint16_t model = 0;
  float pool_direction[2] = {0, 0};
};

// One slot of the corona registry; id 0 marks a free slot.
struct Corona {
  uint32_t id = 0;
  Vec3 position;
  float size = 0;
  float far = 0;                 // draw distance, and the limit of registration
  float near_offset = 0;         // moved this far towards the camera when drawn
  float near_hide_distance = 0;  // twice the distance of the presence fading; 0 for none
  float presence_fade = 0;
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  uint8_t texture = 0;  // index into the game's corona textures
  uint8_t stamp = 0;    // frame stamp of the last registration or touch
  uint8_t is_new = 0;   // until the first aging pass that sees it registered
};

// One texture's sprite buffer: a guest block of kBatchVertices screen vertices.
struct Batch {
  uint32_t raster = 0;  // 0: unused this frame
  uint32_t vertices = 0;
  uint32_t count = 0;  // written and not yet drawn
};

// One light pool of this frame.
struct PoolDraw {
  uint32_t lamp = 0;
  float distance = 0;
  float red = 0, green = 0, blue = 0;
  float direction[2] = {0, 0};
};

struct State {
  std::map<uint32_t, DatLight> rows;  // model index << 16 | row number
  std::vector<Lamp> lamps;
  uint8_t rows_loaded = 0;
  uint8_t distant_lights = 1;
  uint8_t distant_light_shadows = 1;
  uint8_t searchlights = 1;
  uint32_t distant_traffic = 2;  // 0 off, 1 lights, 2 models
  float shadow_distance = 4;
  float view_distance = 0;  // world units added to the far clip
  float draw_distance = 1;  // LOD distance multiplier
  float detail_distance = 1;
  float normal_object_cap = 300;
  float view_push = 0;
  float sun_scale = 1;
  float far_clip_before_push = 0;
  float fog_start_before_push = 0;
  float pushed_far_clip = 0;
  float pushed_fog_start = 0;
  uint8_t pushed = 0;
  float corona_size_factor = 0.5f;
  std::vector<PoolDraw> pools;
  std::unordered_map<uint64_t, int32_t> entity_by_position;
  std::vector<uint32_t> entity_stamps;
  uint32_t frame_counter = 16;
  std::vector<Corona> corona_slots;
  std::vector<uint32_t> free_slots;  // taken from the back
  std::unordered_map<uint32_t, uint32_t> corona_ids;  // id -> slot
  std::vector<uint32_t> traffic_light_lamps;
  uint8_t frame_stamp = 1;  // 1 ... 255, never 0
  uint32_t last_drawn = 0;
  uint64_t render_count = 0;
  uint64_t render_count_at_report = 0;

  State();
};

// The one record, made and its settings read on the first call.
State& state();

// Where the game's camera is.
Vec3 camera_position();

}  // namespace vl::host::native::panorama
