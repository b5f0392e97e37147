/*
 * Forwards plain-typed calls from p2 code to the shared panorama state and its coronas, and turns
 * a game traffic light's phase into a yes or no for stopping.
 */
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/panorama.hpp"
#include "vl/host/native/panorama_coronas.hpp"
#include "vl/host/native/panorama_sprites.hpp"

namespace vl::host::native::p2 {

uint32_t distant_traffic() { return panorama::state().distant_traffic; }

void register_corona(uint32_t id, uint8_t r, uint8_t g, uint8_t b, uint8_t a, float x, float y, float z, float size,
                     float far) {
  panorama::register_corona(id, r, g, b, a, {x, y, z}, size, far, 1, 0, 0, 0, panorama::camera_position());
}

void unregister_corona(uint32_t id) { panorama::unregister_corona(id); }

void render_model_lamps(X86State& state) {
  if (panorama::state().distant_lights != 0) panorama::render_buffered(state, true);
}

bool stop_for_cars(X86State& state, uint32_t axis) {
  // Axis 1 reads the first phase; any other value reads the second.
  const uint32_t phase = axis == 1 ? game::kTrafficLightPhase1 : game::kTrafficLightPhase2;
  const uint8_t colour = uint8_t(call_game(state, phase, {}, kCdecl));
  // Colours 1 and 2 both mean stop; 0 and any other value let cars go.
  return colour == 1 || colour == 2;
}

}  // namespace vl::host::native::p2
