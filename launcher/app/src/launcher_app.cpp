#include "launcher_app.hpp"

#include "content_view.hpp"
#include "dbus_notifier.hpp"
#include "desktop_workspace.hpp"
#include "qt_adapters.hpp"
#include "vl/launcher/job_loop.hpp"
#include "vl/launcher/paths.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>

namespace vl::launcher::app {

namespace {

void addMenus(QMainWindow& window, LauncherModel& model, ContentView& content, Workspace& workspace) {
  QMenu* application = window.menuBar()->addMenu("Velmora");
  application->addAction("About Velmora", &window, [&window] {
    QMessageBox::about(&window, "About Velmora", "Velmora");
  });
  application->addAction(QString::fromUtf8("Check for Updates\u2026"), &window, [&model] {
    model.setScreen(Screen::updates);
    model.updates().check(true);
  });
  application->addSeparator();
  application->addAction("Quit Velmora", &window, &QMainWindow::close);
  QMenu* help = window.menuBar()->addMenu("Help");
  help->addAction("Show Logs", &content, [&model] { model.setScreen(Screen::logs); });
  help->addAction("Velmora on GitHub", &window, [&workspace] { workspace.openAddress("https://github.com/" + UpdateChecker::repo()); });
}

}  // namespace

int LauncherApp::run(QtSession& session) {
  QtUiQueue ui;
  ThreadExecutor background;
  DesktopWorkspace workspace;
  DBusNotifier notifier;
  QtOpenPanel openPanel;
  QtSavePanel savePanel;
  QtClipboard clipboard;
  QtAttention attention;
  const QtScreens screens(session);
  LauncherModel model(LauncherConfig::load(), {ui, background, workspace, notifier, openPanel, attention, screens});

  QMainWindow window;
  window.setWindowTitle("Velmora");
  auto* content = new ContentView(model, {ui, background, workspace, clipboard, savePanel}, &window);
  window.setCentralWidget(content);
  addMenus(window, model, *content, workspace);
  openPanel.setParent(&window);
  savePanel.setParent(&window);
  attention.setWindow(&window);
  notifier.setWindow(&window);
  QApplication::setQuitOnLastWindowClosed(true);
  window.show();
  content->appeared();
  return QApplication::exec();
}

}  // namespace vl::launcher::app
