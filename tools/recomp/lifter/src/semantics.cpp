// Loading the semantics module and the intrinsic table over it.
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/SourceMgr.h>

#include "vl/lifter/lifter.hpp"

namespace vl::lifter {

namespace {

// The bundle's resource folder: Resources/remill/semantics beside the program's folder.
std::filesystem::path DefaultSemanticsDir() {
  // An empty result becomes an empty path, which LoadArchSemantics skips rather than searching
  // relative to the working directory.
  const std::string exe = llvm::sys::fs::getMainExecutable(nullptr, nullptr);
  if (exe.empty()) return {};
  // The first parent_path drops the program's name, the second its folder: /x/bin/tool gives
  // /x/Resources/remill/semantics.
  return std::filesystem::path(exe).parent_path().parent_path() / "Resources" / "remill" / "semantics";
}

}  // namespace

// Tries the folders in order and returns the first x86.bc that parses, or null when there is none.
// The default folder is used only if the caller passes no folders at all; it does not back up a
// list that fails. The caller owns the module.
std::unique_ptr<llvm::Module> LoadArchSemantics(const Arch &arch, const std::vector<std::filesystem::path> &dirs) {
  std::vector<std::filesystem::path> search = dirs;
  if (search.empty()) search.push_back(DefaultSemanticsDir());
  for (const auto &dir : search) {
    const auto path = dir / "x86.bc";
    std::error_code ec;
    // The error_code overload turns a failed file check into false instead of an exception, so one
    // bad folder does not end the search.
    if (dir.empty() || !std::filesystem::is_regular_file(path, ec)) continue;
    llvm::SMDiagnostic diag;
    auto module = llvm::parseIRFile(path.string(), diag, arch.context());
    // A file that does not parse is passed over and its diagnostic dropped, so the next folder
    // still gets its turn.
    if (!module) continue;
    arch.PrepareModuleDataLayout(*module);
    // Only a raw pointer goes to the architecture. Returning the unique_ptr does not move the
    // module itself, so that pointer holds for as long as the caller keeps the module.
    arch.set_semantics_module(module.get());
    return module;
  }
  return nullptr;
}

// getFunction returns null for a name the module lacks, so construction succeeds even over a
// partial module; complete() is how a caller finds out.
IntrinsicTable::IntrinsicTable(llvm::Module &module)
    : error(module.getFunction("__remill_error")),
      function_call(module.getFunction("__remill_function_call")),
      function_return(module.getFunction("__remill_function_return")),
      jump(module.getFunction("__remill_jump")),
      missing_block(module.getFunction("__remill_missing_block")),
      async_hyper_call(module.getFunction("__remill_async_hyper_call")),
      sync_hyper_call(module.getFunction("__remill_sync_hyper_call")),
      read_memory_8(module.getFunction("__remill_read_memory_8")),
      read_memory_16(module.getFunction("__remill_read_memory_16")),
      read_memory_32(module.getFunction("__remill_read_memory_32")),
      read_memory_64(module.getFunction("__remill_read_memory_64")),
      write_memory_8(module.getFunction("__remill_write_memory_8")),
      write_memory_16(module.getFunction("__remill_write_memory_16")),
      write_memory_32(module.getFunction("__remill_write_memory_32")),
      write_memory_64(module.getFunction("__remill_write_memory_64")),
      undefined_8(module.getFunction("__remill_undefined_8")) {}

bool IntrinsicTable::complete() const {
  for (llvm::Function *f : {error, function_call, function_return, jump, missing_block, async_hyper_call,
                            sync_hyper_call, read_memory_8, read_memory_16, read_memory_32, read_memory_64,
                            write_memory_8, write_memory_16, write_memory_32, write_memory_64, undefined_8})
    if (!f) return false;
  return true;
}

}  // namespace vl::lifter
