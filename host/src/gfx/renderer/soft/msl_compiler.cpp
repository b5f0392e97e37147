#include "msl_compiler.hpp"

#include "msl_cache.hpp"
#include "msl_entry_points.hpp"
#include "msl_signatures.hpp"
#include "msl_tokens.hpp"
#include "msl_wide_copies.hpp"
#include "shader_calls.hpp"
#include "vl/child_process.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

namespace vl::gfx::soft::msl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shaders are compiled on the machine that runs them, for its processor. Without fast
// math, products and sums are never fused, so that a shader computes what the GPU's own code
// (built for any processor of its kind) computes from the same values; fast math, which
// follows, fuses them again where the processor can.
std::vector<std::string> compiler_flags(gpu::MathMode math) {
  // -fdeclspec: the swizzles of the wide copies are properties (vl_msl_wide.h).
  std::vector<std::string> flags = {"-std=c++20", "-O2", "-fPIC", "-fno-exceptions", "-fno-rtti",
                                    "-fvisibility=hidden", "-fno-math-errno", "-fno-stack-protector",
                                    "-fno-asynchronous-unwind-tables", "-ffp-contract=off", "-fdeclspec", "-w"};
#if defined(__x86_64__)
  flags.push_back("-march=native");
#elif defined(__aarch64__)
  flags.push_back("-mcpu=native");
#endif
  if (math == gpu::MathMode::fast) flags.push_back("-ffast-math");
  return flags;
}

// What a compiled shader depends on beyond its source, header and flags: the processor that
// "native" names (its model and features, from the first processor in /proc/cpuinfo).
std::string processor_identity() {
  std::string identity;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();)
    if (line.starts_with("vendor_id") || line.starts_with("cpu family") || line.starts_with("model") ||
        line.starts_with("flags") || line.starts_with("Features") || line.starts_with("CPU "))
      identity += line + '\n';
  return identity;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read {}", path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a tool; its failure is what it printed.
Status run_tool(std::vector<std::string> argv, const char* what) {
  auto run = run_child(argv);
  if (!run) return Error{run.error()};
  if (run->status == 0) return Done{};
  std::string text = run->err + run->out;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = fmt::format("{} failed with status {}", what, run->status);
  return Error{text};
}

// Whether every input of a wide entry point lies inside its wide stage_in, a float member as
// VL_MSL_WIDE_COMPONENT_BYTES a component, any other as it is: the GPU writes the flat members
// at their offsets and the planes of the interpolated floats by theirs. Only a position may be
// left unread, and the GPU gives no plane for a position.
bool wide_inputs_fit(const vl_msl_entry& e) {
  if (e.input_count != 0 && e.wide_inputs == nullptr) return false;
  for (uint32_t i = 0; i < e.input_count; ++i) {
    const vl_msl_member& m = e.inputs[i];
    if (e.wide_inputs[i] == VL_MSL_UNREAD_INPUT && m.role == VL_MSL_ROLE_POSITION) continue;
    const uint64_t component = m.scalar == VL_MSL_SCALAR_FLOAT ? VL_MSL_WIDE_COMPONENT_BYTES : scalar_bytes(m.scalar);
    if (uint64_t(e.wide_inputs[i]) + component * m.components > e.wide_input_size) return false;
  }
  return true;
}

bool entry_fits(const vl_msl_entry& e, const Function& f) {
  const bool vertex = f.stage == Stage::vertex;
  if (e.abi_version != VL_MSL_ABI_VERSION || (vertex ? e.vertex == nullptr : e.fragment == nullptr) ||
      e.stage != (vertex ? VL_MSL_STAGE_VERTEX : VL_MSL_STAGE_FRAGMENT))
    return false;
  for (uint32_t i = 0; i < e.resource_count; ++i) {
    const vl_msl_resource& r = e.resources[i];
    const uint32_t slots = r.kind == VL_MSL_SAMPLER ? VL_MSL_MAX_SAMPLERS
                           : r.kind <= VL_MSL_BUFFER_POINTER ? VL_MSL_MAX_BUFFERS
                                                             : VL_MSL_MAX_TEXTURES;
    if (r.index >= slots || (r.kind <= VL_MSL_BUFFER_POINTER && r.alignment == 0)) return false;
  }
  for (uint32_t i = 0; i < e.input_count; ++i)
    if (e.inputs[i].role == VL_MSL_ROLE_ATTRIBUTE && e.inputs[i].index >= VL_MSL_MAX_ATTRIBUTES) return false;
  return e.wide == nullptr || wide_inputs_fit(e);
}

