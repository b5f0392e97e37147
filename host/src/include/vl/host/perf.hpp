// The frame-time recorder: the wall-clock time between presented frames, written to the
// --frame-times CSV file and summarised in one line when the process ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vl::host::perf {

struct FrameStats {
  uint64_t count = 0;  // intervals
  double mean = 0;     // milliseconds, like every field below
  double p50 = 0;
  double p95 = 0;
  double p99 = 0;
  double max = 0;
  uint64_t over_20 = 0;  // intervals longer than 20 ms
  uint64_t over_33 = 0;  // intervals longer than 33.4 ms
};

// Called by Present once per presented frame; does nothing without --frame-times.
void frame_presented();

// Writes the CSV file and prints the "[PERF]" summary, once per process and only after
// the first frame. Called on every orderly end of the process.
void finish();

FrameStats summarize(std::span<const float> intervals_ms);
std::string format_stats(const FrameStats& stats);

}  // namespace vl::host::perf
