// The native handlers' test kit. Handlers run unchanged in the runtime's own guest space
// (tests write the values a handler reads at their game addresses), call fake game
// routines (game_fakes.hpp) and are entered the way guest code reaches them: directly as
// a func_replace binding does, inside a redirect that the runtime really serves, as mid
// hooks through the runtime's hook table, or through apply_runtime_manifest. Each run
// starts from known registers and x87 stack and gives the state before and after, so a
// test checks eip, esp, the registers left alone, the x87 slots and TOP.
#pragma once

#include "vl/host/native/testkit/d3d9_recorder.hpp"
#include "vl/host/native/testkit/game_fakes.hpp"
#include "vl/host/native/testkit/manual_clock.hpp"
#include "vl/host/runtime_manifest.hpp"
#include "vl/testkit/forked_child.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::host::native::testing {

enum class Reg : uint8_t { eax, ecx, edx, ebx, esp, ebp, esi, edi };
uint32_t reg(const X86State& state, Reg r);
const char* reg_name(Reg r);

// Where a handler returns to, and where it is bound when a test does not say.
inline constexpr uint32_t kReturnAddress = 0x00400FF0;
inline constexpr uint32_t kHandlerAddress = 0x00401000;

// How a run enters the code.
struct Call {
  // A function handler's argument words, the first at esp + 4 after the return address;
  // for a mid hook the stack from esp on.
  std::vector<uint32_t> words{};
  // Set after the kit's own distinct values of every general register but esp.
  std::vector<std::pair<Reg, uint32_t>> registers{};
  // Pushed in this order after the kit's own eight values: the last is st(0).
  std::vector<double> x87{};
  // An "[ABI]" line from call_guest fails the test unless it is expected.
  bool abi_lines_expected = false;
  // False leaves standard error alone, for a child whose handler ends the process.
  bool capture_log = true;
};

// What a run saw. x87 slot i holds st(i); TOP is bits 11 to 13 of the status word.
struct HandlerRun {
  X86State before{};
  X86State after{};
  uint32_t entry_esp = 0;  // where the return address is (a mid hook: the stack)
  uint32_t resume = 0;     // a mid hook's resume address
  std::string log;         // standard error during the run

  uint32_t eax() const { return after.gpr.eax.value; }
  uint64_t edx_eax() const { return uint64_t(after.gpr.edx.value) << 32 | after.gpr.eax.value; }
  double st(int i) const;
  double st_before(int i) const;
  int top() const { return (after.fpu.sw >> 11) & 7; }
  int top_before() const { return (before.fpu.sw >> 11) & 7; }

  // eip at the return address and esp past it and `words` argument words.
  ::testing::AssertionResult returned_popping(uint32_t words) const;
  // The registers hold what they held at entry.
  ::testing::AssertionResult kept(std::initializer_list<Reg> registers) const;
};

// A function handler bound by func_replace: eip and pc are `pc`. A jump the handler asks
// for (a tail call of the displaced routine) is followed until the code returns.
HandlerRun run_handler(TraceFn handler, const Call& call = {}, uint32_t pc = kHandlerAddress);
// A function handler inside a redirect of `site` that the runtime serves: the redirect
// is registered with `original` as the displaced routine and the site's alias is
// dispatched, so redirect_site() and redirect_original() are the runtime's own.
HandlerRun run_redirected(TraceFn handler, uint32_t site, uint32_t original, const Call& call = {});
// A mid hook registered at the address and run as the lifted code runs it.
HandlerRun run_hook(MidHookFn hook, uint32_t address, const Call& call = {});

struct ManifestRun {
  Result<ManifestCounts> applied;
  std::string log;  // the "[MANIFEST]" lines
};
// Parses one manifest file and applies it with the native registry, over whatever the
// test wrote into guest memory.
ManifestRun apply_manifest(std::string_view yaml);

// The mod settings: the bundle's schema (the defaults unless overridden by "key=value"
// texts, as --set gives them), the same keys and types without any bounds (for the
// clamping cases), or a schema of the test's own.
void use_bundle_schema(const std::vector<std::string>& sets = {});
void use_unbounded_schema(const std::vector<std::string>& sets = {});
void use_schema(std::string_view text, const std::vector<std::string>& sets = {});

// Runs the body in a forked child: for what depends on a setting read once per process,
// a line printed once per process or an exhausted guest heap. The child's status is 1
// when a check failed in it (its failure lines are in err), 0 otherwise, unless the body
// ends the process itself.
vl::testkit::ChildRun in_child(const std::function<void()>& body);

// Runs the body on another host thread bound to a second guest thread (the game's
// streaming thread, say) and waits for it. Runs inside use that thread's stack.
void on_second_thread(const std::function<void()>& body);

// Each test starts with the bundle's schema, the manual clock installed, the Direct3D 9
// recorder bound, every game routine a trap for unscripted calls and the kit's guest
// thread bound. Afterwards the
// scripts are forgotten and the game's address range is zero again, whatever the test or
// the handlers wrote there.
class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ManualClock clock;
  D3d9Recorder d3d9;
};

}  // namespace vl::host::native::testing
