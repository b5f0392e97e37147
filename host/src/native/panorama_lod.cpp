// The reader of the LOD-light data: comment lines, section lines that name a model (or
// the free-standing coronas), and rows of twelve or nineteen fields stored per model.
#include "vl/host/native/panorama_lod.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/panorama_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vl::host::native::panorama {
namespace {

constexpr std::string_view kAdditionalSection = "%additional_coronas";
constexpr uint32_t kMinNameBuffer = 64;

// The guest block that model names are passed in, kept between level loads.
struct GuestString {
  uint32_t address = 0;
  uint32_t capacity = 0;
};

GuestString& guest_string() {
  static GuestString kept;
  return kept;
}

// Room for a name line of `length` characters (its "%" gives room for the NUL).
bool reserve_name(uint32_t length) {
  GuestString& name = guest_string();
  if (length <= name.capacity) return true;
  if (name.address != 0) allocator().free(name.address);
  const uint32_t capacity = std::max(length, kMinNameBuffer);
  name.address = allocator().alloc(capacity);
  name.capacity = name.address != 0 ? capacity : 0;
  return name.address != 0;
}

std::string_view trimmed(std::string_view line) {
  const size_t end = line.find_last_not_of(" \t\r");
  if (end == std::string_view::npos) return {};
  line = line.substr(0, end + 1);
  return line.substr(line.find_first_not_of(" \t"));
}

// Calls `each` with every trimmed, non-empty line; a final piece without a line feed is
// a line too.
template <class Each>
void for_each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, feed));
    if (!line.empty()) each(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
}

bool is_model_section(std::string_view line) { return line.front() == '%' && line != kAdditionalSection; }

// A data row as stored, or false when the row is malformed.
bool parse_row(std::string_view line, DatLight& light) {
  unsigned red, green, blue, alpha, pool_red, pool_green, pool_blue;
  float x, y, z, size, distance, radius, intensity, third;
  int blink, no_distance, searchlight;
  char texture[25] = {};
  const std::string row(line);
  const int count = std::sscanf(row.c_str(), "%u %u %u %u %f %f %f %f %f %d %d %d %24s %f %f %f %u %u %u", &red,
                                &green, &blue, &alpha, &x, &y, &z, &size, &distance, &blink, &no_distance, &searchlight,
                                texture, &radius, &intensity, &third, &pool_red, &pool_green, &pool_blue);
  if (count != 19 && count != 12) return false;
  if (std::max({red, green, blue, alpha}) > 255) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(size) || !std::isfinite(distance))
    return false;
  light = DatLight{};
  light.offset = {x, y, z};
  light.colour = {uint8_t(red), uint8_t(green), uint8_t(blue), uint8_t(alpha)};
  light.size = size;
  light.draw_distance = distance;
  light.blink_type = blink;
  light.no_distance = no_distance;
  light.searchlight = searchlight;
  const bool pool = count == 19 && texture[0] != '-' && radius > 0 && radius <= 30 && intensity > 0 &&
                    intensity <= 255 && third > 0 && third <= 255 && std::max({pool_red, pool_green, pool_blue}) <= 255;
  // A strongly red pool is dropped.
  if (pool && !(pool_red > 2 * pool_green && pool_red > 2 * pool_blue)) {
    light.pool_radius = radius;
    light.pool_intensity = intensity;
    light.pool_colour = {uint8_t(pool_red), uint8_t(pool_green), uint8_t(pool_blue), 255};
    light.has_pool = 1;
  }
  return true;
}

uint16_t model_of(X86State& state, std::string_view name, uint32_t cell) {
  const uint32_t buffer = guest_string().address;
  for (size_t i = 0; i < name.size(); ++i) mem::write<uint8_t>(buffer + uint32_t(i), uint8_t(name[i]));
  mem::write<uint8_t>(buffer + uint32_t(name.size()), 0);
  mem::write_u32(cell, 0);
  call_game(state, game::kModelIndexByName, {buffer, cell}, kCdecl);
  return uint16_t(mem::read_u32(cell));
}

// Reads the rows into the record; the name buffer has room for every section line.
size_t read_rows(X86State& state, std::string_view text, uint32_t cell) {
  State& s = panorama::state();
  uint32_t model = kNoModel, row = 0;
  size_t sections = 0;
  for_each_line(text, [&](std::string_view line) {
    if (line.front() == '#') return;
    if (line.front() == '%') {
      model = is_model_section(line) ? model_of(state, line.substr(1), cell) : kAdditionalCoronas;
      row = 0;
      ++sections;
      return;
    }
    DatLight light;
    if (!parse_row(line, light)) return;
    s.rows.emplace((model << 16) | (row & 0xFFFF), light);  // the first row of a key wins
    ++row;
  });
  return sections;
}

}  // namespace

void load_lod_lights(X86State& state, std::string_view text) {
  State& s = panorama::state();
  s.lamps.clear();
  s.entity_by_position.clear();
  s.entity_stamps.clear();
  s.rows.clear();
  uint32_t longest_name = 0;
  for_each_line(text, [&](std::string_view line) {
    if (is_model_section(line)) longest_name = std::max(longest_name, uint32_t(line.size()));
  });
  size_t sections = 0;
  const uint32_t cell = allocator().alloc(4);
  // Without the cell or room for the names no row is read this time.
  if (cell != 0 && reserve_name(longest_name)) sections = read_rows(state, text, cell);
  if (cell != 0) allocator().free(cell);
  s.rows_loaded = 1;
  log_line(Family::panorama, "LOD lights: {} lights for {} models read from lod_lights.dat", s.rows.size(), sections);
}

uint32_t p2_load_level_dat(X86State& state, uint32_t address) {
  const SavedRegisters registers(state, SavedRegisters::all_general);
  load_lod_lights(state, kLodLightsDat);
  return address;
}

}  // namespace vl::host::native::panorama
