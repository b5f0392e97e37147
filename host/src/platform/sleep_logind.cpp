// The sleep watch over libdbus: one private connection to the system bus, matched to
// logind's PrepareForSleep signal and read by a thread of its own, which polls the
// connection and a pipe that ends the watch.
#include "vl/host/platform/system_sleep.hpp"

#include <dbus/dbus.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace vl::host::platform {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSleepMatch =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";
constexpr int kCallTimeoutMs = 5000;

void drop(DBusConnection* bus) {
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

class LogindSleepWatch final : public SleepWatch {
 public:
  LogindSleepWatch(DBusConnection* bus, SleepHandler handler, int stop_read, int stop_write)
      : bus_(bus), handler_(std::move(handler)), stop_read_(stop_read), stop_write_(stop_write) {
    thread_ = std::thread(&LogindSleepWatch::run, this);
  }

  ~LogindSleepWatch() override {
    const char stop = 1;
    (void)!write(stop_write_, &stop, 1);
    thread_.join();
    release_inhibitor();
    drop(bus_);
    close(stop_read_);
    close(stop_write_);
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "Velmora.sleep");
    take_inhibitor();
    int fd = -1;
    if (!dbus_connection_get_unix_fd(bus_, &fd)) return;
    for (;;) {
      while (DBusMessage* message = dbus_connection_pop_message(bus_)) {
        handle(message);
        dbus_message_unref(message);
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      if (!dbus_connection_read_write(bus_, 0)) return;  // the bus went away
    }
  }

  void handle(DBusMessage* message) {
    if (!dbus_message_is_signal(message, kManager, "PrepareForSleep") ||
        !dbus_message_has_path(message, kManagerPath))
      return;
    dbus_bool_t sleeping = false;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID)) return;
    handler_(sleeping != 0);
    if (sleeping) {
      release_inhibitor();
    } else {
      take_inhibitor();
    }
  }

  // A delay inhibitor from logind; none when logind refuses or is not there.
  void take_inhibitor() {
    if (inhibitor_ >= 0) return;
    DBusMessage* call = dbus_message_new_method_call(kLogind, kManagerPath, kManager, "Inhibit");
    if (call == nullptr) return;
    const char* what = "sleep";
    const char* who = "Velmora";
    const char* why = "stopping the sound output";
    const char* mode = "delay";
    DBusMessage* reply = nullptr;
    if (dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                 DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID))
      reply = dbus_connection_send_with_reply_and_block(bus_, call, kCallTimeoutMs, nullptr);
    dbus_message_unref(call);
    if (reply == nullptr) return;
    int fd = -1;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) inhibitor_ = fd;
    dbus_message_unref(reply);
  }

  void release_inhibitor() {
    if (inhibitor_ < 0) return;
    close(inhibitor_);
    inhibitor_ = -1;
  }

  DBusConnection* bus_;
  SleepHandler handler_;
  int stop_read_, stop_write_;
  int inhibitor_ = -1;
  std::thread thread_;
};

// The system bus's address, read on every call (libdbus would read it once per process).
std::string system_bus_address() {
  const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return set != nullptr && *set != 0 ? set : "unix:path=/var/run/dbus/system_bus_socket";
}

}  // namespace

std::unique_ptr<SleepWatch> watch_system_sleep(SleepHandler handler) {
  DBusError error;
  dbus_error_init(&error);
  // A private connection, which unlike the shared one does not end the process when the
  // bus goes away.
  DBusConnection* bus = dbus_connection_open_private(system_bus_address().c_str(), &error);
  if (bus != nullptr && dbus_bus_register(bus, &error)) {
    dbus_bus_add_match(bus, kSleepMatch, &error);
    int stop[2];
    if (!dbus_error_is_set(&error) && pipe(stop) == 0)
      return std::make_unique<LogindSleepWatch>(bus, std::move(handler), stop[0], stop[1]);
  }
  dbus_error_free(&error);
  if (bus != nullptr) drop(bus);
  return nullptr;
}

}  // namespace vl::host::platform
