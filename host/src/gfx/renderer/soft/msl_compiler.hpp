// Metal Shading Language compiled as C++: the source's entry points are read and their
// C entry points appended, its float literals made float; clang++ compiles the text
// against the software GPU's metal_stdlib, ld.lld links it into a shared object, and the
// object is loaded with dlopen. Objects are kept in the disk cache by the SHA-256 of the
// text, the header, the options and the tools (their paths and versions, so that an
// upgraded compiler builds anew), written there by rename so that a parallel process
// never sees half a file; a source seen before compiles nothing.
#pragma once

#include "library.hpp"
#include "vl/gfx/gpu/library.hpp"
#include "vl/result.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vl::gfx::soft::msl {

struct Toolchain {
  std::string compiler;  // clang++-22, by path
  std::string linker;    // ld.lld-22, by path
};
// The tools found when the system was built.
Toolchain default_toolchain();

// The bundle's header folder: Resources/msl beside the program's folder.
std::filesystem::path bundled_header_folder();

// Seconds spent in each step; a cache hit spends nothing in clang and lld.
struct CompileTimes {
  double lexing = 0;  // reading the signatures, the lexer pass and the entry points
  double compiling = 0;
  double linking = 0;
  double loading = 0;  // dlopen and the entry points' checks
  bool cache_hit = false;
};

struct CompiledLibrary {
  gpu::Ref<SoftLibrary> library;
  CompileTimes times;
};

class Compiler {
 public:
  Compiler(std::filesystem::path header_folder, Toolchain toolchain)
      : header_folder_(std::move(header_folder)), toolchain_(std::move(toolchain)) {}

  // Fails with the reason: the signature reader's message, clang's diagnostics, the
  // linker's output or the loader's error. A failed compile leaves nothing in the cache.
  Result<CompiledLibrary> compile(std::string_view source, gpu::MathMode math) const;

 private:
  Result<std::string> header() const;
  // The processor's identity and each tool's path and what its --version prints, read once.
  const std::string& machine() const;

  std::filesystem::path header_folder_;
  Toolchain toolchain_;
  mutable std::mutex header_mutex_;
  mutable std::string header_;
  mutable std::once_flag machine_once_;
  mutable std::string machine_;
};

}  // namespace vl::gfx::soft::msl
