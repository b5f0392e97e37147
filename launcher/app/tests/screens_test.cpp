// The launcher window's content and its screens on Qt's offscreen platform.
#include "appearance.hpp"
#include "logs_view.hpp"
#include "notification_center.hpp"
#include "play_view.hpp"
#include "screens_fixture.hpp"
#include "settings_view.hpp"
#include "storage_view.hpp"
#include "updates_view.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/files.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>

namespace vl::launcher::app {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

using testkit::contents;

// convert() only queues its task on the fake executor, and nothing here runs that task, so the
// model stays in the converting state for the rest of the test. The view is built before
// convert(), so it has to follow the model's change by itself.
TEST_F(Screens, WhileConvertingCancelReplacesConvertAndDropsAreRefused) {
  const auto model = checked();
  PlayView view(*model, fakes_.workspace);
  ASSERT_TRUE(model->canConvert());
  EXPECT_TRUE(button(view, "Convert")->isVisibleTo(&view));
  EXPECT_FALSE(button(view, "Cancel")->isVisibleTo(&view));

  model->convert();  // its task waits in the executor
  ASSERT_TRUE(model->converting());
  EXPECT_TRUE(button(view, "Cancel")->isVisibleTo(&view));
  EXPECT_FALSE(button(view, "Convert")->isVisibleTo(&view));
  EXPECT_FALSE(button(view, "Play")->isEnabled());
  EXPECT_FALSE(button(view, QString::fromUtf8("Choose\u2026"))->isEnabled());

  // Copied while the conversion waits, so the comparison after the refused drop covers the whole
  // config and not just the game path.
  const LauncherConfig before = model->config();
  EXPECT_FALSE(view.drop({fileAddress(sandbox_.home() / "other")}));
  EXPECT_EQ(model->config(), before);
}

// The test creates none of the folders it drops: a local address is enough for drop() to take it.
// Of three folders the first becomes the game path, and an empty list returns false.
TEST_F(Screens, ADropUsesTheFirstOfItsFoldersAndNoneIsRefused) {
  const auto model = make();
  PlayView view(*model, fakes_.workspace);
  EXPECT_FALSE(view.drop({}));
  const fs::path first = sandbox_.home() / "first", second = sandbox_.home() / "second";
  EXPECT_TRUE(view.drop({fileAddress(first), fileAddress(second), fileAddress(sandbox_.home() / "third")}));
  EXPECT_EQ(model->config().gamePath, first.native());
  EXPECT_EQ(button(view, "Show in Finder")->isVisibleTo(&view), true);

  // A web link names no folder: nothing changes, on screen or on disk.
  const fs::path saved = Paths::supportFolder() / "launcher.json";
  // Read after the accepted drop. Comparing the file's contents then shows whether the refused
  // drop saved another path.
  const std::string before = contents(saved);
  // The list does hold a usable folder, but behind the web link. The drop is refused as a whole
  // instead of skipping to that folder, so the path stays at the first one.
  EXPECT_FALSE(view.drop({QUrl("https://example.com/x"), fileAddress(second)}));
  EXPECT_EQ(model->config().gamePath, first.native());
  EXPECT_EQ(contents(saved), before);
}

// The texts of the Play screen for each state of the folder, its check and the conversion.
TEST_F(Screens, PlayTextsOfTheFolderAndItsCheck) {
  {
    // With a default config there is no path and nothing to probe. shownTexts() lists labels in
    // the order they were made and leaves out hidden ones, so the exact comparison checks the
    // order and also that no further line shows.
    const auto model = make();
    PlayView view(*model, fakes_.workspace);
    EXPECT_EQ(shownTexts(view), (QStringList{"No folder chosen",
                                             "Drop your GTA San Andreas folder here, or choose it. Velmora only reads it.",
                                             "Choose the game folder first.",
                                             "Takes 10 to 25 minutes, uses every core and needs about 1.5 GB free while "
                                             "it runs."}));
    // An exact list again: Cancel and Show in Finder exist in the view but must be hidden while no
    // folder is chosen and nothing converts.
    EXPECT_EQ(shownButtons(view), (QStringList{QString::fromUtf8("Choose\u2026"), "Convert", "Play"}));
  }
  const QString hint =
      "Velmora needs the original 1.0 US gta_sa.exe (14,383,616 bytes). Steam and other later versions have to be "
      "downgraded to 1.0 first.";
  // One answer of the fake probe and the lines the screen derives from it. An outright failure is
  // a script that prints no JSON and exits with 3, which makes the tool's status the text.
  struct Case {
    const char* what;
    std::string probe;   // the fake probe's script after "#!/bin/sh"
    QStringList lines;   // the shown texts after the folder's caption, up to the conversion's
  };
  // The opening of the probe's JSON, cut off after the build key; the cases append the build,
  // status, message and closing brace. The doubled brace is fmt's escape for a single one.
  const std::string report = fmt::format(R"({{"path":"{}/gta_sa.exe","size":14383616,"sha256":"{}","build":)",
                                         game_.native(), std::string(64, 'a'));
  // The scripts put the JSON in the shell's single quotes so that its double quotes reach the
  // output. The downgrade hint is expected for the unsupported build only, not for a check that
  // failed.
  const Case cases[] = {
      {"supported", "echo '" + report + R"("1.0 US","status":"supported","message":"ok"}')", {"gta_sa.exe 1.0 US, verified"}},
      {"unsupported", "echo '" + report + R"("2.0","status":"unsupported","message":"A later 2.0."}')",
       {"A later 2.0.", hint}},
      {"a check that failed outright", "echo 'no JSON'; exit 3", {"vl-probe failed with status 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is left empty, so the line about missing game data must show in all three cases,
    // whatever the probe answered.
    fs::create_directories(game_);
    sandbox_.writeTool("vl-probe", "#!/bin/sh\n" + c.probe + "\n");
    LauncherConfig config;
    config.gamePath = game_.native();
    const auto model = make(config);
    // start() begins the check and settle() lets it end. The view is built after that, so this
    // test covers what a new view reads from a finished check, not how it follows a running one.
    model->start();
    settle();
    PlayView view(*model, fakes_.workspace);
    QStringList texts = shownTexts(view);
    // Guards the indexing below. texts[0] is the path and texts[1] the caption under it, which is
    // not compared; the case's lines start at 2. For the unsupported build that means at least 4
    // texts, with the message at 2 and the hint at 3.
    ASSERT_GE(texts.size(), 2 + c.lines.size());
    EXPECT_EQ(texts[0], QString::fromStdString(game_.native()));
    EXPECT_EQ(texts.mid(2, c.lines.size()), c.lines) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Missing from the game folder: models/gta3.img, data/gta.dat, audio"));
    EXPECT_TRUE(button(view, "Show in Finder")->isVisibleTo(&view));
  }
}

// The 400 letters would need far more than 700 pixels if the label asked for its full width. The
// second expectation makes sure that only the drawing is shortened: the label still holds the
// whole path.
TEST_F(Screens, ALongFolderPathNeverWidensThePlayScreen) {
  LauncherConfig config;
  config.gamePath = "/" + std::string(400, 'x') + "/GTA San Andreas";
  const auto model = make(config);
  PlayView view(*model, fakes_.workspace);
  EXPECT_LT(view.minimumSizeHint().width(), 700);
  EXPECT_TRUE(shownTexts(view).contains(QString::fromStdString(config.gamePath)));
}

TEST_F(Screens, PlayProgressAndTheConversionError) {
  const auto model = checked();
  // The fake converter reports a stage, then an error, then exits with 3. The test looks at the
  // screen before the run, after the stage and after the failure.
  sandbox_.writeConverter(
      "echo '{\"event\":\"stage\",\"stage\":\"lift\"}'\necho '{\"event\":\"error\",\"message\":\"It broke.\"}'\nexit 3");
  PlayView view(*model, fakes_.workspace);
  QProgressBar* bar = view.findChild<QProgressBar*>();
  EXPECT_FALSE(bar->isVisibleTo(&view));
  model->convert();
  EXPECT_TRUE(bar->isVisibleTo(&view));
  // Qt draws a bar whose minimum and maximum are both 0 as a busy indicator, so a maximum of 0
  // stands for progress that is not known yet.
  EXPECT_EQ(bar->maximum(), 0) << "indeterminate before the first fraction";
  EXPECT_EQ(bar->format(), "Starting");
  // runAll() runs the waiting task on this thread, and runUntil() lets the loop go on only until
  // the first fraction is set. That stops the model in the lift stage for the checks below;
  // settle() in this place would go straight on to the failure.
  fakes_.background.runAll();
  ASSERT_TRUE(fakes_.ui.runUntil([&] { return model->fraction().has_value(); }));
  EXPECT_GT(bar->maximum(), 0) << "determinate once a fraction came";
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->format(), "Lifting");
  EXPECT_TRUE(shownTexts(view).contains("Lifting the game's functions"));
  settle();
  EXPECT_TRUE(bar->isVisibleTo(&view)) << "the block stays while the phase is not empty";
  EXPECT_EQ(bar->format(), "Failed");
  const QStringList texts = shownTexts(view);
  // Only the start is compared because the log's name goes on with the time of the run.
  ASSERT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith("It broke. The log is vl-converter "); }))
      << texts.join(" | ").toStdString();
  // The button goes through the model's current screen, which the window follows, so the test
  // needs no ContentView to see where it leads.
  button(view, "Open Log")->click();
  EXPECT_EQ(model->screen(), Screen::logs);
}

