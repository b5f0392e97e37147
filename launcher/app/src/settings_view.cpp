/*
 * Shows the launcher configuration and the mod settings as controls and writes each change
 * straight to the model. A display control copies the config, changes its own part and hands the
 * copy to setConfig; when the model reports a changed config, refresh refills the controls from
 * it. Mod rows write through a binding instead, and a report of changed values makes fillMods
 * build the sections anew. The aspect ratio stays in the view: it only narrows the list of
 * resolutions.
 */
#include "settings_view.hpp"

#include "screen_parts.hpp"
#include "vl/launcher/screen_lists.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <variant>

namespace vl::launcher::app {

namespace {

const QString kTimes = QString::fromUtf8("\u00D7");

QString resolutionText(const Resolution& r) {
  return QString::number(r.width) + kTimes + QString::number(r.height) + " (" +
         QString::fromUtf8(aspectName(r.width, r.height).data()) + ")";
}

// One mod setting: the control of its kind, then its notes.
QWidget* modSettingRow(LauncherModel& model, const ModSettingSpec& spec) {
  auto* row = new QWidget;
  auto* column = new QVBoxLayout(row);
  column->setSpacing(2);
  column->setContentsMargins(0, 0, 0, 0);
  const LauncherModel::ModBinding value = model.modBinding(spec);
  const QString title = QString::fromStdString(spec.title);
  // The visitor runs within this call and may use the locals by reference; the signal handlers it
  // connects run later, so they hold copies.
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ModSettingSpec::Bool>) {
          auto* toggle = new QCheckBox(title);
          // Any text but "true" shows as off. The state is set before the signal is connected, so
          // building the row writes nothing back.
          toggle->setChecked(value.get() == "true");
          QObject::connect(toggle, &QCheckBox::toggled, toggle, [value](bool on) { value.set(on ? "true" : "false"); });
          column->addWidget(toggle);
        } else if constexpr (std::is_same_v<Kind, ModSettingSpec::Choice>) {
          auto* line = new QHBoxLayout;
          auto* picker = new QComboBox;
          // Each item shows the capitalised text but carries the choice itself as data; that raw
          // text is what gets looked up and stored.
          for (const std::string& choice : kind.choices)
            picker->addItem(QString::fromStdString(capitalised(choice)), QString::fromStdString(choice));
          // A stored value that is not among the choices gives index -1, which leaves the picker
          // blank.
          picker->setCurrentIndex(picker->findData(QString::fromStdString(value.get())));
          QObject::connect(picker, &QComboBox::activated, picker,
                           [value, picker](int index) { value.set(picker->itemData(index).toString().toStdString()); });
          line->addWidget(plainLabel(title));
          line->addWidget(picker, 1);
          column->addLayout(line);
        } else {
          using Stepper = std::conditional_t<std::is_same_v<Kind, ModSettingSpec::Int>, IntStepper, NumberStepper>;
          const Stepper stepper{kind};
          auto* line = new QHBoxLayout;
          QLabel* label = plainLabel(title + ": " + QString::fromStdString(value.get()));
          auto* down = new QPushButton("-");
          auto* up = new QPushButton("+");
          // step gives no value when it cannot go that way, and the button is then disabled. A
          // click updates neither label nor buttons: the row is made again once the model reports
          // new values.
          down->setEnabled(stepper.step(value.get(), -1).has_value());
          up->setEnabled(stepper.step(value.get(), +1).has_value());
          for (auto [button, direction] : {std::pair(down, -1), std::pair(up, +1)})
            QObject::connect(button, &QPushButton::clicked, button, [value, stepper, direction = direction] {
              // The value is read again at the click, so the step starts from what is stored then.
              if (const std::optional<std::string> next = stepper.step(value.get(), direction)) value.set(*next);
            });
          line->addWidget(label, 1);
          line->addWidget(down);
          line->addWidget(up);
          column->addLayout(line);
        }
      },
      spec.kind);
  if (!spec.notes.empty()) column->addWidget(caption(QString::fromStdString(spec.notes)));
  return row;
}

}  // namespace

