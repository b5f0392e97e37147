// Every screen laid out in the window at its default and its minimum size, in the states
// that give it the most to show: no control is drawn over another, none is given less
// room than it asks for, and none is cut off at a side of the window.
#include "logs_view.hpp"
#include "screens_fixture.hpp"
#include "vl/launcher/paths.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>

#include <fstream>
#include <functional>

namespace vl::launcher::app {
namespace {

// What the player reads or operates: labels, buttons, pickers, bars, lists and text panes.
bool isControl(const QWidget* widget) {
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QComboBox*>(widget) || qobject_cast<const QProgressBar*>(widget) ||
         qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

// The controls the window shows, without the parts of a control (a list's rows, a
// picker's arrow).
std::vector<QWidget*> shownControls(QWidget& window) {
  std::vector<QWidget*> controls;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!isControl(widget) || !widget->isVisibleTo(&window)) continue;
    bool part = false;
    for (QWidget* above = widget->parentWidget(); above != &window; above = above->parentWidget())
      part |= isControl(above);
    if (!part) controls.push_back(widget);
  }
  return controls;
}

// The size a control asks for: its size hint, or its minimum where it may shrink (as a
// wrapping text may be narrower, a list or text pane lower, a long path elided); a
// wrapping text as high as its lines at the width it has.
QSize askedSize(const QWidget& control) {
  const QSizePolicy policy = control.sizePolicy();
  const QSize hint = control.sizeHint();
  const QSize least = control.minimumSizeHint().expandedTo(control.minimumSize());
  const int width = (policy.horizontalPolicy() & QSizePolicy::ShrinkFlag) ? least.width() : hint.width();
  int height = hint.height();
  if (control.hasHeightForWidth())
    height = control.heightForWidth(control.width());
  else if (qobject_cast<const QAbstractScrollArea*>(&control))
    height = least.height();
  return {width, height};
}

QString describe(const QWidget& control) {
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(&control)) text = label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) text = button->text();
  return QString("%1 \"%2\"").arg(control.metaObject()->className(), text.left(40));
}

// Where the control is, in the window.
QRect placed(const QWidget& control, const QWidget& window) {
  return {control.mapTo(&window, QPoint(0, 0)), control.size()};
}

// The room a control may take: the page of the scroll area it is in, whose height may be
// any, else the window.
QRect room(const QWidget& control, const QWidget& window) {
  for (const QWidget* above = control.parentWidget(); above != &window; above = above->parentWidget())
    if (const auto* area = qobject_cast<const QScrollArea*>(above)) {
      const QRect page = placed(*area->viewport(), window);
      return {page.left(), page.top(), page.width(), std::numeric_limits<int>::max() / 2};
    }
  return window.rect();
}

// What is wrong with the window's layout, one line a fault.
QStringList layoutFaults(QWidget& window) {
  QStringList faults;
  const std::vector<QWidget*> controls = shownControls(window);
  for (QWidget* control : controls) {
    const QSize asked = askedSize(*control);
    if (control->width() < asked.width() || control->height() < asked.height())
      faults << QString("%1 is %2x%3, asks for %4x%5")
                    .arg(describe(*control))
                    .arg(control->width())
                    .arg(control->height())
                    .arg(asked.width())
                    .arg(asked.height());
    if (!room(*control, window).contains(placed(*control, window)))
      faults << describe(*control) + " is cut off";
  }
  for (size_t i = 0; i < controls.size(); ++i)
    for (size_t j = i + 1; j < controls.size(); ++j)
      if (placed(*controls[i], window).intersects(placed(*controls[j], window)))
        faults << describe(*controls[i]) + " overlaps " + describe(*controls[j]);
  return faults;
}

