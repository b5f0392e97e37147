// What every native function handler does with the guest state: it finds its argument
// words after the return address, ends in one of the ways back to the game, calls the
// game's own routines through call_guest, and gives back the registers its caller must
// see unchanged. The x87 stack is the core's: x87_push, x87_pop, and x87_write of slot 0
// for a value changed in place.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"

#include <cstdint>
#include <initializer_list>

namespace vl::host::native {

// Argument word n (n from 1): the u32 at esp + 4n, esp as on entry; and the same word
// read as a float.
inline uint32_t arg_word(const X86State& state, uint32_t n) { return mem::read_u32(state.gpr.esp.value + 4 * n); }
inline float arg_float(const X86State& state, uint32_t n) { return mem::read<float>(state.gpr.esp.value + 4 * n); }

// Back to the caller: eip = the return address; esp past it and `words` argument words
// (0 for cdecl, the callee's words for stdcall and thiscall).
inline void return_popping(X86State& state, uint32_t words) {
  state.gpr.eip = mem::read_u32(state.gpr.esp.value);
  state.gpr.esp.value += 4 + 4 * words;
}

// Continues in the game routine that the redirect being served displaced, with esp
// untouched, so that the routine runs with the caller's arguments and returns to it.
void jump_to_original(X86State& state);

// Calls the displaced routine, or a game routine at a fixed address, with the words
// (first argument first): cdecl leaves them for the caller, stdcall removes them. The
// method forms are thiscall (the routine removes its words) with ecx set to the object
// just before the call. Each gives eax; esp and eip are as before the call.
uint32_t call_original(X86State& state, std::initializer_list<uint32_t> words, Conv conv);
uint32_t call_original_method(X86State& state, uint32_t object, std::initializer_list<uint32_t> words);
// Calls the displaced cdecl routine with the caller's first `words` argument words passed
// on as they are (at most kMaxPassedWords); its result, as call_original gives it.
inline constexpr uint32_t kMaxPassedWords = 16;
uint32_t call_original_passing(X86State& state, uint32_t words);
inline uint32_t call_game(X86State& state, uint32_t address, std::initializer_list<uint32_t> words, Conv conv) {
  return call_guest(state, address, words, conv == kStdcall);
}
inline uint32_t call_game_method(X86State& state, uint32_t address, uint32_t object,
                                 std::initializer_list<uint32_t> words) {
  state.gpr.ecx.value = object;
  return call_guest(state, address, words, true);
}

// Runs `undo` when it goes out of scope, whichever way the handler leaves.
template <class Undo>
struct OnExit {
  Undo undo;
  ~OnExit() { undo(); }
};

// A guest block of `bytes` kept in `block`: allocated on the first call that the heap can
// serve, then the same block; 0 while the heap cannot give it.
inline uint32_t kept_block(uint32_t& block, uint32_t bytes) {
  if (block == 0) block = allocator().alloc(bytes);
  return block;
}

// Puts back ebx, esi, edi and ebp (or all seven general registers but esp) when it goes
// out of scope, whichever way the handler leaves.
class SavedRegisters {
 public:
  enum Set : uint8_t { callee_saved, all_general };

  explicit SavedRegisters(X86State& state, Set set = callee_saved);
  ~SavedRegisters();
  SavedRegisters(const SavedRegisters&) = delete;
  SavedRegisters& operator=(const SavedRegisters&) = delete;

 private:
  X86State& state_;
  Set set_;
  uint32_t eax_, ebx_, ecx_, edx_, esi_, edi_, ebp_;
};

}  // namespace vl::host::native
