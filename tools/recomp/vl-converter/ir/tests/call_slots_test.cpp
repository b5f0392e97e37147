// Direct entries and small callees, executed: a lifted function keeps what it does on the
// state when its body moves into its direct entry, a chain of hand-overs between traces
// runs in constant host stack, and small callees run in place only while their slot holds
// them.
#include "vl/recomp/call_slots.hpp"
#include "vl/recomp/direct_entries.hpp"
#include "vl/testkit/jit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <llvm/IR/Module.h>
#include <llvm/TargetParser/Host.h>
#include <llvm/TargetParser/Triple.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vl::recomp {
namespace {

using testkit::Jit;

constexpr uint64_t kEax = 2216, kEcx = 2248, kEip = 2472;

uint32_t read_u32(const unsigned char* state, uint64_t offset) {
  uint32_t value;
  std::memcpy(&value, state + offset, 4);
  return value;
}

void write_u32(unsigned char* state, uint64_t offset, uint32_t value) { std::memcpy(state + offset, &value, 4); }

// sub_00401000 adds ECX to EAX and hands over to sub_00401010, which counts ECX down and
// hands back while it is not zero; the last return leaves EIP at 0x401234.
const char* kHandoverIr = R"(
define ptr @sub_00401000(ptr %state, i32 %pc, ptr %memory) {
  %eax.p = getelementptr i8, ptr %state, i64 2216
  %ecx.p = getelementptr i8, ptr %state, i64 2248
  %eax = load i32, ptr %eax.p
  %ecx = load i32, ptr %ecx.p
  %sum = add i32 %eax, %ecx
  store i32 %sum, ptr %eax.p
  %next = tail call ptr @sub_00401010(ptr %state, i32 4198416, ptr %memory)
  ret ptr %next
}
define ptr @sub_00401010(ptr %state, i32 %pc, ptr %memory) {
  %ecx.p = getelementptr i8, ptr %state, i64 2248
  %ecx = load i32, ptr %ecx.p
  %left = sub i32 %ecx, 1
  store i32 %left, ptr %ecx.p
  %done = icmp eq i32 %left, 0
  br i1 %done, label %out, label %again
again:
  %back = tail call ptr @sub_00401000(ptr %state, i32 4198400, ptr %memory)
  ret ptr %back
out:
  %eip.p = getelementptr i8, ptr %state, i64 2472
  store i32 4198964, ptr %eip.p
  ret ptr %memory
}
)";

TEST(DirectEntries, HandOversRunAsTailCallsAndTheWrapperKeepsTheStateAsBefore) {
  size_t made = 0;
  Jit jit(
      kHandoverIr,
      [&](llvm::Module& module) {
        testkit::target_host(module);
        made = make_direct_entries(module, direct_convention(module.getTargetTriple()));
      },
      {{"vl_register_direct_entries", reinterpret_cast<void*>(+[](const void*, uint32_t) {})}});
  ASSERT_TRUE(jit.ok());
  EXPECT_EQ(made, 2u);
  auto* run = jit.function<void*(unsigned char*, uint32_t, void*)>("sub_00401000");
  ASSERT_TRUE(run);
  // A million hand-overs each way: a host frame for each would overflow the stack.
  for (const auto& [count, sum] : {std::pair{1u, 1u}, std::pair{3u, 6u}, std::pair{1000000u, 1784293664u}}) {
    alignas(16) unsigned char state[3504] = {};
    write_u32(state, kEcx, count);
    int memory = 0;
    EXPECT_EQ(run(state, 0x401000, &memory), &memory);
    EXPECT_EQ(read_u32(state, kEax), sum) << count;
    EXPECT_EQ(read_u32(state, kEcx), 0u);
    EXPECT_EQ(read_u32(state, kEip), 0x401234u);
  }
}

// Direct entries as this machine's convention shapes them: the calling convention's
// keyword, the result type and where the registers start in it.
struct Shape {
  std::string convention;
  std::string result;
  unsigned first_register;
};

Shape host_shape() {
  const DirectConvention convention = direct_convention(llvm::Triple(llvm::sys::getProcessTriple()));
  std::string keyword;
  if (convention.calling_convention == llvm::CallingConv::X86_RegCall) keyword = "x86_regcallcc ";
  if (convention.calling_convention == llvm::CallingConv::PreserveNone) keyword = "preserve_nonecc ";
  if (convention.mirrored_result)
    return {keyword, "{ ptr, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32 }", 3};
  return {keyword, "{ i32, i32, i32, i32, i32, i32, i32, i32 }", 0};
}

