/*
 * Writes each distinct message to stderr once and drops exact repeats; a mutex guards the set of
 * seen texts across threads.
 */
#include "d3d9_results.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

namespace vl::host::d3d9 {

void log_once(std::string_view message) {
  static std::mutex mutex;
  static auto* seen = new std::unordered_set<std::string>;  // kept to the process's end
  std::lock_guard lock(mutex);
  if (seen->emplace(message).second)
    std::fprintf(stderr, "[D3D9] %.*s\n", int(message.size()), message.data());
}

}  // namespace vl::host::d3d9
