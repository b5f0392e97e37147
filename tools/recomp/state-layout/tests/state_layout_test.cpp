#include "vl/recomp/state_layout.hpp"

#include <gtest/gtest.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>
#include <llvm/TargetParser/Triple.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vl::recomp::compare_struct_layout;

// The data layout the back end uses for a triple and CPU, as the module compiler gets it.
llvm::DataLayout target_layout(const std::string& triple_text, const std::string& cpu) {
  LLVMInitializeAArch64TargetInfo();
  LLVMInitializeAArch64Target();
  LLVMInitializeAArch64TargetMC();
  LLVMInitializeX86TargetInfo();
  LLVMInitializeX86Target();
  LLVMInitializeX86TargetMC();
  llvm::Triple triple(triple_text);
  std::string error;
  const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, error);
  EXPECT_NE(target, nullptr) << error;
  std::unique_ptr<llvm::TargetMachine> machine(target->createTargetMachine(
      triple, cpu, "", llvm::TargetOptions(), llvm::Reloc::PIC_));
  return machine->createDataLayout();
}

TEST(StateLayout, StateMatchesBetweenI386AndEachHost) {
  llvm::LLVMContext context;
  llvm::SMDiagnostic diag;
  std::unique_ptr<llvm::Module> module = llvm::parseIRFile(VL_STATE_IR_I386, diag, context);
  ASSERT_NE(module, nullptr) << diag.getMessage().str();
  llvm::StructType* state = llvm::StructType::getTypeByName(context, "struct.State");
  ASSERT_NE(state, nullptr);

  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"arm64-apple-macosx26.0.0", "apple-m1"},
      {"x86_64-pc-linux-gnu", ""},
  };
  for (const auto& [triple, cpu] : hosts) {
    SCOPED_TRACE(triple);
    const vl::recomp::LayoutReport report =
        compare_struct_layout(state, module->getDataLayout(), target_layout(triple, cpu));
    EXPECT_EQ(report.size, 3504u);
    EXPECT_TRUE(report.mismatches.empty()) << report.mismatches.front();
    // Scalar leaves of the state counted by hand from runtime/state (arrays count the
    // leaves of their first element).
    EXPECT_EQ(report.compared, 103u);
  }
}

struct Case {
  const char* name;
  const char* guest_layout;
  const char* host_layout;
  std::vector<const char*> elements;  // "i8", "i16", "i32", "i64", "f64", "ptr", "[0 x i32]", "[4 x pair]"
  std::vector<std::string> mismatches;
  uint64_t compared;
  uint64_t size;
};

llvm::Type* element(llvm::LLVMContext& c, const std::string& text) {
  if (text == "i8") return llvm::Type::getInt8Ty(c);
  if (text == "i16") return llvm::Type::getInt16Ty(c);
  if (text == "i32") return llvm::Type::getInt32Ty(c);
  if (text == "i64") return llvm::Type::getInt64Ty(c);
  if (text == "f64") return llvm::Type::getDoubleTy(c);
  if (text == "ptr") return llvm::PointerType::get(c, 0);
  if (text == "[0 x i32]") return llvm::ArrayType::get(llvm::Type::getInt32Ty(c), 0);
  if (text == "[4 x pair]") {
    llvm::Type* pair = llvm::StructType::get(c, {llvm::Type::getInt8Ty(c), llvm::Type::getInt16Ty(c)});
    return llvm::ArrayType::get(pair, 4);
  }
  ADD_FAILURE() << "unknown element " << text;
  return llvm::Type::getInt8Ty(c);
}

TEST(StateLayout, CraftedStructures) {
  const std::vector<Case> cases = {
      // i64 aligned to 4 in the guest and to 8 in the host: the structure's own size
      // differs, so its elements are not walked.
      {"struct.Pair", "e-i64:32:64", "e-i64:64", {"i32", "i64"},
       {"struct.Pair: size guest=12 host=16"}, 0, 12},
      // Same size, second element moved (i64 and f64 aligned the other way round).
      {"struct.Shift", "e-i64:32-f64:64", "e-i64:64-f64:32", {"i32", "i64", "f64"},
       {"struct.Shift.1: offset guest=4 host=8"}, 2, 24},
      // Pointers are reported even when both sides agree on their size.
      {"struct.Ptr", "e-p:64:64", "e-p:64:64", {"i32", "ptr"},
       {"struct.Ptr.1: pointer field guest=8 host=8"}, 1, 16},
      // An empty array adds neither a line nor a count.
      {"struct.Empty", "e", "e", {"i32", "[0 x i32]"}, {}, 1, 4},
      // An array counts the leaves of its first element only.
      {"struct.Arr", "e", "e", {"[4 x pair]", "i32"}, {}, 3, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    llvm::LLVMContext context;
    std::vector<llvm::Type*> elements;
    for (const char* e : c.elements) elements.push_back(element(context, e));
    llvm::StructType* type = llvm::StructType::create(context, elements, c.name);
    const vl::recomp::LayoutReport report = compare_struct_layout(
        type, llvm::DataLayout(c.guest_layout), llvm::DataLayout(c.host_layout));
    EXPECT_EQ(report.mismatches, c.mismatches);
    EXPECT_EQ(report.compared, c.compared);
    EXPECT_EQ(report.size, c.size);
  }
}

}  // namespace
