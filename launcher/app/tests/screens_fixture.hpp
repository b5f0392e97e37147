// The fixture of the screen tests: the launcher model over fake services, with fake tools
// in a sandboxed bundle and a loopback server in place of GitHub, and the means to read
// what a screen shows. Background work runs only when a test runs it, so nothing depends
// on timing.
#pragma once

#include "content_view.hpp"
#include "screen_parts.hpp"
#include "screen_services.hpp"
#include "vl/launcher/testkit/fake_services.hpp"
#include "vl/launcher/testkit/loopback_server.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest prints a text of the screens as the text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vl::launcher::app {

namespace fs = std::filesystem;

inline QUrl fileAddress(const fs::path& location) {
  return QUrl::fromLocalFile(QString::fromStdString(location.native()));
}

class ScriptedSavePanel : public SavePanel {
 public:
  std::optional<fs::path> chooseFile(const Request& request) override {
    requests.push_back(request);
    return answer;
  }

  std::optional<fs::path> answer;
  std::vector<Request> requests;
};

// The cache of GitHub's answer: one release of that tag, with these notes.
inline std::string releaseList(const std::string& tag, const std::string& body) {
  return fmt::format(
      R"([{{"tag_name":"{0}","body":"{1}","html_url":"https://github.com/velmora/velmora/releases/tag/{0}",)"
      R"("draft":false,"prerelease":false,"published_at":"2024-05-01T12:00:00Z","assets":[)"
      R"({{"name":"Velmora.zip","browser_download_url":"https://github.com/velmora/velmora/releases/download/{0}/Velmora.zip","size":1}}]}}])",
      tag, body);
}

class Screens : public testing::Test {
 protected:
  Screens() { fakes_.screens.records = {{1920, 1080, {}, 1, "first"}}; }

  std::unique_ptr<LauncherModel> make(LauncherConfig config = {}) { return fakes_.model(std::move(config)); }
  void settle() { fakes_.settle(); }
  ScreenServices services() { return {fakes_.ui, fakes_.background, fakes_.workspace, clipboard_, savePanel_}; }

  // A model whose game folder the bundle's probe has checked.
  std::unique_ptr<LauncherModel> checkedByTheProbe() {
    fs::create_directories(game_);
    LauncherConfig config;
    config.gamePath = game_.native();
    auto model = make(config);
    model->start();
    settle();
    return model;
  }

  // A model whose supported game folder is checked, with a converter that never ends
  // until its background task runs.
  std::unique_ptr<LauncherModel> checked() {
    sandbox_.writeProbe({game_.native() + "/gta_sa.exe", "supported", "sample", 14383616, std::string(64, 'a'), "ok"});
    sandbox_.writeConverter("exit 0\n");
    return checkedByTheProbe();
  }

  // Runs the checks the model's release checker started to their ends, on this thread.
  void finishChecks(LauncherModel& model) {
    fakes_.background.runAll();
    ASSERT_TRUE(fakes_.ui.runUntil([&] { return !model.updates().checking(); }));
  }

  void writeReleasesCache(const std::string& json) const {
    sandbox_.writeHomeFile("Library/Application Support/Velmora/releases.json", json);
  }

  static QPushButton* button(QWidget& view, const QString& text) {
    for (QPushButton* b : view.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  static QString sidebarRow(ContentView& view, int row) { return view.findChild<QListWidget*>()->item(row)->text(); }
  // The plain texts of the labels that would show, in the order they were made.
  static QStringList shownTexts(QWidget& view) {
    QStringList texts;
    for (QLabel* label : view.findChildren<QLabel*>()) {
      const auto* elided = qobject_cast<MiddleElidedLabel*>(label);
      const QString text = elided != nullptr ? elided->fullText() : label->text();
      if (label->isVisibleTo(&view) && !text.isEmpty() && label->textFormat() != Qt::RichText) texts << text;
    }
    return texts;
  }
  static QStringList shownButtons(QWidget& view) {
    QStringList texts;
    for (QPushButton* b : view.findChildren<QPushButton*>())
      if (b->isVisibleTo(&view)) texts << b->text();
    return texts;
  }
  // The dialog of that type now shown over the view.
  template <class Dialog>
  static Dialog* shownDialog(QWidget& view) {
    for (Dialog* dialog : view.findChildren<Dialog*>())
      if (dialog->isVisible()) return dialog;
    return nullptr;
  }

  testkit::Sandbox sandbox_;
  testkit::LoopbackServer github_;
  vl::testkit::ScopedEnv api_{"VL_RELEASES_API", github_.address().c_str()};
  fs::path game_ = sandbox_.home() / "GTA San Andreas";
  testkit::FakeServices fakes_;
  testkit::RecordingClipboard clipboard_;
  ScriptedSavePanel savePanel_;
};

}  // namespace vl::launcher::app
