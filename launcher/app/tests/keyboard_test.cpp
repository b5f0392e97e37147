// The window driven by the keyboard, with key events: Return as the default action from
// wherever the focus is, a focus that shows where it is, and confirmations that Return
// and Escape cancel.
#include "screens_fixture.hpp"
#include "storage_view.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/files.hpp"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QMessageBox>
#include <QTest>

namespace vl::launcher::app {
namespace {

// The window shown and active, as the player has it.
void showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Presses the key where the keyboard's focus is.
void press(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focused = window.focusWidget();
  QTest::keyClick(focused != nullptr ? focused : &window, key, modifiers);
}

using Focus = std::function<QWidget*(ContentView&)>;

QWidget* sidebar(ContentView& view) { return view.findChild<QListWidget*>(); }

Focus buttonNamed(const char* title) {
  return [title](ContentView& view) -> QWidget* {
    for (QPushButton* b : view.findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(title) && b->isVisibleTo(&view)) return b;
    return nullptr;
  };
}

class Keyboard : public Screens {
 protected:
  // The checked folder's game converted, so that Play is enabled; each start of the game
  // writes a line to `runs`.
  std::unique_ptr<LauncherModel> readyToPlay() {
    sandbox_.writeTool("vl-runtime", "#!/bin/sh\necho run >> '" + runs_.native() + "'\n");
    auto model = checked();
    sandbox_.writeConvertedGame(std::string(64, 'a'));
    model->refresh();
    settle();
    return model;
  }

  // Waits for the game the model started, if any, to end.
  void waitForTheGame(LauncherModel& model) {
    if (model.running()) {
      ASSERT_TRUE(fakes_.ui.runUntil([&] { return !model.running(); }));
    }
  }

