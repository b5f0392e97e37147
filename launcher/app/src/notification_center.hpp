// The application's own notifications: posted by name, heard by every window part that
// listens, on the user-interface thread.
#pragma once

#include <QObject>
#include <QString>

namespace vl::launcher::app {

class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  // The one centre of the process.
  static NotificationCenter& standard();

  void post(const QString& name) { emit posted(name); }

 signals:
  void posted(const QString& name);
};

}  // namespace vl::launcher::app
