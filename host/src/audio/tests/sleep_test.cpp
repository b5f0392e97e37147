// The audio output following the system's sleep. A private bus stands in for the system
// bus, and on it the test's own logind owns org.freedesktop.login1, hands out delay
// inhibitors (one end of a pipe each, whose other end shows when it is let go) and
// announces the sleep and the wake.
#include "vl/host/audio/output.hpp"
#include "vl/host/audio/test_kit.hpp"
#include "vl/host/platform/system_sleep.hpp"
#include "vl/testkit/private_bus.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vl::host::audio {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Polls up to 1000 times, 5 ms apart, so a condition that never holds fails the test after some
// five seconds instead of hanging it.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Once the constructor has claimed the name, the serve thread does all the bus traffic until the
// destructor joins it. The test thread only queues announcements and reads the inhibitor lists,
// both under mutex_.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    bus_ = dbus_connection_open_private(address.c_str(), nullptr);
    if (bus_ == nullptr || !dbus_bus_register(bus_, nullptr)) return;
    // Without queueing, the request is refused at once when the name is taken, so owns_ is true
    // only for the real owner.
    owns_ = dbus_bus_request_name(bus_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    thread_ = std::thread(&FakeLogind::serve, this);
  }
  ~FakeLogind() {
    stop_ = true;
    // The join comes first because serve() still uses the connection and adds to inhibitors_.
    if (thread_.joinable()) thread_.join();
    for (const int fd : inhibitors_) close(fd);
    if (bus_ != nullptr) {
      // libdbus wants a private connection closed explicitly before its last reference goes.
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
  }
  bool owns_the_name() const { return owns_; }

  void announce(bool sleeping) {
    // Only queues the value; serve() sends it on its next round, so a test has to wait for the
    // effect.
    std::lock_guard lock(mutex_);
    announcements_.push_back(sleeping);
  }
  // Inhibitors handed out, and how many of them their holder let go.
  size_t taken() {
    std::lock_guard lock(mutex_);
    return inhibitors_.size();
  }
  size_t released() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const int fd : inhibitors_) {
      pollfd p{fd, POLLIN, 0};
      char byte;
      // End of file means no write end is left open. The zero timeout keeps read() from blocking
      // on an inhibitor still held, and since end of file persists, a released one is counted
      // again on every call.
      if (poll(&p, 1, 0) == 1 && read(fd, &byte, 1) == 0) ++n;
    }
    return n;
  }
  std::vector<std::string> inhibit_args() {
    std::lock_guard lock(mutex_);
    return inhibit_args_;
  }

 private:
  void serve() {
    while (!stop_) {
      // Waiting at most 10 ms for traffic lets the loop notice stop_ and queued announcements
      // soon, even on a quiet bus.
      dbus_connection_read_write(bus_, 10);
      while (DBusMessage* message = dbus_connection_pop_message(bus_)) {
        if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) inhibit(message);
        dbus_message_unref(message);
      }
      std::deque<bool> due;
      {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but sent after it, so announce() never waits for a bus flush.
        due.swap(announcements_);
      }
      for (const bool sleeping : due) signal(sleeping);
    }
  }

  void inhibit(DBusMessage* call) {
    const char *what = "", *who = "", *why = "", *mode = "";
    dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                          DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    int ends[2];
    if (pipe(ends) != 0) return;
    DBusMessage* reply = dbus_message_new_method_return(call);
    dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);  // libdbus sends a copy
    dbus_connection_send(bus_, reply, nullptr);
    dbus_connection_flush(bus_);
    dbus_message_unref(reply);
    // With this end closed, the holder's copy is the last write end; otherwise released() would
    // never see the end of file.
    close(ends[1]);
    // Descriptor and arguments are stored under one lock, so a test that sees taken() rise also
    // finds the matching arguments.
    std::lock_guard lock(mutex_);
    inhibitors_.push_back(ends[0]);
    inhibit_args_ = {what, who, why, mode};
  }

  void signal(bool sleeping) {
    DBusMessage* message =
        dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    // libdbus reads a boolean argument as a 32-bit dbus_bool_t, so the address of a C++ bool would
    // not do.
    dbus_bool_t value = sleeping;
    dbus_message_append_args(message, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    dbus_connection_send(bus_, message, nullptr);
    dbus_connection_flush(bus_);
    dbus_message_unref(message);
  }

  DBusConnection* bus_ = nullptr;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::deque<bool> announcements_;
  std::vector<int> inhibitors_;
  std::vector<std::string> inhibit_args_;
};

TEST(OutputSleep, LogindsSleepStopsTheOutputBeforeTheSystemIsLetGoAndWakeRestartsIt) {
  const testkit::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  // Set before the output starts, so that its watch reaches the private bus. Destruction runs in
  // reverse: the output goes first, then logind, then this variable and the bus.
  const testkit::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.owns_the_name());
  testing::FakeClock clock;
  testing::FakeDevice device;
  Output output(clock, device, platform::watch_system_sleep);
  CaptureStderr();
  output.start(nullptr, {});
  ASSERT_TRUE(eventually([&] { return logind.taken() == 1; })) << "an inhibitor from the start";
  EXPECT_EQ(logind.inhibit_args(),
            (std::vector<std::string>{"sleep", "Velmora", "stopping the sound output", "delay"}));

  logind.announce(true);
  // The release is awaited first and the device checked after it; an output that let go before
  // stopping could be caught with the device still open.
  ASSERT_TRUE(eventually([&] { return logind.released() == 1; }));
  EXPECT_FALSE(device.is_open()) << "stopped before the inhibitor was let go";
  EXPECT_TRUE(clock.sleeps().empty()) << "and nothing mixes against the clock";

  logind.announce(false);
  // taken() also counts inhibitors already let go, so 2 means that one new inhibitor was taken
  // after the wake.
  ASSERT_TRUE(eventually([&] { return device.is_open() && logind.taken() == 2; }));
  EXPECT_EQ(logind.released(), 1u) << "the new inhibitor is held";
  EXPECT_EQ(GetCapturedStderr(),
            "[AUDIO] output on Fake output, 48000 Hz stereo\n"
            "[AUDIO] system sleeping; output stopped\n"
            "[AUDIO] system awake; output restarted\n"
            "[AUDIO] output on Fake output, 48000 Hz stereo\n");
}

TEST(OutputSleep, WithoutASystemBusItSaysSoAndPlays) {
  // No socket exists at this path, so connecting fails and the output has to start without the
  // watch.
  const testkit::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
  testing::FakeClock clock;
  testing::FakeDevice device;
  Output output(clock, device, platform::watch_system_sleep);
  CaptureStderr();
  output.start(nullptr, {});
  EXPECT_EQ(GetCapturedStderr(),
            "[AUDIO] no system bus; sleep and wake are not followed\n"
            "[AUDIO] output on Fake output, 48000 Hz stereo\n");
  EXPECT_TRUE(device.is_open());
  // --no-audio follows nothing and says nothing of it.
  testing::FakeDevice quiet;
  // The bus address is still unreachable here, so a silent output that tried to follow sleep would
  // print the "no system bus" line too.
  Output silent(clock, quiet, platform::watch_system_sleep);
  CaptureStderr();
  silent.start(nullptr, {.silent = true, .capture_path = {}});
  EXPECT_EQ(GetCapturedStderr(), "[AUDIO] silent output; mixing against the system clock\n");
}

}  // namespace
}  // namespace vl::host::audio