class ScreenLayout : public Screens {
 protected:
  // Every screen in a window of each size, after the state's own preparation of it.
  void expectEveryScreenFits(LauncherModel& model, const std::function<void(Screen, QWidget&)>& prepare = {}) {
    ContentView view(model, services());
    for (const QSize size : {view.sizeHint(), view.minimumSize()})
      for (const Screen screen : {Screen::play, Screen::settings, Screen::storage, Screen::logs, Screen::updates}) {
        SCOPED_TRACE(fmt::format("{} at {}x{}", rawValue(screen), size.width(), size.height()));
        model.setScreen(screen);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();  // the Storage screen's measurement
        if (prepare) prepare(screen, *view.widget(1));
        view.resize(size);
        view.show();
        // A layout that settles can ask its scroll area to settle again.
        for (int round = 0; round < 2; ++round) QCoreApplication::processEvents();
        EXPECT_TRUE(view.size() == size) << "the window grew to " << view.width() << "x" << view.height();
        const QStringList faults = layoutFaults(view);
        EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
      }
  }

  // The schema the bundle carries, with every mod's settings.
  void useTheBundlesSchema() const {
    std::ifstream schema(VL_BUNDLE_SCHEMA);
    ASSERT_TRUE(schema.good());
    sandbox_.writeResource("mods/settings.yaml",
                           std::string(std::istreambuf_iterator<char>(schema), std::istreambuf_iterator<char>()));
  }
};

TEST_F(ScreenLayout, ForANewPlayer) {
  useTheBundlesSchema();
  const auto model = make();
  expectEveryScreenFits(*model);
}

// A folder whose executable is not the one supported and lacks game data, a newer release
// with notes, a check that failed, logs, and an export that failed.
TEST_F(ScreenLayout, WithEverythingToTell) {
  useTheBundlesSchema();
  writeReleasesCache(releaseList("v9.0.0", "**Faster** conversion\\nand a fix for the radio that could stop after a "
                                           "long drive across the whole map."));
  sandbox_.writeProbe({game_.native() + "/gta_sa.exe", "unsupported", "2.0", 14405632, std::string(64, 'b'),
                       "This is gta_sa.exe 2.0 from Steam, a later version that Velmora cannot convert."});
  fs::create_directories(Paths::logsFolder());
  for (const char* log : {"vl-converter 2024-05-01 12.00.00.log", "vl-runtime 2024-05-01 12.30.00.log"})
    std::ofstream(Paths::logsFolder() / log) << std::string(200, 'x') << "\nline\n";
  const auto model = checkedByTheProbe();
  model->updates().check(true);  // no answer scripted: it fails
  finishChecks(*model);
  ASSERT_TRUE(model->updates().problem());
  savePanel_.answer = sandbox_.home() / "no such folder" / "report.zip";
  expectEveryScreenFits(*model, [&](Screen screen, QWidget& shown) {
    if (screen == Screen::logs) button(shown, QString::fromUtf8("Export Bug Report\u2026"))->click();
  });
}

// A supported folder whose conversion failed with a long error.
TEST_F(ScreenLayout, AfterAFailedConversion) {
  const auto model = checked();
  sandbox_.writeConverter("echo '{\"event\":\"error\",\"message\":\"The conversion ran out of room for the game's "
                          "library: the disk that holds the support folder is full.\"}'\nexit 1");
  model->convert();
  settle();
  ASSERT_TRUE(model->conversionError());
  expectEveryScreenFits(*model);
}

// A converted game that stopped with a failure.
TEST_F(ScreenLayout, AfterAGameThatStopped) {
  sandbox_.writeTool("vl-runtime", "#!/bin/sh\nexit 3\n");
  const auto model = checked();
  sandbox_.writeConvertedGame(std::string(64, 'a'));
  model->refresh();
  settle();
  model->play();
  ASSERT_TRUE(fakes_.ui.runUntil([&] { return !model->running(); }));
  ASSERT_TRUE(model->statusIsError());
  expectEveryScreenFits(*model);
}

}  // namespace
}  // namespace vl::launcher::app
