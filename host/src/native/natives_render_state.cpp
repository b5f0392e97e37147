/*
 * Sets and reads render states by calling, as guest code, two functions whose addresses the game
 * keeps in its engine record.
 */
#include "vl/host/native/natives_render_state.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"

namespace vl::host::native {
namespace {

// Where the engine record keeps its two functions.
constexpr uint32_t kSetStateOffset = 0x20;
constexpr uint32_t kGetStateOffset = 0x24;

// Both loads are repeated on each call, so a replaced record or function takes effect at once.
uint32_t engine_function(uint32_t offset) { return mem::read_u32(mem::read_u32(game::kRenderEngine) + offset); }

}  // namespace

void render_state_set(X86State& state, uint32_t id, uint32_t value) {
  call_game(state, engine_function(kSetStateOffset), {id, value}, kCdecl);
}

std::optional<uint32_t> render_state_get(X86State& state, uint32_t id) {
  // The getter returns its value through a pointer, which has to be a guest address; one cell
  // serves all calls.
  static const uint32_t cell = allocator().alloc(4);
  if (cell == 0) return std::nullopt;
  call_game(state, engine_function(kGetStateOffset), {id, cell}, kCdecl);
  return mem::read_u32(cell);
}

}  // namespace vl::host::native
