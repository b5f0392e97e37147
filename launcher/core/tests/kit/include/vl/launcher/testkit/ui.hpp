// Stand-ins for the user interface the core runs under: the test's own thread as the
// user-interface thread, and recorders of what the core asked the desktop to do.
#pragma once

#include "vl/launcher/displays.hpp"
#include "vl/launcher/job_loop.hpp"
#include "vl/launcher/ui.hpp"

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl::launcher::testkit {

// The test's own thread runs the jobs that the core posts, with runUntil.
using UiLoop = JobLoop;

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

// Background tasks wait until the test runs them, on its own thread.
class ManualExecutor : public BackgroundExecutor {
 public:
  void run(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  // Runs the oldest waiting task, or the newest; whether there was one.
  bool runOldest();
  bool runNewest();
  // Runs tasks, the oldest first, until none waits.
  void runAll() {
    while (runOldest()) {
    }
  }

  std::deque<std::function<void()>> tasks;

 private:
  bool runTask(std::deque<std::function<void()>>::iterator task);
};

// Answers each folder request with `answer`, recording the requests.
class ScriptedOpenPanel : public OpenPanel {
 public:
  std::optional<std::filesystem::path> chooseFolder(const Request& request) override {
    requests.push_back(request);
    return answer;
  }

  std::optional<std::filesystem::path> answer;
  std::vector<Request> requests;
};

class RecordingAttention : public Attention {
 public:
  void request(Level level) override { levels.push_back(level); }

  std::vector<Level> levels;
};

// The screens the test describes.
class FixedScreens : public ScreenSource {
 public:
  std::vector<ScreenRecord> screens() const override { return records; }

  std::vector<ScreenRecord> records;
};

class RecordingClipboard : public Clipboard {
 public:
  void setText(const std::string& text) override { texts.push_back(text); }

  std::vector<std::string> texts;
};

}  // namespace vl::launcher::testkit
