// Present and the once-a-frame work it runs, against a recording renderer: the statistics
// line, the diagnostics of the frame tick as the settings ask for them, and the frame-count
// exit in a child process.
#include "d3d9_device_fixture.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/exit_work.hpp"
#include "vl/host/input.hpp"
#include "vl/host/settings.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace vl::host::d3d9 {
namespace {

using namespace testing;

// Drives Present through the device's vtable slot and compares what each frame printed and left
// behind. A test first writes the global settings, then presents; SetUp keeps a copy of the
// settings and TearDown puts it back, so a watch, dump or exit count cannot reach the next test.
// present_until gathers one log per frame, with index 0 for frame 1, and the two helpers after it
// filter or search those logs. The exit tests end the process inside Present, so they run in a
// death test's child and go through present_uncaptured.
class PresentTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    saved_ = settings();
    device_ = make_device();
  }
  void TearDown() override {
    settings() = saved_;
    DeviceTest::TearDown();
  }

  // Presents until the renderer has counted `last` frames; gives what each frame printed.
  std::vector<std::string> present_until(uint64_t last) {
    // The bound is the renderer's own frame count, not a number of calls, so a second call carries
    // on: after present_until(3), present_until(5) gives two logs, for frames 4 and 5. A Present
    // that stopped advancing the count would keep this loop running.
    std::vector<std::string> logs;
    while (renderer().frame() < last) {
      const auto presented = win32::testing::call_method(device_, kPresent, {0, 0, 0, 0});
      EXPECT_EQ(presented.eax, kD3dOk);
      logs.push_back(presented.log);
    }
    return logs;
  }

  // Present's output without the statistics lines.
  static std::vector<std::string> without_statistics(std::vector<std::string> logs) {
    // The pattern takes the newline too, so a frame that printed nothing else compares equal to
    // "".
    static const std::regex statistics("\\[D3D9\\] frame [^\n]*\n");
    for (std::string& log : logs) log = std::regex_replace(log, statistics, "");
    return logs;
  }

  // The frames (1 for the first) whose output holds the text.
  static std::vector<uint64_t> frames_with(const std::vector<std::string>& logs,
                                           std::string_view text) {
    // Index i stands for frame i + 1 only when the logs start at the first present; a later batch
    // would be numbered from 1 again.
    std::vector<uint64_t> frames;
    for (size_t i = 0; i < logs.size(); ++i)
      if (logs[i].find(text) != std::string::npos) frames.push_back(i + 1);
    return frames;
  }

  // Presents without capturing standard error: a death-test child's is what the parent reads.
  void present_uncaptured(int times) {
    // The object's first word is its vtable address and a slot is four bytes wide. The device
    // itself goes first in the argument list, ahead of Present's own four.
    const uint32_t present = mem::read_u32(mem::read_u32(device_) + 4 * kPresent);
    for (int i = 0; i < times; ++i) call_guest(state(), present, {device_, 0, 0, 0, 0}, true);
  }

  Settings saved_;
  uint32_t device_ = 0;
};

TEST_F(PresentTest, TheStatisticsLineAtFrames1And10AndEvery600th) {
  Device& d = *find_object<Device>(device_);
  // The counters are planted directly, so the line must show 7, 3 and 2 without a single draw.
  d.draw_count = 7;
  d.staged_draws = 3;
  d.skipped_draws = 2;
  // 4096 bytes in one buffer become "1 GPU buffers (4 KB)" in the expected line.
  renderer().create_buffer(4096);
  const auto logs = present_until(1200);
  EXPECT_EQ(frames_with(logs, "[D3D9] frame "), (std::vector<uint64_t>{1, 10, 600, 1200}));
  EXPECT_EQ(logs[0],
            "[D3D9] frame 1: 7 draws so far (3 staged), 2 shader draws skipped; 1 GPU buffers "
            "(4 KB), 0 updates (0 KB), 0 renames (0 KB)\n");
  // Each frame showed the back buffer.
  EXPECT_EQ(renderer().presents.size(), 1200u);
  EXPECT_EQ(renderer().presents.back(), find_object<Surface>(d.back_buffer)->gpu);
}