// Links a compiled object into the process, gives it the GPU's services and finds its
// entry points.
Result<gpu::Ref<SoftLibrary>> load(const fs::path& path, const Signatures& signatures, gpu::MathMode math) {
  auto bytes = read_file(path);
  if (!bytes) return Error{bytes.error()};
  auto object = LinkedObject::link(*bytes);
  if (!object) return fail("cannot load the compiled shaders: {}", object.error());
  auto* host = static_cast<const vl_msl_host**>((*object)->symbol("vl_msl_host_table"));
  if (host == nullptr) return fail("the compiled shaders do not include metal_stdlib");
  *host = &shader_host();
  std::vector<EntryPoint> entries;
  for (const Function& f : signatures.functions) {
    const auto* entry = static_cast<const vl_msl_entry*>((*object)->symbol("vl_entry_" + f.name));
    if (entry == nullptr || !entry_fits(*entry, f))
      return fail("the compiled entry point {} does not fit this GPU", f.name);
    entries.push_back({f.name, entry, f.returns_sample, math});
  }
  return gpu::make_ref<SoftLibrary>(gpu::make_ref<ShaderModule>(std::move(*object)), std::move(entries));
}

// Removes the files of one compile when it ends, and its private folder if it had one.
struct Scratch {
  std::vector<fs::path> files;
  fs::path folder;
  ~Scratch() {
    std::error_code ec;
    for (const fs::path& f : files) fs::remove(f, ec);
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

// A folder of the cache, made if need be, or none when it cannot be had.
std::optional<fs::path> usable_cache_folder() {
  std::optional<fs::path> folder = cache_folder();
  if (!folder) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (!fs::is_directory(*folder, ec)) return std::nullopt;
  return folder;
}

std::atomic<uint64_t> compile_serial{0};

}  // namespace

Toolchain default_toolchain() { return {VL_MSL_COMPILER}; }

// Linux names the running program in /proc/self/exe.
fs::path bundled_header_folder() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : program.parent_path().parent_path() / "Resources" / "msl";
}

const std::string& Compiler::machine() const {
  std::call_once(machine_once_, [this] {
    auto run = run_child({toolchain_.compiler, "--version"});
    // A compiler that cannot tell is only named: it cannot compile a miss either.
    machine_ = processor_identity() + toolchain_.compiler + '\n' +
               (run && run->status == 0 ? run->out : std::string()) + '\n';
  });
  return machine_;
}

Result<std::string> Compiler::header() const {
  std::lock_guard lock(header_mutex_);
  if (header_.empty()) {
    std::string text;
    for (const char* name : {"metal_stdlib", "vl_msl_abi.h", "vl_msl_texels.h", "vl_msl_wide.h"}) {
      auto part = read_file(header_folder_ / name);
      if (!part) return fail("the MSL header {} is missing from {}", name, header_folder_.string());
      text += *part;
    }
    header_ = std::move(text);
  }
  return header_;
}

fs::path Compiler::precompiled_header(const fs::path& cache, const std::string& header,
                                      const std::vector<std::string>& flags, const std::string& options,
                                      CompileTimes& times) const {
  const fs::path pch =
      cache / (cache_key({"precompiled header", header, header_folder_.string(), options, machine()}) + ".pch");
  std::lock_guard lock(pch_mutex_);
  std::error_code ec;
  if (fs::exists(pch, ec)) return pch;
  if (pch_failures_.contains(pch)) return {};
  const Clock::time_point start = Clock::now();
  Scratch scratch;
  const fs::path made = pch.string() + fmt::format(".{}.{}.tmp", getpid(), compile_serial++);
  scratch.files = {made};
  // The header's files are recorded without their times: clang checks their sizes and the
  // name covers their text, so a copy of the same header made at another time still fits.
  std::vector<std::string> argv = {toolchain_.compiler, "-x", "c++-header"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {"-Xclang", "-fno-pch-timestamp", "-I", header_folder_.string(),
                           (header_folder_ / "metal_stdlib").string(), "-o", made.string()});
  const bool built = run_tool(argv, "clang++") && (fs::rename(made, pch, ec), !ec);
  times.precompiling = seconds_since(start);
  if (built) return pch;
  pch_failures_.insert(pch);  // tried once per process
  return {};
}

