// The launcher's side of its tools: vl-probe, vl-converter and vl-runtime run as child
// processes of the bundle, the checks of the game folder and of the bundle, the free disk
// space, and the stopping of a process tree.
//
// Operations fail by throwing: a ToolError with the text the player sees, or a
// std::runtime_error with the system's own text when a file or a process cannot be made.
#pragma once

#include "vl/child_process.hpp"
#include "vl/launcher/config.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vl::launcher {

class ToolError : public std::runtime_error {
 public:
  enum class Kind { missing, failed, cancelled };

  // "<name> is missing from the app bundle"
  static ToolError missing(std::string_view fileName);
  // The message itself.
  static ToolError failed(std::string message);
  // "Conversion cancelled."
  static ToolError cancelled();

  Kind kind() const { return kind_; }
  // What the player reads, verbatim (the same text as what()).
  std::string description() const { return what(); }

 private:
  ToolError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

// A tool run to its end. Both texts are UTF-8, ill-formed bytes replaced.
struct ProcessOutput {
  int32_t status = 0;  // exit code, or 128 + the signal that ended it
  std::string standardOutput;
  std::string standardError;
};

// The report of vl-probe on a game folder.
struct VerifyResult {
  std::string path;    // the executable found; the converter's --exe
  std::string status;  // "supported", "unsupported" or "unknown"
  std::string build;
  int64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits: the key of the conversion stamp
  std::string message;

  bool operator==(const VerifyResult&) const = default;
};

// The entries a game folder must hold, in this order.
inline constexpr std::string_view kRequiredGameData[] = {"models/gta3.img", "data/gta.dat", "audio"};

// Runs the program with the arguments (no shell, no search along PATH), reading standard
// output and error together until both end, then waits for it. Throws ToolError::missing
// with the program's file name when there is no file at its path, and the system's error
// when it cannot start. The status is not judged.
ProcessOutput runTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// How a path the player chose reaches a tool: a relative path that begins with "-" gets
// "./" in front, so that it names the same file and is never read as an option.
std::string toolPathArgument(const std::string& path);

// The required entries (files or folders alike) that the game folder lacks, as listed
// above, whatever the letter case of the folder's own names.
std::vector<std::string> missingGameData(const std::filesystem::path& gameFolder);

// The game folder a location stands for: an executable named gta_sa.exe or gta-sa.exe (any
// letter case) that is not a folder stands for the folder it lies in; anything else for
// itself.
std::filesystem::path gameFolderFor(const std::filesystem::path& location);

// The path under the root whose pieces (split at "/", empty ones dropped) each match the
// first entry of their folder, in listing order, that is equal to them ignoring ASCII
// letter case; none when a piece matches nothing or a folder cannot be listed. An empty
// relative path gives the root.
std::optional<std::filesystem::path> resolveCaseInsensitive(const std::filesystem::path& root,
                                                            std::string_view relativePath);

// vl-probe's report on the game folder, whatever its exit status. Throws ToolError::failed
// with the probe's trimmed standard error (or "vl-probe failed with status N") when it
// prints no complete report, and ToolError::missing when the bundle lacks it.
VerifyResult verifyGame(const std::string& gameFolder);

// The message for the first input of a conversion that the bundle lacks (the converter,
// the guest intrinsics, the analysis data), or none.
std::optional<std::string> conversionInputsMissing();

// The bytes available to the user on the volume of the location, or of its nearest
// existing ancestor; none when the system cannot tell.
std::optional<int64_t> freeSpace(const std::filesystem::path& near);

// The ids of the process's children, as /usr/bin/pgrep lists them; an empty list when
// pgrep cannot run.
std::vector<pid_t> childProcesses(pid_t process);

// Sends SIGTERM to every descendant of the process, children before their parents, and
// then to the process itself. An id of 0 or below, which kill() reads as a process group,
// is ignored.
void terminateTree(pid_t process);

// A child process that the launcher started. Only the thread that waits for it reaps it,
// and signals sent through it are never sent once it has been reaped, so they cannot
// reach another process that was given its id.
class ChildProcess {
 public:
  // Starts argv[0] as vl::spawn_child does; throws the system's error when it cannot.
  static std::shared_ptr<ChildProcess> start(const std::vector<std::string>& argv, const vl::ChildOptions& options);

  explicit ChildProcess(pid_t id) : id_(id) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t id() const { return id_; }
  // Whether it has not ended yet.
  bool isRunning();
  // terminateTree of its id while it runs.
  void terminateTreeIfRunning();
  // The signal to the process group it leads, unless it has been reaped.
  void signalGroup(int signal);
  // Waits until it ends and reaps it: its exit code, or 128 + the signal that ended it.
  // Throws the system's error when it cannot be waited for.
  int wait();

 private:
  const pid_t id_;
  std::mutex lock_;  // held while it is signalled or reaped
  bool reaped_ = false;
};

// Shared between the task that converts and the user interface, which cancels through it.
// The lock guards the converter and the cancelled flag; signals are sent outside it.
class ConversionHandle {
 public:
  // Stores the started converter; after an earlier cancel, stops its tree at once.
  void attach(std::shared_ptr<ChildProcess> process);
  // The Cancel action: marks the conversion cancelled and, when a converter is attached
  // and still running, stops its tree.
  void cancel();
  bool isCancelled() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<ChildProcess> process_;
  bool cancelled_ = false;
};

// vl-runtime's arguments for the configuration: the game, the game library, the manifest,
// the window mode and display, the resolution when one is chosen (at least 640 x 480),
// "--skip-intro" when asked for, and the mod settings when the bundle has their schema.
std::vector<std::string> hostArguments(const LauncherConfig& config);

// Waits on a thread of its own for a started game to end; then closes the game's log and
// calls onExit with the exit status (128 + the signal for a signal; 1 when the game cannot
// be waited for). Its end stops the waiting, never the game, and joins the thread: once
// the waiter is gone, onExit has run or never will, so it cannot reach what its owner
// takes down next.
class GameWaiter {
 public:
  // Ready to watch a game; throws the system's error when it cannot be (before the game
  // is started, so that a game never runs unwatched).
  GameWaiter();
  ~GameWaiter();
  GameWaiter(const GameWaiter&) = delete;
  GameWaiter& operator=(const GameWaiter&) = delete;

  // Starts the waiting thread; called once.
  void watch(std::shared_ptr<ChildProcess> game, vl::Fd log, std::function<void(int)> onExit);

 private:
  Pipe stop_;  // the thread watches the read end; closing the write end stops the waiting
  std::thread thread_;
};

struct LaunchedHost {
  std::shared_ptr<ChildProcess> process;
  std::filesystem::path log;
  std::unique_ptr<GameWaiter> waiter;
};

// Starts vl-runtime with hostArguments in the game folder, both its output streams going
// to a fresh "vl-runtime" log, and returns without waiting; the waiter reports the end to
// onExit. Throws the system's error when the log or the process cannot be made.
LaunchedHost launchHost(const LauncherConfig& config, std::function<void(int)> onExit);

// Test hook, defined only in builds with the test hooks: while set, freeSpace answers this
// for every location.
void overrideFreeSpace(std::optional<int64_t> bytes);

}  // namespace vl::launcher
