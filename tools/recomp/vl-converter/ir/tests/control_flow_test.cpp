// The mid-hook wrapper, executed: the hook runs on entry and on every loop
// iteration that comes back to the hooked address.
#include "vl/recomp/control_flow.hpp"
#include "vl/testkit/jit.hpp"

#include <gtest/gtest.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <cstring>

namespace vl::recomp {
namespace {

using testkit::Jit;

// The same number as the decimal 4198400 that run passes as %pc, and the address in the function's
// name.
constexpr uint32_t kHooked = 0x00401000;

// ECX counts down; every iteration adds one to EAX and advances the memory pointer,
// which the loop carries in a phi.
const char* kLoopIr = R"(
define ptr @sub_00401000(ptr %state, i32 %pc, ptr %memory) {
entry:
  br label %header
header:
  %mem = phi ptr [ %memory, %entry ], [ %next, %body ]
  %ecx.p = getelementptr i8, ptr %state, i64 2248
  %ecx = load i32, ptr %ecx.p
  %done = icmp eq i32 %ecx, 0
  br i1 %done, label %exit, label %body
body:
  %dec = sub i32 %ecx, 1
  store i32 %dec, ptr %ecx.p
  %eax.p = getelementptr i8, ptr %state, i64 2216
  %eax = load i32, ptr %eax.p
  %inc = add i32 %eax, 1
  store i32 %inc, ptr %eax.p
  %next = getelementptr i8, ptr %mem, i64 1
  br label %header
exit:
  ret ptr %mem
}
define ptr @run(ptr %state, ptr %memory) {
  %r = call ptr @sub_00401000(ptr %state, i32 4198400, ptr %memory)
  ret ptr %r
}
)";

// Filled by the two host functions below and read by the tests. run_hooked_loop resets it, so it
// describes the latest run alone.
struct HookLog {
  int calls = 0;
  int redirect_on_call = -1;  // the call that sends execution elsewhere, or -1
  uint32_t jumped_to = 0;
  uint32_t jump_eax = 0;
};
HookLog hook_log;

extern "C" uint32_t test_mid_hook(void* /*state*/, uint32_t address) {
  // Counting before the comparison makes the first call number 1, so a redirect_on_call of -1
  // matches no call.
  ++hook_log.calls;
  return hook_log.calls == hook_log.redirect_on_call ? 0x00405000 : address;
}

extern "C" void* test_jump(unsigned char* state, uint32_t pc, void* memory) {
  hook_log.jumped_to = pc;
  // EAX is copied out of the state at the moment of the jump, which shows that the loop's stores
  // had reached the state by then.
  std::memcpy(&hook_log.jump_eax, state + 2216, 4);
  return memory;
}

struct LoopResult {
  uint32_t eax;
  uintptr_t memory_advance;
};

LoopResult run_hooked_loop(uint32_t iterations, int redirect_on_call) {
  hook_log = HookLog{};
  hook_log.redirect_on_call = redirect_on_call;
  // The wrapping runs inside the Jit constructor, before the module is verified and compiled; the
  // map supplies the host functions behind the hook and the jump.
  Jit jit(kLoopIr,
          [](llvm::Module& module) { wrap_mid_hook(module, *module.getFunction("sub_00401000"), kHooked); },
          {{"__vl_mid_hook", reinterpret_cast<void*>(&test_mid_hook)},
           {"__remill_jump", reinterpret_cast<void*>(&test_jump)}});
  auto* run = jit.function<unsigned char*(unsigned char*, unsigned char*)>("run");
  if (!run) {
    ADD_FAILURE() << jit.ir();
    return {};
  }
  alignas(16) static unsigned char state[3504];
  // The buffers are static, so the previous run's values must go. EAX then starts at zero and ends
  // as the number of iterations.
  std::memset(state, 0, sizeof state);
  std::memcpy(state + 2248, &iterations, 4);
  static unsigned char memory[64];
  unsigned char* end = run(state, memory);
  uint32_t eax;
  std::memcpy(&eax, state + 2216, 4);
  // The loop moves the pointer one byte per iteration, so the difference is an iteration count
  // too. It has to fit the 64-byte buffer; 40 is the largest used here.
  return {eax, static_cast<uintptr_t>(end - memory)};
}

TEST(MidHook, HookRunsOnEntryAndOnEveryIteration) {
  for (uint32_t iterations : {0u, 1u, 5u, 40u}) {
    LoopResult result = run_hooked_loop(iterations, -1);
    // The header is reached once from the entry and once after each pass through the body: 5
    // iterations give 6 calls, 0 iterations give 1.
    EXPECT_EQ(hook_log.calls, static_cast<int>(iterations) + 1) << iterations << " iterations";
    EXPECT_EQ(result.eax, iterations);
    EXPECT_EQ(result.memory_advance, iterations) << "the loop's memory value is carried through the wrapper";
    EXPECT_EQ(hook_log.jumped_to, 0u);
  }
}

TEST(MidHook, HookThatRedirectsContinuesThroughRemillJump) {
  LoopResult result = run_hooked_loop(10, 3);
  // Call 1 is the entry, call 2 follows the first iteration and call 3 the second, so EAX and the
  // memory pointer have both moved by 2.
  EXPECT_EQ(hook_log.calls, 3);
  EXPECT_EQ(hook_log.jumped_to, 0x00405000u);
  EXPECT_EQ(hook_log.jump_eax, 2u) << "two iterations ran before the hook sent execution elsewhere";
  EXPECT_EQ(result.eax, 2u);
  EXPECT_EQ(result.memory_advance, 2u);
}

}  // namespace
}  // namespace vl::recomp
