// The process-wide set of reported keys, guarded by one mutex that is held while the
// line is printed, so two threads reporting one key print it once. The set is never
// destroyed: a thread may still report while the process exits.
#include "vl/gfx/report_once.hpp"

#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace vl::gfx {

void report_once(uint64_t key, std::string_view message) {
  static std::mutex mutex;
  static auto& reported = *new std::unordered_set<uint64_t>;
  std::lock_guard lock(mutex);
  if (!reported.insert(key).second) return;
  std::fprintf(stderr, "[SHADER] %016llx: %.*s\n", static_cast<unsigned long long>(key),
               static_cast<int>(message.size()), message.data());
}

}  // namespace vl::gfx
