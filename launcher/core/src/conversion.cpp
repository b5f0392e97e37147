#include "vl/launcher/conversion.hpp"

#include "files.hpp"
#include "interruption.hpp"
#include "vl/launcher/byte_count.hpp"
#include "vl/launcher/paths.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How long the converter's group may take to end after a cancel before it is killed.
constexpr Clock::duration kCancelGrace = std::chrono::seconds(5);
// How often a run looks for a cancel through its handle and for a signal held back.
constexpr int kCancelCheckMs = 100;

std::runtime_error readError() {
  return std::runtime_error(fmt::format("cannot read the converter's output: {}", std::strerror(errno)));
}

// Cuts bytes into lines at line feeds as they arrive; bytes after the last line feed wait
// for the rest of their line.
class LineBuffer {
 public:
  template <class OnLine>
  void append(std::string_view chunk, OnLine&& onLine) {
    pending_ += chunk;
    size_t start = 0;
    for (size_t feed; (feed = pending_.find('\n', start)) != std::string::npos; start = feed + 1)
      onLine(std::string_view(pending_).substr(start, feed - start));
    pending_.erase(0, start);
  }

 private:
  std::string pending_;
};

// Reads the converter's standard output into onChunk until it ends and the converter has
// ended, and gives the converter's exit status. After a cancel seen through the handle, or
// a signal held back (which is passed on to the converter's group at once), it kills the
// converter's process group once the converter has ended, or when the grace time is over,
// and always before the converter is reaped.
int readUntilEnd(ChildProcess& converter, vl::Fd output, ConversionHandle* handle,
                 const std::function<void(std::string_view)>& onChunk) {
  std::optional<Clock::time_point> killAt;
  bool signalPassedOn = false;
  bool groupKilled = false;
  char buffer[65536];
  for (;;) {
    if (const int signal = detail::HeldSignals::received(); signal != 0 && !signalPassedOn) {
      converter.signalGroup(signal);
      signalPassedOn = true;
      if (!killAt) killAt = Clock::now() + kCancelGrace;
    }
    if (handle != nullptr && !killAt && handle->isCancelled()) killAt = Clock::now() + kCancelGrace;
    const bool outputOpen = output.get() >= 0;
    const bool ended = (!outputOpen || killAt) && !converter.isRunning();
    if (killAt && !groupKilled && (ended || Clock::now() >= *killAt)) {
      converter.signalGroup(SIGKILL);
      groupKilled = true;
    }
    if (!outputOpen) {
      if (ended || groupKilled) return converter.wait();
      ::poll(nullptr, 0, kCancelCheckMs);
      continue;
    }
    pollfd ready{output.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, groupKilled ? -1 : kCancelCheckMs);
    if (polled < 0 && errno != EINTR) throw readError();
    if (polled <= 0) continue;
    const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
    if (n > 0)
      onChunk(std::string_view(buffer, size_t(n)));
    else if (n == 0)
      output.reset();
    else if (errno != EINTR)
      throw readError();
  }
}

std::string failureMessage(const std::optional<ConvertEvent>& lastError, int status, const fs::path& log) {
  std::string message = lastError && lastError->message ? *lastError->message
                                                        : fmt::format("Conversion failed with status {}.", status);
  if (lastError && lastError->fix && !lastError->fix->empty()) message += " " + *lastError->fix;
  return message + fmt::format(" The log is {} in the Logs tab.", log.filename().native());
}

}  // namespace

void convertGame(const std::string& exe, ConversionHandle* handle,
                 const std::function<void(const ConvertProgress&)>& onProgress) {
  if (std::optional<std::string> missing = conversionInputsMissing()) throw ToolError::failed(*missing);
  if (const std::optional<int64_t> free = freeSpace(Paths::supportFolder()); free && *free < kConversionSpace)
    throw ToolError::failed(
        fmt::format("Converting needs about {} free; only {} is available. Free up space and try again.",
                    formatByteCount(kConversionSpace), formatByteCount(*free)));

  const fs::path build = Paths::buildFolder();
  std::error_code ec;
  fs::create_directories(build, ec);
  if (ec) throw std::runtime_error(fmt::format("cannot create {}: {}", build.native(), ec.message()));
  // Usually there is none; from here the old conversion no longer counts. Something there
  // that cannot be removed would fail the stamp's save after the whole run.
  if (!fs::remove(Paths::stamp(), ec) && ec)
    throw ToolError::failed(fmt::format("cannot replace {}: {}", Paths::stamp().native(), ec.message()));

  const Result<fs::path> log = Paths::newLog("vl-converter");
  if (!log) throw std::runtime_error(log.error());
  vl::Fd logFile(::open(log->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (logFile.get() < 0) throw detail::systemError("open", *log);

  // From the converter's start to its end, an interruption of the launcher reaches it.
  const detail::HeldSignals held;
  auto output = vl::make_pipe();
  if (!output) throw std::runtime_error(output.error());
  vl::ChildOptions options;
  options.stdout_fd = output->write.get();
  options.stderr_fd = logFile.get();
  options.own_process_group = true;
  const std::shared_ptr<ChildProcess> converter = ChildProcess::start(
      {Paths::tool("vl-converter").native(), "build", "--exe", toolPathArgument(exe), "--analysis",
       Paths::resource("analysis").native(), "--manifest", Paths::resource("manifest").native(), "--runtime",
       Paths::resource("runtime/guest_intrinsics.bc").native(), "--out", build.native(), "--json"},
      options);
  output->write.reset();  // the converter holds the only write end now
  if (handle != nullptr) handle->attach(converter);

  std::optional<ConvertEvent> lastError;
  LineBuffer lines;
  auto onLine = [&](std::string_view line) {
    std::optional<ConvertEvent> event = ConvertEvent::decode(line);
    if (!event) return;
    if (event->event == "error") lastError = event;
    if (std::optional<ConvertProgress> shown = progress(*event)) onProgress(*shown);
  };
  int status = 0;
  try {
    status = readUntilEnd(*converter, std::move(output->read), handle,
                          [&](std::string_view chunk) { lines.append(chunk, onLine); });
  } catch (...) {
    // Nothing of the run may outlive it, whatever went wrong.
    converter->signalGroup(SIGKILL);
    try {
      converter->wait();
    } catch (const std::exception&) {
    }
    throw;
  }

  if ((handle != nullptr && handle->isCancelled()) || detail::HeldSignals::received() != 0) {
    fs::remove_all(Paths::shards(), ec);
    throw ToolError::cancelled();
  }
  if (status == 0 && fs::exists(Paths::nativeLibrary(), ec)) {
    for (std::string_view scratch : kScratchFiles) fs::remove_all(build / scratch, ec);
    return;
  }
  throw ToolError::failed(failureMessage(lastError, status, *log));
}

}  // namespace vl::launcher
