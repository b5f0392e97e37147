// State-field promotion: field merging, and random functions whose state, result
// and view of the state at each call must be the same before and after promotion.
#include "vl/recomp/state_promotion.hpp"
#include "vl/testkit/jit.hpp"

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vl::recomp {
namespace {

using testkit::Jit;

// Serves as the size given to the promotion, the size of the state buffers and the length the
// callee hashes, so these agree.
constexpr uint64_t kStateSize = 3504;

TEST(MergeFields, OverlapsMergeAndTouchingRangesStayApart) {
  struct Case {
    // The accesses are an offset and a size, while the expected fields are a start and an
    // exclusive end: {2216, 4} and {2218, 4} cover 2216 to 2222.
    std::vector<std::pair<uint64_t, uint64_t>> accesses;  // offset, size
    std::vector<StateField> fields;
  };
  // The second case touches at 2220 without sharing a byte. The third is unsorted and repeats a
  // start with a smaller size, and the result is sorted. In the fourth, 100 to 116 swallows 104 to
  // 106 and overlaps 110 to 130, giving 100 to 130.
  const Case cases[] = {
      {{{2216, 4}, {2218, 4}}, {{2216, 2222}}},
      {{{2216, 4}, {2220, 4}}, {{2216, 2220}, {2220, 2224}}},
      {{{2232, 4}, {2216, 4}, {2216, 1}}, {{2216, 2220}, {2232, 2236}}},
      {{{100, 16}, {104, 2}, {110, 20}, {0, 1}}, {{0, 1}, {100, 130}}},
  };
  for (const Case& c : cases) {
    std::vector<StateAccess> accesses;
    for (auto [offset, size] : c.accesses) accesses.push_back({nullptr, 0, offset, size, false});
    EXPECT_EQ(merge_fields(accesses), c.fields);
  }
}

// Calls of the memory intrinsics that the optimiser marked as tail calls (the state
// is no local memory before promotion) lose the mark once they move promoted fields:
// left on, it tells later passes that the call does not touch the fields, and they
// fold away what it moved (an x87 push, add and pop then stored 0).
TEST(StatePromotion, MovesOfPromotedFieldsAreNoTailCalls) {
  // Each move copies 112 bytes between areas only 16 bytes apart, so source and destination
  // overlap. The first shifts up, the store fills the freed slot and the second shifts back down.
  const std::string ir =
      "declare void @llvm.memmove.p0.p0.i64(ptr, ptr, i64, i1)\n"
      "define ptr @sub_00401000(ptr %state, i32 %pc, ptr %memory) {\n"
      "  %st0 = getelementptr inbounds i8, ptr %state, i64 2480\n"
      "  %st1 = getelementptr inbounds i8, ptr %state, i64 2496\n"
      "  tail call void @llvm.memmove.p0.p0.i64(ptr %st1, ptr %st0, i64 112, i1 false)\n"
      "  store double 1.0, ptr %st0\n"
      "  tail call void @llvm.memmove.p0.p0.i64(ptr %st0, ptr %st1, i64 112, i1 false)\n"
      "  ret ptr %memory\n"
      "}\n";
  llvm::LLVMContext context;
  llvm::SMDiagnostic error;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(ir, error, context);
  ASSERT_TRUE(module);
  ASSERT_EQ(promote_state_fields(*module, kStateSize), 1u);
  int moves = 0;
  for (llvm::Instruction& instruction : llvm::instructions(*module->getFunction("sub_00401000")))
    if (auto* move = llvm::dyn_cast<llvm::MemMoveInst>(&instruction)) {
      ++moves;
      EXPECT_FALSE(move->isTailCall());
    }
  // Without this count the test would pass on a module whose moves had all disappeared, because
  // the loop body would never run.
  EXPECT_EQ(moves, 2);
}

// Random lifted-style functions over a small window of the state: loads, stores,
// memset/memmove and state-receiving calls in a forward-branching CFG. The final
// running value goes to %out.
class RandomFunctions {
 public:
  explicit RandomFunctions(uint32_t seed) : random_(seed) {}

  std::string module(int count) {
    std::string ir =
        "declare ptr @sub_00409000(ptr, i32, ptr)\n"
        "declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)\n"
        "declare void @llvm.memmove.p0.p0.i64(ptr, ptr, i64, i1)\n";
    for (int i = 0; i < count; ++i) ir += function(i);
    return ir;
  }

 private:
  uint64_t pick(uint64_t n) { return random_() % n; }
  std::string value() { return fmt::format("%v{}", next_value_++); }
  // An offset into the window the functions work on, sometimes unaligned.
  uint64_t offset(uint64_t size) {
    // Offsets start in 2200 to 2247. The small window makes accesses of different widths overlap
    // often, which is what field merging has to cope with. Rounding down works because the sizes
    // are powers of two, for instance 2213 with size 4 gives 2212, and it stays in the window
    // because 2200 is a multiple of 8.
    uint64_t base = 2200 + pick(48);
    return pick(3) == 0 ? base : base & ~(size - 1);
  }
  // Appends the address computation to the body and returns the name of the pointer, so it must be
  // called before the text that uses the name is added.
  std::string address(std::string& body, uint64_t at) {
    std::string p = value();
    body += fmt::format("  {} = getelementptr i8, ptr %state, i64 {}\n", p, at);
    return p;
  }

  std::string function(int index) {
    // Value names are local to an IR function, so numbering can start again.
    next_value_ = 0;
    int blocks = 1 + static_cast<int>(pick(6));
    std::string ir = fmt::format("define ptr @sub_{:08x}(ptr %state, i32 %pc, ptr %memory, ptr %out) {{\n",
                                 0x500000 + index);
    ir += "b0:\n  %acc.0 = add i64 0, 7\n";
    std::string acc = "%acc.0";
    // Collects the phi operands of each block while its predecessors are being written. Since
    // branches only go forward, the text for block b is complete when b is reached. The extra
    // element is the exit block.
    std::vector<std::string> incoming_acc(blocks + 1);  // per block, the phi text
    for (int b = 0; b < blocks; ++b) {
      if (b > 0) {
        ir += fmt::format("b{}:\n", b);
        std::string phi = value();
        ir += fmt::format("  {} = phi i64 {}\n", phi, incoming_acc[b]);
        acc = phi;
      }
      int ops = 1 + static_cast<int>(pick(8));
      for (int i = 0; i < ops; ++i) acc = operation(ir, acc);
      // Branch forward: to one or two later blocks (or the exit block `blocks`).
      int first = b + 1;  // so that every block has a predecessor
      // Lies between b + 1 and the exit block. For the last block pick(1) gives 0, so both targets
      // are the exit.
      int second = b + 1 + static_cast<int>(pick(static_cast<uint64_t>(blocks - b)));
      auto edge = [&](int target) {
        incoming_acc[target] += fmt::format("{}[ {}, %b{} ]", incoming_acc[target].empty() ? "" : ", ", acc, b);
      };
      // Equal targets get a plain branch: a conditional one would make two edges to the same
      // block, and the phi would need an entry for each.
      if (first != second) {
        std::string bit = value();
        std::string cond = value();
        // Tests one of the low eight bits of the running value, so the path taken depends on the
        // data that was loaded.
        ir += fmt::format("  {} = and i64 {}, {}\n", bit, acc, 1 << pick(8));
        ir += fmt::format("  {} = icmp eq i64 {}, 0\n", cond, bit);
        ir += fmt::format("  br i1 {}, label %b{}, label %b{}\n", cond, first, second);
        edge(first);
        edge(second);
      } else {
        ir += fmt::format("  br label %b{}\n", first);
        edge(first);
      }
    }
    ir += fmt::format("b{}:\n", blocks);
    std::string phi = value();
    ir += fmt::format("  {} = phi i64 {}\n", phi, incoming_acc[blocks]);
    ir += fmt::format("  store i64 {}, ptr %out\n", phi);
    ir += "  ret ptr %memory\n}\n";
    return ir;
  }

  // Appends one random operation and returns the name of the running value afterwards; only a load
  // produces a new one.
  std::string operation(std::string& ir, const std::string& acc) {
    static const uint64_t sizes[] = {1, 2, 4, 8};
    uint64_t size = sizes[pick(4)];
    std::string type = fmt::format("i{}", size * 8);
    // Out of nine equally likely numbers, three are loads, three stores, and memset, memmove and
    // the call get one each.
    switch (pick(9)) {
      case 0:
      case 1:
      case 2: {  // load, folded into the running value
        std::string p = address(ir, offset(size));
        std::string loaded = value(), wide = loaded, mixed = value();
        ir += fmt::format("  {} = load {}, ptr {}, align 1\n", loaded, type, p);
        if (size < 8) {
          wide = value();
          ir += fmt::format("  {} = zext {} {} to i64\n", wide, type, loaded);
        }
        // Multiplying before adding makes the result depend on the order of the loads as well as
        // on their values, so a load that returns stale data changes what ends up in %out.
        ir += fmt::format("  {} = mul i64 {}, 31\n", mixed, acc);
        std::string result = value();
        ir += fmt::format("  {} = add i64 {}, {}\n", result, mixed, wide);
        return result;
      }
      case 3:
      case 4:
      case 5: {  // store of the running value
        std::string p = address(ir, offset(size));
        std::string narrow = acc;
        if (size < 8) {
          narrow = value();
          ir += fmt::format("  {} = trunc i64 {} to {}\n", narrow, acc, type);
        }
        ir += fmt::format("  store {} {}, ptr {}, align {}\n", type, narrow, p, size);
        return acc;
      }
      case 6: {
        // Size 1 leaves the offset unaligned, and the length of 1 to 12 bytes can cover part of a
        // field or several of them.
        std::string p = address(ir, offset(1));
        ir += fmt::format("  call void @llvm.memset.p0.i64(ptr {}, i8 {}, i64 {}, i1 false)\n", p, pick(256),
                          1 + pick(12));
        return acc;
      }
      case 7: {
        // Both ranges come from the same window and may overlap, hence memmove.
        std::string dst = address(ir, offset(1));
        std::string src = address(ir, offset(1));
        ir += fmt::format("  call void @llvm.memmove.p0.p0.i64(ptr {}, ptr {}, i64 {}, i1 false)\n", dst, src,
                          1 + pick(12));
        return acc;
      }
      default: {  // a state-receiving call
        std::string r = value();
        ir += fmt::format("  {} = call ptr @sub_00409000(ptr %state, i32 {}, ptr %memory)\n", r, pick(1000));
        return acc;
      }
    }
  }

  std::mt19937 random_;
  int next_value_ = 0;
};

// The callee: records a hash of the whole state it sees, then changes some of it.
std::vector<uint64_t> call_log;
extern "C" void* test_state_call(unsigned char* state, uint32_t pc, void* memory) {
  uint64_t hash = 1469598103934665603ull;
  // Covers the whole state, so a promoted field that was not written back before the call changes
  // the logged value.
  for (uint64_t i = 0; i < kStateSize; ++i) hash = (hash ^ state[i]) * 1099511628211ull;
  call_log.push_back(hash);
  // Changes bytes between offsets 2200 and 2259, the range the generated functions can reach, so
  // the caller has to reload its fields after the call. Positions and values depend on the hash,
  // so one wrong byte leads to further differences.
  for (uint64_t i = 0; i < 6; ++i) state[2200 + (pc * 7 + i * 13 + hash) % 60] ^= static_cast<unsigned char>(hash >> (i * 8));
  return memory;
}

TEST(StatePromotion, RandomFunctionsLeaveTheStateIdentical) {
  constexpr int kFunctions = 150;
  const std::string ir = RandomFunctions(115).module(kFunctions);
  const std::map<std::string, void*> host = {{"sub_00409000", reinterpret_cast<void*>(&test_state_call)}};
  size_t promoted = 0;
  // Takes the same text without a prepare step and so serves as the reference. Each Jit has its
  // own engine, which lets both hold functions of the same names.
  Jit original(ir, {}, host);
  Jit changed(ir, [&](llvm::Module& module) { promoted = promote_state_fields(module, kStateSize); }, host);
  ASSERT_TRUE(original.ok() && changed.ok());
  // If the pass had skipped functions, the comparison below would prove nothing about them.
  EXPECT_EQ(promoted, static_cast<size_t>(kFunctions)) << "every generated function is promotable";

  using Trace = void*(unsigned char*, uint32_t, void*, uint64_t*);
  std::mt19937 random(3);
  size_t compared = 0;
  for (int i = 0; i < kFunctions; ++i) {
    std::string name = fmt::format("sub_{:08x}", 0x500000 + i);
    auto* before = original.function<Trace>(name);
    auto* after = changed.function<Trace>(name);
    ASSERT_TRUE(before && after);
    for (int run = 0; run < 4; ++run) {
      alignas(16) unsigned char start[kStateSize];
      // Random contents give different loaded values and so different branches in the four runs of
      // a function.
      for (unsigned char& byte : start) byte = static_cast<unsigned char>(random());
      alignas(16) unsigned char state_a[kStateSize], state_b[kStateSize];
      std::memcpy(state_a, start, kStateSize);
      std::memcpy(state_b, start, kStateSize);
      uint64_t out_a = 0, out_b = 0;
      call_log.clear();
      before(state_a, 0, nullptr, &out_a);
      // Both versions log to the same global, so the first list is saved before it is cleared.
      std::vector<uint64_t> log_a = call_log;
      call_log.clear();
      after(state_b, 0, nullptr, &out_b);
      // Compares the whole state and not just the window, so a stray write elsewhere is found too.
      EXPECT_EQ(std::memcmp(state_a, state_b, kStateSize), 0) << name << " run " << run << "\n" << changed.ir();
      EXPECT_EQ(out_a, out_b) << name;
      EXPECT_EQ(log_a, call_log) << name << ": the state seen by a call differs";
      // Stops at the first difference, since the message already prints the entire promoted
      // module.
      if (HasFailure()) return;
      ++compared;
    }
  }
  std::printf("state promotion: %zu functions promoted, %zu runs identical\n", promoted, compared);
}

}  // namespace
}  // namespace vl::recomp
