// The capture of the distant lamps: the lights of a model placed at each of its loaded
// instances, the free-standing coronas and the pool directions added at initialisation,
// and the stamps that tell the lamp update which buildings the game draws itself.
#include "vl/host/native/panorama_lamps.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_lod.hpp"
#include "vl/host/native/panorama_traffic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace vl::host::native::panorama {
namespace {

// In an entity: its placement position and heading, its matrix pointer (the position at
// +0x30 when non-zero) and its model index (u16, game::kModelIndexOffset).
constexpr uint32_t kEntityPosition = 0x04;
constexpr uint32_t kEntityHeading = 0x10;
constexpr uint32_t kEntityMatrix = 0x14;
constexpr uint32_t kMatrixPosition = 0x30;
// In a model record: its collision model and its draw distance; in a collision model the
// lowest and the highest z.
constexpr uint32_t kModelCollision = 0x14;
constexpr uint32_t kModelDrawDistance = 0x18;
constexpr uint32_t kCollisionLowestZ = 0x08;
constexpr uint32_t kCollisionHighestZ = 0x14;

// Stored in captured lamps as near_hide_distance; their near and far coronas cross-fade from here
// to twice this distance.
constexpr float kInstanceNearHide = 300;

// The pool-direction grid: cells of 80 units; siblings nearer than 20 units, more than 6
// units apart in height or not parallel are not looked at.
constexpr float kPoolCell = 80;
// Compared with a squared distance: 20 * 20.
constexpr float kMinSibling2 = 400;
constexpr float kMaxHeightApart = 6;
// Tested against the absolute cosine, so posts facing opposite ways count as parallel; the limit
// is about 18 degrees.
constexpr float kMinParallel = 0.95f;

// Fixed point in sixteenths of a unit, cut to 21 bits: 2.5 becomes 40 and -1 becomes 0x1FFFF0.
// Coordinates from -65536 up to just below 65536 stay distinct; beyond that they wrap.
uint64_t field21(float coordinate) { return uint64_t(std::llround(double(coordinate) * 16)) & 0x1FFFFF; }

// What the model's record tells about the instance's lamps.
struct ModelLimits {
  bool has_record = false;
  float draw_distance = 0;
  int32_t height = 0;
  // Stays NaN when the model has no record or no collision model, so test for that before
  // calculating with it.
  float bottom = std::numeric_limits<float>::quiet_NaN();
};

ModelLimits model_limits(uint16_t model, float z) {
  ModelLimits limits;
  const uint32_t table = mem::read_u32(game::kModelRecordsOperand);
  const uint32_t record = table != 0 ? mem::read_u32(table + 4 * uint32_t(model)) : 0;
  if (record == 0) return limits;
  limits.has_record = true;
  limits.draw_distance = mem::read<float>(record + kModelDrawDistance);
  if (const uint32_t collision = mem::read_u32(record + kModelCollision); collision != 0) {
    const float lowest = mem::read<float>(collision + kCollisionLowestZ);
    // For z 20, lowest -5 and highest 7, the height is 12 and the bottom lies at 15 in the world.
    limits.height = float_to_int(mem::read<float>(collision + kCollisionHighestZ) - lowest);
    limits.bottom = z + lowest;
  }
  return limits;
}

// The traffic-light phase that drives a bulb of the entity, from the angle it faces.
uint8_t traffic_axis(X86State& state, uint32_t entity) {
  call_game(state, game::kTrafficLightAngle, {entity}, kCdecl);
  // The call leaves its result on the x87 stack; it must be popped or the stack stays one entry
  // too deep.
  const double a = x87_pop(state);
  // The two ranges lie half a turn apart, so opposite faces share a phase: 90 and 270 give 1, 0
  // and 180 give 2. The limits themselves give 2.
  return (a > 60 && a < 150) || (a > 240 && a < 330) ? 1 : 2;
}

// A lamp with the row's light and pool; the caller places it.
Lamp lamp_of(const DatLight& row) {
  Lamp lamp;
  lamp.offset = row.offset;
  lamp.colour = row.colour;
  lamp.size = row.size;
  lamp.blink_type = row.blink_type;
  lamp.no_distance = row.no_distance;
  lamp.colour_class = colour_class(row.colour);
  lamp.pool_radius = row.pool_radius;
  lamp.pool_intensity = row.pool_intensity;
  lamp.pool_colour = row.pool_colour;
  lamp.has_pool = row.has_pool;
  return lamp;
}

// Appends the lamps of the model's rows at the instance; how many.
size_t capture(X86State& state, uint32_t entity, uint16_t model) {
  State& s = panorama::state();
  const Vec3 at = read_vec3(entity + kEntityPosition);
  const float heading = mem::read<float>(entity + kEntityHeading);
  // An entity at exactly x = 0 and y = 0 is treated as not placed and gets no lamps.
  if (at.x == 0 && at.y == 0) return 0;
  const float sin_h = std::sin(heading), cos_h = std::cos(heading);
  const ModelLimits limits = model_limits(model, at.z);
  const size_t first = s.lamps.size();
  // Row keys hold the model in the high half and the row number in the low half, so a model's rows
  // are neighbours in the ordered map.
  const uint32_t begin = uint32_t(model) << 16;
  for (auto it = s.rows.lower_bound(begin); it != s.rows.end() && (it->first >> 16) == model; ++it) {
    const DatLight& row = it->second;
    Lamp lamp = lamp_of(row);
    // Turns the offset by the heading: at a quarter turn, offset (2, 0) lands 2 units up the y
    // axis.
    lamp.position = {at.x + cos_h * row.offset.x - sin_h * row.offset.y,
                     at.y + sin_h * row.offset.x + cos_h * row.offset.y, at.z + row.offset.z};
    lamp.searchlight_height = row.searchlight != 0 ? limits.height : 0;
    lamp.heading = heading;
    lamp.draw_distance = limits.has_record ? std::min(row.draw_distance, limits.draw_distance) : row.draw_distance;
    if (row.size == kTrafficLightSize) lamp.traffic_axis = traffic_axis(state, entity);
    lamp.bottom_z = limits.bottom;
    s.lamps.push_back(lamp);
  }
  const size_t added = s.lamps.size() - first;
  if (added == 0) return 0;
  // The new index is the current stamp count, which the push below makes valid. Instances with the
  // same position key share one stamp, so the position must be the one the entity hook will look
  // up.
  const auto [found, inserted] =
      s.entity_by_position.try_emplace(position_key(at), int32_t(s.entity_stamps.size()));
  if (inserted) s.entity_stamps.push_back(0);
  for (size_t i = first; i < s.lamps.size(); ++i) {
    s.lamps[i].near_hide_distance = kInstanceNearHide;
    s.lamps[i].entity_index = found->second;
    s.lamps[i].model = model;
  }
  return added;
}

bool has_rows(const State& s, uint16_t model) {
  const auto it = s.rows.lower_bound(uint32_t(model) << 16);
  return it != s.rows.end() && (it->first >> 16) == model;
}

void add_free_standing_coronas(State& s) {
  // Needs kAdditionalCoronas to be lower than kNoModel. Rows read before any section line are
  // stored under kNoModel and so fall outside this range.
  const auto end = s.rows.lower_bound(uint32_t(kNoModel) << 16);
  for (auto it = s.rows.lower_bound(uint32_t(kAdditionalCoronas) << 16); it != end; ++it) {
    Lamp lamp = lamp_of(it->second);
    // No entity is involved, so the row's offset already is the world position.
    lamp.position = it->second.offset;
    lamp.searchlight_height = it->second.searchlight;
    s.lamps.push_back(lamp);
  }
}

bool is_pool_lamp(const Lamp& l) {
  return l.entity_index >= 0 && l.blink_type == 0 && l.traffic_axis == 2 && l.pool_radius > 0 &&
         l.pool_intensity > 0;
}

// The mask keeps a negative cy from spreading its sign bits over cx.
int64_t pool_cell(int64_t cx, int64_t cy) { return cx << 32 ^ (cy & 0xFFFFFFFF); }

// Points each pool lamp's pool towards its nearest parallel sibling of the same model,
// 20 to 80 units away; the number of pool lamps.
size_t set_pool_directions(State& s) {
  std::unordered_map<int64_t, std::vector<uint32_t>> grid;
  // Floor, not truncation: x = -10 belongs to cell -1, whereas truncation would merge it into cell
  // 0.
  auto cell_of = [](float v) { return int64_t(std::floor(v / kPoolCell)); };
  for (uint32_t i = 0; i < s.lamps.size(); ++i)
    if (is_pool_lamp(s.lamps[i]))
      grid[pool_cell(cell_of(s.lamps[i].position.x), cell_of(s.lamps[i].position.y))].push_back(i);
  size_t pools = 0;
  for (const auto& [cell, members] : grid) pools += members.size();

  for (Lamp& l : s.lamps) {
    if (!is_pool_lamp(l)) continue;
    // Starting at one cell size squared makes the 3 by 3 search below sufficient: anything nearer
    // than 80 units lies in the lamp's own cell or a neighbouring one.
    float best = kPoolCell * kPoolCell;
    const int64_t cx = cell_of(l.position.x), cy = cell_of(l.position.y);
    for (int64_t gx = cx - 1; gx <= cx + 1; ++gx)
      for (int64_t gy = cy - 1; gy <= cy + 1; ++gy) {
        const auto found = grid.find(pool_cell(gx, gy));
        if (found == grid.end()) continue;
        for (const uint32_t k : found->second) {
          const Lamp& sibling = s.lamps[k];
          // Lamps on the same post are skipped, so the direction leads to another instance.
          if (sibling.entity_index == l.entity_index || sibling.model != l.model) continue;
          if (std::fabs(sibling.position.z - l.position.z) > kMaxHeightApart) continue;
          if (std::fabs(std::cos(sibling.heading - l.heading)) < kMinParallel) continue;
          const float dx = sibling.position.x - l.position.x, dy = sibling.position.y - l.position.y;
          const float m = dx * dx + dy * dy;
          // The lower limit also keeps the division below away from zero. A lamp without a
          // suitable sibling keeps the direction it had.
          if (m < kMinSibling2 || m >= best) continue;
          const float length = std::sqrt(m);
          l.pool_direction[0] = dx / length;
          l.pool_direction[1] = dy / length;
          best = m;
        }
      }
  }
  return pools;
}

}  // namespace