// A direct entry of `name` that puts `eax` (an expression of %pc and the v values) into EAX
// after `ops` multiplications, keeping the other registers.
std::string direct_entry(const Shape& shape, const std::string& name, int ops, const std::string& eax) {
  std::string ir =
      fmt::format("define {}{} @{}(ptr %state, i32 %pc, i32 %flags_dead_at", shape.convention, shape.result, name);
  for (int i = 0; i < 8; ++i) ir += fmt::format(", i32 %r{}", i);
  ir += ") \"vl-direct-entry\" {\n  %v0 = add i32 %pc, 1\n";
  for (int i = 0; i < ops; ++i) ir += fmt::format("  %v{} = mul i32 %v{}, 3\n", i + 1, i);
  ir += fmt::format("  %eax = {}\n  %s0 = insertvalue {} poison, i32 %eax, {}\n", eax, shape.result, shape.first_register);
  for (int i = 1; i < 8; ++i)
    ir += fmt::format("  %s{} = insertvalue {} %s{}, i32 %r{}, {}\n", i, shape.result, i - 1, i, shape.first_register + i);
  return ir + fmt::format("  ret {} %s7\n}}\n", shape.result);
}

// Callers that make their direct call as the converter writes it out: the slot's direct
// entry invoked for a constant target, the landing pad handing the exception on; EAX as
// the call gave it goes to the state. The callee sub_00402000.direct is small and defined
// here; `ops` more instructions make it big.
std::string callee_module(int ops) {
  const Shape shape = host_shape();
  std::string ir =
      "@slot = global ptr null\n"
      "declare i32 @__gxx_personality_v0(...)\n"
      "declare void @rethrow(ptr)\n";
  ir += direct_entry(shape, "sub_00402000.direct", ops, fmt::format("add i32 %v{}, 0", ops));
  ir += direct_entry(shape, "other.direct", 0, "add i32 7, 0");
  // sub_00401000 calls 0x402000, sub_00401010 the declared 0x404000.
  ir += fmt::format("declare {}{} @sub_00404000.direct(ptr, i32, i32, i32, i32, i32, i32, i32, i32, i32, i32)\n",
                    shape.convention, shape.result);
  for (const auto& [caller, target] : {std::pair{"00401000", 0x402000}, std::pair{"00401010", 0x404000}}) {
    ir += fmt::format(
        "define ptr @sub_{0}(ptr %state, i32 %pc, ptr %memory) personality ptr @__gxx_personality_v0 {{\n"
        "  %direct = load ptr, ptr @slot\n"
        "  %r = invoke {3}{2} %direct(ptr %state, i32 {1}, i32 0, i32 0, i32 0, i32 0, i32 0, i32 0, i32 0,"
        " i32 0, i32 0) to label %done unwind label %pad\n"
        "pad:\n"
        "  %caught = landingpad {{ ptr, i32 }} catch ptr null\n"
        "  %exception = extractvalue {{ ptr, i32 }} %caught, 0\n"
        "  call void @rethrow(ptr %exception)\n"
        "  ret ptr %memory\n"
        "done:\n"
        "  %eax = extractvalue {2} %r, {4}\n"
        "  %eax.p = getelementptr i8, ptr %state, i64 2216\n"
        "  store i32 %eax, ptr %eax.p\n"
        "  ret ptr %memory\n"
        "}}\n",
        caller, target, shape.result, shape.convention, shape.first_register);
  }
  return ir;
}

// What the small callee leaves in EAX for target 0x402000.
constexpr uint32_t kCalleeEax = 0x402001;
extern "C" void test_rethrow(void*) {}

TEST(InlineSmallCallees, TheCalleeRunsInPlaceOnlyWhileItsSlotHoldsIt) {
  size_t inlined = 0;
  Jit jit(callee_module(0), [&](llvm::Module& module) { inlined = inline_small_callees(module); },
          {{"rethrow", reinterpret_cast<void*>(&test_rethrow)}});
  ASSERT_TRUE(jit.ok());
  EXPECT_EQ(inlined, 1u) << "the declared target stays a call through its slot";
  auto* caller = jit.function<void*(unsigned char*, uint32_t, void*)>("sub_00401000");
  auto** slot = static_cast<void**>(jit.address("slot"));
  ASSERT_TRUE(caller && slot);
  struct Case {
    const char* slot_entry;
    uint32_t eax;
  };
  const Case cases[] = {{"sub_00402000.direct", kCalleeEax}, {"other.direct", 7}, {"sub_00402000.direct", kCalleeEax}};
  for (const Case& c : cases) {
    *slot = jit.address(c.slot_entry);
    alignas(16) unsigned char state[3504] = {};
    caller(state, 0, nullptr);
    EXPECT_EQ(read_u32(state, kEax), c.eax) << c.slot_entry;
  }
}

TEST(InlineSmallCallees, ABigCalleeStaysACall) {
  for (const auto& [ops, expected] : {std::pair{10, 1u}, std::pair{600, 0u}}) {
    size_t inlined = 0;
    Jit jit(callee_module(ops), [&](llvm::Module& module) { inlined = inline_small_callees(module); },
            {{"rethrow", reinterpret_cast<void*>(&test_rethrow)}});
    EXPECT_EQ(inlined, expected) << ops << " instructions";
  }
}

}  // namespace
}  // namespace vl::recomp
