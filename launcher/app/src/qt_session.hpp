// Qt's application object on a platform that always starts, and the screens it reports.
#pragma once

#include "vl/launcher/displays.hpp"

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

namespace vl::launcher::app {

// QGuiApplication ends the process when its platform cannot start, so the session names
// the platforms to try in turn: the one the environment asks for (QT_QPA_PLATFORM), else
// (unless the session draws off screen only) Wayland and X11 when their displays are named,
// and always the offscreen platform last.
class QtSession {
 public:
  enum class Messages { shown, dropped };
  enum class Screens { desktop, offscreenOnly };

  explicit QtSession(Messages messages, Screens screens = Screens::desktop);
  ~QtSession();
  QtSession(const QtSession&) = delete;
  QtSession& operator=(const QtSession&) = delete;

  // Whether the platform that started shows real screens: not the offscreen or minimal one.
  bool hasWindowServer() const;
  // Qt's messages reach standard error again from now on.
  void showMessages();

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> application_;
};

// The screens Qt reports, in its order: each one's geometry in points and its pixel ratio
// (Qt reports no areas kept clear); none without a window server.
class QtScreens : public ScreenSource {
 public:
  explicit QtScreens(const QtSession& session) : session_(session) {}
  std::vector<ScreenRecord> screens() const override;

 private:
  const QtSession& session_;
};

}  // namespace vl::launcher::app
