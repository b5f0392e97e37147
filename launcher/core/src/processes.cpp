/*
 * Starts child processes, signals them with their descendants, waits for their end, and lets a
 * conversion be cancelled whether its process is attached before or after. ChildProcess checks
 * reaped_ and sends signals under one lock, because the system may give the id to another process
 * once the child is reaped. ConversionHandle calls into the process only after releasing its own
 * lock.
 */
#include "vl/launcher/tools.hpp"

#include <signal.h>

#include <charconv>
#include <string_view>

namespace vl::launcher {

std::vector<pid_t> childProcesses(pid_t process) {
  const auto listed = vl::run_child({"/usr/bin/pgrep", "-P", std::to_string(process)});
  if (!listed) return {};
  std::vector<pid_t> children;
  std::string_view text = listed->out;
  while (!text.empty()) {
    // A last line without a newline ends at the end of the text; the clamps keep the prefix
    // removal within it.
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    int32_t id = 0;
    const auto [last, error] = std::from_chars(line.data(), line.data() + line.size(), id);
    // The whole line must be a number: "12x" is skipped, not read as 12.
    if (!line.empty() && error == std::errc() && last == line.data() + line.size()) children.push_back(id);
  }
  return children;
}

void terminateTree(pid_t process) {
  // kill() reads 0 and negative ids as process groups, the launcher's own among them.
  if (process <= 0) return;
  // Children are looked up before their parent is signalled, since they pass to another parent
  // once it ends and pgrep -P would no longer find them here.
  for (pid_t child : childProcesses(process)) terminateTree(child);
  ::kill(process, SIGTERM);
}

std::shared_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const vl::ChildOptions& options) {
  const auto started = vl::spawn_child(argv, options);
  if (!started) throw std::runtime_error(started.error());
  return std::make_shared<ChildProcess>(*started);
}

bool ChildProcess::isRunning() {
  std::lock_guard lock(lock_);
  if (reaped_) return false;
  const auto ended = vl::child_ended(id_);
  // A failed query counts as not running.
  return ended.ok() && !*ended;
}

void ChildProcess::terminateTreeIfRunning() {
  std::lock_guard lock(lock_);
  if (reaped_) return;
  if (const auto ended = vl::child_ended(id_); !ended.ok() || *ended) return;
  terminateTree(id_);
}

void ChildProcess::signalGroup(int signal) {
  std::lock_guard lock(lock_);
  if (!reaped_) ::killpg(id_, signal);
}

int ChildProcess::wait() {
  // The end is awaited without the lock, so that signals can still be sent meanwhile.
  if (const Status ended = vl::wait_child_ended(id_); !ended) throw std::runtime_error(ended.error());
  // Reaping and setting reaped_ happen under the same lock, so no signalling method can find
  // reaped_ false after the id has been given up.
  std::lock_guard lock(lock_);
  const auto status = vl::wait_child(id_);
  if (!status) throw std::runtime_error(status.error());
  reaped_ = true;
  return *status;
}

void ConversionHandle::attach(std::shared_ptr<ChildProcess> process) {
  bool cancelled = false;
  {
    std::lock_guard lock(lock_);
    process_ = process;
    // A cancel that came before the process existed had nothing to stop, so the mark it left is
    // acted on here.
    cancelled = cancelled_;
  }
  if (cancelled) process->terminateTreeIfRunning();
}

void ConversionHandle::cancel() {
  std::shared_ptr<ChildProcess> process;
  {
    std::lock_guard lock(lock_);
    cancelled_ = true;
    process = process_;
  }
  if (process) process->terminateTreeIfRunning();
}

bool ConversionHandle::isCancelled() const {
  std::lock_guard lock(lock_);
  return cancelled_;
}

}  // namespace vl::launcher
