#include "vl/host/exit_work.hpp"

#include <atomic>

namespace vl::host {
namespace {

std::atomic<ExitWork> g_exit_work{nullptr};  // any thread may end the process

}  // namespace

void set_exit_work(ExitWork work) { g_exit_work.store(work); }

void run_exit_work() {
  if (const ExitWork work = g_exit_work.load()) work();
}

}  // namespace vl::host