TEST_F(Screens, PlayBannerForANewerRelease) {
  // The cache has to be written before make(): start() is not called and no check runs, so the
  // banner can come only from what the model reads when it is built.
  writeReleasesCache(releaseList("v2.1.0", "Notes"));
  const auto model = make();
  PlayView view(*model, fakes_.workspace);
  // The banner is the first label made, hence first(). The tag v2.1.0 is told without its leading
  // v.
  EXPECT_EQ(shownTexts(view).first(), "Velmora 2.1.0 is available on GitHub.");
  button(view, "Download")->click();
  EXPECT_EQ(fakes_.workspace.calls,
            (std::vector<std::string>{"open https://github.com/velmora/velmora/releases/download/v2.1.0/Velmora.zip"}));
  button(view, "Details")->click();
  EXPECT_EQ(model->screen(), Screen::updates);
}

// The text of a tool tip as it shows: Qt reads it as rich text when it looks like some, as
// a label of automatic format does.
QString shownToolTip(const QString& tip) {
  // A folder name with b tags around its x looks like rich text to Qt, and unescaped it would come
  // back from here without the tags. The comparison with the full path then fails, so a path's tip
  // has to be escaped to pass.
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

// Text from outside the program (a release tag and its notes, a folder name, a log's
// name, a tool's line) is never read as markup, in a label or in its tool tip.
TEST_F(Screens, OutsideTextShowsAsWritten) {
  // Markup in the tag as well as in the notes. The two are treated differently: the tag must show
  // exactly as written, while the notes keep their tags as text but turn the double asterisks into
  // bold.
  writeReleasesCache(releaseList("v9.0.0-<b>x</b>", "Press <b>x</b> & <Enter> to **start**"));
  // Set before checked(), which creates the folder, puts it into the config and names it in the
  // probe's answer, all from game_.
  game_ = sandbox_.home() / "<b>x</b> & co";
  fs::create_directories(Paths::logsFolder());
  std::ofstream(Paths::logsFolder() / "x<br>y.log") << "line\n";
  const auto model = checked();
  PlayView play(*model, fakes_.workspace);
  UpdatesView updates(model->updates(), fakes_.workspace);
  StorageView storage(*model, services());
  settle();
  LogsView logs(*model, services());
  EXPECT_TRUE(shownTexts(play).contains(QString::fromStdString(game_.native())));
  EXPECT_TRUE(shownTexts(updates).contains("9.0.0-<b>x</b>"));
  // The Storage screen shortens the home folder to a tilde, while the Play screen shows the same
  // path in full; the folder's own name is untouched in both.
  EXPECT_TRUE(shownTexts(storage).contains("~/<b>x</b> & co"));
  const auto rowTitles = logs.findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(rowTitles.begin(), rowTitles.end(), [](QLabel* l) { return l->text() == "x<br>y"; }));
  // The notes are the one label expected to be rich text, so they are found by that format. The
  // pointer is needed again below to leave them out of the plain text check.
  QLabel* notes = nullptr;
  for (QLabel* label : updates.findChildren<QLabel*>())
    if (label->textFormat() == Qt::RichText) notes = label;
  ASSERT_NE(notes, nullptr);
  QTextDocument shownNotes;
  shownNotes.setHtml(notes->text());
  // The notes' HTML is read back as Qt would show it. The asterisks around the last word are gone
  // because they were Markdown, while the tags and the word in angle brackets remain as
  // characters.
  EXPECT_EQ(shownNotes.toPlainText().toStdString(), "Press <b>x</b> & <Enter> to start");

  // Counts the paths compared, since a loop over no path labels would pass without checking
  // anything. More than one is required at the end.
  int tips = 0;
  for (QWidget* view : std::initializer_list<QWidget*>{&play, &updates, &storage, &logs}) {
    // Every label with text but the release notes, which are Markdown made safe.
    for (QLabel* label : view->findChildren<QLabel*>())
      if (!label->text().isEmpty() && label != notes) {
        // A QLabel starts with the automatic format, which guesses from the text whether it is
        // markup. A label has to be set to plain text explicitly to pass here, even when its
        // present text holds no tags.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
      }
    // A path's tool tip shows the whole path.
    for (MiddleElidedLabel* path : view->findChildren<MiddleElidedLabel*>()) {
      EXPECT_EQ(shownToolTip(path->toolTip()), path->fullText());
      ++tips;
    }
  }
  EXPECT_GT(tips, 1);
}

