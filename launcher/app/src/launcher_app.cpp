#include "launcher_app.hpp"

#include "dbus_notifier.hpp"
#include "desktop_workspace.hpp"

#include <QApplication>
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
  help->addAction("Velmora on GitHub", &window,
                  [&workspace] { workspace.openAddress(UpdateChecker::repositoryPage()); });
}

}  // namespace

LauncherApp::LauncherApp(const DesktopServices& desktop)
    : model_(LauncherConfig::load(),
             {desktop.ui, background_, desktop.workspace, desktop.notifier, openPanel_, attention_, desktop.screens}) {
  window_.setWindowTitle("Velmora");
  content_ = new ContentView(model_, {desktop.ui, background_, desktop.workspace, clipboard_, savePanel_}, &window_);
  window_.setCentralWidget(content_);
  addMenus(window_, model_, *content_, desktop.workspace);
  openPanel_.setParent(&window_);
  savePanel_.setParent(&window_);
  attention_.setWindow(&window_);
}

LauncherApp::~LauncherApp() = default;

void LauncherApp::show() {
  window_.show();
  content_->appeared();
}

int LauncherApp::run(QtSession& session) {
  QtUiQueue ui;
  DesktopWorkspace workspace;
  DBusNotifier notifier;
  const QtScreens screens(session);
  LauncherApp app({ui, workspace, notifier, screens});
  notifier.setWindow(&app.window());
  QApplication::setQuitOnLastWindowClosed(true);
  app.show();
  return QApplication::exec();
}

}  // namespace vl::launcher::app