SettingsView::SettingsView(LauncherModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  QVBoxLayout* layout = layout_ = scrollingForm(this);
  auto* displayBox = new QGroupBox("Display");
  auto* form = new QFormLayout(displayBox);
  display_ = new QComboBox;
  mode_ = new QComboBox;
  aspectPicker_ = new QComboBox;
  resolution_ = new QComboBox;
  auto* skipIntro = skipIntro_ = new QCheckBox("Skip intro movies");
  form->addRow("Display", display_);
  form->addRow("Mode", mode_);
  form->addRow("Aspect ratio", aspectPicker_);
  form->addRow("Resolution", resolution_);
  form->addRow(skipIntro);
  form->addRow(caption("A resolution saved in the game's own settings takes precedence."));
  layout->addWidget(displayBox);
  for (const auto& [mode, text] : {std::pair(WindowMode::windowed, "Windowed"),
                                   std::pair(WindowMode::borderless, "Borderless full screen"),
                                   std::pair(WindowMode::fullscreen, "Native full screen")})
    mode_->addItem(text, int(mode));

  // The model gets one whole config per change, made from its current one, so the fields a control
  // does not own keep their values. The handlers copy this lambda, as they outlive the
  // constructor.
  auto edit = [this](auto change) {
    if (filling_) return;
    LauncherConfig config = model_.config();
    change(config);
    model_.setConfig(std::move(config));
  };
  connect(display_, &QComboBox::activated, this,
          [this, edit](int i) { edit([&](LauncherConfig& c) { c.display = display_->itemData(i).toLongLong(); }); });
  connect(mode_, &QComboBox::activated, this,
          [this, edit](int i) { edit([&](LauncherConfig& c) { c.windowMode = WindowMode(mode_->itemData(i).toInt()); }); });
  // The text is copied out first, because refresh clears this very picker. Nothing is written to
  // the config.
  connect(aspectPicker_, &QComboBox::activated, this, [this](int i) {
    aspect_ = aspectPicker_->itemText(i).toStdString();
    refresh();
  });
  connect(resolution_, &QComboBox::activated, this, [this, edit](int i) {
    const QSize size = resolution_->itemData(i).toSize();
    edit([&](LauncherConfig& c) {
      c.width = size.width();
      c.height = size.height();
    });
  });
  // Unlike a picker's activated, toggled also fires when refresh calls setChecked; filling_ keeps
  // that from going back to the model as an edit.
  connect(skipIntro, &QCheckBox::toggled, this, [edit](bool on) { edit([&](LauncherConfig& c) { c.skipIntro = on; }); });

  // Must come before the stretch: the first call appends the sections to the column, and later
  // calls put theirs in the same place.
  fillMods();
  layout->addStretch(1);

  modelObserver_ = model_.observe([this](LauncherField field) {
    if (field == LauncherField::config || field == LauncherField::displays) refresh();
    if (field == LauncherField::modValues) fillMods();
  });
  refresh();
}

SettingsView::~SettingsView() { model_.stopObserving(modelObserver_); }

void SettingsView::refresh() {
  filling_ = true;
  const LauncherConfig& config = model_.config();
  display_->clear();
  for (const DisplayChoice& d : model_.displays())
    display_->addItem(QString::fromStdString(d.name) + " (" + QString::number(d.width) + kTimes +
                          QString::number(d.height) + ")",
                      qlonglong(d.id));
  // A configured display that is not in the list gives index -1: the picker goes blank and the
  // config keeps its value.
  display_->setCurrentIndex(display_->findData(qlonglong(config.display)));
  mode_->setCurrentIndex(mode_->findData(int(config.windowMode)));
  aspectPicker_->clear();
  for (const std::string& name : aspects(model_.selectedDisplay())) aspectPicker_->addItem(QString::fromStdString(name));
  aspectPicker_->setCurrentIndex(aspectPicker_->findText(QString::fromStdString(aspect_)));
  resolution_->clear();
  const Resolution configured{config.width, config.height};
  for (const Resolution& r : filteredResolutions(model_.selectedDisplay(), aspect_, configured))
    resolution_->addItem(resolutionText(r), QSize(int(r.width), int(r.height)));
  resolution_->setCurrentIndex(resolution_->findData(QSize(int(configured.width), int(configured.height))));
  skipIntro_->setChecked(config.skipIntro);
  filling_ = false;
}

void SettingsView::fillMods() {
  auto* mods = new QWidget;
  auto* sections = new QVBoxLayout(mods);
  sections->setContentsMargins(0, 0, 0, 0);
  const std::vector<ModGroup> groups = modGroups(model_.modSpecs());
  for (const ModGroup& group : groups) {
    auto* box = new QGroupBox(QString::fromStdString(modTitle(group.prefix)));
    auto* rows = new QVBoxLayout(box);
    for (const ModSettingSpec& spec : group.specs) rows->addWidget(modSettingRow(model_, spec));
    // group refers to the element itself, so its address tells the last one. Without groups the
    // loop body, and with it back(), does not run.
    if (&group == &groups.back())
      rows->addWidget(caption("These replace the mods' own settings files and take effect the next time the game starts."));
    sections->addWidget(box);
  }
  if (mods_) {
    delete layout_->replaceWidget(mods_, mods);  // the layout's item of the old sections
    mods_->deleteLater();  // a control of the old sections may be the one reporting the change
  } else {
    layout_->addWidget(mods);
  }
  mods_ = mods;
}

}  // namespace vl::launcher::app
