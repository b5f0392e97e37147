// The launcher window's content: the sidebar of the five screens with their badges and the
// selected screen beside it. It saves launcher.json and mods.conf whenever the model's
// copies change, and shows Updates when the application is told to.
#pragma once

#include "screen_services.hpp"
#include "vl/launcher/model.hpp"

#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <vector>

namespace vl::launcher::app {

class ContentView : public QSplitter {
  Q_OBJECT

 public:
  ContentView(LauncherModel& model, const ScreenServices& services, QWidget* parent = nullptr);
  ~ContentView() override;

  // The model's start and then the release checker's daily check; the window calls it when
  // it is shown.
  void appeared();

  // The size a new window gives the content.
  QSize sizeHint() const override;

 public slots:
  // Selects Updates, whatever was shown; the application's notification "VelmoraShowUpdates"
  // calls it.
  void showUpdates();

 private:
  void refreshBadges();
  void showScreen();
  QWidget* makeScreen();

  LauncherModel& model_;
  const ScreenServices services_;
  QListWidget* sidebar_;
  QWidget* detail_ = nullptr;
  // Replaced screens: the splitter gives them up, and each is deleted later (a control of its
  // own may be the one changing the screen), or with the view when that comes first, so that
  // none outlives the model it observes.
  std::vector<QPointer<QWidget>> retired_;
  int modelObserver_;
  int updatesObserver_;
};

}  // namespace vl::launcher::app
