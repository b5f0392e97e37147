// Each screen tells the model's state of now: after a change, no line of the state before
// it stays on the screen. The sequences a player goes through, in the real window.
#include "screens_fixture.hpp"
#include "vl/launcher/paths.hpp"

#include <QCoreApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QProgressBar>

namespace vl::launcher::app {
namespace {

class ScreenStates : public Screens {
 protected:
  // The screen the window shows, once the one it replaced is gone.
  static QWidget& shown(ContentView& view, LauncherModel& model, Screen screen) {
    model.setScreen(screen);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return *view.widget(1);
  }

  // The texts of the section of that title on the screen.
  static QStringList sectionTexts(QWidget& screen, const QString& title) {
    for (QGroupBox* box : screen.findChildren<QGroupBox*>())
      if (box->title() == title) return shownTexts(*box);
    ADD_FAILURE() << "no section " << title.toStdString();
    return {};
  }

  // A checked, supported folder whose conversion has succeeded.
  std::unique_ptr<LauncherModel> converted() {
    auto model = checked();
    sandbox_.writeConverter("touch \"${11}/libgta_sa_native.dylib\"");
    model->convert();
    settle();
    EXPECT_EQ(model->lastLine(), "Ready to play.");
    return model;
  }
};

const QString kTakes = "Takes 10 to 25 minutes, uses every core and needs about 1.5 GB free while it runs.";

TEST_F(ScreenStates, AfterRemovingTheConvertedGamePlayOnlyAsksForAConversion) {
  const auto model = converted();
  ContentView view(*model, services());
  QWidget& storage = shown(view, *model, Screen::storage);
  settle();
  button(storage, QString::fromUtf8("Remove Converted Game\u2026"))->click();
  auto* confirmation = shownDialog<QMessageBox>(storage);
  ASSERT_NE(confirmation, nullptr);
  button(*confirmation, "Remove")->click();
  settle();

  QWidget& play = shown(view, *model, Screen::play);
  EXPECT_EQ(sectionTexts(play, "Conversion"), (QStringList{"The game has not been converted yet.", kTakes}));
  EXPECT_FALSE(play.findChild<QProgressBar*>()->isVisibleTo(&play)) << "the finished conversion's bar";
  EXPECT_TRUE(button(play, "Convert")->isEnabled());
  EXPECT_FALSE(button(play, "Play")->isEnabled());
}

TEST_F(ScreenStates, AfterChoosingAWrongFolderPlayOnlyTellsWhatIsWrongWithIt) {
  const auto model = converted();
  sandbox_.writeTool("vl-runtime", "#!/bin/sh\nexit 0\n");
  model->play();
  ASSERT_TRUE(fakes_.ui.runUntil([&] { return !model->running(); }));
  ASSERT_EQ(model->status(), "The game exited normally.");
  ContentView view(*model, services());
  QWidget& play = shown(view, *model, Screen::play);
  ASSERT_TRUE(shownTexts(play).contains("Ready to play."));

  // The folder chosen next holds no gta_sa.exe the probe can read.
  sandbox_.writeTool("vl-probe", "#!/bin/sh\necho 'no JSON'; exit 3\n");
  const fs::path wrong = sandbox_.home() / "Documents";
  fs::create_directories(wrong);
  fakes_.panel.answer = wrong;
  button(play, QString::fromUtf8("Choose\u2026"))->click();
  settle();
  const QStringList files = sectionTexts(play, "Game files");
  ASSERT_GE(files.size(), 3);
  EXPECT_EQ(files[0], QString::fromStdString(wrong.native()));
  EXPECT_EQ(files[2], "vl-probe failed with status 3");
  EXPECT_EQ(sectionTexts(play, "Conversion"), (QStringList{"Fix the game folder first.", kTakes}));
  for (const char* earlier : {"Ready to play.", "The game exited normally.", "Done"})
    EXPECT_FALSE(shownTexts(play).contains(earlier)) << earlier;
  EXPECT_FALSE(play.findChild<QProgressBar*>()->isVisibleTo(&play));
}

TEST_F(ScreenStates, AFirstCheckThatFailedIsNoCheckNotYetMade) {
  const auto model = make();
  ContentView view(*model, services());
  view.appeared();  // the day's check, which GitHub answers with an error
  finishChecks(*model);
  QWidget& updates = shown(view, *model, Screen::updates);
  EXPECT_EQ(sectionTexts(updates, "Latest release on GitHub"), QStringList{"GitHub answered with status 500."});

  // A later check that succeeds and finds nothing says so, in place of the error.
  github_.script({.status = 200, .body = "[]"});
  button(updates, "Check Now")->click();
  finishChecks(*model);
  QStringList rows = sectionTexts(updates, "Latest release on GitHub");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows.takeLast().startsWith("Last checked "));
  EXPECT_EQ(rows, QStringList{"No releases on GitHub yet."});
}

}  // namespace
}  // namespace vl::launcher::app
