/*
 * Runs a D-Bus session daemon for the object's lifetime and keeps the address it prints.
 */
#include "vl/testkit/private_bus.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vl::testkit {

PrivateBus::PrivateBus() {
  int out[2];
  if (pipe(out) != 0) return;
  daemon_ = fork();
  if (daemon_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr);
    _exit(127);
  }
  // With this copy open, the read below would never see end of file if the daemon failed to start.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[512] = {};
  if (lines && fgets(line, sizeof line, lines)) address_ = line;
  if (lines) fclose(lines);
  while (!address_.empty() && address_.back() == '\n') address_.pop_back();
}

PrivateBus::~PrivateBus() {
  if (daemon_ <= 0) return;
  kill(daemon_, SIGTERM);
  waitpid(daemon_, nullptr, 0);
}

}  // namespace vl::testkit