// Three 21-bit fields fill 63 bits. Positions rounding to the same sixteenth on all axes get the
// same key, so tiny float differences usually still match.
uint64_t position_key(const Vec3& p) { return field21(p.x) | field21(p.y) << 21 | field21(p.z) << 42; }

// The green limits 100 and 99 keep classes 1 and 2 apart: (255, 200, 50) is 1 and (255, 50, 0) is
// 2. Class 3 never matches a phase, because the bulb routine rejects phases above 2.
uint8_t colour_class(const Rgba& c) {
  if (c.red >= 250 && c.green >= 100 && c.blue <= 150) return 1;
  if (c.red >= 250 && c.green <= 99 && c.blue == 0) return 2;
  if (c.red == 0 && c.blue == 0 && c.green >= 250) return 0;
  return 3;
}

Memory* p2_load_object_instance(X86State& state, uint32_t, Memory* memory) {
  // The original runs first because its result is the entity whose position and model are read
  // below.
  const uint32_t entity = call_original_passing(state, 2);
  State& s = panorama::state();
  if (entity != 0 && s.rows_loaded != 0) {
    const uint16_t model = mem::read<uint16_t>(entity + game::kModelIndexOffset);
    if (has_rows(s, model)) {
      // Capturing can call into the game, so the guest registers are restored before the result
      // goes into eax.
      const SavedRegisters registers(state, SavedRegisters::all_general);
      capture(state, entity, model);
      static OnceFlag captured;
      if (captured.first()) log_line(Family::panorama, "LOD lights: a lamppost instance was captured");
    }
  }
  state.gpr.eax.value = entity;
  return_popping(state, 0);
  return memory;
}

