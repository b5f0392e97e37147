// The Logs screen: the log files, newest first, the end of the one selected, followed live
// while it grows, and the actions that pass on what a bug report needs.
#pragma once

#include "screen_parts.hpp"
#include "screen_services.hpp"
#include "vl/launcher/logs_model.hpp"
#include "vl/launcher/model.hpp"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

namespace vl::launcher::app {

class LogsView : public QWidget {
  Q_OBJECT

 public:
  LogsView(LauncherModel& model, const ScreenServices& services, QWidget* parent = nullptr);
  ~LogsView() override;

  // Whether the 1-second refresh runs: only while the screen is shown.
  bool refreshing() const { return timer_.isActive(); }

 public slots:
  // The refresh timer's step, once a second while the screen is shown.
  void tick();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void showFiles();
  void showText();
  void showNotice();
  void exportReport();

  LauncherModel& model_;
  SavePanel& savePanel_;
  LogsModel logs_;
  int logsObserver_;
  bool filling_ = false;   // while the list is refilled, its selection signals change nothing
  bool followEnd_ = true;  // the pane keeps the text's end in view

  QListWidget* list_;
  QLabel* noLogs_;
  QPlainTextEdit* pane_;
  QLabel* notice_;
  ErrorLabel* failure_;
  QTimer timer_;
};

}  // namespace vl::launcher::app
