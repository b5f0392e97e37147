/*
 * Dispatches the command word to its command and returns the process exit status. Commands that
 * work on an output folder go through run_locked, which holds that folder's lock for the whole
 * run, while the single-module compile runs without it. A build chains lift, runtime check,
 * parallel compile and link, and the first stage that fails decides the status. A recompile enters
 * the same chain after the lift, taking its modules from the shards folder on disk.
 */
#include "commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "compile_stage.hpp"
#include "events.hpp"
#include "link.hpp"
#include "output_lock.hpp"
#include "platform.hpp"

namespace vl::converter {

namespace fs = std::filesystem;

namespace {

constexpr char kSemanticsFix[] =
    "Reinstall Velmora; its Resources/remill/semantics folder is incomplete.";

// Best effort: if the file cannot be opened, the list is dropped and the lift still succeeds.
void write_unresolved(const fs::path& out, const std::vector<uint32_t>& unresolved) {
  const fs::path file = out / "unresolved_jumps.txt";
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) return;
  for (uint32_t address : unresolved) stream << fmt::format("0x{:08x}\n", address);
  stream.close();
  fmt::print(stderr, "vl-converter: {} computed jumps still unresolved, listed in {}\n",
             unresolved.size(), file.string());
}

// Runs a command on its options, or ends with the usage status when they could not be read.
template <class Options, class Command>
int run_on(const std::optional<Options>& options, Command command) {
  return options ? command(*options) : kUsageStatus;
}

constexpr char kOutputInUseFix[] = "Wait for the other conversion to end, or convert into another folder.";

// The output folder of a command that writes one.
const fs::path& output_folder(const LiftCommandOptions& options) { return options.out; }
// run_locked finds the folder through these overloads, so a new command that uses it needs its
// own.
const fs::path& output_folder(const BuildOptions& options) { return options.lift.out; }
const fs::path& output_folder(const LinkOptions& options) { return options.out; }
const fs::path& output_folder(const RecompileOptions& options) { return options.link.out; }

// Whether a command makes its output folder (the lift does) or works on one that exists.
enum class Folder { made, existing };

// Runs a command on its options while holding the lock on their output folder. A folder
// that is not there is not locked: such a command finds nothing in it and fails.
template <class Options, class Command>
int run_locked(const std::optional<Options>& options, Folder folder, Command command) {
  if (!options) return kUsageStatus;
  const fs::path& out = output_folder(*options);
  std::error_code ec;
  // create_directories also returns false, without an error, for a folder that already exists;
  // only false together with an error code is a failure.
  if (folder == Folder::made && !fs::create_directories(out, ec) && ec) {
    report_error(fmt::format("cannot create {}: {}", out.string(), ec.message()));
    return 1;
  }
  if (!fs::is_directory(out, ec)) return command(*options);
  auto lock = OutputLock::acquire(out);
  if (!lock) {
    report_error(lock.error(), kOutputInUseFix);
    return 1;
  }
  // The lock must stay a named local, so that it is still in scope while the command runs.
  return command(*options);
}

// The exit status after a signal interrupted the compile stage: the signal's own.
int interrupted_status(int signal) { return 128 + signal; }

}  // namespace

std::function<void(uint64_t, uint64_t)> lift_progress() {
  // At most one event per whole percent; the first call always writes one.
  return [last = uint64_t{101}](uint64_t done, uint64_t total) mutable {
    // A total of 0 counts as 100 percent, which also avoids a division by zero. With a total of
    // 400, successive calls with 4 to 7 done all give 1 and write one event.
    uint64_t percent = total == 0 ? 100 : done * 100 / total;
    if (percent == last) return;
    last = percent;
    emit_progress("lift", done, total);
  };
}

// The result may be null, and it is filled only on success.
int cmd_lift(const LiftCommandOptions& command, recomp::LiftResult* result) {
  recomp::LiftOptions options = command.lift;
  // Checked before anything is removed, so a missing semantics module leaves the previous lift's
  // output in place.
  for (const fs::path& dir : options.semantics_dirs) {
    std::error_code ec;
    if (fs::exists(dir / "x86.bc", ec)) continue;
    report_error(fmt::format("no x86.bc in {}", dir.string()), kSemanticsFix);
    return 1;
  }

  options.progress = lift_progress();

  std::error_code ec;
  // Clears what an earlier lift left, so that its files cannot mix with the new ones. A folder
  // that does not exist is no error here.
  fs::remove_all(options.out, ec);
  if (ec) {
    report_error(fmt::format("cannot remove {}: {}", options.out.string(), ec.message()));
    return 1;
  }
  emit_stage("lift");
  auto lifted = recomp::lift_program(options);
  if (!lifted) {
    report_error(lifted.error());
    return 1;
  }
  fmt::print(stderr, "vl-converter: {} roots, {} traces lifted, {} unresolved trace stubs, {} shards\n",
             lifted->roots, lifted->traces, lifted->stubs, lifted->shards.size());
  if (!lifted->unresolved.empty()) write_unresolved(command.out, lifted->unresolved);
  // Moves the lift result away, so the summary and the unresolved list have to be written before
  // this.
  if (result) *result = std::move(*lifted);
  return 0;
}

