// The windowed launcher: one window titled "Velmora" holding the content view, the menu
// bar, and the model made once for the whole run.
#pragma once

#include "qt_session.hpp"

namespace vl::launcher::app {

struct LauncherApp {
  // Runs the window until it is closed; answers the exit status.
  static int run(QtSession& session);
};

}  // namespace vl::launcher::app
