// The frame-time recorder: the statistics, the CSV file and the summary at the end.
#include "diag_driver.hpp"
#include "vl/host/perf.hpp"
#include "vl/host/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace vl::host {
namespace {

using testing::run_in_child;
using vl::testkit::TempDir;

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST(FrameStats, Summaries) {
  std::vector<float> hundred(100);
  std::iota(hundred.begin(), hundred.end(), 1.0f);
  std::shuffle(hundred.begin(), hundred.end(), std::mt19937(7));
  struct Case {
    std::vector<float> intervals;
    std::string text;
  };
  const Case cases[] = {
      {{}, "0 frames, mean 0.00 ms (0.0 fps), p50 0.00, p95 0.00, p99 0.00, max 0.0 ms, 0 over 20 ms, 0 over 33 ms"},
      {{7.5f}, "1 frames, mean 7.50 ms (133.3 fps), p50 7.50, p95 7.50, p99 7.50, max 7.5 ms, 0 over 20 ms, 0 over 33 ms"},
      // 95th and 99th smallest of 1..100; 80 values above 20, 67 above 33.4.
      {hundred, "100 frames, mean 50.50 ms (19.8 fps), p50 50.00, p95 95.00, p99 99.00, max 100.0 ms, 80 over 20 ms, "
                "67 over 33 ms"},
      // Exactly 20 ms is in neither group; 33.4 ms only over 20.
      {{20.0f, 33.4f, 33.5f}, "3 frames, mean 28.97 ms (34.5 fps), p50 33.40, p95 33.50, p99 33.50, max 33.5 ms, "
                              "2 over 20 ms, 1 over 33 ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(perf::format_stats(perf::summarize(c.intervals)), c.text);
}

TEST(FrameTimes, WritesTheFileAndSummaryOnce) {
  TempDir dir;
  const std::string csv = (dir.path() / "ft.csv").string();
  // The end of the process: exit_process's direct call followed by the atexit handler,
  // or the atexit handler alone; either way one file and one summary.
  for (const bool direct : {true, false}) {
    const auto run = run_in_child([&]() -> int {
      settings().frame_times = csv;
      perf::finish();  // before the first frame: nothing, and recording can still start
      for (int frame = 0; frame < 3; ++frame) perf::frame_presented();
      if (direct) perf::finish();
      std::exit(0);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count_of(run.err, "[PERF] "), 1u) << run.err;
    EXPECT_TRUE(run.err.starts_with("[PERF] 2 frames, mean ")) << run.err;
    const std::string text = testing::slurp_file(csv);
    EXPECT_TRUE(text.starts_with("frame,ms\n2,")) << text;
    EXPECT_EQ(count_of(text, "\n"), 3u) << text;
    EXPECT_TRUE(text.find("\n3,") != std::string::npos) << text;
  }
}

TEST(FrameTimes, EdgesOfTheRecording) {
  TempDir dir;
  struct Case {
    std::string path;  // empty: no --frame-times
    int frames;
    std::string err;   // what standard error starts with ("" for nothing)
    std::string file;  // expected contents ("-": no file)
  };
  const Case cases[] = {
      {"", 3, "", "-"},
      {(dir.path() / "one.csv").string(), 1, "[PERF] 0 frames, mean 0.00 ms (0.0 fps)", "frame,ms\n"},
      {(dir.path() / "none" / "x.csv").string(), 2,
       "[PERF] cannot write " + (dir.path() / "none" / "x.csv").string() + "\n[PERF] 1 frames, mean ", "-"},
      // Opens, but its writes cannot reach the disk.
      {"/dev/full", 2, "[PERF] cannot write /dev/full\n[PERF] 1 frames, mean ", "-"},
  };
  for (const Case& c : cases) {
    const auto run = run_in_child([&] {
      settings().frame_times = c.path;
      for (int frame = 0; frame < c.frames; ++frame) perf::frame_presented();
      perf::finish();
      return 0;
    });
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
    if (c.file != "-") {
      EXPECT_EQ(testing::slurp_file(c.path), c.file);
    }
  }
}

}  // namespace
}  // namespace vl::host
