/*
 * Sends release announcements over the session bus and reacts to clicks on them. announce makes an
 * asynchronous call and, once the service replies, stores the id it assigned; actionInvoked later
 * accepts only those ids, raises the window and posts the name on which ContentView selects
 * Updates.
 */
#include "dbus_notifier.hpp"

#include "notification_center.hpp"
#include "vl/launcher/releases.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace vl::launcher::app {

namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";
const QString kDefaultAction = "default";  // the click on the notification itself

}  // namespace

DBusNotifier::DBusNotifier(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected())
    bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
}

void DBusNotifier::announce(const Notification& notification) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  // The arguments follow the order of the Notify method: the 0 asks for a new notification rather
  // than replacing one, the actions alternate key and label, and -1 leaves the timeout to the
  // service.
  notify << QString("Velmora") << uint(0) << QString() << QString::fromStdString(notification.title)
         << QString::fromStdString(notification.body) << QStringList{kDefaultAction, "Show"}
         << QVariantMap{{"x-velmora-identifier", QString::fromStdString(notification.identifier)},
                        {"sound-name", QString("message-new-instant")}}  // the desktop's alert sound
         << int(-1);
  auto* reply = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
  connect(reply, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    const QDBusPendingReply<uint> id = *finished;
    if (!id.isError()) shown_.insert(id.value());  // an error: refused, nothing further
    finished->deleteLater();
  });
}

// The bus delivers the click on the event loop, after whatever the window was doing.
void DBusNotifier::actionInvoked(uint id, const QString& action) {
  // The signal can also report clicks on other programs' notifications, so the id has to be one of
  // ours.
  if (action != kDefaultAction || !shown_.contains(id)) return;
  // The window may be unset or already destroyed; the request for Updates is posted regardless.
  if (window_) {
    window_->show();
    window_->raise();
    window_->activateWindow();
  }
  NotificationCenter::standard().post(QString::fromUtf8(UpdateChecker::showUpdates.data()));
}

}  // namespace vl::launcher::app