uint32_t p2_moving_things_init(X86State&, uint32_t address) {
  State& s = panorama::state();
  reset_corona_pool();
  // Must come before the rows are cleared, and before the index list and pool directions are
  // built, since it appends lamps.
  add_free_standing_coronas(s);
  // Ends the capture: instances loaded from now on add no lamps, so the indices collected below
  // stay valid until the next level load.
  s.rows_loaded = 0;
  s.lamps.shrink_to_fit();
  s.rows.clear();
  s.traffic_light_lamps.clear();
  for (uint32_t i = 0; i < s.lamps.size(); ++i)
    if (s.lamps[i].size == kTrafficLightSize) s.traffic_light_lamps.push_back(i);
  const size_t pools = set_pool_directions(s);
  p2::traffic_init();
  const size_t searchlights =
      size_t(std::count_if(s.lamps.begin(), s.lamps.end(), [](const Lamp& l) { return l.searchlight_height != 0; }));
  log_line(Family::panorama, "LOD lights: {} lamps registered ({} traffic lights, {} entities, {} light pools, {} searchlights)",
           s.lamps.size(), s.traffic_light_lamps.size(), s.entity_stamps.size(), pools, searchlights);
  return address;
}

uint32_t p2_process_lights_for_entity(X86State& state, uint32_t address) {
  State& s = panorama::state();
  // Without captured instances, this leaves before touching the entity.
  if (s.entity_by_position.empty()) return address;
  const uint32_t entity = state.gpr.ecx.value;
  const uint32_t matrix = mem::read_u32(entity + kEntityMatrix);
  // With a matrix the current position counts, so an entity moved from its captured place finds no
  // stamp and its lamps fade to absent.
  const Vec3 at = read_vec3(matrix != 0 ? matrix + kMatrixPosition : entity + kEntityPosition);
  if (const auto found = s.entity_by_position.find(position_key(at)); found != s.entity_by_position.end())
    s.entity_stamps[size_t(found->second)] = s.frame_counter;
  return address;
}

// The lamps and stamps are kept here; load_lod_lights clears them at the next level load.
uint32_t p2_moving_things_shutdown(X86State&, uint32_t address) {
  p2::traffic_shutdown();
  free_all_coronas();
  return address;
}

}  // namespace vl::host::native::panorama
