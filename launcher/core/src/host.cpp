#include "platform.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/tools.hpp"

#include <fcntl.h>
#include <poll.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

enum class Watch { ended, stopped, lost };

// Waits until the game has ended (still unreaped) or the other end of `stopped` has been
// closed; lost when the system cannot watch the game.
Watch watchGame(pid_t game, int stopped) {
  const vl::Fd ended = platform::childEndDescriptor(game);
  if (ended.get() < 0) return Watch::lost;
  pollfd watched[2] = {{ended.get(), POLLIN, 0}, {stopped, POLLIN, 0}};
  while (::poll(watched, 2, -1) < 0)
    if (errno != EINTR) return Watch::lost;
  return watched[1].revents != 0 ? Watch::stopped : Watch::ended;
}

}  // namespace

std::vector<std::string> hostArguments(const LauncherConfig& config) {
  std::vector<std::string> arguments = {
      "--game",        toolPathArgument(config.gamePath),
      "--native",      Paths::nativeLibrary().native(),
      "--manifest",    Paths::resource("manifest").native(),
      "--window-mode", std::string(rawValue(config.windowMode)),
      "--display",     std::to_string(config.display),
  };
  if (config.width > 639 && config.height > 479)
    arguments.insert(arguments.end(), {"--resolution", fmt::format("{}x{}", config.width, config.height)});
  if (config.skipIntro) arguments.emplace_back("--skip-intro");
  const fs::path schema = Paths::resource("mods/settings.yaml");
  std::error_code ec;
  if (fs::exists(schema, ec))
    arguments.insert(arguments.end(), {"--settings-schema", schema.native(), "--settings",
                                       (Paths::supportFolder() / "mods.conf").native()});
  return arguments;
}

LaunchedHost launchHost(const LauncherConfig& config, std::function<void(int)> onExit) {
  const Result<fs::path> log = Paths::newLog("vl-runtime");
  if (!log) throw std::runtime_error(log.error());
  vl::Fd output(::open(log->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (output.get() < 0) throw std::runtime_error(fmt::format("cannot open {}: {}", log->native(), std::strerror(errno)));

  // The runtime starts in the game folder, so a relative --game would be read from there.
  LauncherConfig started = config;
  std::error_code ec;
  if (const fs::path absolute = fs::absolute(config.gamePath, ec); !ec) started.gamePath = absolute.native();
  std::vector<std::string> argv = {Paths::tool("vl-runtime").native()};
  const std::vector<std::string> arguments = hostArguments(started);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  vl::ChildOptions options;
  options.working_dir = started.gamePath;
  options.stdout_fd = output.get();
  options.stderr_fd = output.get();
  auto waiter = std::make_unique<GameWaiter>();  // made first, so that its failure starts no game
  std::shared_ptr<ChildProcess> process = ChildProcess::start(argv, options);
  waiter->watch(process, std::move(output), std::move(onExit));
  return {process, *log, std::move(waiter)};
}

GameWaiter::GameWaiter() {
  Result<Pipe> pipe = vl::make_pipe();
  if (!pipe) throw std::runtime_error(pipe.error());
  stop_ = std::move(*pipe);
}

GameWaiter::~GameWaiter() {
  stop_.write.reset();
  if (thread_.joinable()) thread_.join();
}

void GameWaiter::watch(std::shared_ptr<ChildProcess> game, vl::Fd log, std::function<void(int)> onExit) {
  thread_ = std::thread([game = std::move(game), log = std::move(log), onExit = std::move(onExit),
                         stopped = std::move(stop_.read)]() mutable {
    const Watch watch = watchGame(game->id(), stopped.get());
    if (watch == Watch::stopped) return;  // the owner goes: the game runs on, unwatched
    int status = 1;  // a game that cannot be waited for is reported as failed
    try {
      if (watch == Watch::ended) status = game->wait();
    } catch (const std::exception&) {
    }
    log.reset();
    onExit(status);
  });
}

}  // namespace vl::launcher
