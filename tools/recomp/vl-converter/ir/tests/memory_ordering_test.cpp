// The fence pass against a list of addresses, as the compile step hands it over.
#include "vl/recomp/memory_ordering.hpp"
#include "vl/testkit/jit.hpp"

#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

namespace vl::recomp {
namespace {

// The numbers in the test's table come from these bodies: the first trace has two reads and one
// write, the second a single write.
const char* kTraces = R"(
declare i32 @__remill_read_memory_32(ptr, i32)
declare ptr @__remill_write_memory_32(ptr, i32, i32)
define ptr @sub_00401000(ptr %state, i32 %pc, ptr %memory) {
  %v = call i32 @__remill_read_memory_32(ptr %memory, i32 16)
  %w = call i32 @__remill_read_memory_32(ptr %memory, i32 20)
  %s = add i32 %v, %w
  %m = call ptr @__remill_write_memory_32(ptr %memory, i32 24, i32 %s)
  ret ptr %m
}
define ptr @sub_00402000(ptr %state, i32 %pc, ptr %memory) {
  %m = call ptr @__remill_write_memory_32(ptr %memory, i32 24, i32 0)
  ret ptr %m
}
)";

// Counts fences of one ordering with system scope. A single-thread fence only restrains the
// compiler, so it does not count as ordering between threads.
size_t fences_in(llvm::Function& function, llvm::AtomicOrdering ordering) {
  size_t count = 0;
  for (llvm::BasicBlock& block : function) {
    for (llvm::Instruction& inst : block) {
      auto* fence = llvm::dyn_cast<llvm::FenceInst>(&inst);
      if (fence && fence->getOrdering() == ordering && fence->getSyncScopeID() == llvm::SyncScope::System) ++count;
    }
  }
  return count;
}

TEST(TsoFences, OnlyListedTracesOfThisModuleAreFenced) {
  struct Case {
    std::vector<uint32_t> addresses;
    // The total that the pass returns, followed by the fences found in each trace. Keeping them
    // apart shows a fence that landed in the wrong function.
    size_t fences, first_acquire, first_release, second_release;
  };
  // Each read brings an acquire fence and each write a release fence: listing 0x401000 gives 2 + 1
  // = 3, and adding 0x402000 makes 4. An empty list leaves the module without fences.
  const Case cases[] = {
      {{}, 0, 0, 0, 0},
      {{0x00401000}, 3, 2, 1, 0},
      {{0x00402000, 0x00403000}, 1, 0, 0, 1},  // 0x403000 lives in another module
      {{0x00401000, 0x00402000}, 4, 2, 1, 1},
  };
  for (const Case& c : cases) {
    // The pass changes the module in place, so each case parses a fresh one. The context comes
    // first because it must be destroyed last.
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = testkit::parse_ir(kTraces, context);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(insert_tso_fences(*module, c.addresses), c.fences);
    llvm::Function& first = *module->getFunction("sub_00401000");
    llvm::Function& second = *module->getFunction("sub_00402000");
    EXPECT_EQ(fences_in(first, llvm::AtomicOrdering::Acquire), c.first_acquire);
    EXPECT_EQ(fences_in(first, llvm::AtomicOrdering::Release), c.first_release);
    EXPECT_EQ(fences_in(second, llvm::AtomicOrdering::Release), c.second_release);
    // The second trace reads nothing, so it has no acquire fence whether it is listed or not.
    EXPECT_EQ(fences_in(second, llvm::AtomicOrdering::Acquire), 0u);
  }
}

}  // namespace
}  // namespace vl::recomp
