#include "interruption.hpp"

namespace vl::converter {

namespace {

// What the handler works with: the signal that interrupted the stage (0 while none did)
// and one slot per worker that may run, holding its process id (0 when free).
volatile sig_atomic_t g_interrupted_by = 0;
std::atomic<pid_t>* g_workers = nullptr;
size_t g_worker_slots = 0;

extern "C" void on_interrupt(int signal) {
  if (g_interrupted_by == 0) g_interrupted_by = signal;
  for (size_t i = 0; i < g_worker_slots; ++i)
    if (const pid_t pid = g_workers[i].load(); pid > 0) ::kill(pid, SIGTERM);
}

void install(int signal, struct sigaction& previous) {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_flags = SA_RESTART;  // the stage notices through its workers' ends
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
}

}  // namespace

Interruption::Interruption(size_t slots) : workers_(std::make_unique<std::atomic<pid_t>[]>(slots)) {
  g_interrupted_by = 0;
  g_workers = workers_.get();
  g_worker_slots = slots;
  install(SIGINT, previous_int_);
  install(SIGTERM, previous_term_);
}

Interruption::~Interruption() {
  ::sigaction(SIGINT, &previous_int_, nullptr);
  ::sigaction(SIGTERM, &previous_term_, nullptr);
  g_worker_slots = 0;
  g_workers = nullptr;
}

int Interruption::signal() const { return g_interrupted_by; }

void Interruption::interrupt(int signal) { on_interrupt(signal); }

size_t Interruption::track(pid_t pid) {
  size_t slot = 0;
  while (workers_[slot] != 0) ++slot;
  workers_[slot] = pid;
  if (g_interrupted_by != 0) ::kill(pid, SIGTERM);
  return slot;
}

void Interruption::untrack(size_t slot) { workers_[slot] = 0; }

}  // namespace vl::converter
