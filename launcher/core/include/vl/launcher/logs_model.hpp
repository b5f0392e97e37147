// The Logs screen's model: the list of log files, the one shown and the end of its text,
// followed live while a tool writes it, and the screen's two actions.
#pragma once

#include "vl/launcher/observable.hpp"
#include "vl/launcher/ui.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher {

// Everything runs on the user-interface thread.
class LogsModel : public Observable {
 public:
  LogsModel(Clipboard& clipboard, Workspace& workspace);

  // Published.
  const std::vector<std::filesystem::path>& files() const { return files_; }  // newest first
  const std::optional<std::filesystem::path>& selection() const { return selection_; }
  const std::string& text() const { return text_; }      // the end of the selected log
  const std::string& notice() const { return notice_; }  // what the last action did
  bool noticeIsError() const { return noticeIsError_; }   // whether it tells of a failure

  // Lists the logs and selects the preferred one when it is listed; otherwise keeps a
  // selection still listed or selects the newest. Then reads the selected log.
  void start(const std::optional<std::filesystem::path>& preferring);
  // Reads the end of the selected log again, unless its modification time is the one
  // already shown and force is false.
  void load(bool force);
  // The view calls this once a second while it is shown: the list is read again, and a
  // player watching the newest log is moved to a newer one when one appears.
  void tick();
  // The player chose a row.
  void select(const std::filesystem::path& log);

  // Puts the diagnostics text with the end of the selected log on the clipboard.
  void copyDiagnostics(const std::string& summary, const std::string& gamePath);
  // The logs an export packs: the six newest, and the selected one when it is not among
  // them.
  std::vector<std::filesystem::path> reportLogs() const;
  // Writes the bug report to the address the save panel gave (nothing when it gave none)
  // and shows the archive in the file manager; the notice says how it went, and after a
  // failure what to do instead.
  void exportReport(const std::optional<std::filesystem::path>& destination, const std::string& summary,
                    const std::string& gamePath);

  // The save panel's proposed name for a report made at that moment (local time), and its
  // message.
  static std::string proposedReportName(std::time_t moment);
  static constexpr std::string_view kReportPanelMessage =
      "The report holds the recent logs and a summary of your Mac and settings, with your home folder and game "
      "folder paths left out. It contains no game files.";
  // Shown over the empty list.
  static constexpr std::string_view kNoLogs = "No logs yet. Converting or playing writes one.";

  // A row's title: "Conversion" or "Game session" for the tools' logs, else the file name
  // without its extension.
  static std::string rowTitle(const std::filesystem::path& log);
  // A row's time: when the log last changed, on the system clock (the distant past when
  // that cannot be read).
  static std::chrono::system_clock::time_point rowTime(const std::filesystem::path& log);

 private:
  void setNotice(std::string notice, bool isError);

  Clipboard& clipboard_;
  Workspace& workspace_;
  std::vector<std::filesystem::path> files_;
  std::optional<std::filesystem::path> selection_;
  std::string text_;
  std::string notice_;
  bool noticeIsError_ = false;
  std::optional<std::filesystem::file_time_type> shownDate_;  // of the file when text was read
};

}  // namespace vl::launcher
