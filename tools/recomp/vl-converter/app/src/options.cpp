#include "options.hpp"

#include <fmt/format.h>

#include <thread>

#include "self_path.hpp"

namespace vl::converter {

namespace fs = std::filesystem;

namespace {

// Prints the usage text: the reader then has nothing to give.
std::nullopt_t usage_error() {
  print_usage();
  return std::nullopt;
}

// "--out" given with the empty text: it would name the current folder (whose shards folder
// a lift clears), so it is a usage error with a line of its own.
bool empty_out(const Args& args) {
  if (args.get("out") != std::string()) return false;
  fmt::print(stderr, "vl-converter: --out is empty; give it the path to write to\n");
  return true;
}

// "--target" when given, else the default; an unknown value prints its line.
std::optional<Target> target_of(const Args& args) {
  auto value = args.get("target");
  if (!value) return kDefaultTarget;
  auto target = parse_target(*value);
  if (!target)
    fmt::print(stderr, "vl-converter: unknown target {}; use macos-arm64 or host\n", *value);
  return target;
}

// The semantics folders of a lift: the one "--semantics" names, else the bundle's own
// when it holds x86.bc, else none (the lift then searches by itself).
std::vector<fs::path> semantics_dirs(const Args& args) {
  if (auto given = args.get("semantics")) return {fs::path(*given)};
  auto bundled = beside_self("../Resources/remill/semantics");
  std::error_code ec;
  if (bundled && fs::exists(*bundled / "x86.bc", ec)) return {*bundled};
  return {};
}

// The compile stage's settings that build and recompile share ("--jobs 0" is a usage error).
std::optional<CompileJob> compile_job(const Args& args) {
  auto jobs = job_count(args);
  if (!jobs) return usage_error();
  auto target = target_of(args);
  if (!target) return std::nullopt;
  return CompileJob{args.get("runtime").value_or(""), *jobs, opt_level(args.get("opt")), *target};
}

// The link settings once "--out" and the target are known to be valid.
LinkOptions link_settings(const Args& args, Target target) {
  LinkOptions link{*args.get("out"), target, std::nullopt};
  if (auto linker = args.get("linker")) link.linker = *linker;
  return link;
}

}  // namespace

std::optional<uint64_t> job_count(const Args& args) {
  unsigned threads = std::thread::hardware_concurrency();
  uint64_t jobs = to_size(args.get("jobs"), threads < 2 ? 1 : threads);
  if (jobs == 0) return std::nullopt;
  return jobs;
}

std::optional<LiftCommandOptions> lift_options(const Args& args) {
  auto exe = args.get("exe"), analysis = args.get("analysis"), out = args.get("out");
  if (!exe || !analysis || !out) return usage_error();
  if (empty_out(args)) return std::nullopt;
  LiftCommandOptions options;
  options.out = *out;
  recomp::LiftOptions& lift = options.lift;
  lift.exe = *exe;
  lift.analysis = *analysis;
  lift.out = fs::path(*out) / "shards";
  lift.shard_size = to_size(args.get("shard-size"), recomp::kDefaultShardSize);
  lift.limit = to_size(args.get("limit"), 0);
  lift.scan = true;
  lift.only = parse_addresses(args.get("only"));
  lift.manifest = args.get("manifest").value_or("");
  lift.semantics_dirs = semantics_dirs(args);
  return options;
}

std::optional<recomp::CompileOptions> compile_options(const Args& args) {
  auto out = args.get("out");
  if (!out || args.positionals.size() != 1) return usage_error();
  if (empty_out(args)) return std::nullopt;
  auto target = target_of(args);
  if (!target) return std::nullopt;
  recomp::CompileOptions options;
  options.input = args.positionals[0];
  options.runtime = args.get("runtime").value_or("");
  options.out = *out;
  options.opt = opt_level(args.get("opt"));
  options.emit_ir = args.has("emit-ir");
  if (auto tso = args.get("tso-file")) options.tso = read_tso_file(*tso);
  options.target = *target;
  return options;
}

std::optional<LinkOptions> link_options(const Args& args) {
  if (!args.has("out")) return usage_error();
  if (empty_out(args)) return std::nullopt;
  auto target = target_of(args);
  if (!target) return std::nullopt;
  return link_settings(args, *target);
}

// Every setting is checked before the lift, so that a usage error does no work.
std::optional<BuildOptions> build_options(const Args& args) {
  if (!args.has("runtime")) return usage_error();
  auto compile = compile_job(args);
  if (!compile) return std::nullopt;
  auto lift = lift_options(args);
  if (!lift) return std::nullopt;
  return BuildOptions{std::move(*lift), *compile, link_settings(args, compile->target)};
}

std::optional<RecompileOptions> recompile_options(const Args& args) {
  if (!args.has("runtime") || !args.has("out")) return usage_error();
  if (empty_out(args)) return std::nullopt;
  auto compile = compile_job(args);
  if (!compile) return std::nullopt;
  return RecompileOptions{*compile, link_settings(args, compile->target)};
}

}  // namespace vl::converter
