/*
 * Checks the bitcode that write_functable produces by writing it to a scratch folder, parsing it
 * back into a fresh LLVM context and inspecting its globals and functions. The content tests run
 * read_back first, then entries and count_of, so they judge what reached the disk rather than what
 * the writer held in memory. The failure tests pass a path in a folder that does not exist and
 * compare the whole error text.
 */
#include "vl/recomp/functable.hpp"

#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>

#include <memory>

#include "vl/game_abi.h"
#include "vl/testkit/temp_dir.hpp"

namespace {

using vl::recomp::trace_name;
using vl::recomp::write_functable;

TEST(TraceName, EightLowerCaseHexDigitsOfTheLow32Bits) {
  EXPECT_EQ(trace_name(0x401000), "sub_00401000");
  // Bit 32 is set here; dropping it leaves 0x00401000, so this address shares its name with the
  // one above.
  EXPECT_EQ(trace_name(0x1'0040'1000ull), "sub_00401000");
  EXPECT_EQ(trace_name(0), "sub_00000000");
  EXPECT_EQ(trace_name(0xFFFFFFFFu), "sub_ffffffff");
}

TEST(WriteModule, ReportsAnUnwritablePath) {
  llvm::LLVMContext context;
  llvm::Module module("m", context);
  const auto status = vl::recomp::write_module(module, "/nonexistent-folder/m.bc");
  // Fatal, so that error() is read only from a status that failed.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "cannot write /nonexistent-folder/m.bc: No such file or directory");
}

// The module a test wrote, read back (null, and a failure, when it does not parse).
std::unique_ptr<llvm::Module> read_back(const std::filesystem::path& path, llvm::LLVMContext& context) {
  llvm::SMDiagnostic diagnostic;
  std::unique_ptr<llvm::Module> module = llvm::parseIRFile(path.string(), diagnostic, context);
  // The ASSERT macros need a void function, so the failure is recorded here and the caller has to
  // stop on the null pointer itself.
  if (!module) ADD_FAILURE() << diagnostic.getMessage().str();
  return module;
}

// The table's entries as (address, function name) pairs.
std::vector<std::pair<uint32_t, std::string>> entries(const llvm::Module& module) {
  std::vector<std::pair<uint32_t, std::string>> out;
  const llvm::GlobalVariable* table = module.getGlobalVariable(VL_FUNCTABLE_SYMBOL);
  // A missing table and an empty one both give an empty list; a test that cares about the
  // difference must look at the global itself.
  if (!table || !table->hasInitializer()) return out;
  const llvm::Constant* init = table->getInitializer();
  // The length comes from the array type because an empty array is stored as a zero aggregate,
  // which has no operands to count.
  for (unsigned i = 0; i < init->getType()->getArrayNumElements(); ++i) {
    const llvm::Constant* entry = init->getAggregateElement(i);
    const auto* address = llvm::cast<llvm::ConstantInt>(entry->getAggregateElement(0u));
    // The second field's constant is the function itself, so its name is the symbol the entry
    // refers to.
    out.emplace_back(address->getZExtValue(), entry->getAggregateElement(1u)->getName().str());
  }
  return out;
}

// The SHA-256 of an executable as the converter knows it.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Reads the stored count apart from the array, so a test can catch the two disagreeing.
uint64_t count_of(const llvm::Module& module) {
  const llvm::GlobalVariable* count = module.getGlobalVariable(VL_FUNCTABLE_COUNT_SYMBOL);
  return llvm::cast<llvm::ConstantInt>(count->getInitializer())->getZExtValue();
}

TEST(WriteFunctable, ListsLiftedAndStubAddressesAscendingOnce) {
  vl::testkit::TempDir scratch;
  const auto path = scratch / "functable.bc";
  // 0x401000 is lifted and referenced: it keeps its lifted function and gets no stub.
  ASSERT_TRUE(write_functable(path, kDigest, {0x401100, 0x401000}, {0x402000, 0x401000, 0}));

  // Declared before the module read into it: locals are destroyed in reverse order, and a module
  // must go before its context.
  llvm::LLVMContext context;
  const auto read = read_back(path, context);
  ASSERT_TRUE(read);
  const llvm::Module& module = *read;
  EXPECT_EQ(module.getSourceFileName(), "functable");
  EXPECT_TRUE(module.getTargetTriple().empty());
  // Five addresses went in unsorted; 0x401000 was in both lists, so four entries remain, with
  // address 0 kept as an ordinary one.
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {0, "sub_00000000"}, {0x401000, "sub_00401000"}, {0x401100, "sub_00401100"}, {0x402000, "sub_00402000"}};
  EXPECT_EQ(entries(module), expected);
  EXPECT_EQ(count_of(module), 4u);

