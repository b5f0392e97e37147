// The lamps' frame: from the game's clock, time cycle and traffic-light phases, each lamp
// registers its near and far coronas, a traffic-light bulb its coloured one, a lamp near
// the camera a point light, and a lamp on the ground its light pool of this frame; then
// the aging pass and the distant traffic.
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_lamps.hpp"
#include "vl/host/native/panorama_lamp_update.hpp"
#include "vl/host/native/panorama_lod.hpp"
#include "vl/host/native/panorama_traffic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vl::host::native::panorama {
namespace {

// Turns the captured lamps into coronas, point lights and ground pools for the current frame. The
// entry point advances the shared counters, reads clock and settings once into a Frame, and sends
// lamps through update_lamp, which settles building presence, distance fades and early exits
// before the bulb or lamp routine registers light. Pools are collected in the shared state. The
// corona pass has to follow the lamps, since it works on what they registered or touched.
constexpr float kTrafficNearHide = 550;
// Steady lamps farther than this (squared) are computed only every fourth frame.
constexpr float kSparseDistance2 = 67'600;
// Point lights are added within this distance.
constexpr float kPointLightDistance = 22;



uint32_t word(float v) { return std::bit_cast<uint32_t>(v); }

// What every lamp of the frame shares.
struct Frame {
  Vec3 camera;
  uint32_t timer_ms;
  // The index is the lamp's traffic axis, so slot 0 stays zero and unused.
  uint8_t colour[3];  // by traffic axis 1 and 2
  float ramp;         // the far coronas' night ramp, 0 to 255
  float night_factor;
  float far;
  float zoom;
  float brightness;
  float fade_step;
  float pool_factor;
  bool pools;
  float traffic_size;
  float pulse;
};

// With t in minutes since midnight, the ramp climbs from 30 at 20:00 (1125 - 1095) to 254 at
// 23:59, holds 255 until 03:00 and is back at 30 by 07:00. The morning line turns negative soon
// after 07:30, so the night flag must keep those hours out.
float night_ramp(bool night, uint32_t t) {
  if (!night) return 0;
  if (t < 180) return 255;
  if (t < 1200) return std::trunc(424 - 0.9375f * float(t));
  return std::trunc(0.9375f * float(t) - 1095);
}

// Falls linearly between 06:00 and 07:00 and rises between 20:00 and 21:00; 06:30 gives (420 -
// 390) / 60 = 0.5.
float night_factor(uint32_t t) {
  if (t < 360) return 1;
  if (t < 420) return float(420 - t) / 60;
  if (t < 1200) return 0;
  if (t < 1260) return float(t - 1200) / 60;
  return 1;
}

Frame read_frame(X86State& state, bool night) {
  const State& s = panorama::state();
  Frame f{};
  const uint32_t t = uint32_t(mem::read<uint8_t>(game::kClockHours)) * 60 + mem::read<uint8_t>(game::kClockMinutes);
  f.camera = camera_position();
  f.timer_ms = mem::read_u32(game::kTimerMs);
  f.colour[1] = uint8_t(call_game(state, game::kTrafficLightPhase1, {}, kCdecl));
  f.colour[2] = uint8_t(call_game(state, game::kTrafficLightPhase2, {}, kCdecl));
  f.ramp = night_ramp(night, t);
  f.night_factor = night_factor(t);
  f.far = mem::read<float>(game::kTimecycleFarClip);
  const float fov = mem::read<float>(game::kCameraFov);
  // A narrower view enlarges coronas: a fov of 35 gives 2. A fov of 1 or less falls back to 1,
  // which also avoids a division by zero.
  f.zoom = fov > 1 ? 70 / fov : 1;
  f.brightness = std::max(mem::read<float>(game::kTimecycleSpriteBrightness) * 0.1f, 0.0f);
  // A time step of 1 moves a presence fade by 15/255, so a complete fade takes 17 such steps.
  f.fade_step = std::clamp(mem::read<float>(game::kTimeStep) * 15 / 255, 0.0f, 1.0f);
  f.pool_factor = f.night_factor * f.brightness / 128;
  f.pools = f.night_factor > 0 && s.distant_light_shadows != 0 && f.pool_factor > 0;
  f.traffic_size = f.zoom * mem::read<float>(game::kTimecycleSpriteSize) * 0.1f * 1.75f;
  const uint32_t p = f.timer_ms % 1000;
  // One flash per second: it peaks at 250 ms and stays dark from 500 ms on.
  f.pulse = p >= 500 ? 0 : smoothstep(float(std::min(p, 500 - p)) / 250);
  return f;
}

// The blink envelope of a pattern at the timer: 1 steady, 0 dark.
float blink(int32_t type, uint32_t timer_ms, float pulse) {
  if (type == 1) return pulse;
  if (type < 2 || type > 7) return 1;
  // Types 2 to 7 are lit for 1 to 6 seconds and then dark equally long, except type 7 with 6 on
  // and 4 off. Type 3 at 250 ms is halfway up its 500 ms edge.
  const uint32_t on = 1000 * uint32_t(type - 1);
  const uint32_t period = on + (type == 7 ? 4000 : on);
  const uint32_t p = timer_ms % period;
  if (p >= on) return 0;
  const float edge = float(std::min(on / 2, 500u));
  return smoothstep(std::clamp(float(std::min(p, on - p)) / edge, 0.0f, 1.0f));
}

void add_pool(State& s, const Frame& f, uint32_t i, const Lamp& l, float d, bool present) {
  const float dx = l.position.x - f.camera.x, dy = l.position.y - f.camera.y;
  const float r = std::sqrt(dx * dx + dy * dy);
  const float reach = s.shadow_distance * 40;
  const float e = std::clamp((f.far - d) / (f.far / 4), 0.0f, 1.0f);
  // While the game draws the building, its pool fades in over the last quarter of the reach: with
  // a reach of 80, nothing up to 60, half at 70, full at 80. A reach of 0 fails the comparison
  // first, so it is not divided by.
  const float share = present && r < reach ? e * std::clamp((r - 0.75f * reach) * 4 / reach, 0.0f, 1.0f) : e;
  // Written as a negated comparison so that a NaN share returns too.
  if (!(share > 0.004f)) return;
  const Rgba& c = l.pool_colour;
  const float m = float(std::max({c.red, c.green, c.blue}));
  // Far pools are brightened, with a soft limit.
  const float t = smoothstep(std::clamp((d - 100) / 300, 0.0f, 1.0f));
  float scale = 0;
  if (m > 0) {
    const float strength = share * 0.8f * f.pool_factor * l.pool_intensity * m;
    // At full t a strength of 32 becomes 96 / 2 = 48, 64 stays 64, and the result approaches 96
    // without reaching it. Dividing by the brightest channel gives one factor for all three, which
    // keeps the hue.
    scale = (strength + t * (3 * strength / (3 * strength / 96 + 1) - strength)) / m;
  }
  PoolDraw pool{i, d, scale * float(c.red), scale * float(c.green), scale * float(c.blue), {0, 0}};
  if (t > 0) {
    pool.direction[0] = l.pool_direction[0];
    pool.direction[1] = l.pool_direction[1];
  }
  s.pools.push_back(pool);
}

void light_traffic_bulb(const Frame& f, uint32_t i, const Lamp& l, float fade, float presence) {
  const uint8_t c = f.colour[l.traffic_axis == 1 ? 1 : 2];
  // Of a traffic light's bulbs, just the one matching the current phase gets a corona; the range
  // test also guards the colour table.
  if (c > 2 || c != l.colour_class) return;
  const uint8_t a = float_to_byte(fade * 255);
  if (a == 0) return;
  const float b = 0.7f * f.brightness;
  register_corona(far_corona_id(i), float_to_byte(b * kColours[c][0]), float_to_byte(b * kColours[c][1]), 0, a,
                  l.position, f.traffic_size, f.far, 0, 1.5f, kTrafficNearHide, presence, f.camera);
}

void light_lamp(X86State& state, const Frame& f, uint32_t i, const Lamp& l, float d, bool bound, float near_hide,
                float fade, float presence) {
  const float envelope = blink(l.blink_type, f.timer_ms, f.pulse);
  const float near_end = bound ? near_hide : 0;
  // Weight of the far corona against the near one: with near_hide 300 it is 0 at 300 units, 0.5 at
  // 450 and 1 from 600. Unbound lamps use the far corona alone.
  const float g = bound && near_hide > 0 ? std::clamp((d - near_hide) / near_hide, 0.0f, 1.0f) : 1.0f;
  // The growth factor runs from 1 at near_end to 4 at 1000 units, so near_end must never be 1000.
  const float far_size = std::clamp(1 + 3 * (d - near_end) / (1000 - near_end), 1.0f, 4.0f) * 1.75f * l.size *
                         panorama::state().corona_size_factor;
  const float near_size = f.zoom * l.size;
  const float size = near_size + (far_size - near_size) * g;
  // Larger coronas are dimmed: a far_size of 2 gives 1 / 1.75, about 0.57.
  const float compensation = far_size > 1 ? std::clamp(1 / (0.75f * far_size + 0.25f), 0.3f, 1.0f) : 1.0f;
  const float u = d - near_end;
  // Rises from 0.5 to 1 over the first 150 units past near_end, then to 4 at 1050.
  const float distance_brightness =
      u < 0 ? 0.5f : u <= 150 ? 0.5f + 0.5f * u / 150 : 1 + 3 * std::min((u - 150) / 900, 1.0f);

  if (g < 1) {
    const uint8_t a = float_to_byte(f.night_factor * fade * envelope * (1 - g) * 255);
    if (a > 0) {
      auto lit = [&](uint8_t v) { return uint8_t(std::min(f.brightness * float(v), 255.0f)); };
      register_corona(near_corona_id(i), lit(l.colour.red), lit(l.colour.green), lit(l.colour.blue), a, l.position,
                      size, f.far, 0, 0.8f, near_hide, presence, f.camera);
    }
  }
  const float far_brightness =
      compensation * distance_brightness * (f.ramp / 255) * (float(l.colour.alpha) / 255);
  if (g > 0) {
    const uint8_t a = float_to_byte(fade * far_brightness * envelope * g * 255);
    if (a > 0)
      register_corona(far_corona_id(i), l.colour.red, l.colour.green, l.colour.blue, a, l.position, size, f.far, 1,
                      0.8f, near_hide, presence, f.camera);
  }
  // A no_distance of 2 or more also makes the lamp unbound, so near_end is 0 here; the value minus
  // 2 is passed on as the light's type.
  if (l.no_distance >= 2 && d <= kPointLightDistance) {
    const float radius = l.draw_distance < 20 ? l.draw_distance : l.size * 10;
    const float z = std::clamp(envelope * far_brightness, 0.0f, 1.0f);
    call_game(state, game::kAddPointLight,
              {uint32_t(l.no_distance - 2), word(l.position.x), word(l.position.y), word(l.position.z), word(0.0f),
               word(0.0f), word(-1.0f), word(radius), word(float(l.colour.red) / 255 * z),
               word(float(l.colour.green) / 255 * z), word(float(l.colour.blue) / 255 * z), 0, 0, 0},
              kCdecl);
  }
}

void update_lamp(X86State& state, const Frame& f, uint32_t i) {
  State& s = panorama::state();
  Lamp& l = s.lamps[i];
  if (l.position.z < -15 || l.position.z > 1030) return;
  const bool bound = l.entity_index >= 0 && l.no_distance == 0;
  bool present = false;
  if (bound) {
    // The counter advances before the lamps are visited, so a stamp written since the previous
    // update is one behind and still counts as present.
    present = s.frame_counter - s.entity_stamps[size_t(l.entity_index)] < 2;
    l.presence_fade = std::clamp(l.presence_fade + (present ? f.fade_step : -f.fade_step), 0.0f, 1.0f);
  }
  const float dx = l.position.x - f.camera.x, dy = l.position.y - f.camera.y, dz = l.position.z - f.camera.z;
  const float d2 = dx * dx + dy * dy + dz * dz;
  const float d = std::sqrt(d2);
  if (l.no_distance == 0 && d2 >= f.far * f.far) return;
  const bool traffic_light = l.size == kTrafficLightSize;
  // This precedes the early returns below because the pool list is rebuilt each frame; after the
  // sparse return, distant pools would vanish in most frames.
  if (f.pools && !traffic_light && l.blink_type == 0 && l.entity_index >= 0 && l.has_pool == 1 && l.pool_radius > 0)
    add_pool(s, f, i, l, d, present);
  const float near_hide = traffic_light ? kTrafficNearHide : l.near_hide_distance;
  // Once the building has fully faded in, its coronas stop at half the hide distance: 150 units
  // for an instance lamp.
  if (bound && l.presence_fade >= 1 && near_hide > 0 && d < near_hide / 2) return;
  // Beyond 260 units a lamp is computed when its index and the stamp agree modulo 4. Blinking and
  // fading lamps are exempt because their alpha changes from frame to frame.
  if (d2 > kSparseDistance2 && !traffic_light && l.blink_type == 0 && l.presence_fade == 0 &&
      i % 4 != s.frame_stamp % 4u) {
    touch_corona(far_corona_id(i));
    touch_corona(near_corona_id(i));
    return;
  }
  float fade = 1;
  // Fades over the last 100 units: with a far clip of 800, a lamp at 750 gets 0.5.
  if (l.no_distance == 0 && d > f.far - 100) fade = std::clamp((f.far - d) / 100, 0.0f, 1.0f);
  const float presence = bound ? l.presence_fade : 0;
  if (traffic_light)
    light_traffic_bulb(f, i, l, fade, presence);
  else
    light_lamp(state, f, i, l, d, bound, near_hide, fade, presence);
}

}  // namespace