TEST_F(Screens, PlayBadgeFollowsTheConversionAndTheCheck) {
  // The empty folder lacks the game data, which is what puts the exclamation mark on the Play row.
  // The mark gives way to the ellipsis during a conversion and returns after it.
  fs::create_directories(game_);  // no game data in it
  const auto model = checked();
  ContentView view(*model, services());
  EXPECT_EQ(sidebarRow(view, 0).toStdString(), "Play    !");
  model->convert();
  EXPECT_EQ(sidebarRow(view, 0).toStdString(), "Play    " + kEllipsis);
  // Cancelling only asks for the end; settle() lets the waiting task finish, and the badge is read
  // after that.
  model->cancelConversion();
  settle();
  EXPECT_EQ(sidebarRow(view, 0).toStdString(), "Play    !");
  // A badge is set off from the row's title by four spaces, so their absence means that rows 1 to
  // 4 carry none.
  for (int row = 1; row < 5; ++row) EXPECT_EQ(sidebarRow(view, row).contains("    "), false) << row;
}

TEST_F(Screens, ACachedNewerReleaseShowsNewFromTheFirstFrame) {
  writeReleasesCache(releaseList("v9.0.0", "Notes"));
  // No start(), no appeared() and no settle() before the row is read, so the badge cannot depend
  // on a check of this run or on a later update of the row.
  const auto model = make();
  ContentView view(*model, services());
  EXPECT_EQ(sidebarRow(view, 4).toStdString(), "Updates    New");
}

TEST_F(Screens, OpeningWritesNothingAndEachChangeSavesItsFile) {
  const auto model = make();
  ContentView view(*model, services());
  view.appeared();
  settle();
  // Appearing starts the due update check, which posts its end to the loop.
  finishChecks(*model);
  // Checked only after the update check has ended: neither showing the window nor a finished check
  // may save the launcher's config or the mods' settings.
  EXPECT_FALSE(fs::exists(Paths::supportFolder() / "launcher.json"));
  EXPECT_FALSE(fs::exists(Paths::supportFolder() / "mods.conf"));

  LauncherConfig config = model->config();
  // Flipped instead of set to a fixed value, so the config differs from the one before whatever
  // the default is.
  config.skipIntro = !config.skipIntro;
  model->setConfig(config);
  EXPECT_TRUE(fs::exists(Paths::supportFolder() / "launcher.json"));

  model->setScreen(Screen::settings);
  // The notification takes effect before post() returns, as no event loop runs between it and the
  // expectation. The sidebar's selection has to move along with the model's screen; row 4 is
  // Updates.
  NotificationCenter::standard().post("VelmoraShowUpdates");
  EXPECT_EQ(model->screen(), Screen::updates);
  EXPECT_EQ(view.findChild<QListWidget*>()->currentRow(), 4);
  NotificationCenter::standard().post("SomethingElse");
  EXPECT_EQ(model->screen(), Screen::updates);
}

