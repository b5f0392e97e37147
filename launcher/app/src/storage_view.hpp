// The Storage screen: the free space of the disk, what the launcher's data takes, one row
// per stored location, and the three clean-up actions with their confirmations.
#pragma once

#include "screen_services.hpp"
#include "vl/launcher/model.hpp"
#include "vl/launcher/storage.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace vl::launcher::app {

class StorageView : public QWidget {
  Q_OBJECT

 public:
  StorageView(LauncherModel& model, const ScreenServices& services, QWidget* parent = nullptr);
  ~StorageView() override;

  // The Remove Everything sheet's toggle, kept between showings of the sheet.
  bool includeSaves() const { return includeSaves_; }

 private:
  void remeasure();
  void refresh();
  void fillRows();
  void confirmRemoveConverted();
  void confirmRemoveAll();

  LauncherModel& model_;
  Workspace& workspace_;
  StorageModel storage_;
  bool includeSaves_ = false;
  int modelObserver_;
  int storageObserver_;

  QPushButton* refresh_;
  QLabel* freeSpace_;
  QLabel* used_;
  QVBoxLayout* rows_;
  QWidget* rowList_ = nullptr;
  QProgressBar* measuring_;
  QPushButton* freeUp_;
  QPushButton* removeConverted_;
  QPushButton* removeAll_;
};

}  // namespace vl::launcher::app
