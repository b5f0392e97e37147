#include "compile_stage.hpp"

#include <fmt/format.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>

#include "events.hpp"
#include "self_path.hpp"
#include "vl/child_process.hpp"

namespace vl::converter {

namespace fs = std::filesystem;

std::vector<std::string> worker_command(const fs::path& worker, const fs::path& module,
                                        const CompileJob& job) {
  std::vector<std::string> command = {worker.string(), "compile",
                                      "--runtime",     job.runtime.string(),
                                      "--opt",         std::to_string(job.opt),
                                      "--out",         fs::path(module).replace_extension(".o").string(),
                                      "--target",      std::string(target_name(job.target))};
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

namespace {

// What the signal handler works with: the signal that interrupted the stage (0 while none
// did) and one slot per worker that may run, holding its process id (0 when free).
volatile sig_atomic_t g_interrupted_by = 0;
std::atomic<pid_t>* g_workers = nullptr;
size_t g_worker_slots = 0;

void end_workers() {
  for (size_t i = 0; i < g_worker_slots; ++i)
    if (const pid_t pid = g_workers[i].load(); pid > 0) ::kill(pid, SIGTERM);
}

extern "C" void on_interrupt(int signal) {
  if (g_interrupted_by == 0) g_interrupted_by = signal;
  end_workers();
}

// SIGINT and SIGTERM interrupt the stage while the object lives (a signal the converter was
// started with ignored stays ignored); the running workers are kept where the handler
// finds them.
class Interruption {
 public:
  explicit Interruption(size_t slots) : workers_(std::make_unique<std::atomic<pid_t>[]>(slots)) {
    for (size_t i = 0; i < slots; ++i) workers_[i] = 0;
    g_interrupted_by = 0;
    g_workers = workers_.get();
    g_worker_slots = slots;
    install(SIGINT, previous_int_);
    install(SIGTERM, previous_term_);
  }
  ~Interruption() {
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    g_worker_slots = 0;
    g_workers = nullptr;
  }
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  int signal() const { return g_interrupted_by; }

  // The stage stops as if the converter had received the signal.
  void interrupt(int signal) { on_interrupt(signal); }

  // Keeps a started worker where the handler finds it; one started while the stage was
  // being interrupted is ended at once. Gives its slot.
  size_t track(pid_t pid) {
    size_t slot = 0;
    while (workers_[slot] != 0) ++slot;
    workers_[slot] = pid;
    if (g_interrupted_by != 0) ::kill(pid, SIGTERM);
    return slot;
  }
  void untrack(size_t slot) { workers_[slot] = 0; }

 private:
  static void install(int signal, struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;  // the stage notices through its workers' ends
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
  }

  std::unique_ptr<std::atomic<pid_t>[]> workers_;
  struct sigaction previous_int_ {}, previous_term_ {};
};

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
  Interruption interruption(std::min<uint64_t>(job.jobs, modules.size()));
  uint32_t failed = 0;
  uint64_t done = 0;
  const auto start = std::chrono::steady_clock::now();

  for (;;) {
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
    if (it == running.end()) continue;
    interruption.untrack(it->second.slot);
    if (interruption.signal() == 0 && ended_by_interruption(ended->status)) interruption.interrupt(ended->status - 128);
    if (interruption.signal() != 0) {  // reaped without a word: the stage reports once
      ++failed;
      running.erase(it);
      continue;
    }
    if (ended->status != 0) {
      fmt::print(stderr, "\nvl-converter: compiling {} failed\n", it->second.module.string());
      ++failed;
    }
    running.erase(it);
    ++done;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    fmt::print(stderr, "{}", progress_line(done, modules.size(), elapsed.count()));
    emit_progress("compile", done, modules.size());
  }
  fmt::print(stderr, "\n");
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
