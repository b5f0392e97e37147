#include "entry.hpp"

#include "content_camera.hpp"
#include "desktop_workspace.hpp"
#include "launcher_app.hpp"
#include "qt_adapters.hpp"
#include "qt_session.hpp"
#include "vl/launcher/headless.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher::app {

namespace {

// Without the launcher's window a click on a notification could show nothing, so the
// headless mode counts as refused: the release checker records an announcement and nothing
// is shown.
class RefusedNotifications : public Notifier {
 public:
  void announce(const Notification&) override {}
};

// The headless mode writes nothing to standard error, whatever a library has to say.
void silenceStandardError() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

int runHeadless(const std::vector<std::string>& arguments) {
  silenceStandardError();
  // A snapshot draws on Qt's offscreen platform, unless QT_QPA_PLATFORM names another.
  const QtSession qt(QtSession::Messages::dropped,
                     Headless::drawsSnapshot(arguments) ? QtSession::Screens::offscreenOnly : QtSession::Screens::desktop);
  const QtScreens screens(qt);
  QtRunLoop loop;
  RefusedNotifications notifier;
  DesktopWorkspace workspace;
  QtContentCamera camera(loop, workspace);
  return Headless::run(arguments, {loop, notifier, workspace, screens, camera}, std::cout);
}

}  // namespace

int Main::main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  if (!arguments.empty() && arguments.front() == "--headless")
    return runHeadless(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  // Qt's own complaints about a platform that did not start are not the player's concern.
  QtSession qt(QtSession::Messages::dropped);
  if (!qt.hasWindowServer()) {
    std::cerr << "Velmora: no window server; set DISPLAY or use --headless\n";
    return 1;
  }
  qt.showMessages();
  return LauncherApp::run(qt);
}

}  // namespace vl::launcher::app