TEST_F(Screens, EachScreenHasItsView) {
  const auto model = make();
  ContentView view(*model, services());
  // Switches the screen and returns its view. The replaced view waits for a deferred delete, which
  // has to be flushed by hand because no event loop runs here. A pointer from an earlier call may
  // be dangling after the next one, so the results are used at once.
  const auto shows = [&](Screen screen) -> QWidget* {
    model->setScreen(screen);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view.widget(1);
  };
  EXPECT_NE(qobject_cast<PlayView*>(shows(Screen::play)), nullptr);
  EXPECT_NE(qobject_cast<SettingsView*>(shows(Screen::settings)), nullptr);
  EXPECT_NE(qobject_cast<StorageView*>(shows(Screen::storage)), nullptr);
  EXPECT_NE(qobject_cast<LogsView*>(shows(Screen::logs)), nullptr);
  EXPECT_NE(qobject_cast<UpdatesView*>(shows(Screen::updates)), nullptr);
  settle();  // the Storage screen's measurement
}

TEST_F(Screens, SettingsSectionsChoicesAndSteppers) {
  // Three settings in an order that separates the two widescreen keys. The part before the dot
  // picks the section, so both must still end up in one Widescreen box, placed before StablePatch
  // because its key comes first.
  sandbox_.writeResource("mods/settings.yaml",
                         "- key: widescreen.a\n  type: choice\n  default: high quality\n  title: Quality\n"
                         "  choices: [high quality, low]\n"
                         "- key: stablepatch.b\n  type: bool\n  default: false\n  title: Fix\n"
                         "- key: widescreen.c\n  type: number\n  default: 1.3\n  title: Scale\n"
                         "  min: 0\n  max: 4\n  step: 0.25\n");
  const auto model = make();
  ContentView content(*model, services());
  model->setScreen(Screen::settings);
  auto* view = content.findChild<SettingsView*>();
  ASSERT_NE(view, nullptr);

  QStringList sections;
  for (QGroupBox* box : view->findChildren<QGroupBox*>()) sections << box->title();
  EXPECT_EQ(sections, (QStringList{"Display", "Widescreen", "StablePatch"}));
  const auto captions = view->findChildren<QGroupBox*>().back()->findChildren<QLabel*>();
  EXPECT_EQ(captions.back()->text().toStdString(),
            "These replace the mods' own settings files and take effect the next time the game starts.");

  QComboBox* quality = nullptr;
  // The picker is found by the value it stores, which keeps the schema's spelling; the text it
  // displays is capitalized to High Quality. findData() gives -1 for pickers without that value.
  for (QComboBox* picker : view->findChildren<QComboBox*>())
    if (picker->findData("high quality") >= 0) quality = picker;
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->currentText(), "High Quality");

  EXPECT_FALSE(fs::exists(Paths::supportFolder() / "mods.conf"));
  // The schema has a single number setting, so the first plus button belongs to it. From 1.3 a
  // step of 0.25 would give 1.55, but the value lands on a multiple of the step: 6 times 0.25 is
  // 1.5. The first change also creates mods.conf.
  button(*view, "+")->click();
  EXPECT_EQ(model->modBinding(model->modSpecs()[2]).get(), "1.5");
  EXPECT_TRUE(fs::exists(Paths::supportFolder() / "mods.conf"));
  // The screen is looked up again after the deferred deletes, since a change may replace the
  // SettingsView. The pointer taken above must not be used past this line.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  bool shown = false;
  for (QLabel* label : content.findChild<SettingsView*>()->findChildren<QLabel*>()) shown |= label->text() == "Scale: 1.5";
  EXPECT_TRUE(shown);
}

TEST_F(Screens, TheAspectPickerOfA1080pDisplay) {
  const auto model = make();
  SettingsView view(*model);
  QStringList options;
  const auto pickers = view.findChildren<QComboBox*>();
  // The aspect picker is taken by position, as the third combo box made, so a picker added before
  // it shifts the index. The choices are those for the fixture's single display record of 1920 by
  // 1080.
  for (int i = 0; i < pickers[2]->count(); ++i) options << pickers[2]->itemText(i);
  EXPECT_EQ(options, (QStringList{"All", "16:10", "16:9", "4:3"}));
}

// The texts a row of the Storage screen shows, and its reveal button.
struct ShownRow {
  // In the order the labels were made: title, description, place and size. Both fields stay empty
  // when the row is hidden or missing, which is how a test tells that there is no row.
  QStringList texts;
  QToolButton* reveal = nullptr;
};

ShownRow storageRow(QWidget& view, const char* kind) {
  ShownRow row;
  // Rows are found by their object name, the kind of storage. Only the row itself is checked for
  // being visible; its labels are then taken as they are, with an elided path in full.
  for (QWidget* widget : view.findChildren<QWidget*>(kind)) {
    if (!widget->isVisibleTo(&view)) continue;
    for (QLabel* label : widget->findChildren<QLabel*>()) {
      const auto* elided = qobject_cast<MiddleElidedLabel*>(label);
      row.texts << (elided ? elided->fullText() : label->text());
    }
    row.reveal = widget->findChild<QToolButton*>();
  }
  return row;
}

