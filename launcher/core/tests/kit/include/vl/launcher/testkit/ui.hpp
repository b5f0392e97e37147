// Stand-ins for the user interface the core runs under: the test's own thread as the
// user-interface thread, and recorders of what the core asked the desktop to do.
#pragma once

#include "vl/launcher/ui.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vl::launcher::testkit {

// Jobs posted from any thread wait until the test runs them on its own thread.
class UiLoop : public UiQueue {
 public:
  void post(std::function<void()> job) override;

  // Runs jobs as they come until done() holds (asked first and after each job) or the
  // limit has passed; whether done() held.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
};

// What was asked of the desktop, in order: "reveal PATH", "open folder PATH", "open ADDRESS".
class RecordingWorkspace : public Workspace {
 public:
  void reveal(const std::filesystem::path& location) override { calls.push_back("reveal " + location.native()); }
  void openFolder(const std::filesystem::path& folder) override { calls.push_back("open folder " + folder.native()); }
  void openAddress(const std::string& address) override { calls.push_back("open " + address); }

  std::vector<std::string> calls;
};

class RecordingNotifier : public Notifier {
 public:
  void announce(const Notification& notification) override { announced.push_back(notification); }

  std::vector<Notification> announced;
};

class RecordingClipboard : public Clipboard {
 public:
  void setText(const std::string& text) override { texts.push_back(text); }

  std::vector<std::string> texts;
};

}  // namespace vl::launcher::testkit
