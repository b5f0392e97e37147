/*
 * Builds and writes the bitcode module that maps guest addresses to lifted functions.
 * write_functable first defines a stub for each address that has no lifted body, then lays out one
 * constant row per address, stub or lifted, and adds the row count and the executable's digest.
 * The rows and the functions meet by name alone, so trace_name must give the same name here as in
 * the shards.
 */
#include "vl/recomp/functable.hpp"

#include "vl/game_abi.h"

#include <fmt/format.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/raw_ostream.h>

#include <vector>

namespace vl::recomp {

// Only the low 32 bits are used, padded to eight lowercase digits: 0x401000 gives sub_00401000.
std::string trace_name(uint64_t address) {
  return fmt::format("sub_{:08x}", static_cast<uint32_t>(address));
}

Status write_module(const llvm::Module& module, const std::filesystem::path& path) {
  std::error_code ec;
  llvm::raw_fd_ostream out(path.string(), ec, llvm::sys::fs::OF_None);
  if (ec) return fail("cannot write {}: {}", path.string(), ec.message());
  llvm::WriteBitcodeToFile(module, out);
  out.close();
  // Write errors are held in the stream and show up only after close has flushed it. The error
  // must be cleared once read, because the stream's destructor aborts the process on one still
  // set.
  if (out.has_error()) {
    const std::string reason = out.error().message();
    out.clear_error();
    return fail("cannot write {}: {}", path.string(), reason);
  }
  return Done{};
}

Status write_functable(const std::filesystem::path& path, std::string_view exe_sha256,
                       const std::set<uint32_t>& lifted, const std::set<uint32_t>& stubs) {
  llvm::LLVMContext context;
  llvm::Module module("functable", context);
  llvm::PointerType* ptr = llvm::PointerType::get(context, 0);
  llvm::IntegerType* i32 = llvm::Type::getInt32Ty(context);
  llvm::FunctionType* lifted_type = llvm::FunctionType::get(ptr, {ptr, i32, ptr}, false);
  llvm::FunctionCallee missing = module.getOrInsertFunction("__remill_missing_block", lifted_type);

  for (uint32_t address : stubs) {
    // A lifted address has its body in a shard, and a second definition here would clash at link
    // time.
    if (lifted.count(address)) continue;
    llvm::Function* stub = llvm::Function::Create(
        lifted_type, llvm::GlobalValue::ExternalLinkage, trace_name(address), module);
    llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "", stub));
    // The stub passes its own address as a constant in place of its second argument; the first and
    // third go through unchanged.
    llvm::CallInst* call = builder.CreateCall(
        missing, {stub->getArg(0), builder.getInt32(address), stub->getArg(2)});
    call->setTailCall();
    builder.CreateRet(call);
  }

  // The set removes duplicates and keeps the rows in ascending address order.
  std::set<uint32_t> all = lifted;
  all.insert(stubs.begin(), stubs.end());
  // VlFunctableEntry: the pointer's alignment pads the address to its 16 bytes.
  llvm::StructType* entry_type = llvm::StructType::get(context, {i32, ptr});
  std::vector<llvm::Constant*> entries;
  entries.reserve(all.size());
  for (uint32_t address : all) {
    // For a stub this finds the function defined above; for a lifted address it adds a declaration
    // that the linker resolves to the shard's body.
    llvm::Constant* function =
        llvm::cast<llvm::Constant>(module.getOrInsertFunction(trace_name(address), lifted_type).getCallee());
    entries.push_back(llvm::ConstantStruct::get(entry_type, {llvm::ConstantInt::get(i32, address), function}));
  }
  llvm::ArrayType* table_type = llvm::ArrayType::get(entry_type, entries.size());
  new llvm::GlobalVariable(module, table_type, true, llvm::GlobalValue::ExternalLinkage,
                           llvm::ConstantArray::get(table_type, entries), VL_FUNCTABLE_SYMBOL);
  new llvm::GlobalVariable(module, i32, true, llvm::GlobalValue::ExternalLinkage,
                           llvm::ConstantInt::get(i32, entries.size()), VL_FUNCTABLE_COUNT_SYMBOL);
  // getString appends a zero byte, so a digest of 64 characters takes 65 bytes.
  llvm::Constant* digest = llvm::ConstantDataArray::getString(context, llvm::StringRef(exe_sha256));
  new llvm::GlobalVariable(module, digest->getType(), true, llvm::GlobalValue::ExternalLinkage, digest,
                           VL_EXE_SHA256_SYMBOL);
  return write_module(module, path);
}

}  // namespace vl::recomp
