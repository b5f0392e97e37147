// The windowed launcher: one window titled "Velmora" holding the content view, the menu
// bar, and the model made once for the whole run.
#pragma once

#include "content_view.hpp"
#include "qt_adapters.hpp"
#include "qt_session.hpp"
#include "vl/launcher/job_loop.hpp"
#include "vl/launcher/model.hpp"

#include <QMainWindow>

namespace vl::launcher::app {

// What the window takes from the program it runs in; each outlives it.
struct DesktopServices {
  UiQueue& ui;
  Workspace& workspace;
  Notifier& notifier;
  const ScreenSource& screens;
};

class LauncherApp {
 public:
  // The model over launcher.json, and the window with its menus, not yet shown.
  explicit LauncherApp(const DesktopServices& desktop);
  // The window goes first, then the model, which cancels a conversion that still runs and
  // abandons a release check in flight; then the executor waits for every background task,
  // so that none outlives the window's services.
  ~LauncherApp();
  LauncherApp(const LauncherApp&) = delete;
  LauncherApp& operator=(const LauncherApp&) = delete;

  // Shows the window; the content then checks the game folder and whether a check for
  // releases is due.
  void show();

  LauncherModel& model() { return model_; }
  QMainWindow& window() { return window_; }

  // Runs the window on the desktop's services until it is closed; answers the exit status.
  static int run(QtSession& session);

 private:
  ThreadExecutor background_;
  QtOpenPanel openPanel_;
  QtSavePanel savePanel_;
  QtClipboard clipboard_;
  QtAttention attention_;
  LauncherModel model_;
  QMainWindow window_;
  ContentView* content_;
};

}  // namespace vl::launcher::app