TEST_F(Screens, StorageRowsAndTotals) {
  // The logs and game folders exist and the saves folder does not, which gives one row with a
  // place to reveal and one without.
  fs::create_directories(Paths::logsFolder());
  fs::create_directories(game_);
  const auto model = make();
  LauncherConfig config = model->config();
  config.gamePath = game_.native();
  model->setConfig(config);
  StorageView view(*model, services());
  // The screen starts measuring when it is built, and the measurement waits on the fake executor
  // until settle(), so the disabled button can be seen without a race.
  EXPECT_FALSE(button(view, "Refresh")->isEnabled()) << "measuring";
  settle();
  EXPECT_TRUE(button(view, "Refresh")->isEnabled());

  const ShownRow saves = storageRow(view, "saves");
  EXPECT_EQ(saves.texts, (QStringList{"Saves and game settings", "Save games and gta_sa.set.", "Not created yet",
                                      QString::fromUtf8("\u2014")}));
  ASSERT_NE(saves.reveal, nullptr);
  EXPECT_FALSE(saves.reveal->isEnabled());
  EXPECT_EQ(saves.reveal->toolTip(), "Show in Finder");
  EXPECT_TRUE(storageRow(view, "scratch").texts.isEmpty()) << "no scratch folder, no row";

  const ShownRow logs = storageRow(view, "logs");
  ASSERT_EQ(logs.texts.size(), 4);
  EXPECT_EQ(logs.texts[2], "~/Library/Logs/Velmora");
  logs.reveal->click();
  EXPECT_EQ(fakes_.workspace.calls, (std::vector<std::string>{"reveal " + Paths::logsFolder().native()}));

  // However large the game folder, Velmora's own use stays.
  const QStringList totals = shownTexts(*view.findChildren<QGroupBox*>().front());
  ASSERT_EQ(totals.size(), 4);
  EXPECT_EQ(totals[0], "Free on this disk");
  EXPECT_EQ(totals[2], "Used by Velmora");
  // The stream is a temporary, closed at the end of the statement, so all 3,000,000 bytes are
  // written before the refresh measures them. They must show in the game's row, in MB, and leave
  // Velmora's total as it was.
  std::ofstream(game_ / "gta3.img", std::ios::binary) << std::string(3'000'000, 'x');
  button(view, "Refresh")->click();
  settle();
  EXPECT_EQ(shownTexts(*view.findChildren<QGroupBox*>().front())[3], totals[3]);
  EXPECT_TRUE(storageRow(view, "game").texts.last().endsWith("MB"));
}

TEST_F(Screens, StorageCleanUpWaitsForTheConversionAndTheBuildFolder) {
  const auto model = checked();
  StorageView view(*model, services());
  settle();
  const QString removeConverted = QString::fromUtf8("Remove Converted Game\u2026");
  const QStringList cleanUp = {"Free Up Space", removeConverted, QString::fromUtf8("Remove Everything\u2026")};
  EXPECT_TRUE(button(view, cleanUp[0])->isEnabled());
  EXPECT_FALSE(button(view, removeConverted)->isEnabled()) << "no build folder";
  EXPECT_TRUE(button(view, cleanUp[2])->isEnabled());

  // Creating this one folder both enables the removal of the converted game and brings up the
  // scratch row. The screen learns of it through Refresh; it does not watch the disk.
  fs::create_directories(Paths::shards());
  button(view, "Refresh")->click();
  settle();
  EXPECT_TRUE(button(view, removeConverted)->isEnabled());
  EXPECT_FALSE(storageRow(view, "scratch").texts.isEmpty());

  model->convert();
  EXPECT_EQ(fakes_.background.tasks.size(), 2u) << "the conversion waits; the screen measures again";
  for (const QString& title : cleanUp) EXPECT_FALSE(button(view, title)->isEnabled()) << title.toStdString();
  model->cancelConversion();
  // This settles the cancelled conversion, whose end queues a new measurement. That task is still
  // waiting afterwards, so a second settle() is needed before the buttons are enabled again.
  settle();
  ASSERT_FALSE(model->converting());
  EXPECT_EQ(fakes_.background.tasks.size(), 1u) << "the screen measures again when the conversion ends";
  settle();
  for (const QString& title : cleanUp) EXPECT_TRUE(button(view, title)->isEnabled()) << title.toStdString();
}

TEST_F(Screens, RemoveConvertedGameAsksFirst) {
  const auto model = checked();
  // The argument is the same string of 64 letters that the probe of checked() reports for the
  // executable. With the two equal, refresh() finds the conversion up to date.
  sandbox_.writeConvertedGame(std::string(64, 'a'));
  model->refresh();
  settle();
  ASSERT_EQ(model->conversion().kind, ConversionState::Kind::upToDate);
  StorageView view(*model, services());
  settle();
  // The click returns while the dialog is still open, so the test can inspect it and press its
  // buttons. Up to that press the build folder must remain.
  button(view, QString::fromUtf8("Remove Converted Game\u2026"))->click();
  QMessageBox* dialog = shownDialog<QMessageBox>(view);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text(), "Remove the converted game?");
  EXPECT_EQ(dialog->informativeText(), "You can convert it again from the Play tab.");
  EXPECT_TRUE(fs::exists(Paths::buildFolder()));
  button(*dialog, "Remove")->click();
  settle();
  EXPECT_FALSE(fs::exists(Paths::buildFolder()));
  // The test does not call refresh() after the removal, so the model has to be told by the screen
  // that its conversion is gone.
  EXPECT_EQ(model->conversion().kind, ConversionState::Kind::needed) << "checked again";
  EXPECT_FALSE(button(view, QString::fromUtf8("Remove Converted Game\u2026"))->isEnabled());
}

