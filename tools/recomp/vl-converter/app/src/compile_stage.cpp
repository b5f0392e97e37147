/*
 * Runs one child process per module and reaps the children in whatever order they end. The main
 * loop moves modules from a queue into a table of running workers keyed by process id, refilling
 * it after each end until the job limit is reached. The same ids sit in the slots of an
 * Interruption, where a signal handler can reach them without touching the table. The loop ends
 * when no worker is running, and whatever the queue still holds then counts as failed.
 */
#include "compile_stage.hpp"

#include <fmt/format.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <system_error>
#include <utility>

#include "events.hpp"
#include "interruption.hpp"
#include "self_path.hpp"
#include "vl/child_process.hpp"

namespace vl::converter {

namespace fs = std::filesystem;

std::vector<std::string> worker_command(const fs::path& worker, const fs::path& module,
                                        const CompileJob& job) {
  // The object goes beside its module under the same stem, so shards/a.bc is compiled to
  // shards/a.o.
  std::vector<std::string> command = {worker.string(), "compile",
                                      "--runtime",     job.runtime.string(),
                                      "--opt",         std::to_string(job.opt),
                                      "--out",         fs::path(module).replace_extension(".o").string(),
                                      "--target",      std::string(target_name(job.target))};
  // The flag is passed only when a tso.txt lies in the module's own folder; a lookup that fails
  // with an error counts as no file instead of throwing.
  fs::path tso = module.parent_path() / "tso.txt";
  std::error_code ec;
  if (fs::exists(tso, ec)) {
    command.push_back("--tso-file");
    command.push_back(tso.string());
  }
  command.push_back(module.string());
  return command;
}

std::string progress_line(uint64_t done, uint64_t total, double seconds) {
  return fmt::format("\rvl-converter: compiled {}/{} modules ({:.0f}s)", done, total, seconds);
}

std::string interruption_message(int signal) {
  return fmt::format("compiling stopped by {}; no compile worker is left running",
                     signal == SIGINT ? "SIGINT" : "SIGTERM");
}

std::vector<fs::path> largest_first(std::vector<fs::path> modules) {
  std::vector<std::pair<uintmax_t, fs::path>> sized;
  for (fs::path& module : modules) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(module, ec);
    // The added 1 keeps a readable but empty file (1) ahead of one whose size cannot be read (0).
    sized.emplace_back(ec ? 0 : size + 1, std::move(module));
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  modules.clear();
  for (auto& entry : sized) modules.push_back(std::move(entry.second));
  return modules;
}

namespace {

// With SIGINT as 2 and SIGTERM as 15, these are the statuses 130 and 143.
bool ended_by_interruption(int status) { return status == 128 + SIGINT || status == 128 + SIGTERM; }

}  // namespace

CompileSummary compile_parallel(const fs::path& worker, const std::vector<fs::path>& modules,
                                const CompileJob& job) {
  struct Running {
    fs::path module;
    size_t slot;
  };
  std::deque<fs::path> queue(modules.begin(), modules.end());
  std::map<pid_t, Running> running;
  // Constructed before the first spawn, so no worker ever runs without the handlers. Running
  // workers exceed neither the job limit nor the module count, so the smaller of the two is enough
  // slots; track() looks for a free slot without a bound and relies on this.
  Interruption interruption(std::min<uint64_t>(job.jobs, modules.size()));
  uint32_t failed = 0;
  uint64_t done = 0;
  const auto start = std::chrono::steady_clock::now();

  for (;;) {
    // The signal is read again before each start, so an interruption during the filling stops it.
    // A failed spawn takes no place in the table, and the loop goes straight on to the next
    // module.
    while (!queue.empty() && running.size() < job.jobs && interruption.signal() == 0) {
      fs::path module = std::move(queue.front());
      queue.pop_front();
      const auto pid = spawn_child(worker_command(worker, module, job));
      if (!pid) {
        fmt::print(stderr, "vl-converter: cannot spawn compiler for {}\n", module.string());
        ++failed;
      } else {
        running.emplace(*pid, Running{std::move(module), interruption.track(*pid)});
      }
    }
    if (running.empty()) break;

    const auto ended = wait_any_child();
    if (!ended) {
      // Nothing more can be reaped: every module not seen to finish counts as failed, so
      // the caller never links an incomplete set.
      failed += static_cast<uint32_t>(running.size());
      break;
    }
    auto it = running.find(ended->pid);
    // A reaped child that is not in the table is not one of the stage's workers and changes no
    // count.
    if (it == running.end()) continue;
    interruption.untrack(it->second.slot);
    // Runs after untrack(), so the worker just reaped is not signalled again, only those still in
    // slots. A status of 143 passes on 143 - 128 = 15, SIGTERM.
    if (interruption.signal() == 0 && ended_by_interruption(ended->status)) interruption.interrupt(ended->status - 128);
    if (interruption.signal() != 0) {  // reaped without a word: the stage reports once
      // Once interrupted, even a worker that ended with status 0 counts as failed and does not
      // advance the progress.
      ++failed;
      running.erase(it);
      continue;
    }
    if (ended->status != 0) {
      fmt::print(stderr, "\nvl-converter: compiling {} failed\n", it->second.module.string());
      ++failed;
    }
    running.erase(it);
    // Counts ended workers, failed ones included; a module whose worker could not start is left
    // out, so the count then stays below the total.
    ++done;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    fmt::print(stderr, "{}", progress_line(done, modules.size(), elapsed.count()));
    emit_progress("compile", done, modules.size());
  }
  fmt::print(stderr, "\n");
  // With 10 modules, 2 compiled, 4 running and 4 queued when a signal arrives, this adds 4 to the
  // 4 reaped above and gives 8 failed.
  failed += static_cast<uint32_t>(queue.size());  // never started
  return CompileSummary{failed, interruption.signal()};
}

CompileSummary compile_parallel(const std::vector<fs::path>& modules, const CompileJob& job) {
  auto self = self_path();
  if (!self) {
    fmt::print(stderr, "vl-converter: {}\n", self.error());
    return CompileSummary{static_cast<uint32_t>(modules.size()), 0};
  }
  return compile_parallel(*self, modules, job);
}

}  // namespace vl::converter