  const fs::path runs_ = sandbox_.home() / "runs";
};

// Return plays wherever the focus is while Play is enabled; on the Updates screen it
// downloads a newer release.
TEST_F(Keyboard, ReturnIsTheDefaultActionOfTheWindow) {
  const std::string download = "open https://github.com/velmora/velmora/releases/download/v9.0.0/Velmora.zip";
  struct Case {
    const char* what;
    bool converted;  // else Play is disabled
    Screen screen;
    Focus focus;     // none: where the window put it
    Qt::Key key;
    std::string runs;
    std::vector<std::string> workspace;
  };
  const Case cases[] = {
      {"the focus where the window put it", true, Screen::play, {}, Qt::Key_Return, "run\n", {}},
      {"the focus on the sidebar", true, Screen::play, sidebar, Qt::Key_Return, "run\n", {}},
      {"the focus on Choose", true, Screen::play, buttonNamed("Choose\u2026"), Qt::Key_Return, "run\n", {}},
      {"the keypad's Enter", true, Screen::play, buttonNamed("Show in Finder"), Qt::Key_Enter, "run\n", {}},
      {"Play disabled", false, Screen::play, sidebar, Qt::Key_Return, "", {}},
      {"a newer release on the Updates screen", true, Screen::updates, sidebar, Qt::Key_Return, "", {download}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(runs_);
    fs::remove_all(Paths::buildFolder());
    fakes_.workspace.calls.clear();
    writeReleasesCache(releaseList("v9.0.0", "Notes"));
    const auto model = c.converted ? readyToPlay() : checked();
    ASSERT_EQ(model->canPlay(), c.converted);
    ContentView view(*model, services());
    model->setScreen(c.screen);
    showActive(view);
    if (c.focus) {
      QWidget* target = c.focus(view);
      ASSERT_NE(target, nullptr);
      target->setFocus(Qt::TabFocusReason);
    }
    press(view, c.key);
    waitForTheGame(*model);
    EXPECT_EQ(testkit::contents(runs_), c.runs);
    EXPECT_EQ(fakes_.workspace.calls, c.workspace);
  }
}

TEST_F(Keyboard, ReturnDownloadsNothingWithoutANewerRelease) {
  writeReleasesCache(releaseList("v0.0.1", "Old"));
  const auto model = make();
  ContentView view(*model, services());
  model->setScreen(Screen::updates);
  showActive(view);
  press(view, Qt::Key_Return);
  EXPECT_TRUE(fakes_.workspace.calls.empty());
}

// The pixels of the two pictures of a control that differ clearly, by a quarter of the
// range in a colour channel at least.
int clearlyChanged(const QImage& a, const QImage& b) {
  constexpr int kClearly = 64;
  int changed = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      changed += std::abs(p.red() - q.red()) >= kClearly || std::abs(p.green() - q.green()) >= kClearly ||
                 std::abs(p.blue() - q.blue()) >= kClearly;
    }
  return changed;
}

// The control that has the keyboard's focus looks clearly different from itself once the
// focus has moved on: the sidebar, which has it when the window opens, and the buttons
// the Tab key moves it to, the default one too.
TEST_F(Keyboard, TheFocusedControlIsMarked) {
  const auto model = readyToPlay();
  ContentView view(*model, services());
  showActive(view);
  for (const Focus& focus : {Focus(sidebar), buttonNamed("Choose\u2026"), buttonNamed("Play")}) {
    QWidget* control = focus(view);
    ASSERT_NE(control, nullptr);
    for (int tab = 0; tab < 20 && !control->hasFocus(); ++tab) press(view, Qt::Key_Tab);
    ASSERT_TRUE(control->hasFocus()) << control->metaObject()->className();
    const QImage focused = control->grab().toImage();
    press(view, Qt::Key_Tab);
    ASSERT_FALSE(control->hasFocus());
    const QImage unfocused = control->grab().toImage();
    ASSERT_EQ(focused.size(), unfocused.size());
    // A ring around the control or a row in another colour, not a pixel or two.
    EXPECT_GT(clearlyChanged(focused, unfocused), focused.width() + focused.height())
        << control->metaObject()->className();
  }
}

// The two confirmations that remove: the destructive button is never the default, Return
// and Escape cancel (even with the focus on that button), and their buttons stand in one
// order.
TEST_F(Keyboard, ConfirmationsThatRemoveCancelOnReturnAndEscape) {
  const auto model = checked();
  StorageView view(*model, services());
  settle();
  struct Confirmation {
    const char* what;
    QString opens;
  };
  const Confirmation confirmations[] = {
      {"Remove Converted Game", QString::fromUtf8("Remove Converted Game\u2026")},
      {"Remove Everything", QString::fromUtf8("Remove Everything\u2026")},
  };
  std::vector<QStringList> orders;
  for (const Confirmation& confirmation : confirmations) {
    SCOPED_TRACE(confirmation.what);
    const struct {
      const char* how;
      Qt::Key key;
      bool focusOnRemove;
    } answers[] = {{"Return", Qt::Key_Return, false}, {"Escape", Qt::Key_Escape, false},
                   {"Return on Remove", Qt::Key_Return, true}, {"the keypad's Enter", Qt::Key_Enter, false}};
    for (const auto& answer : answers) {
      SCOPED_TRACE(answer.how);
      sandbox_.writeConvertedGame(std::string(64, 'a'));  // a build folder and settings to remove
      LauncherConfig(model->config()).save();
      button(view, "Refresh")->click();
      settle();
      button(view, confirmation.opens)->click();
      QDialog* dialog = shownDialog<QDialog>(view);
      ASSERT_NE(dialog, nullptr);
      QPushButton* remove = button(*dialog, "Remove");
      ASSERT_NE(remove, nullptr);
      EXPECT_FALSE(remove->isDefault());
      if (answer.focusOnRemove) remove->setFocus(Qt::TabFocusReason);
      press(*dialog, answer.key);
      settle();
      EXPECT_FALSE(dialog->isVisible());
      EXPECT_TRUE(fs::exists(Paths::buildFolder())) << "removed";
      EXPECT_TRUE(fs::exists(Paths::supportFolder() / "launcher.json")) << "removed";
    }
    // The order of the buttons, left to right.
    button(view, confirmation.opens)->click();
    QDialog* dialog = shownDialog<QDialog>(view);
    ASSERT_NE(dialog, nullptr);
    QList<QPushButton*> buttons = dialog->findChild<QDialogButtonBox*>()->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QStringList order;
    for (QPushButton* b : buttons) order << b->text().remove('&');
    orders.push_back(order);
    dialog->reject();
  }
  EXPECT_EQ(orders[0], orders[1]);
}

}  // namespace
}  // namespace vl::launcher::app