int cmd_build(const BuildOptions& options) {
  recomp::LiftResult lifted;
  if (int status = cmd_lift(options.lift, &lifted); status != 0) return status;

  // Comes before any compile starts, so a runtime that does not fit ends the build with one error.
  if (auto fits = recomp::check_runtime(options.compile.runtime, options.compile.target); !fits) {
    report_error(fits.error());
    return 1;
  }
  std::vector<fs::path> modules = lifted.shards;
  // The function table module is not among the shards and would go uncompiled without this.
  modules.push_back(lifted.functable);
  emit_stage("compile");
  const CompileSummary compiled = compile_parallel(largest_first(std::move(modules)), options.compile);
  // Tested before the failure count, so an interrupted stage returns the signal's status even if
  // modules failed as well. SIGINT, number 2, gives 130.
  if (compiled.interrupted_by != 0) {
    report_error(interruption_message(compiled.interrupted_by));
    return interrupted_status(compiled.interrupted_by);
  }
  if (compiled.failed != 0) {
    report_error(fmt::format("{} module(s) failed to compile", compiled.failed));
    return 1;
  }
  return cmd_link(options.link);
}

// Needs the shards of an earlier lift, since it lifts nothing itself. Its own errors go to stderr
// as plain text and not through report_error.
int cmd_recompile(const RecompileOptions& options) {
  const fs::path shards = options.link.out / "shards";
  std::vector<std::string> names;
  std::error_code ec;
  // The error code is tested on every round because a failed open or step also ends the loop. The
  // check below then rejects the partial list, which would otherwise be compiled and linked as if
  // complete.
  for (fs::directory_iterator it(shards, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".bc") names.push_back(it->path().string());
  if (ec) {
    fmt::print(stderr, "vl-converter: cannot list {}: {}\n", shards.string(), ec.message());
    return 1;
  }
  // Directory order is unspecified; sorting hands largest_first the same sequence for the same
  // files.
  std::sort(names.begin(), names.end());
  if (auto fits = recomp::check_runtime(options.compile.runtime, options.compile.target); !fits) {
    fmt::print(stderr, "vl-converter: {}\n", fits.error());
    return 1;
  }
  const CompileSummary compiled = compile_parallel(largest_first({names.begin(), names.end()}), options.compile);
  if (compiled.interrupted_by != 0) {
    fmt::print(stderr, "vl-converter: {}\n", interruption_message(compiled.interrupted_by));
    return interrupted_status(compiled.interrupted_by);
  }
  if (compiled.failed != 0) {
    fmt::print(stderr, "vl-converter: {} module(s) failed to compile\n", compiled.failed);
    return 1;
  }
  return cmd_link(options.link);
}

int cmd_compile(const recomp::CompileOptions& options) {
  if (auto status = recomp::compile_module(options); !status) {
    fmt::print(stderr, "vl-converter: {}\n", status.error());
    return 1;
  }
  return 0;
}

int run(std::span<const std::string_view> arguments) {
  const Args args = parse_args(arguments);
  // Set before any command runs, since the commands report their stages and errors as they go.
  set_json_events(args.has("json"));
  if (args.command == "link") return run_locked(link_options(args), Folder::existing, cmd_link);
  // The lambda leaves the result pointer at its default; cmd_lift passed by itself would have to
  // be called with both arguments.
  if (args.command == "lift")
    return run_locked(lift_options(args), Folder::made, [](const auto& o) { return cmd_lift(o); });
  if (args.command == "build") return run_locked(build_options(args), Folder::made, cmd_build);
  if (args.command == "compile") {
    platform::end_with_parent();  // first: a worker never outlives the converter that started it
    return run_on(compile_options(args), cmd_compile);
  }
  if (args.command == "recompile") return run_locked(recompile_options(args), Folder::existing, cmd_recompile);
  // Reached by an unknown command word and also by an empty argument list, which leaves the
  // command empty.
  print_usage();
  return kUsageStatus;
}

}  // namespace vl::converter
