// A D-Bus bus of the test's own: a dbus-daemon started with the session configuration and
// ended with the object, for tests that stand it in for the session or the system bus.
#pragma once

#include <sys/types.h>

#include <string>

namespace vl::testkit {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus's address; empty when no daemon could be started.
  const std::string& address() const { return address_; }

 private:
  pid_t daemon_ = -1;
  std::string address_;
};

}  // namespace vl::testkit
