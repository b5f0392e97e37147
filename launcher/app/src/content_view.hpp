// The launcher window's content: the sidebar of the five screens with their badges and the
// selected screen beside it. It saves launcher.json and mods.conf whenever the model's
// copies change, and shows Updates when the application is told to.
#pragma once

#include "vl/launcher/model.hpp"

#include <QListWidget>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <vector>

namespace vl::launcher::app {

// The name of the application-wide notification that selects the Updates screen.
inline constexpr const char* kShowUpdates = "VelmoraShowUpdates";

class ContentView : public QSplitter {
  Q_OBJECT

 public:
  ContentView(LauncherModel& model, Workspace& workspace, QWidget* parent = nullptr);
  ~ContentView() override;

  // The model's start and then the release checker's daily check; the window calls it when
  // it is shown.
  void appeared();

 public slots:
  // Selects Updates, whatever was shown.
  void showUpdates();

 private:
  void refreshBadges();
  void showScreen();

  LauncherModel& model_;
  Workspace& workspace_;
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