// The text clang compiles: the source as C++, the wide copies of the functions named in
// `wide`, and the entry points.
Result<std::string> compiled_text(const std::vector<Token>& tokens, const Signatures& signatures,
                                  const std::set<std::string>& wide) {
  auto entry_points = entry_points_source(signatures, wide);
  if (!entry_points) return Error{entry_points.error()};
  return "#line 1 \"program_source\"\n" + to_cpp(tokens) + wide_copies(signatures, tokens, wide) + *entry_points;
}

Result<CompiledLibrary> Compiler::compile(std::string_view source, gpu::MathMode math) const {
  CompiledLibrary out;
  Clock::time_point start = Clock::now();
  const std::vector<Token> tokens = tokenize(source);
  auto signatures = read_signatures(tokens);
  if (!signatures) return Error{signatures.error()};
  std::set<std::string> wide = wide_candidates(*signatures);
  auto text = compiled_text(tokens, *signatures, wide);
  if (!text) return Error{text.error()};
  out.times.lexing = seconds_since(start);

  auto header = this->header();
  if (!header) return Error{header.error()};
  const std::vector<std::string> flags = compiler_flags(math);
  std::string options;
  for (const std::string& f : flags) options += f + '\n';
  // What compiles of the text is kept under its key, with or without its wide copies.
  const std::string key = cache_key({*text, *header, options, machine()});

  const std::optional<fs::path> cache = usable_cache_folder();
  const fs::path cached = cache ? *cache / (key + ".o") : fs::path();
  std::error_code ec;
  if (cache && fs::exists(cached, ec)) {
    start = Clock::now();
    auto library = load(cached, *signatures, math);
    out.times.loading = seconds_since(start);
    if (library) {
      out.library = std::move(*library);
      out.times.cache_hit = true;
      return out;
    }
    fs::remove(cached, ec);  // damaged: made again below
  }

  Scratch scratch;
  fs::path folder;
  if (cache) {
    folder = *cache;
  } else {
    std::string pattern = (fs::temp_directory_path(ec) / "velmora-msl-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return fail("cannot make a folder to compile shaders in");
    folder = scratch.folder = pattern;
  }
  const std::string stem = fmt::format("{}.{}.{}", key, getpid(), compile_serial++);
  const fs::path cpp = folder / (stem + ".cpp"), object = folder / (stem + ".o.tmp");
  scratch.files = {cpp, object};

  start = Clock::now();
  const fs::path pch = cache ? precompiled_header(*cache, *header, flags, options, out.times) : fs::path();
  auto compile = [&](const std::string& compiled, const fs::path& precompiled) -> Status {
    {
      std::ofstream file(cpp, std::ios::binary);
      file << compiled;
      if (!file.flush()) return fail("cannot write {}", cpp.string());
    }
    std::vector<std::string> argv = {toolchain_.compiler, "-x", "c++"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    if (!precompiled.empty()) argv.insert(argv.end(), {"-include-pch", precompiled.string()});
    argv.insert(argv.end(), {"-I", header_folder_.string(), "-c", cpp.string(), "-o", object.string()});
    return run_tool(argv, "clang++");
  };
  // A failed compile is made again without the wide copies its messages name; failing
  // without naming one, without the precompiled header, whose failure is not to be
  // trusted; then without any wide copy.
  Status compiled = compile(*text, pch);
  fs::path precompiled = pch;
  std::optional<std::set<std::string>> wide_without_pch;
  while (!compiled) {
    const std::set<std::string> named = wide_copies_in(compiled.error(), wide);
    if (!named.empty()) {
      for (const std::string& name : named) wide.erase(name);
    } else if (!precompiled.empty()) {
      precompiled.clear();
      wide_without_pch = wide;
    } else if (!wide.empty()) {
      wide.clear();
    } else {
      break;
    }
    auto again = compiled_text(tokens, *signatures, wide);
    if (!again) return Error{again.error()};
    compiled = compile(*again, precompiled);
  }
  // The same text compiles without the precompiled header: the header was stale or damaged.
  if (compiled && wide_without_pch == wide) fs::remove(pch, ec);
  if (!compiled) return Error{compiled.error()};
  out.times.compiling = seconds_since(start) - out.times.precompiling;

  fs::path loaded = object;
  if (cache) {
    fs::rename(object, cached, ec);
    if (!ec) loaded = cached;
  }
  start = Clock::now();
  auto library = load(loaded, *signatures, math);
  out.times.loading = seconds_since(start);
  if (!library) {
    if (loaded == cached) fs::remove(cached, ec);
    return Error{library.error()};
  }
  out.library = std::move(*library);
  return out;
}

}  // namespace vl::gfx::soft::msl
