#include "vl/launcher/paths.hpp"
#include "vl/launcher/tools.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace vl::launcher {
namespace fs = std::filesystem;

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
  std::shared_ptr<ChildProcess> process = ChildProcess::start(argv, options);

  std::thread([process, output = std::move(output), onExit = std::move(onExit)]() mutable {
    int status = 1;  // a game that cannot be waited for is reported as failed
    try {
      status = process->wait();
    } catch (const std::exception&) {
    }
    output.reset();
    onExit(status);
  }).detach();
  return {process, *log};
}

}  // namespace vl::launcher