  const llvm::GlobalVariable* table = module.getGlobalVariable(VL_FUNCTABLE_SYMBOL);
  EXPECT_TRUE(table->isConstant());
  // External linkage lets other modules refer to the table by its symbol once they are linked
  // together.
  EXPECT_EQ(table->getLinkage(), llvm::GlobalValue::ExternalLinkage);
  EXPECT_TRUE(module.getGlobalVariable(VL_FUNCTABLE_COUNT_SYMBOL)->isConstant());
  // The executable's digest, as the text the runtime compares with the one it maps.
  const llvm::GlobalVariable* digest = module.getGlobalVariable(VL_EXE_SHA256_SYMBOL);
  ASSERT_TRUE(digest && digest->hasInitializer());
  EXPECT_TRUE(digest->isConstant());
  EXPECT_EQ(digest->getLinkage(), llvm::GlobalValue::ExternalLinkage);
  const auto* text = llvm::cast<llvm::ConstantDataArray>(digest->getInitializer());
  EXPECT_TRUE(text->isCString());
  EXPECT_EQ(text->getAsCString().str(), kDigest);
  // The extra element is the terminating NUL.
  EXPECT_EQ(text->getNumElements(), VL_EXE_SHA256_DIGITS + 1u);

  // Lifted functions are only declared here; a body would clash at link time with the lifted
  // definition of the same name.
  EXPECT_TRUE(module.getFunction("sub_00401000")->isDeclaration());
  EXPECT_TRUE(module.getFunction("sub_00401100")->isDeclaration());
  // These two were referenced but not lifted, so the table module has to define them itself.
  for (uint32_t stub_address : {0u, 0x402000u}) {
    const llvm::Function* stub = module.getFunction(trace_name(stub_address));
    ASSERT_FALSE(stub->isDeclaration());
    EXPECT_EQ(stub->getLinkage(), llvm::GlobalValue::ExternalLinkage);
    ASSERT_EQ(stub->size(), 1u);
    const llvm::BasicBlock& block = stub->front();
    // Exactly a call and a return, which is why the first instruction can be cast to the call and
    // the terminator to the return.
    ASSERT_EQ(block.size(), 2u);
    const auto* call = llvm::cast<llvm::CallInst>(&block.front());
    EXPECT_TRUE(call->isTailCall());
    EXPECT_EQ(call->getCalledFunction()->getName(), "__remill_missing_block");
    EXPECT_EQ(call->getArgOperand(0), stub->getArg(0));
    // The stub passes its own first and third arguments on, but replaces the second with its fixed
    // address, so the callee learns which address was missing whatever the caller passed.
    EXPECT_EQ(llvm::cast<llvm::ConstantInt>(call->getArgOperand(1))->getZExtValue(), stub_address);
    EXPECT_EQ(call->getArgOperand(2), stub->getArg(2));
    EXPECT_EQ(llvm::cast<llvm::ReturnInst>(block.getTerminator())->getReturnValue(), call);
  }
  const llvm::Function* missing = module.getFunction("__remill_missing_block");
  EXPECT_TRUE(missing->isDeclaration());
  EXPECT_FALSE(missing->getFunctionType()->isVarArg());
}

TEST(WriteFunctable, NothingLiftedGivesAnEmptyTable) {
  vl::testkit::TempDir scratch;
  ASSERT_TRUE(write_functable(scratch / "functable.bc", kDigest, {}, {}));
  llvm::LLVMContext context;
  const auto read = read_back(scratch / "functable.bc", context);
  ASSERT_TRUE(read);
  EXPECT_TRUE(entries(*read).empty());
  EXPECT_EQ(count_of(*read), 0u);
  // Tells an empty table from an absent one, which entries cannot do.
  EXPECT_TRUE(read->getGlobalVariable(VL_FUNCTABLE_SYMBOL)->hasInitializer());
}

TEST(WriteFunctable, ReportsAnUnwritablePath) {
  const auto status = write_functable("/nonexistent-folder/functable.bc", kDigest, {1}, {2});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "cannot write /nonexistent-folder/functable.bc: No such file or directory");
}

}  // namespace