uint32_t p2_moving_things_update(X86State& state, uint32_t address) {
  State& s = panorama::state();
  if (s.corona_slots.empty()) return address;
  const SavedRegisters registers(state, SavedRegisters::all_general);
  if (s.distant_lights != 0) {
    s.frame_counter += 1;
    // Cleared before the area test, so no pools from outside remain in an interior.
    s.pools.clear();
    const bool night = uint8_t(call_game(state, game::kClockWithinHours, {20, 7}, kCdecl)) != 0;
    // Inside an interior the stamp still moves on, so that the lamps' coronas age out.
    s.frame_stamp = s.frame_stamp == 255 ? 1 : s.frame_stamp + 1;
    if (mem::read_u32(game::kCurrentArea) == 0) {
      const Frame f = read_frame(state, night);
      // The night flag is tested as well because at exactly 20:00 the factor is still 0 while the
      // ramp already gives 30.
      if (f.night_factor > 0 || night) {
        for (uint32_t i = 0; i < s.lamps.size(); ++i) update_lamp(state, f, i);
      } else {
        // A level load empties the lamps before the next set-up rebuilds this list.
        for (const uint32_t i : s.traffic_light_lamps)
          if (i < s.lamps.size()) update_lamp(state, f, i);
      }
    }
    update_coronas();
    static OnceFlag registered;
    if (registered.first()) log_line(Family::panorama, "LOD lights: distant coronas registered");
  }
  if (s.distant_traffic != 0) p2::traffic_update(state);
  return address;
}

}  // namespace vl::host::native::panorama