TEST_F(PresentTest, AWatchPrintsAtFrame1AndThenOnChange) {
  const uint32_t word = win32::testing::scratch(4);
  mem::write_u32(word, 5);
  settings().watch = {kGuestAccessibleEnd, word};  // the first one is never readable
  auto logs = without_statistics(present_until(3));
  // The word changes between frames 3 and 4, so the next line belongs to logs[3]. It shows the
  // same bits as hex and as a signed number: 0xFFFFFFFE is -2.
  mem::write_u32(word, 0xFFFFFFFE);
  for (const std::string& log : without_statistics(present_until(5))) logs.push_back(log);
  const std::string name = fmt::format("0x{:08x}", word);
  // Whole logs are compared, which also shows that the unreadable address printed nothing.
  EXPECT_EQ(logs[0], "[WATCH] frame 1 " + name + " = 0x00000005 (5)\n");
  EXPECT_EQ(logs[1], "");
  EXPECT_EQ(logs[2], "");
  EXPECT_EQ(logs[3], "[WATCH] frame 4 " + name + " = 0xfffffffe (-2)\n");
  EXPECT_EQ(logs[4], "");
}

TEST_F(PresentTest, ANullChainPrintsOnceUntilItResolves) {
  const uint32_t base = win32::testing::scratch(4), first = win32::testing::scratch(0x20),
                 second = win32::testing::scratch(8);
  mem::write_u32(base, 0);
  // The word at base is a pointer; 0x14 is added to reach the next pointer and 0x4 to reach the
  // value. While base holds 0 the chain stops at its first link.
  settings().watch_chains = {{base, 0x14, 0x4}};
  auto logs = without_statistics(present_until(2));
  mem::write_u32(base, first);
  mem::write_u32(first + 0x14, second);
  mem::write_u32(second + 4, 0x3F800000);
  for (const std::string& log : without_statistics(present_until(4))) logs.push_back(log);
  const std::string name = fmt::format("0x{:x}>14>4", base);
  EXPECT_EQ(logs[0], "[WATCH] frame 1 " + name + " = null\n");
  EXPECT_EQ(logs[1], "");
  // The bits 0x3F800000 are 1065353216 as an integer and 1 as a float; the line gives both.
  EXPECT_EQ(logs[2], "[WATCH] frame 3 " + name + " = 0x3f800000 (1065353216, 1)\n");
  EXPECT_EQ(logs[3], "");
}

TEST_F(PresentTest, PoolDetailAtItsFrameAndPoolStatisticsEvery300th) {
  // The peds pool: one slot, the player, standing in it; everything else absent.
  constexpr uint32_t kPedsPool = 0xB74490, kPlayer = 0xB7CD98;
  // The pool header is three words: the slots' address, the flags' address and the slot count.
  const uint32_t pool = win32::testing::scratch(12), flags = win32::testing::scratch(1),
                 ped = win32::testing::scratch(1988);
  mem::write_u32(pool, ped);
  mem::write_u32(pool + 4, flags);
  mem::write_u32(pool + 8, 1);
  mem::write<uint16_t>(ped + 34, 0xFFFF);  // model -1
  mem::write_u32(kPedsPool, pool);
  mem::write_u32(kPlayer, ped);
  settings().pool_stats = true;
  // 500 is no multiple of 300, so the [POOLS] line at that frame comes from this setting.
  settings().pool_detail = {500};
  const auto logs = present_until(600);
  // These guest words sit at fixed addresses and are not part of the settings that TearDown
  // restores. Left set, they would point later tests at this test's scratch memory.
  mem::write_u32(kPedsPool, 0);
  mem::write_u32(kPlayer, 0);
  EXPECT_EQ(frames_with(logs, "[POOLS]"), (std::vector<uint64_t>{300, 500, 600}));
  EXPECT_EQ(frames_with(logs, "[ENTITY]"), (std::vector<uint64_t>{500}));
  EXPECT_NE(logs[299].find("[POOLS] frame 300 player 0.0,0.0,0.0 peds 1/1 (1 within 30m, 1 "
                           "without col model, 0 with empty col) streaming"),
            std::string::npos)
      << logs[299];
}