TEST_F(Screens, TheRemoveEverythingSheetKeepsItsToggleUntilRemove) {
  const auto model = make();
  const fs::path save = sandbox_.writeHomeFile("Library/Application Support/Velmora/Documents/save1.b", "save");
  const fs::path settings = sandbox_.writeHomeFile("Library/Application Support/Velmora/launcher.json", "{}");
  StorageView view(*model, services());
  settle();
  // Opens the sheet and returns the one now visible. A closed sheet that is not deleted yet stays
  // a child of the view, and shownDialog() passes over it because it is hidden.
  const auto openSheet = [&] {
    button(view, QString::fromUtf8("Remove Everything\u2026"))->click();
    return shownDialog<QDialog>(view);
  };

  QDialog* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(shownTexts(*sheet).front(), "Remove everything Velmora stored?");
  EXPECT_EQ(sheet->width(), 420);
  // The toggle belongs to the view, not to the sheet: it outlives Cancel and sets the check box of
  // the next sheet, while the files stay untouched.
  sheet->findChild<QCheckBox*>()->setChecked(true);
  button(*sheet, "Cancel")->click();
  EXPECT_EQ(shownDialog<QDialog>(view), nullptr);
  EXPECT_TRUE(view.includeSaves());
  EXPECT_TRUE(fs::exists(settings)) << "cancelled";

  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->findChild<QCheckBox*>()->isChecked()) << "the toggle stayed on";
  button(*sheet, "Remove")->click();
  settle();
  // A finished removal turns the toggle off again, so deleting the saves has to be chosen anew
  // next time. In this run it was on, which is why the save is gone too; the support folder itself
  // is kept.
  EXPECT_FALSE(view.includeSaves());
  EXPECT_EQ(shownDialog<QDialog>(view), nullptr);
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_FALSE(fs::exists(save));
  EXPECT_TRUE(fs::exists(Paths::supportFolder()));
  sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->findChild<QCheckBox*>()->isChecked());
}

// A log of that many numbered lines, its time set a second later than the last one.
fs::path writeLog(const fs::path& log, int lines, std::ios::openmode mode = std::ios::trunc) {
  // Shared by all calls, so the logs get times one second apart in the order they were written.
  // Times from the clock could be equal for files written in quick succession, which would leave
  // the order of the list open.
  static fs::file_time_type stamp = fs::file_time_type::clock::now();
  std::ofstream out(log, std::ios::out | mode);
  for (int i = 0; i < lines; ++i) out << "line " << i << "\n";
  // Closed before the time is set, because lines flushed by a later close would replace it with
  // the present time.
  out.close();
  stamp += std::chrono::seconds(1);
  fs::last_write_time(log, stamp);
  return log;
}

TEST_F(Screens, TheLogPaneStaysAtItsEndWhileTheNewestLogGrows) {
  fs::create_directories(Paths::logsFolder());
  writeLog(Paths::logsFolder() / "notes.log", 5);
  const fs::path log = writeLog(Paths::logsFolder() / "vl-converter 2024-05-01 12.00.00.log", 300);
  const auto model = make();
  LogsView view(*model, services());
  EXPECT_FALSE(view.refreshing());
  // At this height 300 lines do not fit the pane, which the scrolling checks rely on. Refreshing
  // starts with show() and ends with hide(), and the events processed after show() lay out the
  // text and give the scroll bar its range.
  view.resize(700, 400);
  view.show();
  EXPECT_TRUE(view.refreshing());
  QCoreApplication::processEvents();

  QStringList titles;
  // The placeholder for an empty list may be among the list's labels, so it is left out. The
  // newest log comes first: the converter's log was written second and is titled Conversion, and
  // the other keeps its file name without the ending.
  for (QLabel* label : view.findChild<QListWidget*>()->findChildren<QLabel*>())
    if (label->isVisibleTo(&view) && label->text() != QString::fromUtf8(LogsModel::kNoLogs.data())) titles << label->text();
  ASSERT_EQ(titles.size(), 4);  // a title and a time per row
  EXPECT_EQ(titles[0], "Conversion");
  EXPECT_EQ(titles[2], "notes");
  QScrollBar* bar = view.findChild<QPlainTextEdit*>()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  const int before = bar->maximum();
  writeLog(log, 300, std::ios::app);
  view.tick();
  QCoreApplication::processEvents();
  EXPECT_GT(bar->maximum(), before);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(view.findChild<QPlainTextEdit*>()->toPlainText().endsWith("line 299\n"));

  view.hide();
  EXPECT_FALSE(view.refreshing());
}

