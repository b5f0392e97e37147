/*
 * Swaps the handlers of three signals for one that records the first arrival in a process-wide
 * atomic, restores them on destruction, and lets endIfInterrupted raise the recorded signal again
 * later. The saved handlers are shared state too, so a second overlapping object would save note
 * itself as the earlier handler.
 */
#include "interruption.hpp"

#include <signal.h>

#include <array>
#include <atomic>

namespace vl::launcher::detail {
namespace {

constexpr std::array<int, 3> kHeld = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
std::array<struct sigaction, kHeld.size()> g_earlier{};

void note(int signal) {
  int none = 0;
  // Succeeds only while the value is 0: SIGINT followed by SIGTERM leaves SIGINT recorded.
  g_received.compare_exchange_strong(none, signal);
}

}  // namespace

HeldSignals::HeldSignals() {
  struct sigaction action {};
  action.sa_handler = note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a wait in progress returns at once with EINTR
  for (size_t i = 0; i < kHeld.size(); ++i) {
    ::sigaction(kHeld[i], nullptr, &g_earlier[i]);
    // A signal ignored on purpose (nohup) stays ignored.
    if (g_earlier[i].sa_handler != SIG_IGN) ::sigaction(kHeld[i], &action, nullptr);
  }
}

HeldSignals::~HeldSignals() {
  for (size_t i = 0; i < kHeld.size(); ++i) ::sigaction(kHeld[i], &g_earlier[i], nullptr);
}

int HeldSignals::received() { return g_received.load(); }

void endIfInterrupted() {
  const int signal = g_received.load();
  if (signal == 0) return;
  ::signal(signal, SIG_DFL);
  // raise targets the calling thread, where a blocked signal would merely stay pending.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

}  // namespace vl::launcher::detail
