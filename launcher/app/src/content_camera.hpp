// The headless snapshot's camera: the window content drawn by Qt in a window that never
// shows on a screen.
#pragma once

#include "qt_adapters.hpp"
#include "vl/launcher/headless.hpp"

namespace vl::launcher::app {

// Needs the session's application object; the loop must be Qt's event loop.
class QtContentCamera : public ContentCamera {
 public:
  QtContentCamera(RunLoop& loop, BackgroundExecutor& background, Workspace& workspace)
      : loop_(loop), background_(background), workspace_(workspace) {}

  // The content view for the model, in the fixed light appearance, as PNG bytes.
  Result<std::string> snapshot(LauncherModel& model, std::chrono::milliseconds settle) override;

 private:
  RunLoop& loop_;
  BackgroundExecutor& background_;
  Workspace& workspace_;
  QtClipboard clipboard_;
  QtSavePanel savePanel_;
};

}  // namespace vl::launcher::app
