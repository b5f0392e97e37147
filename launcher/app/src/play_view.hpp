// The Play screen: the game folder and its check, the conversion with its progress, and
// the button that starts the game, with a banner for a newer launcher release.
#pragma once

#include "screen_parts.hpp"
#include "vl/launcher/model.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

namespace vl::launcher::app {

class PlayView : public QWidget {
  Q_OBJECT

 public:
  PlayView(LauncherModel& model, Workspace& workspace, QWidget* parent = nullptr);
  ~PlayView() override;

  // The first address becomes the game folder; refused (false) while a conversion or the
  // game runs, without addresses, or when the first is no file address.
  bool drop(const QList<QUrl>& addresses);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void refresh();
  void setDropTargeted(bool targeted);

  LauncherModel& model_;
  Workspace& workspace_;
  bool dropTargeted_ = false;
  int modelObserver_;
  int updatesObserver_;

  QWidget* banner_;
  SymbolLabel* bannerText_;
  QWidget* gameFiles_;
  MiddleElidedLabel* folder_;
  QPushButton* showInFinder_;
  QPushButton* choose_;
  SymbolLabel* verified_;
  ErrorLabel* verifyFailed_;
  QLabel* downgradeHint_;
  SymbolLabel* missing_;
  SymbolLabel* upToDate_;
  QLabel* conversionState_;  // the reason a conversion is needed or impossible
  QWidget* progressBlock_;
  QProgressBar* progress_;
  QLabel* lastLine_;
  QWidget* conversionError_;
  ErrorLabel* conversionErrorText_;
  QPushButton* convert_;
  QPushButton* cancel_;
  QPushButton* play_;
  QLabel* status_;
  ErrorLabel* statusError_;
};

}  // namespace vl::launcher::app