TEST_F(PresentTest, MemoryDumpsAtTheirFrame) {
  const std::filesystem::path folder = win32::testing::test_home();
  const std::filesystem::path written = folder / "dump.bin", skipped = folder / "far.bin";
  const uint32_t bytes = win32::testing::guest_bytes({1, 2, 3, 4, 5});
  // Both dumps are due at frame 2. The second range ends past 32 bits: 0xFFFFF000 + 0x2000 would
  // wrap to 0x1000, so it has to be refused, with no line and no file.
  settings().dumps = {{2, bytes, 5, written}, {2, 0xFFFFF000, 0x2000, skipped}};
  const auto logs = without_statistics(present_until(3));
  EXPECT_EQ(logs[0], "");
  EXPECT_EQ(logs[1], fmt::format("[DUMP] frame 2: 0x{:08x}+0x5 -> {}\n", bytes, written.string()));
  EXPECT_EQ(logs[2], "");
  std::ifstream in(written, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x01\x02\x03\x04\x05");
  EXPECT_FALSE(std::filesystem::exists(skipped));
}

uint64_t g_key_steps = 0;  // steps the key script delivered in the child

using PresentDeathTest = PresentTest;

TEST_F(PresentDeathTest, TheFrameCountExitEndsRightAfterItsLine) {
  // Runs in the death test's child, so the script, sink, exit work and settings it installs do not
  // reach the parent.
  const auto run = [this] {
    // Builds "1:a+,2:a-,...,100:a-", one step a frame with the presses on odd frames.
    std::string script, error;
    for (int frame = 1; frame <= 100; ++frame)
      script += fmt::format("{}{}:a{}", frame == 1 ? "" : ",", frame, frame % 2 != 0 ? "+" : "-");
    input::set_key_script(input::parse_key_script(script, error));
    input::ScriptSink counting;
    counting.key = [](const input::Key&, bool) { ++g_key_steps; };
    input::set_script_sink(counting);
    // Prints only when the count is not 100. That extra text would follow the exit line and break
    // the match at "$", so the step of frame 100 must arrive before the exit.
    set_exit_work([] {
      if (g_key_steps != 100)
        std::fprintf(stderr, "%llu key steps\n", (unsigned long long)g_key_steps);
    });
    settings().exit_after_frames = 100;
    // More presents than the limit: if the exit failed to come, the lambda would return and the
    // death test would fail.
    present_uncaptured(200);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "\\[D3D9\\] exiting after 100 frames as requested\n$");
}

TEST_F(PresentDeathTest, TheExitFinishesTheFrameTimes) {
  const std::filesystem::path csv =
      std::filesystem::path(win32::testing::test_home()) / "frames.csv";
  const auto run = [this, &csv] {
    settings().frame_times = csv;
    settings().exit_after_frames = 5;
    present_uncaptured(10);
  };
  // The composition root's exit work writes the intervals between the five presents.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "\\[D3D9\\] exiting after 5 frames as requested\n\\[PERF\\] [^\n]*\n$");
  std::ifstream in(csv);
  std::vector<std::string> lines;
  // The times vary from run to run, so only two characters of each line are kept: the heading's
  // start, or a one-digit frame number and its comma. Frame 1 has no row because an interval needs
  // an earlier present.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, 2));
  EXPECT_EQ(lines, (std::vector<std::string>{"fr", "2,", "3,", "4,", "5,"}));
}

}  // namespace
}  // namespace vl::host::d3d9
