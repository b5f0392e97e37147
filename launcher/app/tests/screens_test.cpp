// The launcher window's content and the Play screen on Qt's offscreen platform, over the
// launcher model with fake tools in a sandboxed bundle.
#include "content_view.hpp"
#include "play_view.hpp"
#include "settings_view.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/testkit/ui.hpp"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <chrono>

namespace vl::launcher::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kEllipsis = "\xE2\x80\xA6";

class Screens : public testing::Test {
 protected:
  Screens() { screens_.records = {{1920, 1080, {}, 1, "first"}}; }

  std::unique_ptr<LauncherModel> make(LauncherConfig config = {}) {
    return std::make_unique<LauncherModel>(
        std::move(config), LauncherServices{ui_, background_, workspace_, notifier_, panel_, attention_, screens_});
  }
  void settle() {
    background_.runAll();
    ui_.runFor(0ms);
  }
  // A model whose supported game folder is checked, with a converter that never ends
  // until its background task runs.
  std::unique_ptr<LauncherModel> checked() {
    fs::create_directories(game_);
    sandbox_.writeProbe({game_.native() + "/gta_sa.exe", "supported", "sample", 14383616, std::string(64, 'a'), "ok"});
    sandbox_.writeConverter("exit 0\n");
    LauncherConfig config;
    config.gamePath = game_.native();
    auto model = make(config);
    model->start();
    settle();
    return model;
  }

  static QPushButton* button(QWidget& view, const QString& text) {
    for (QPushButton* b : view.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  static QString sidebarRow(ContentView& view, int row) { return view.findChild<QListWidget*>()->item(row)->text(); }

  testkit::Sandbox sandbox_;
  fs::path game_ = sandbox_.home() / "GTA San Andreas";
  testkit::UiLoop ui_;
  testkit::ManualExecutor background_;
  testkit::RecordingWorkspace workspace_;
  testkit::RecordingNotifier notifier_;
  testkit::ScriptedOpenPanel panel_;
  testkit::RecordingAttention attention_;
  testkit::FixedScreens screens_;
};

TEST_F(Screens, WhileConvertingCancelReplacesConvertAndDropsAreRefused) {
  const auto model = checked();
  PlayView view(*model, workspace_);
  ASSERT_TRUE(model->canConvert());
  EXPECT_TRUE(button(view, "Convert")->isVisibleTo(&view));
  EXPECT_FALSE(button(view, "Cancel")->isVisibleTo(&view));

  model->convert();  // its task waits in the executor
  ASSERT_TRUE(model->converting());
  EXPECT_TRUE(button(view, "Cancel")->isVisibleTo(&view));
  EXPECT_FALSE(button(view, "Convert")->isVisibleTo(&view));
  EXPECT_FALSE(button(view, "Play")->isEnabled());
  EXPECT_FALSE(button(view, QString::fromUtf8("Choose\u2026"))->isEnabled());

  const LauncherConfig before = model->config();
  EXPECT_FALSE(view.drop({sandbox_.home() / "other"}));
  EXPECT_EQ(model->config(), before);
}

TEST_F(Screens, ADropUsesTheFirstOfItsFoldersAndNoneIsRefused) {
  const auto model = make();
  PlayView view(*model, workspace_);
  EXPECT_FALSE(view.drop({}));
  const fs::path first = sandbox_.home() / "first", second = sandbox_.home() / "second";
  EXPECT_TRUE(view.drop({first, second, sandbox_.home() / "third"}));
  EXPECT_EQ(model->config().gamePath, first.native());
  EXPECT_EQ(button(view, "Show in Finder")->isVisibleTo(&view), true);
}

TEST_F(Screens, PlayBadgeFollowsTheConversionAndTheCheck) {
  fs::create_directories(game_);  // no game data in it
  const auto model = checked();
  ContentView view(*model, workspace_);
  EXPECT_EQ(sidebarRow(view, 0).toStdString(), "Play    !");
  model->convert();
  EXPECT_EQ(sidebarRow(view, 0).toStdString(), "Play    " + kEllipsis);
  model->cancelConversion();
  settle();
  EXPECT_EQ(sidebarRow(view, 0).toStdString(), "Play    !");
  for (int row = 1; row < 5; ++row) EXPECT_EQ(sidebarRow(view, row).contains("    "), false) << row;
}

TEST_F(Screens, OpeningWritesNothingAndEachChangeSavesItsFile) {
  const auto model = make();
  ContentView view(*model, workspace_);
  view.appeared();
  settle();
  // Appearing starts the due update check on a thread of its own, which posts its end to the
  // loop; it must have done so before the loop goes with the test.
  ASSERT_TRUE(ui_.runUntil([&] { return !model->updates().checking(); }));
  EXPECT_FALSE(fs::exists(Paths::supportFolder() / "launcher.json"));
  EXPECT_FALSE(fs::exists(Paths::supportFolder() / "mods.conf"));

  LauncherConfig config = model->config();
  config.skipIntro = !config.skipIntro;
  model->setConfig(config);
  EXPECT_TRUE(fs::exists(Paths::supportFolder() / "launcher.json"));

  model->setScreen(Screen::settings);
  view.showUpdates();
  EXPECT_EQ(model->screen(), Screen::updates);
  EXPECT_EQ(view.findChild<QListWidget*>()->currentRow(), 4);
}

TEST_F(Screens, SettingsSectionsChoicesAndSteppers) {
  sandbox_.writeResource("mods/settings.yaml",
                         "- key: widescreen.a\n  type: choice\n  default: high quality\n  title: Quality\n"
                         "  choices: [high quality, low]\n"
                         "- key: stablepatch.b\n  type: bool\n  default: false\n  title: Fix\n"
                         "- key: widescreen.c\n  type: number\n  default: 1.3\n  title: Scale\n"
                         "  min: 0\n  max: 4\n  step: 0.25\n");
  const auto model = make();
  ContentView content(*model, workspace_);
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
  for (QComboBox* picker : view->findChildren<QComboBox*>())
    if (picker->findData("high quality") >= 0) quality = picker;
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->currentText(), "High Quality");

  EXPECT_FALSE(fs::exists(Paths::supportFolder() / "mods.conf"));
  button(*view, "+")->click();
  EXPECT_EQ(model->modBinding(model->modSpecs()[2]).get(), "1.5");
  EXPECT_TRUE(fs::exists(Paths::supportFolder() / "mods.conf"));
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
  for (int i = 0; i < pickers[2]->count(); ++i) options << pickers[2]->itemText(i);
  EXPECT_EQ(options, (QStringList{"All", "16:10", "16:9", "4:3"}));
}

}  // namespace
}  // namespace vl::launcher::app

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
