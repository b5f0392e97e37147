/*
 * Starts Qt on the first platform of a list that works, then answers what that platform offers.
 * The constructor builds the list and an argument vector for QApplication, which goes on using
 * both argc and argv, so those members must stay in place as long as the application lives.
 * QtScreens asks the session before it reads any screen.
 */
#include "qt_session.hpp"

#include <QScreen>
#include <QtGlobal>

namespace vl::launcher::app {

namespace {

std::string platformsToTry(QtSession::Screens screens) {
  const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (!chosen.isEmpty()) return chosen.toStdString() + ";offscreen";
  if (screens == QtSession::Screens::offscreenOnly) return "offscreen";
  // With both displays named the result is "wayland;xcb;offscreen", with neither just "offscreen".
  std::string platforms;
  if (!qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()) platforms += "wayland;";
  if (!qEnvironmentVariable("DISPLAY").isEmpty()) platforms += "xcb;";
  return platforms + "offscreen";
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

QtSession::QtSession(Messages messages, Screens screens)
    : arguments_{"Velmora", "-platform", platformsToTry(screens)} {
  // Comes before QApplication is made, so that messages from the platform's start are dropped too.
  if (messages == Messages::dropped) qInstallMessageHandler(dropMessage);
  for (std::string& argument : arguments_) argv_.push_back(argument.data());
  argv_.push_back(nullptr);
  argc_ = int(arguments_.size());
  application_ = std::make_unique<QApplication>(argc_, argv_.data());
}

QtSession::~QtSession() = default;

bool QtSession::hasWindowServer() const {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

void QtSession::showMessages() { qInstallMessageHandler(nullptr); }

std::vector<ScreenRecord> QtScreens::screens() const {
  std::vector<ScreenRecord> records;
  // The offscreen platform reports a made-up screen, which must not pass for a real one.
  if (!session_.hasWindowServer()) return records;
  for (const QScreen* screen : QGuiApplication::screens()) {
    ScreenRecord record;
    record.frameWidth = screen->geometry().width();
    record.frameHeight = screen->geometry().height();
    record.scale = screen->devicePixelRatio();
    record.name = screen->name().toStdString();
    records.push_back(record);
  }
  return records;
}

}  // namespace vl::launcher::app
