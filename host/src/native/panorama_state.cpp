/*
 * Holds the one record that the panorama code shares, and finds the camera's position. The record
 * is built on the first call of state(), when its constructor reads the settings and limits the
 * numeric ones to their ranges.
 */
#include "vl/host/native/panorama_state.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_settings.hpp"

#include <algorithm>

namespace vl::host::native::panorama {
namespace {

// Where the camera object's matrix keeps its position.
constexpr uint32_t kMatrixPositionOffset = 0x30;

float number(const char* key) { return float(setting_number(Family::panorama, key)); }

// Any choice other than off and lights, even an unknown one, gives mode 2.
uint32_t traffic_mode(const std::string& choice) {
  if (choice == "off") return 0;
  if (choice == "lights") return 1;
  return 2;
}

}  // namespace

State::State() {
  entity_by_position.max_load_factor(1.0f);
  corona_ids.max_load_factor(1.0f);
  distant_lights = setting_flag(Family::panorama, "panorama.distant_lights");
  distant_light_shadows = setting_flag(Family::panorama, "panorama.distant_light_shadows");
  searchlights = setting_flag(Family::panorama, "panorama.searchlights");
  distant_traffic = traffic_mode(setting_choice(Family::panorama, "panorama.distant_traffic"));
  shadow_distance = std::clamp(number("panorama.shadow_distance"), 1.0f, 8.0f);
  const float size = number("panorama.distant_light_size");
  // Halves the size after limiting it to 0.25 to 4: 1 gives 0.5, and anything above 4 gives 2.
  corona_size_factor = size < 0.25f ? 0.125f : std::min(size, 4.0f) * 0.5f;
  view_distance = std::clamp(number("panorama.view_distance"), 0.0f, 500.0f);
  draw_distance = std::clamp(number("panorama.draw_distance"), 1.0f, 1.5f);
  detail_distance = std::clamp(number("panorama.detail_distance"), 1.0f, 1.5f);
  // Uses the limited detail_distance, so the cap lies between 300 and 450.
  normal_object_cap = detail_distance * 300.0f;
}

State& state() {
  static State record;
  return record;
}

Vec3 camera_position() {
  const uint32_t matrix = mem::read_u32(game::kCameraMatrix);
  // With no matrix attached, the position comes from the camera's placement instead.
  return matrix != 0 ? read_vec3(matrix + kMatrixPositionOffset) : read_vec3(game::kCameraPlacement);
}

}  // namespace vl::host::native::panorama