TEST_F(Screens, LogsWithoutLogsCopyAndExport) {
  const auto model = make();
  LogsView view(*model, services());
  const QStringList texts = shownTexts(view);
  EXPECT_TRUE(texts.contains(QString::fromUtf8(LogsModel::kNoLogs.data())));
  EXPECT_EQ(view.findChild<QPlainTextEdit*>()->toPlainText(), " ");

  button(view, "Copy Diagnostics")->click();
  EXPECT_EQ(clipboard_.texts.size(), 1u);
  EXPECT_TRUE(shownTexts(view).contains("Copied. Your home folder and game folder paths are left out."));

  const QString exportTitle = QString::fromUtf8("Export Bug Report\u2026");
  // The scripted panel has no answer yet, which counts as a cancel. The request is still recorded,
  // and the earlier message about the copy stays because a cancelled export says nothing.
  button(view, exportTitle)->click();  // cancelled
  ASSERT_EQ(savePanel_.requests.size(), 1u);
  // The middle of the proposed name is not compared, only its fixed start and its ending.
  EXPECT_TRUE(savePanel_.requests[0].proposedName.starts_with("Velmora Bug Report "));
  EXPECT_TRUE(savePanel_.requests[0].proposedName.ends_with(".zip"));
  EXPECT_EQ(savePanel_.requests[0].message, LogsModel::kReportPanelMessage);
  EXPECT_EQ(savePanel_.requests[0].extension, "zip");
  EXPECT_TRUE(shownTexts(view).contains("Copied. Your home folder and game folder paths are left out."));

  savePanel_.answer = sandbox_.home() / "report.zip";
  button(view, exportTitle)->click();
  EXPECT_TRUE(fs::exists(*savePanel_.answer));
  EXPECT_TRUE(shownTexts(view).contains("Saved report.zip."));
  EXPECT_EQ(fakes_.workspace.calls, (std::vector<std::string>{"reveal " + savePanel_.answer->native()}));

  // The test has made no logs folder, yet the folder must exist after the click, so that there is
  // something to show.
  button(view, "Show in Finder")->click();
  EXPECT_TRUE(fs::is_directory(Paths::logsFolder()));
}

TEST_F(Screens, UpdatesRowsFollowTheCheckersState) {
  // Formatted by the same function the screen uses, so the expectation holds in whatever locale
  // the tests run. The date is the one releaseList() puts into its release.
  const QString published = abbreviatedDate(QDate(2024, 5, 1));
  const QString install =
      "Unzip the download and replace Velmora in Applications. Your converted game, saves and settings stay where "
      "they are; the game is converted again only if the converter changed.";
  struct Case {
    const char* what;
    std::string cache;         // releases.json; empty: none
    bool checkedBefore;        // a successful check is on record
    bool checking;             // a check runs (and then fails)
    QStringList rows;          // the second section's texts, after "Last checked" is dropped
    QStringList buttons;       // its buttons
    bool notes;
  };
  const Case cases[] = {
      {"never checked", "", false, false, {"Not checked yet."}, {"Check Now"}, false},
      {"checked, nothing released", "", true, false, {"No releases on GitHub yet."}, {"Check Now"}, false},
      {"checking", "", false, true, {}, {"Check Now"}, false},
      {"up to date", releaseList("v0.0.1", "Old notes"), true, false,
       {"Version", "0.0.1", "Published", published, "You have the latest version."}, {"Check Now"}, false},
      {"newer", releaseList("v9.0.0", "**Faster** conversion"), true, false,
       {"Version", "9.0.0", "Published", published, "A newer version is available.", install},
       {"Download", "Release Page", "Check Now"}, true},
      {"newer without notes", releaseList("v9.0.0", ""), true, false,
       {"Version", "9.0.0", "Published", published, "A newer version is available.", install},
       {"Download", "Release Page", "Check Now"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hides the fixture's sandbox for the length of one case, so that a cache written for one case
    // is not found by the next. It has to stand before make(), because the model reads the cache
    // when it is built.
    testkit::Sandbox sandbox;
    if (!c.cache.empty()) sandbox.writeHomeFile("Library/Application Support/Velmora/releases.json", c.cache);
    // A recorded check without a cache is what tells "No releases on GitHub yet." from "Not
    // checked yet."; the first two cases differ in nothing else.
    if (c.checkedBefore) UserDefaults::standard().setDate("lastUpdateCheck", std::chrono::system_clock::now());
    const auto model = make();
    UpdatesView view(model->updates(), fakes_.workspace);
    // Started after the view is built and left waiting, so the rows, the disabled button and the
    // bar are read in the middle of the check. finishChecks() at the end of the loop brings it to
    // its result.
    if (c.checking) model->updates().check(true);
    QGroupBox* release = view.findChildren<QGroupBox*>().back();
    QStringList rows = shownTexts(*release);
    // The line holds the time of the check and cannot be compared exactly, so it is dropped where
    // it is the last one.
    if (!rows.isEmpty() && rows.last().startsWith("Last checked ")) rows.removeLast();
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(shownButtons(*release), c.buttons);
    EXPECT_EQ(button(view, "Check Now")->isEnabled(), !c.checking);
    EXPECT_EQ(release->findChild<QProgressBar*>()->isVisibleTo(&view), c.checking);
    bool notes = false;
    for (QLabel* label : release->findChildren<QLabel*>())
      notes |= label->textFormat() == Qt::RichText && label->isVisibleTo(&view);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(release->findChild<QCheckBox*>()->text(), "Check for new versions once a day");
    if (!c.checking) continue;
    // The loopback server has no answer scripted: the check fails and says so.
    finishChecks(*model);
    EXPECT_TRUE(shownTexts(*release).contains("GitHub answered with status 500."));
    EXPECT_TRUE(button(view, "Check Now")->isEnabled());
  }
}

TEST_F(Screens, NotesOpenOnlyGitHubPagesAndTheSwitchStoresAtOnce) {
  const std::string pages = "https://github.com/velmora/velmora/releases";
  writeReleasesCache(releaseList("v9.0.0", "See [the page](" + pages + ")"));
  const auto model = make();
  UpdatesView view(model->updates(), fakes_.workspace);
  button(view, "Download")->click();
  EXPECT_EQ(fakes_.workspace.calls, (std::vector<std::string>{"open " + pages + "/download/v9.0.0/Velmora.zip"}));

  QLabel* notes = nullptr;
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->textFormat() == Qt::RichText) notes = label;
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->text().contains("href=\"" + QString::fromStdString(pages) + "\""));
  fakes_.workspace.calls.clear();
  // Emitting the signal does what a click on a link in the notes would do, without placing a mouse
  // event. An address on another host and a local file open nothing, while the releases page opens
  // as given.
  emit notes->linkActivated("https://example.com/elsewhere");
  emit notes->linkActivated("file:///etc/passwd");
  EXPECT_TRUE(fakes_.workspace.calls.empty());
  emit notes->linkActivated(QString::fromStdString(pages));
  EXPECT_EQ(fakes_.workspace.calls, (std::vector<std::string>{"open " + pages}));

  fakes_.workspace.calls.clear();
  model->updates().setAutomaticChecks(false);
  EXPECT_FALSE(view.findChild<QCheckBox*>()->isChecked());
  // The model has just turned the box off, so this is a real change and sends the box's signal;
  // setting it to the value it already had would send none and store nothing.
  view.findChild<QCheckBox*>()->setChecked(true);
  EXPECT_EQ(UserDefaults::standard().boolean("checkForUpdates"), true);
}

