// The Settings screen: the display options of the launcher configuration and one section
// per mod of the settings schema, every control bound to the model.
#pragma once

#include "vl/launcher/model.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

namespace vl::launcher::app {

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsView(LauncherModel& model, QWidget* parent = nullptr);
  ~SettingsView() override;

 private:
  void refresh();
  // The mod sections, made again whenever the model's values change.
  void fillMods();

  LauncherModel& model_;
  std::string aspect_ = "All";
  int modelObserver_;
  bool filling_ = false;  // while the pickers are refilled, their signals change nothing

  QComboBox* display_;
  QComboBox* mode_;
  QComboBox* aspectPicker_;
  QComboBox* resolution_;
  QCheckBox* skipIntro_;
  QVBoxLayout* layout_;
  QWidget* mods_ = nullptr;
};

}  // namespace vl::launcher::app
