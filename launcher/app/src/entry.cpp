#include "entry.hpp"

#include "content_camera.hpp"
#include "desktop_workspace.hpp"
#include "launcher_app.hpp"
#include "qt_adapters.hpp"
#include "qt_session.hpp"
#include "vl/launcher/headless.hpp"
#include "vl/launcher/job_loop.hpp"
#include "vl/launcher/paths.hpp"

#include <QMessageBox>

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
// headless mode shows none (its release checker announces nothing either).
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

// Without a home folder every folder of the launcher would be relative to the working
// folder, wherever that is.
constexpr const char* kNoHome =
    "Velmora needs a home folder: HOME is unset or empty and the user has no entry in the password database.";

bool hasHomeFolder() { return !Paths::roots().home.empty(); }

int runHeadless(const std::vector<std::string>& arguments) {
  silenceStandardError();
  if (!hasHomeFolder()) {
    std::cout << kNoHome << std::endl;
    return 1;
  }
  // A snapshot draws on Qt's offscreen platform, unless QT_QPA_PLATFORM names another.
  const QtSession qt(QtSession::Messages::dropped,
                     Headless::drawsSnapshot(arguments) ? QtSession::Screens::offscreenOnly : QtSession::Screens::desktop);
  const QtScreens screens(qt);
  QtRunLoop loop;
  ThreadExecutor background;  // waits for the tasks of the run before the loop goes
  RefusedNotifications notifier;
  DesktopWorkspace workspace;
  QtContentCamera camera(loop, background, workspace);
  return Headless::run(arguments, {loop, background, notifier, workspace, screens, camera}, std::cout);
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
  if (!hasHomeFolder()) {
    QMessageBox::critical(nullptr, "Velmora", kNoHome);
    return 1;
  }
  return LauncherApp::run(qt);
}

}  // namespace vl::launcher::app
