/*
 * Derives the launcher's file locations from two roots, a home folder and the folder of the
 * running program, and creates, lists and prunes its logs. Locations are worked out afresh from
 * roots() on each call, so in builds with test hooks an override moves them together. A new log is
 * made by detail::newLogAt, which creates the folder, claims a free name and then has pruneLogs
 * trim the older logs of that prefix, relying on the newest-first order of logFiles.
 */
#include "vl/launcher/paths.hpp"

#include "log_files.hpp"
#include "platform.hpp"
#include "vl/home.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

constexpr size_t kLogsKept = 20;

#if VL_TEST_HOOKS
std::mutex g_overrideLock;
std::optional<PathRoots> g_override;
#endif

// Creates the file only when no entry has its name: 0 when made, else the errno.
int createExclusively(const fs::path& file) {
  // O_EXCL makes the check for the name and the creation one step, so two processes racing for the
  // same name cannot both get 0.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

}  // namespace

PathRoots Paths::roots() {
#if VL_TEST_HOOKS
  {
    std::lock_guard lock(g_overrideLock);
    // The roots are copied out while the lock is held, so a later override cannot change them
    // under the caller.
    if (g_override) return *g_override;
  }
#endif
  return {vl::home_folder(), platform::programFolder()};
}

#if VL_TEST_HOOKS
void Paths::overrideRoots(std::optional<PathRoots> roots) {
  std::lock_guard lock(g_overrideLock);
  g_override = std::move(roots);
}
#endif

fs::path Paths::tool(std::string_view name) { return roots().programs / name; }

fs::path Paths::resource(std::string_view relativePath) {
  // Resources is a sibling of the program folder: programs in "X/MacOS" give "X/Resources".
  return roots().programs.parent_path() / "Resources" / relativePath;
}

fs::path Paths::supportFolder() { return roots().home / "Library" / "Application Support" / "Velmora"; }
fs::path Paths::buildFolder() { return supportFolder() / "build"; }
fs::path Paths::nativeLibrary() { return buildFolder() / "libgta_sa_native.dylib"; }
fs::path Paths::shards() { return buildFolder() / "shards"; }
fs::path Paths::stamp() { return buildFolder() / "stamp.json"; }
fs::path Paths::documents() { return supportFolder() / "Documents"; }
fs::path Paths::logsFolder() { return roots().home / "Library" / "Logs" / "Velmora"; }
fs::path Paths::userDefaults() { return roots().home / "Library" / "Preferences" / "Velmora.json"; }
fs::path Paths::releasesCache() { return supportFolder() / "releases.json"; }

Result<fs::path> Paths::newLog(std::string_view prefix) { return detail::newLogAt(prefix, std::time(nullptr)); }

void Paths::pruneLogs(std::string_view prefix) {
  // The space ends the prefix, so pruning "run" leaves "runner 2024-01-05 09.03.07.log" alone.
  const std::string start = fmt::format("{} ", prefix);
  size_t seen = 0;
  for (const fs::path& log : logFiles()) {
    if (!log.filename().native().starts_with(start)) continue;
    std::error_code ignored;
    // Logs come newest first, so the count passes 20 only at older ones: of 23 matching logs the
    // last three go. One that cannot be removed is skipped and met again at the next pruning.
    if (++seen > kLogsKept) fs::remove(log, ignored);
  }
}

std::vector<fs::path> Paths::logFiles() {
  struct Entry {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  // An error ends the walk but keeps what was gathered, so a missing folder simply gives an empty
  // list.
  for (fs::directory_iterator it(logsFolder(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".log") entries.push_back({it->path(), modified(it->path())});
  // The times were read once beforehand, so the order stays consistent even if a log is written to
  // during the sort.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  std::vector<fs::path> logs;
  logs.reserve(entries.size());
  for (Entry& entry : entries) logs.push_back(std::move(entry.path));
  return logs;
}

fs::file_time_type Paths::modified(const fs::path& file) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(file, ec);
  // A file whose time cannot be read counts as the oldest: it is listed last and pruned first.
  return ec ? fs::file_time_type::min() : time;
}

namespace detail {

std::string logTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "2024-01".
  return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

Result<fs::path> newLogAt(std::string_view prefix, std::time_t moment) {
  const fs::path folder = Paths::logsFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create the logs folder {}: {}", folder.native(), ec.message());

  // Two runs started in one second must not share a log.
  const std::string stem = fmt::format("{} {}", prefix, logTime(moment));
  fs::path log = folder / (stem + ".log");
  // Only a taken name leads to another try, with " (2)" and then " (3)" after the time.
  for (unsigned copy = 2; createExclusively(log) == EEXIST; ++copy)
    log = folder / fmt::format("{} ({}).log", stem, copy);
  // Any other failure to create the file is left to the caller's opening of it.
  Paths::pruneLogs(prefix);
  return log;
}

}  // namespace detail
}  // namespace vl::launcher
