// The launcher's notifications and its reveal in the file manager over a private session
// bus, on which the test itself serves the desktop's notification and file-manager
// services.
#include "dbus_notifier.hpp"
#include "desktop_workspace.hpp"
#include "notification_center.hpp"
#include "vl/testkit/private_bus.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QUrl>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace vl::launcher::app {
namespace {

// Names the bus connection that main() opens for the fakes, separate from the process's own
// session-bus connection.
const QString kFakes = "fake desktop";

// Runs the event loop until the condition holds, for at most 10 seconds; whether it held.
bool eventually(const std::function<bool()>& condition) {
  // The condition is tested before the clock, so one that already holds returns at once without
  // running any events. It is called on every pass and may therefore have side effects, which the
  // click test uses.
  QElapsedTimer waited;
  waited.start();
  while (!condition()) {
    if (waited.elapsed() > 10'000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// Stands in for the desktop's notification service. The class info gives the D-Bus interface its
// name; without it Qt would derive one from the class name and calls to the real interface would
// not reach these slots.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString app, summary, body;
    QStringList actions;
    QVariantMap hints;
  };
  QList<Shown> shown;

 public slots:
  // The parameter types form the D-Bus signature, so the unused ones must stay, with their types,
  // for the call to match.
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    shown.append({app, summary, body, actions, hints});
    // The size is read after the append, so the first notification gets id 41, the second 42.
    return uint(40 + shown.size());
  }

 signals:
  void ActionInvoked(uint id, const QString& action);
};

class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QList<QStringList> shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

// What the desktop was asked to open.
class OpenedAddresses : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  // Called by its name, as given to setUrlHandler, so it has to remain a slot that takes one QUrl.
  void open(const QUrl& address) { opened.append(address); }
};

class DesktopBus : public testing::Test {
 protected:
  DesktopBus() {
    // Catches file addresses inside the process, so no real file manager is started and the test
    // can see what would have opened.
    QDesktopServices::setUrlHandler("file", &addresses_, "open");
    // With addresses_ as the context object, the connection ends with the fixture and later posts
    // cannot reach a destroyed one.
    QObject::connect(&NotificationCenter::standard(), &NotificationCenter::posted, &addresses_,
                     [this](const QString& name) { posted_.append(name); });
  }
  // Releasing the bus names lets the next test begin without these services, which the tests of
  // the missing services depend on. The same calls run for services the test never registered.
  ~DesktopBus() override {
    QDesktopServices::unsetUrlHandler("file");
    fakes().unregisterObject("/org/freedesktop/Notifications");
    fakes().unregisterObject("/org/freedesktop/FileManager1");
    fakes().unregisterService("org.freedesktop.Notifications");
    fakes().unregisterService("org.freedesktop.FileManager1");
  }

  static QDBusConnection fakes() { return QDBusConnection(kFakes); }
  void serve(const QString& service, const QString& path, QObject* object) {
    // A failed assertion here leaves only serve(); the test body goes on.
    ASSERT_TRUE(fakes().registerService(service));
    ASSERT_TRUE(fakes().registerObject(path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  }

  OpenedAddresses addresses_;
  QStringList posted_;
};

TEST_F(DesktopBus, ANotificationClickedRaisesTheWindowAndShowsUpdates) {
  FakeNotifications service;
  serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", &service);
  QWidget window;
  DBusNotifier notifier;
  notifier.setWindow(&window);
  notifier.announce({"update-v9.0.0", "Velmora 9.0.0 is available", "Open Velmora to download it from GitHub."});
  ASSERT_TRUE(eventually([&] { return service.shown.size() == 1; }));
  // A reference into the list, valid as long as no further notification is appended.
  const FakeNotifications::Shown& shown = service.shown.front();
  EXPECT_EQ(shown.app, "Velmora");
  EXPECT_EQ(shown.summary, "Velmora 9.0.0 is available");
  EXPECT_EQ(shown.body, "Open Velmora to download it from GitHub.");
  // Actions come as pairs of key and label, so the first entry is a key; "default" is the one for
  // a click on the notification itself. value() yields an empty string if the list is empty.
  EXPECT_EQ(shown.actions.value(0), "default");
  EXPECT_EQ(shown.hints.value("x-velmora-identifier").toString(), "update-v9.0.0");
  EXPECT_EQ(shown.hints.value("sound-name").toString(), "message-new-instant") << "a banner with a sound";

  // Clicks on notifications that are not the launcher's change nothing.
  emit service.ActionInvoked(7, "default");
  QCoreApplication::processEvents();
  // The id arrives with the answer to Notify, which the notifier reads on the event loop.
  ASSERT_TRUE(eventually([&] {
    // 41 is the id the fake gave the first notification. The signal is repeated on each pass
    // because one sent before the notifier knows its id is ignored; several may get through, so
    // only the first post is checked.
    emit service.ActionInvoked(41, "default");
    return !posted_.isEmpty();
  }));
  EXPECT_EQ(posted_.front(), "VelmoraShowUpdates");
  EXPECT_TRUE(window.isVisible());
}

TEST_F(DesktopBus, WithoutTheNotificationServiceNothingIsShown) {
  QWidget window;
  DBusNotifier notifier;
  notifier.setWindow(&window);
  notifier.announce({"update-v9.0.0", "title", "body"});
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(posted_.isEmpty());
}

TEST_F(DesktopBus, RevealAsksTheFileManagerElseOpensTheParentFolder) {
  DesktopWorkspace workspace;
  workspace.reveal("/var/log/some file.log");
  ASSERT_TRUE(eventually([&] { return !addresses_.opened.isEmpty(); })) << "no file manager: the folder opens";
  EXPECT_EQ(addresses_.opened, QList<QUrl>{QUrl::fromLocalFile("/var/log")});

  FakeFileManager manager;
  // The service appears only now, so the same workspace object meets both cases: no file manager
  // on the first call, one on the second.
  serve("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", &manager);
  workspace.reveal("/var/log/some file.log");
  ASSERT_TRUE(eventually([&] { return !manager.shown.isEmpty(); }));
  // The file manager receives URIs, not paths, so the space arrives as %20.
  EXPECT_EQ(manager.shown.front(), QStringList{"file:///var/log/some%20file.log"});
  // One more pass gives a stray opening the chance to show up; the single entry is the folder from
  // the first reveal.
  QCoreApplication::processEvents();
  EXPECT_EQ(addresses_.opened.size(), 1) << "nothing opened besides";
}

}  // namespace
}  // namespace vl::launcher::app

int main(int argc, char** argv) {
  const vl::testkit::PrivateBus bus;
  if (bus.address().empty()) {
    std::fprintf(stderr, "no dbus-daemon to start\n");
    return 1;
  }
  // Set before anything uses the session bus, since Qt reads the address when it first connects;
  // later it would reach the user's real desktop.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  QApplication application(argc, argv);
  QDBusConnection::connectToBus(QString::fromStdString(bus.address()), vl::launcher::app::kFakes);
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // The fakes' connection is closed while the private bus still runs: bus was declared first, so
  // it is destroyed last.
  QDBusConnection::disconnectFromBus(vl::launcher::app::kFakes);
  return status;
}

#include "desktop_bus_test.moc"
