/*
 * Keeps a list of log files, one selected log and the end of its text in step with the disk,
 * publishing what it reads. start makes the first selection, tick repeats the listing and may move
 * the selection, and both reach the text through load. Copying and exporting use the same
 * selection, and report their outcome as a notice. The code relies on Paths::logFiles putting the
 * newest log first.
 */
#include "vl/launcher/logs_model.hpp"

#include "vl/launcher/diagnostics.hpp"
#include "vl/launcher/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

constexpr size_t kNewestReported = 6;

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<fs::path> first(const std::vector<fs::path>& files) {
  if (files.empty()) return std::nullopt;
  return files.front();
}

}  // namespace

LogsModel::LogsModel(Clipboard& clipboard, Workspace& workspace) : clipboard_(clipboard), workspace_(workspace) {}

void LogsModel::start(const std::optional<fs::path>& preferring) {
  publish(files_, Paths::logFiles());
  // A preferred log counts only if it is listed; otherwise the present selection stays while its
  // file is still listed, and the first log is the last resort.
  if (preferring && contains(files_, *preferring))
    publish(selection_, preferring);
  else if (!selection_ || !contains(files_, *selection_))
    publish(selection_, first(files_));
  load(true);
}

void LogsModel::load(bool force) {
  if (!selection_) {
    publish(text_, std::string());
    shownDate_.reset();
    return;
  }
  const fs::file_time_type modified = Paths::modified(*selection_);
  // The date alone does not tell which file is shown, so a caller that changes the selection has
  // to force the read: two logs can share a modification time.
  if (!force && shownDate_ == modified) return;
  shownDate_ = modified;
  // A log that cannot be read is shown as empty text.
  publish(text_, Diagnostics::readEnd(*selection_, kLogTailBytes).value_or(""));
}

void LogsModel::tick() {
  const std::optional<fs::path> newestBefore = first(files_);
  publish(files_, Paths::logFiles());
  const std::optional<fs::path> newest = first(files_);
  // With B selected from {B, A}, the arrival of C moves the selection to C; with A selected it
  // stays on A. If the list was empty and nothing selected, both sides of the second test are
  // empty, so the first log to appear is selected.
  if (selection_ && newest == newestBefore) {
    load(false);
  } else if (selection_ == newestBefore) {
    // The player was watching the newest log: follow the new one.
    publish(selection_, newest);
    load(true);
  } else {
    load(false);
  }
}

void LogsModel::select(const fs::path& log) {
  publish(selection_, std::optional<fs::path>(log));
  load(true);
}

void LogsModel::copyDiagnostics(const std::string& summary, const std::string& gamePath) {
  clipboard_.setText(Diagnostics::clipboardText(summary, selection_, gamePath));
  setNotice("Copied. Your home folder and game folder paths are left out.", false);
}

std::vector<fs::path> LogsModel::reportLogs() const {
  std::vector<fs::path> logs = Paths::logFiles();
  if (logs.size() > kNewestReported) logs.resize(kNewestReported);
  // An older selected log is added after the cut, so a report holds up to seven logs.
  if (selection_ && !contains(logs, *selection_)) logs.push_back(*selection_);
  return logs;
}

void LogsModel::exportReport(const std::optional<fs::path>& destination, const std::string& summary,
                             const std::string& gamePath) {
  if (!destination) return;
  try {
    Diagnostics::exportReport(*destination, reportLogs(), summary, gamePath);
  } catch (const std::exception& error) {
    setNotice(fmt::format("Export failed: {}", error.what()), true);
    return;
  }
  setNotice(fmt::format("Saved {}.", destination->filename().native()), false);
  workspace_.reveal(*destination);
}

void LogsModel::setNotice(std::string notice, bool isError) {
  // Set before the text, so that the flag already matches when the notice is published.
  noticeIsError_ = isError;
  publish(notice_, std::move(notice));
}

std::string LogsModel::proposedReportName(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  // tm_year counts from 1900 and tm_mon from 0: 125 and 2 give "2025-03".
  return fmt::format("Velmora Bug Report {:04}-{:02}-{:02} {:02}.{:02}.zip", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
}

std::string LogsModel::rowTitle(const fs::path& log) {
  const std::string name = log.stem().native();
  if (name.starts_with("vl-converter")) return "Conversion";
  if (name.starts_with("vl-runtime")) return "Game session";
  return name;
}

std::chrono::system_clock::time_point LogsModel::rowTime(const fs::path& log) {
  const fs::file_time_type modified = Paths::modified(log);
  // The minimum is passed on as the other clock's minimum, since shifting it between epochs could
  // leave the representable range.
  if (modified == fs::file_time_type::min()) return std::chrono::system_clock::time_point::min();
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(modified));
}

}  // namespace vl::launcher
