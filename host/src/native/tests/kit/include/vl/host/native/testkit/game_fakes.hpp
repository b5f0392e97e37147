// Fake game routines: host functions entered into the dispatcher's trace table at game
// addresses through one shared entry point, which looks the address up and plays the
// test's script for it. A call to a game address that no script covers fails the test
// and names the address; every game routine a handler calls is such a trap from the start.
#pragma once

#include "vl/host/api.hpp"
#include "vl/x86_state.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vl::host::native::testing {

// The eight general registers as one moment saw them.
struct Registers {
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
  static Registers of(const X86State& state);
  bool operator==(const Registers&) const = default;
};

// One call of a fake routine, as it was entered: ecx holds the object of a thiscall and
// esp points at the return address; the declared argument words follow it.
struct GameCall {
  uint32_t address = 0;
  Registers registers;
  std::vector<uint32_t> args;
  uint32_t ecx() const { return registers.ecx; }
};

class GameFake {
 public:
  GameFake(uint32_t address, Conv conv, uint32_t words) : address_(address), conv_(conv), words_(words) {}

  // What every call leaves: eax, edx:eax, or a value pushed onto the x87 stack.
  GameFake& returns(uint32_t eax);
  GameFake& returns64(uint64_t edx_eax);
  GameFake& returns_x87(double value);
  // Runs on every call after the results above are in place; it may read and write guest
  // memory and the registers (for results that change from call to call).
  GameFake& does(std::function<void(X86State&, const GameCall&)> action);
  // A faulty callee: esp ends this many bytes away from where its convention puts it.
  GameFake& leaves_esp_off(int32_t bytes);

  uint32_t address() const { return address_; }
  const std::vector<GameCall>& calls() const { return calls_; }

  // The shared entry point's part: records the call, plays the script and returns to
  // the caller, removing the words when the convention says so.
  void serve(X86State& state);

 private:
  uint32_t address_;
  Conv conv_;
  uint32_t words_;
  std::optional<uint32_t> eax_;
  std::optional<uint64_t> edx_eax_;
  std::optional<double> x87_;
  std::function<void(X86State&, const GameCall&)> action_;
  int32_t esp_off_ = 0;
  std::vector<GameCall> calls_;
};

// Scripts the routine at the address (a new script replaces an earlier one) and enters
// the shared entry point there. The reference stays valid until the scripts are cleared.
GameFake& fake_game_routine(uint32_t address, Conv conv, uint32_t words);
// Every call of a scripted routine, in order.
std::vector<GameCall> game_calls();
// Enters the shared entry point at every game routine a handler calls.
void install_game_traps();
// Forgets every script: from now on every call to a fake's address fails the test.
void clear_game_fakes();

}  // namespace vl::host::native::testing
