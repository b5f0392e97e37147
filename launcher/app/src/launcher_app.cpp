/*
 * Builds the launcher's window and runs it until it is closed. run makes the desktop's services on
 * its stack and lends them to LauncherApp, whose model and content view share them with the
 * panels, clipboard and attention that the object owns. The menu actions work through the model or
 * the workspace, or close the window. The panels and the attention get their window only once it
 * exists.
 */
#include "launcher_app.hpp"

#include "appearance.hpp"
#include "dbus_notifier.hpp"
#include "desktop_workspace.hpp"
#include "vl/launcher/diagnostics.hpp"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>

namespace vl::launcher::app {

namespace {

// The desktop's keys for Quit; Ctrl+Q where it names none (as Qt's offscreen platform).
QList<QKeySequence> quitKeys() {
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
  if (keys.isEmpty()) keys << QKeySequence(Qt::CTRL | Qt::Key_Q);
  return keys;
}

// The program's name and its version, in a box over the window.
void showAbout(QMainWindow& window) {
  // open returns at once, so the box lives on the heap and deletes itself when closed; the window,
  // as its parent, deletes it if it goes first.
  auto* about = new QMessageBox(QMessageBox::NoIcon, "About Velmora", "Velmora", QMessageBox::Ok, &window);
  about->setInformativeText(QString::fromStdString("Version " + AppInfo::versionLine()));
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->open();
}

void addMenus(QMainWindow& window, LauncherModel& model, ContentView& content, Workspace& workspace) {
  QMenu* application = window.menuBar()->addMenu("Velmora");
  application->addAction("About Velmora", &window, [&window] { showAbout(window); });
  application->addAction(QString::fromUtf8("Check for Updates\u2026"), &window, [&model] {
    model.setScreen(Screen::updates);
    model.updates().check(true);
  });
  application->addSeparator();
  QAction* quit = application->addAction("Quit Velmora", &window, &QMainWindow::close);
  quit->setShortcuts(quitKeys());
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
  // The model and the content view were given these by reference before there was a window to
  // name.
  openPanel_.setParent(&window_);
  savePanel_.setParent(&window_);
  attention_.setWindow(&window_);
}

LauncherApp::~LauncherApp() = default;

void LauncherApp::show() {
  window_.resize(window_.sizeHint());  // the content's default size, with the menu bar
  window_.show();
  content_->appeared();
}

int LauncherApp::run(QtSession& session) {
  useLauncherStyle();
  QtUiQueue ui;
  DesktopWorkspace workspace;
  DBusNotifier notifier;
  const QtScreens screens(session);
  // Declared after the services, so it is destroyed before them and its references stay valid to
  // the end.
  LauncherApp app({ui, workspace, notifier, screens});
  // The notifier had to exist before the app, so it learns of the window afterwards.
  notifier.setWindow(&app.window());
  QApplication::setQuitOnLastWindowClosed(true);
  app.show();
  return QApplication::exec();
}

}  // namespace vl::launcher::app
