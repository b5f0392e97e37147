// Every service a launcher model asks of its program, faked: the test's own thread as the
// user-interface thread, background tasks run by hand, and recorders of the rest.
#pragma once

#include "vl/launcher/model.hpp"
#include "vl/launcher/testkit/ui.hpp"

#include <chrono>
#include <memory>

namespace vl::launcher::testkit {

struct FakeServices {
  UiLoop ui;
  ManualExecutor background;
  RecordingWorkspace workspace;
  RecordingNotifier notifier;
  ScriptedOpenPanel panel;
  RecordingAttention attention;
  FixedScreens screens;

  LauncherServices services() { return {ui, background, workspace, notifier, panel, attention, screens}; }
  // A model over these services; it must go before them.
  std::unique_ptr<LauncherModel> model(LauncherConfig config = {}) {
    return std::make_unique<LauncherModel>(std::move(config), services());
  }
  // Runs every waiting background task, then every job posted to the user-interface thread.
  void settle() {
    background.runAll();
    ui.runFor(std::chrono::milliseconds(0));
  }
};

}  // namespace vl::launcher::testkit
