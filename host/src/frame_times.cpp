/*
 * Records the time between presented frames when the settings name a file, then writes them there
 * as CSV and prints a summary. frame_presented collects the intervals and finish writes them once,
 * both under the one recorder's mutex. summarize and format_stats keep no state.
 */
#include "vl/host/perf.hpp"

#include "vl/host/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vl::host::perf {
namespace {

struct Recorder {
  std::mutex mutex;
  bool started = false;
  bool finished = false;
  int64_t previous_ns = 0;
  std::vector<float> intervals;  // milliseconds, one per frame after the first
};

// Never destroyed: finish may run from an atexit handler after static destructors.
Recorder& recorder() {
  static Recorder* instance = new Recorder;
  return *instance;
}

// The steady clock never goes backwards, so no interval is negative.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void finish_at_exit() { finish(); }

}  // namespace

void frame_presented() {
  if (settings().frame_times.empty()) return;
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  const int64_t now = now_ns();
  // The first frame has no predecessor: it only sets the starting time and registers the exit
  // handler, so a run without frames writes nothing.
  if (!r.started) {
    r.started = true;
    r.previous_ns = now;
    std::atexit(finish_at_exit);
    return;
  }
  r.intervals.push_back(float(double(now - r.previous_ns) / 1e6));
  r.previous_ns = now;
}

void finish() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  // An explicit call may be followed by the one at exit; the second must not write again.
  if (!r.started || r.finished) return;
  r.finished = true;
  const std::string path = settings().frame_times.string();
  // A file whose writes or close fail (a full disk) counts as not written, as one that
  // cannot be opened does.
  bool written = false;
  if (std::FILE* file = std::fopen(path.c_str(), "w")) {
    written = std::fputs("frame,ms\n", file) >= 0;
    // Interval 0 ends at the second frame, hence i + 2.
    for (size_t i = 0; written && i < r.intervals.size(); ++i)
      written = std::fprintf(file, "%zu,%.3f\n", i + 2, double(r.intervals[i])) >= 0;
    // fclose stands first so that the file is closed even after a failed write.
    written = std::fclose(file) == 0 && written;
  }
  if (!written) std::fprintf(stderr, "[PERF] cannot write %s\n", path.c_str());
  std::fprintf(stderr, "[PERF] %s\n", format_stats(summarize(r.intervals)).c_str());
  std::fflush(stderr);
}

FrameStats summarize(std::span<const float> intervals_ms) {
  FrameStats stats;
  const size_t n = intervals_ms.size();
  stats.count = n;
  if (n == 0) return stats;
  std::vector<float> sorted(intervals_ms.begin(), intervals_ms.end());
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (float v : sorted) sum += double(v);
  stats.mean = sum / double(n);
  // Nearest rank: the value at index min(n - 1, ceil(n * p) - 1).
  const auto percentile = [&](double p) {
    // With n = 10, p50 has rank 5 and index 4; p95 has rank ceil(9.5) = 10 and index 9.
    const double rank = std::ceil(double(n) * p);
    const size_t index = rank < 1 ? 0 : std::min(n - 1, size_t(rank) - 1);
    return double(sorted[index]);
  };
  stats.p50 = percentile(0.5);
  stats.p95 = percentile(0.95);
  stats.p99 = percentile(0.99);
  stats.max = double(sorted.back());
  // The counts overlap: a 40 ms frame is in both.
  for (float v : sorted) {
    stats.over_20 += v > 20.0f;
    stats.over_33 += v > 33.4f;
  }
  return stats;
}

std::string format_stats(const FrameStats& s) {
  // With no frames the mean is 0, and the rate is shown as 0 instead of dividing by it.
  const double fps = s.mean > 0 ? 1000.0 / s.mean : 0.0;
  return fmt::format(
      "{} frames, mean {:.2f} ms ({:.1f} fps), p50 {:.2f}, p95 {:.2f}, p99 {:.2f}, max {:.1f} ms, {} over 20 ms, {} "
      "over 33 ms",
      s.count, s.mean, fps, s.p50, s.p95, s.p99, s.max, s.over_20, s.over_33);
}

}  // namespace vl::host::perf
