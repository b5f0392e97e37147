// Every error a screen tells is in the error style, red after the error symbol, wraps over
// as many lines as it needs, and comes with the next step.
#include "logs_view.hpp"
#include "play_view.hpp"
#include "screens_fixture.hpp"

namespace vl::launcher::app {
namespace {

class ScreenErrors : public Screens {
 protected:
  // A checked, supported folder with its game converted.
  std::unique_ptr<LauncherModel> readyToPlay() {
    auto model = checked();
    sandbox_.writeConvertedGame(std::string(64, 'a'));
    model->refresh();
    settle();
    return model;
  }
};

TEST_F(ScreenErrors, EachIsRedWrapsAndNamesTheNextStep) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<LauncherModel>()> model;  // in the state that tells the error
    Screen screen;                                          // the Play or the Logs screen
    std::function<void(QWidget&)> act;                      // what the player does there first
    QString starts, ends;                                   // the error's text
    QString nextStep;  // shown with it, when its text does not say it: a line or a button
  };
  const Case cases[] = {
      {"a check of the folder that failed",
       [&] {
         sandbox_.writeTool("vl-probe", "#!/bin/sh\necho 'no JSON'; exit 3\n");
         return checkedByTheProbe();
       },
       Screen::play, {}, "vl-probe failed with status 3", "", "Fix the game folder first."},
      {"a conversion that failed",
       [&] {
         auto model = checked();
         sandbox_.writeConverter("echo '{\"event\":\"error\",\"message\":\"No room.\"}'\nexit 1");
         model->convert();
         settle();
         return model;
       },
       Screen::play, {}, "No room. The log is vl-converter ", ".log in the Logs tab.", "Open Log"},
      {"a game that stopped",
       [&] {
         sandbox_.writeTool("vl-runtime", "#!/bin/sh\nexit 3\n");
         auto model = readyToPlay();
         model->play();
         EXPECT_TRUE(fakes_.ui.runUntil([&] { return !model->running(); }));
         return model;
       },
       Screen::play, {}, "The game stopped with status 3. Open the Logs tab to see why or to report it.", "", ""},
      {"a game that cannot start",
       [&] {
         auto model = readyToPlay();
         fs::remove(sandbox_.programs() / "vl-runtime");
         model->play();
         return model;
       },
       Screen::play, {}, "Cannot start the game: ", "", ""},
      {"an export that failed", [&] { return make(); }, Screen::logs,
       [&](QWidget& logs) {
         savePanel_.answer = sandbox_.home() / "no such folder" / "report.zip";
         button(logs, QString::fromUtf8("Export Bug Report\u2026"))->click();
       },
       "Export failed: ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<LauncherModel> model = c.model();
    const std::unique_ptr<QWidget> screen =
        c.screen == Screen::logs ? std::unique_ptr<QWidget>(std::make_unique<LogsView>(*model, services()))
                                 : std::make_unique<PlayView>(*model, fakes_.workspace);
    if (c.act) c.act(*screen);
    std::vector<ErrorLabel*> shown;
    for (ErrorLabel* error : screen->findChildren<ErrorLabel*>())
      if (error->isVisibleTo(screen.get())) shown.push_back(error);
    ASSERT_EQ(shown.size(), 1u);
    const QLabel& text = *shown.front()->label();
    EXPECT_TRUE(text.text().startsWith(c.starts) && text.text().endsWith(c.ends)) << text.text().toStdString();
    EXPECT_TRUE(text.wordWrap());
    EXPECT_EQ(text.palette().color(QPalette::WindowText), kRed);
    EXPECT_EQ(shownTexts(*screen).count(text.text()), 1) << "told once, in the error style";
    if (!c.nextStep.isEmpty()) {
      EXPECT_TRUE(shownTexts(*screen).contains(c.nextStep) || shownButtons(*screen).contains(c.nextStep));
    }
  }
}

}  // namespace
}  // namespace vl::launcher::app