TEST_F(Screens, ReleasePageOpensOnlyAGitHubPage) {
  const std::string pages = "https://github.com/velmora/velmora/releases";
  // The release's page address and the one opened for it. A page on another host or a text that is
  // no address falls back to the list of releases; the proper page is opened unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {pages + "/tag/v9.0.0", pages + "/tag/v9.0.0"},
      {"https://elsewhere.example/velmora", pages},
      {"not an address", pages},
  };
  for (const auto& [page, opened] : cases) {
    SCOPED_TRACE(page);
    testkit::Sandbox sandbox;
    // Written out here because releaseList() fixes the page address, the very part that varies in
    // these cases. The assets are empty, as only the release page matters.
    sandbox.writeHomeFile("Library/Application Support/Velmora/releases.json",
                          R"([{"tag_name":"v9.0.0","html_url":")" + page +
                              R"(","draft":false,"prerelease":false,"assets":[]}])");
    const auto model = make();
    UpdatesView view(model->updates(), fakes_.workspace);
    // The fake workspace belongs to the fixture and outlives the loop's cases, so its record is
    // emptied before the click.
    fakes_.workspace.calls.clear();
    button(view, "Release Page")->click();
    EXPECT_EQ(fakes_.workspace.calls, (std::vector<std::string>{"open " + opened}));
  }
}

// Release notes with inline syntax only: emphasis and links, but no block of Markdown.
TEST_F(Screens, ReleaseNotesReadInlineSyntaxOnly) {
  // The doubled backslashes leave a JSON escape for a line break in the cache; a bare line break
  // is not allowed inside a JSON string. Most of the lines would start a Markdown block: a
  // heading, lists, a quote, indented code and a rule.
  writeReleasesCache(releaseList("v9.0.0", "# Big\\n- item\\n2. second\\n> quoted\\n    code\\n---\\n**bold** [page](https://github.com/x)"));
  const auto model = make();
  UpdatesView view(model->updates(), fakes_.workspace);
  QLabel* notes = nullptr;
  for (QLabel* label : view.findChildren<QLabel*>())
    if (label->textFormat() == Qt::RichText) notes = label;
  ASSERT_NE(notes, nullptr);
  const QString html = notes->text();
  for (const char* block : {"<h1", "<li", "<ol", "<ul", "<blockquote", "<pre", "<hr"})
    EXPECT_FALSE(html.contains(block)) << block << " in " << html.toStdString();
  EXPECT_TRUE(html.contains("font-weight:700")) << "bold stays";
  EXPECT_TRUE(html.contains("href=\"https://github.com/x\"")) << "links stay";
  QTextDocument shown;
  shown.setHtml(html);
  // Zero-width spaces are taken out first, since a reader does not see them. What remains must
  // keep the block signs as typed, such as the # before Big, while the last line loses its
  // asterisks and the link's address.
  EXPECT_EQ(shown.toPlainText().remove(QChar(0x200B)).toStdString(),
            "# Big\n- item\n2. second\n> quoted\n    code\n---\nbold page");
}

// The abbreviated date and the time with seconds as three locales write them.
TEST(DatesAndTimes, InTheLocalesStyles) {
  struct Case {
    QLocale locale;
    QString date, time;
  };
  // The same date and time throughout: 13:02:03 becomes 1:02:03 PM in the American style and keeps
  // its 24 hours in the German and French ones. The locale is passed in, so the machine's own does
  // not matter.
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "May 1, 2024", "1:02:03 PM"},
      {QLocale(QLocale::German, QLocale::Germany), "1. Mai 2024", "13:02:03"},
      {QLocale(QLocale::French, QLocale::France), "1 mai 2024", "13:02:03"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(abbreviatedDate(QDate(2024, 5, 1), c.locale).toStdString(), c.date.toStdString());
    EXPECT_EQ(timeWithSeconds(QTime(13, 2, 3), c.locale).toStdString(), c.time.toStdString());
  }
}

}  // namespace
}  // namespace vl::launcher::app

int main(int argc, char** argv) {
  // Qt needs its application object before the first widget is made and until the last test ends,
  // hence a main of our own. It takes Qt's arguments out of argv before GoogleTest reads the rest.
  QApplication application(argc, argv);
  vl::launcher::app::useLauncherStyle();  // the screens as the program draws them
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
