// The release announcements as desktop notifications: org.freedesktop.Notifications on the
// session bus. Without a session bus, or without that service, the player counts as having
// refused them and nothing is shown. Clicking one raises the window and posts the
// application's "VelmoraShowUpdates".
#pragma once

#include "vl/launcher/ui.hpp"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

namespace vl::launcher::app {

class DBusNotifier : public QObject, public Notifier {
  Q_OBJECT

 public:
  explicit DBusNotifier(QObject* parent = nullptr);

  // Returns at once; the notification service answers on the event loop.
  void announce(const Notification& notification) override;
  void setWindow(QWidget* window) { window_ = window; }

 private slots:
  void actionInvoked(uint id, const QString& action);

 private:
  QPointer<QWidget> window_;
  QSet<uint> shown_;  // the service's ids of our notifications
};

}  // namespace vl::launcher::app
