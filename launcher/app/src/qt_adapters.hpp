// The launcher core's user-interface services on Qt: the event loop as the UI queue, the
// folder and file choosers, the clipboard and the request for the player's attention.
#pragma once

#include "screen_services.hpp"
#include "vl/launcher/ui.hpp"

#include <QPointer>
#include <QWidget>

namespace vl::launcher::app {

// Jobs posted from any thread run as queued calls on the application's event loop.
class QtUiQueue : public UiQueue {
 public:
  void post(std::function<void()> job) override;
};

// The same queue, for a program that runs the event loop itself for a while (the headless
// mode).
class QtRunLoop : public RunLoop {
 public:
  void post(std::function<void()> job) override;
  void runFor(std::chrono::milliseconds duration) override;
};

// A modal QFileDialog for one existing folder.
class QtOpenPanel : public OpenPanel {
 public:
  std::optional<std::filesystem::path> chooseFolder(const Request& request) override;
  void setParent(QWidget* window) { window_ = window; }

 private:
  QPointer<QWidget> window_;
};

// A modal QFileDialog that saves one file of the requested kind.
class QtSavePanel : public SavePanel {
 public:
  std::optional<std::filesystem::path> chooseFile(const Request& request) override;
  void setParent(QWidget* window) { window_ = window; }

 private:
  QPointer<QWidget> window_;
};

// The desktop's clipboard.
class QtClipboard : public Clipboard {
 public:
  void setText(const std::string& text) override;
};

// QApplication::alert on the window: brief when informational, until the window is
// activated when critical.
class QtAttention : public Attention {
 public:
  void request(Level level) override;
  void setWindow(QWidget* window) { window_ = window; }

 private:
  QPointer<QWidget> window_;
};

}  // namespace vl::launcher::app
