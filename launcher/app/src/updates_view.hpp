// The Updates screen: the running version, what the release checker knows of the latest
// release, and the buttons that download it, open its page and check again.
#pragma once

#include "screen_parts.hpp"
#include "vl/launcher/releases.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace vl::launcher::app {

class UpdatesView : public QWidget {
  Q_OBJECT

 public:
  UpdatesView(UpdateChecker& updates, Workspace& workspace, QWidget* parent = nullptr);
  ~UpdatesView() override;

 private:
  void refresh();
  void openAddress(const std::string& address);

  UpdateChecker& updates_;
  Workspace& workspace_;
  int updatesObserver_;

  QWidget* version_;
  QLabel* versionValue_;
  QWidget* published_;
  QLabel* publishedValue_;
  SymbolLabel* newer_;
  QWidget* downloadRow_;
  QLabel* installNote_;
  SymbolLabel* latest_;
  QLabel* notes_;
  QLabel* notChecked_;
  SymbolLabel* problem_;
  QPushButton* checkNow_;
  QProgressBar* checking_;
  QLabel* lastChecked_;
  QCheckBox* daily_;
};

}  // namespace vl::launcher::app
