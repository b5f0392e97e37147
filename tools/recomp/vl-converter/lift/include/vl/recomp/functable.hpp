// Lifted-function names, module files, and the function-table module that lists every
// lifted function for the runtime (with a stub for each address that was referenced but
// not lifted).
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "vl/result.hpp"

namespace llvm {
class Module;
}

namespace vl::recomp {

// "sub_" and eight lower-case hex digits of the address modulo 2^32.
std::string trace_name(uint64_t address);

// Writes the module as bitcode; "cannot write {path}: {reason}" when the file cannot be
// opened or written.
Status write_module(const llvm::Module& module, const std::filesystem::path& path);

// Writes the module "functable": a stub per stub address that tail-calls
// __remill_missing_block with its own address, `vl_functable` (one VlFunctableEntry of
// vl/game_abi.h per lifted or stub address, ascending), `vl_functable_count` and
// `vl_exe_sha256`, the SHA-256 (64 lower-case hex digits) of the executable converted.
// A stub address that is also lifted gets no stub: its lifted function stands in the table.
Status write_functable(const std::filesystem::path& path, std::string_view exe_sha256,
                       const std::set<uint32_t>& lifted, const std::set<uint32_t>& stubs);

}  // namespace vl::recomp
