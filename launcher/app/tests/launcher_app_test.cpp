// The launcher window as the program makes it, on the offscreen platform: its menu
// commands, and its end while every kind of background work is in flight.
#include "launcher_app.hpp"
#include "qt_adapters.hpp"
#include "vl/launcher/diagnostics.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/fake_services.hpp"
#include "vl/launcher/testkit/files.hpp"
#include "vl/launcher/testkit/loopback_server.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vl::launcher::app {
namespace {

namespace fs = std::filesystem;

// The application's event loop as the queue; once closed, it counts what is still posted
// and runs none of it.
class WatchedQueue : public UiQueue {
 public:
  void post(std::function<void()> job) override {
    if (closed)
      ++late;
    else
      loop_.post(std::move(job));
  }

  std::atomic<bool> closed = false;
  std::atomic<int> late = 0;

 private:
  QtUiQueue loop_;
};

class Window : public testing::Test {
 protected:
  Window() {
    QApplication::setQuitOnLastWindowClosed(false);  // the tests go on after a window closes
    fakes_.screens.records = {{1920, 1080, {}, 1, "first"}};
    fs::create_directories(game_);
    LauncherConfig config;
    config.gamePath = game_.native();
    config.save();
  }

  DesktopServices desktop(UiQueue& ui) { return {ui, fakes_.workspace, fakes_.notifier, fakes_.screens}; }

  static QAction* menuCommand(LauncherApp& app, const QString& text) {
    for (QAction* action : app.window().menuBar()->findChildren<QAction*>())
      if (action->text() == text) return action;
    return nullptr;
  }

  testkit::Sandbox sandbox_;
  testkit::FakeServices fakes_;
  fs::path game_ = sandbox_.home() / "GTA San Andreas";
  VerifyResult report_{game_.native() + "/gta_sa.exe", "supported", "sample", 14383616, std::string(64, 'a'), "ok"};
};

TEST_F(Window, MenuCommands) {
  testkit::LoopbackServer github;
  vl::testkit::ScopedEnv api("VL_RELEASES_API", github.address().c_str());
  sandbox_.writeProbe(report_);
  WatchedQueue queue;
  {
    LauncherApp app(desktop(queue));
    EXPECT_EQ(app.window().windowTitle(), "Velmora");
    app.show();
    LauncherModel& model = app.model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.verify().has_value(); }, 10000));

    // Checking for updates shows the Updates screen and checks, even when it is shown.
    for (int time = 1; time <= 2; ++time) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !model.updates().checking(); }, 10000));
      const size_t asked = github.requests().size();
      menuCommand(app, QString::fromUtf8("Check for Updates\u2026"))->trigger();
      EXPECT_EQ(model.screen(), Screen::updates);
      EXPECT_TRUE(QTest::qWaitFor([&] { return github.requests().size() == asked + 1; }, 10000)) << time;
    }
    menuCommand(app, "Show Logs")->trigger();
    EXPECT_EQ(model.screen(), Screen::logs);
    menuCommand(app, "Velmora on GitHub")->trigger();
    EXPECT_EQ(fakes_.workspace.calls.back(), "open https://github.com/velmora/velmora");

    // About names the program and its version.
    menuCommand(app, "About Velmora")->trigger();
    QMessageBox* about = app.window().findChild<QMessageBox*>();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->text(), "Velmora");
    const std::string version = AppInfo::info("CFBundleShortVersionString").value_or("no version");
    EXPECT_TRUE(about->informativeText().contains(QString::fromStdString(version)))
        << about->informativeText().toStdString();
    about->accept();

    menuCommand(app, "Quit Velmora")->trigger();
    EXPECT_FALSE(app.window().isVisible());
  }
}

// The window as the player gets it: at the content's default size, no smaller than its
// minimum, playing on Return from the moment the game is ready, and ending on the
// desktop's Quit keys.
TEST_F(Window, TheKeyboardFromStartUp) {
  const fs::path runs = sandbox_.home() / "runs";
  sandbox_.writeTool("vl-runtime", "#!/bin/sh\necho run >> '" + runs.native() + "'\n");
  sandbox_.writeProbe(report_);
  sandbox_.writeConvertedGame(report_.sha256);
  QtUiQueue queue;
  LauncherApp app(desktop(queue));
  app.show();
  app.window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
  auto* content = static_cast<ContentView*>(app.window().centralWidget());
  EXPECT_EQ(content->size(), content->sizeHint());
  app.window().resize(app.window().minimumSizeHint());
  EXPECT_EQ(content->size(), content->minimumSize());

  ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().canPlay(); }, 10000));
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr) << "the window gave the focus to a control";
  QTest::keyClick(focused, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.model().running() && !app.model().status().empty(); }, 10000));
  EXPECT_EQ(testkit::contents(runs), "run\n");

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(app.window().isVisible());
}

// Closing the window during a conversion, a check of the game folder, a release check and
// a Storage measurement: each ends with the window, soon, and none of them posts to the
// queue afterwards.
TEST_F(Window, NothingOutlivesTheWindow) {
  testkit::SilentServer github;
  vl::testkit::ScopedEnv api("VL_RELEASES_API", github.address().c_str());
  sandbox_.writeProbe(report_);
  const fs::path converter = sandbox_.home() / "converter";
  sandbox_.writeConverter(fmt::format("echo $$ > '{}'\nsleep 60 &\nwait", converter.native()));
  WatchedQueue queue;
  auto closedAt = std::chrono::steady_clock::now();
  {
    LauncherApp app(desktop(queue));
    app.show();
    LauncherModel& model = app.model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.canConvert(); }, 10000));
    model.convert();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(converter); }, 10000));
    // The next check of the folder takes two seconds.
    sandbox_.writeTool("vl-probe", "#!/bin/sh\nsleep 2\ncat '" + (sandbox_.resources() / "probe-report.json").native() +
                                       "'\n");
    model.refresh();
    model.updates().check(true);
    model.setScreen(Screen::storage);
    QTest::qWait(300);
    closedAt = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(8));
  queue.closed = true;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(queue.late, 0) << "a task posted after the window had gone";
  const pid_t group = std::stoi(testkit::contents(converter));
  EXPECT_NE(::killpg(group, 0), 0) << "the converter outlived the window";
}

}  // namespace
}  // namespace vl::launcher::app
