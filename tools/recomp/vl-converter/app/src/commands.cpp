#include "commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "compile_stage.hpp"
#include "events.hpp"
#include "link.hpp"
#include "self_path.hpp"
#include "vl/recomp/compile_module.hpp"

namespace vl::converter {

namespace fs = std::filesystem;

namespace {

constexpr char kSemanticsFix[] =
    "Reinstall Velmora; its Resources/remill/semantics folder is incomplete.";

// The semantics folders of a lift: the one "--semantics" names, else the bundle's own
// when it holds x86.bc, else none (the lift then searches by itself).
std::vector<fs::path> semantics_dirs(const Args& args) {
  if (auto given = args.get("semantics")) return {fs::path(*given)};
  auto bundled = beside_self("../Resources/remill/semantics");
  std::error_code ec;
  if (bundled && fs::exists(*bundled / "x86.bc", ec)) return {*bundled};
  return {};
}

void write_unresolved(const fs::path& out, const std::vector<uint32_t>& unresolved) {
  const fs::path file = out / "unresolved_jumps.txt";
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) return;
  for (uint32_t address : unresolved) stream << fmt::format("0x{:08x}\n", address);
  stream.close();
  fmt::print(stderr, "vl-converter: {} computed jumps still unresolved, listed in {}\n",
             unresolved.size(), file.string());
}

// The compile stage's settings shared by build and recompile; nothing after a usage error
// ("--jobs 0" prints the usage text, an unknown target its own line).
std::optional<CompileJob> compile_job(const Args& args) {
  auto jobs = job_count(args);
  if (!jobs) {
    print_usage();
    return std::nullopt;
  }
  auto target = target_of(args);
  if (!target) return std::nullopt;
  return CompileJob{args.get("runtime").value_or(""), *jobs, opt_level(args.get("opt")), *target};
}

}  // namespace

std::optional<uint64_t> job_count(const Args& args) {
  unsigned threads = std::thread::hardware_concurrency();
  uint64_t jobs = to_size(args.get("jobs"), threads < 2 ? 1 : threads);
  if (jobs == 0) return std::nullopt;
  return jobs;
}

std::function<void(uint64_t, uint64_t)> lift_progress() {
  // At most one event per whole percent; the first call always writes one.
  return [last = uint64_t{101}](uint64_t done, uint64_t total) mutable {
    uint64_t percent = total == 0 ? 100 : done * 100 / total;
    if (percent == last) return;
    last = percent;
    emit_progress("lift", done, total);
  };
}

int cmd_lift(const Args& args, recomp::LiftResult* result) {
  auto exe = args.get("exe"), analysis = args.get("analysis"), out = args.get("out");
  if (!exe || !analysis || !out) {
    print_usage();
    return 64;
  }
  recomp::LiftOptions options;
  options.exe = *exe;
  options.analysis = *analysis;
  options.out = fs::path(*out) / "shards";
  options.shard_size = to_size(args.get("shard-size"), 400);
  options.limit = to_size(args.get("limit"), 0);
  options.scan = true;
  options.only = parse_addresses(args.get("only"));
  options.manifest = args.get("manifest").value_or("");
  options.semantics_dirs = semantics_dirs(args);

  for (const fs::path& dir : options.semantics_dirs) {
    std::error_code ec;
    if (fs::exists(dir / "x86.bc", ec)) continue;
    std::string message = fmt::format("no x86.bc in {}", dir.string());
    fmt::print(stderr, "vl-converter: {}\n", message);
    emit_error(message, kSemanticsFix);
    return 1;
  }

  options.progress = lift_progress();

  std::error_code ec;
  fs::remove_all(options.out, ec);
  if (ec) {
    std::string message = fmt::format("cannot remove {}: {}", options.out.string(), ec.message());
    fmt::print(stderr, "vl-converter: {}\n", message);
    emit_error(message, "");
    return 1;
  }
  emit_stage("lift");
  auto lifted = recomp::lift_program(options);
  if (!lifted) {
    fmt::print(stderr, "vl-converter: {}\n", lifted.error());
    emit_error(lifted.error(), "");
    return 1;
  }
  fmt::print(stderr, "vl-converter: {} roots, {} traces lifted, {} unresolved trace stubs, {} shards\n",
             lifted->roots, lifted->traces, lifted->stubs, lifted->shards.size());
  if (!lifted->unresolved.empty()) write_unresolved(*out, lifted->unresolved);
  if (result) *result = std::move(*lifted);
  return 0;
}

int cmd_build(const Args& args) {
  if (!args.has("runtime")) {
    print_usage();
    return 64;
  }
  // Settings are checked before the lift so a usage error does no work.
  auto job = compile_job(args);
  if (!job) return 64;
  recomp::LiftResult lifted;
  if (int status = cmd_lift(args, &lifted); status != 0) return status;

  std::vector<fs::path> modules = lifted.shards;
  modules.push_back(lifted.functable);
  emit_stage("compile");
  if (uint32_t failed = compile_parallel(modules, *job); failed != 0) {
    std::string message = fmt::format("{} module(s) failed to compile", failed);
    fmt::print(stderr, "vl-converter: {}\n", message);
    emit_error(message, "");
    return 1;
  }
  return cmd_link(args);
}

int cmd_recompile(const Args& args) {
  auto out = args.get("out");
  if (!args.has("runtime") || !out) {
    print_usage();
    return 64;
  }
  auto job = compile_job(args);
  if (!job) return 64;
  const fs::path shards = fs::path(*out) / "shards";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(shards, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".bc") names.push_back(it->path().string());
  if (ec) {
    fmt::print(stderr, "vl-converter: cannot list {}: {}\n", shards.string(), ec.message());
    return 1;
  }
  std::sort(names.begin(), names.end());
  std::vector<fs::path> modules(names.begin(), names.end());
  if (uint32_t failed = compile_parallel(modules, *job); failed != 0) {
    fmt::print(stderr, "vl-converter: {} module(s) failed to compile\n", failed);
    return 1;
  }
  return cmd_link(args);
}

int cmd_compile(const Args& args) {
  auto out = args.get("out");
  if (!out || args.positionals.size() != 1) {
    print_usage();
    return 64;
  }
  auto target = target_of(args);
  if (!target) return 64;
  recomp::CompileOptions options;
  options.input = args.positionals[0];
  options.runtime = args.get("runtime").value_or("");
  options.out = *out;
  options.opt = opt_level(args.get("opt"));
  options.emit_ir = args.has("emit-ir");
  if (auto tso = args.get("tso-file")) options.tso = read_tso_file(*tso);
  options.target = *target;
  if (auto status = recomp::compile_module(options); !status) {
    fmt::print(stderr, "vl-converter: {}\n", status.error());
    return 1;
  }
  return 0;
}

int run(std::span<const std::string_view> arguments) {
  const Args args = parse_args(arguments);
  set_json_events(args.has("json"));
  if (args.command == "link") return cmd_link(args);
  if (args.command == "lift") return cmd_lift(args);
  if (args.command == "build") return cmd_build(args);
  if (args.command == "compile") return cmd_compile(args);
  if (args.command == "recompile") return cmd_recompile(args);
  print_usage();
  return 64;
}

}  // namespace vl::converter
