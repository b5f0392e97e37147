/*
 * Saves the game to a slot through the game's own save routine, run on the calling guest thread,
 * and does nothing on a thread that has none.
 */
#include "vl/host/native/save_slot.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"

#include <cstdio>

namespace vl::host::native {

void save_to_slot(uint32_t slot) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) return;
  const uint32_t mission = mem::read_u32(game::kMissionIndex);
  // The index serves as a byte offset from the flags' address, and 0 means no mission.
  if (mission != 0 && mem::read_u32(game::kMissionFlags + mission) != 0) {
    std::fprintf(stderr, "[SAVE] slot %u refused: a mission is running\n", slot + 1);
    return;
  }
  // The routine takes its object in ecx, so this must precede the call.
  thread->state.gpr.ecx.value = game::kSaveObject;
  const uint32_t result = call_guest(thread->state, game::kSaveRoutine, {slot}, true);
  std::fprintf(stderr, "[SAVE] slot %u: %s\n", slot + 1, result == 0 ? "saved" : "failed");
}

}  // namespace vl::host::native
