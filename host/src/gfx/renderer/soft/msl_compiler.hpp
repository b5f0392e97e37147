// Metal Shading Language compiled as C++: the source's entry points are read and their
// C entry points appended, its float literals made float; clang++ compiles the text
// against the software GPU's metal_stdlib (precompiled once per header, flags and
// machine) into a relocatable object, which is linked into the process (LinkedObject).
// Fragment functions also get wide copies that shade a quad's four lanes side by side
// (msl_wide_copies); a copy the compiler rejects is left out and the text compiled again,
// and a source that fails with its copies is compiled as it stands.
// Objects are kept in the disk cache by the SHA-256 of the text, the header, the options,
// the processor and the compiler (its path and version, so that an upgraded compiler
// builds anew), written there by rename so that a parallel process never sees half a
// file; a source seen before compiles nothing. Compiles may run on several threads at once.
#pragma once

#include "library.hpp"
#include "vl/gfx/gpu/library.hpp"
#include "vl/result.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vl::gfx::soft::msl {

struct Toolchain {
  std::string compiler;  // clang++-22, by path
};
// The compiler found when the system was built.
Toolchain default_toolchain();

// The bundle's header folder: Resources/msl beside the program's folder.
std::filesystem::path bundled_header_folder();

// Seconds spent in each step; a cache hit spends nothing in clang.
struct CompileTimes {
  double lexing = 0;  // reading the signatures, the lexer pass and the entry points
  double precompiling = 0;  // making the precompiled header, on the first miss of its flags
  double compiling = 0;
  double loading = 0;  // reading the object, linking it into the process and the entry points' checks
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

  // Fails with the reason: the signature reader's message, clang's diagnostics or the
  // linker's error. A failed compile leaves nothing in the cache.
  Result<CompiledLibrary> compile(std::string_view source, gpu::MathMode math) const;

 private:
  Result<std::string> header() const;
  // The header compiled once with these flags and kept in the cache folder, named by the
  // hash of its text, its folder, the flags and the machine; none when it cannot be made,
  // and the compile then reads the header itself.
  std::filesystem::path precompiled_header(const std::filesystem::path& cache, const std::string& header,
                                           const std::vector<std::string>& flags, const std::string& options,
                                           CompileTimes& times) const;
  // The processor's identity and the compiler's path and what its --version prints, read once.
  const std::string& machine() const;

  std::filesystem::path header_folder_;
  Toolchain toolchain_;
  mutable std::mutex header_mutex_;
  mutable std::string header_;
  mutable std::mutex pch_mutex_;
  mutable std::set<std::filesystem::path> pch_failures_;
  mutable std::once_flag machine_once_;
  mutable std::string machine_;
};

}  // namespace vl::gfx::soft::msl
