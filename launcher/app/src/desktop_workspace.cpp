/*
 * Hands files, folders and web addresses to the desktop. Only reveal needs more than one step: it
 * asks the file manager over the bus without waiting, and opens the parent folder if there is no
 * bus or the reply is an error.
 */
#include "desktop_workspace.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace vl::launcher::app {

namespace {

QUrl fileAddress(const std::filesystem::path& location) {
  return QUrl::fromLocalFile(QString::fromStdString(location.native()));
}

void openOnDesktop(const std::filesystem::path& folder) { QDesktopServices::openUrl(fileAddress(folder)); }

}  // namespace

void DesktopWorkspace::reveal(const std::filesystem::path& location) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openOnDesktop(location.parent_path());
    return;
  }
  QDBusMessage show = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems expects URIs rather than paths, so a space travels as %20; the second argument is a
  // startup id, left empty.
  show << QStringList{fileAddress(location).toString(QUrl::FullyEncoded)} << QString();
  auto* reply = new QDBusPendingCallWatcher(bus.asyncCall(show), QCoreApplication::instance());
  // The folder is captured by value because the reply arrives after reveal has returned, when the
  // caller's path may be gone.
  QObject::connect(reply, &QDBusPendingCallWatcher::finished, [parent = location.parent_path()](QDBusPendingCallWatcher* finished) {
    if (finished->isError()) openOnDesktop(parent);
    finished->deleteLater();
  });
}

void DesktopWorkspace::openFolder(const std::filesystem::path& folder) { openOnDesktop(folder); }

void DesktopWorkspace::openAddress(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (url.isValid()) QDesktopServices::openUrl(url);
}

}  // namespace vl::launcher::app
