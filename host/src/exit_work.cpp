#include "vl/host/exit_work.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <thread>

namespace vl::host {
namespace {

std::atomic<ExitWork> g_exit_work{nullptr};  // any thread may end the process

// Waits for one of the signals, runs the exit work and ends the process as that signal's
// default action would.
void take_signals(sigset_t signals) {
  pthread_setname_np(pthread_self(), "Velmora.signals");
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  run_exit_work();
  std::fflush(nullptr);
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action of these signals ends the process
}

}  // namespace

void set_exit_work(ExitWork work) { g_exit_work.store(work); }

void run_exit_work() {
  if (const ExitWork work = g_exit_work.load()) work();
}

void take_exit_signals() {
  sigset_t signals{};
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current{};
    // A signal the process was started with ignored (nohup) stays ignored.
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&signals, signal);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(take_signals, signals).detach();
}

}  // namespace vl::host
