// The ole32.dll and WINMM.dll functions, called through their thunks, and the order
// and shape of the advapi32, winmm and ole32 tables.
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/quartz.hpp"
#include "vl/host/win32/ole32.hpp"
#include "vl/host/win32/advapi32_registry.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/winmm.hpp"

#include <chrono>
#include <thread>

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::guest_bytes;
using testing::scratch;

class Ole32Test : public testing::Win32Test {};
class WinmmTest : public testing::Win32Test {};

// CLSID_FilterGraph {E436EBB3-524F-11CE-9F53-0020AF0BA770} as it lies in memory.
uint32_t filter_graph_id() {
  // The first three fields are stored little-endian and the last eight bytes in written order:
  // E436EBB3 becomes B3 EB 36 E4 and 524F becomes 4F 52. Each call makes a fresh guest copy, so a
  // test may alter the one it got.
  return guest_bytes({0xB3, 0xEB, 0x36, 0xE4, 0x4F, 0x52, 0xCE, 0x11, 0x9F, 0x53, 0x00, 0x20,
                      0xAF, 0x0B, 0xA7, 0x70});
}
// {12345678-9ABC-DEF0-0123-456789ABCDEF}
uint32_t some_id() {
  return guest_bytes({0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01, 0x23, 0x45, 0x67,
                      0x89, 0xAB, 0xCD, 0xEF});
}

TEST(Ole32Tables, NamesWordsAndOrder) {
  struct Row {
    std::string_view module;
    std::string_view name;
    uint8_t words;
  };
  // The rows follow the order in which the three tables are joined below (advapi32, winmm, ole32),
  // as they are compared index by index. The word counts matter because stdcall functions remove
  // their own arguments: a wrong count would leave the guest stack off.
  const Row rows[] = {
      {"ADVAPI32.dll", "RegOpenKeyA", 3},     {"ADVAPI32.dll", "RegOpenKeyExA", 5},
      {"ADVAPI32.dll", "RegCreateKeyExA", 9}, {"ADVAPI32.dll", "RegQueryValueExA", 6},
      {"ADVAPI32.dll", "RegSetValueExA", 6},  {"ADVAPI32.dll", "RegCloseKey", 1},
      {"WINMM.dll", "timeGetTime", 0},        {"WINMM.dll", "timeBeginPeriod", 1},
      {"WINMM.dll", "timeEndPeriod", 1},      {"WINMM.dll", "timeGetDevCaps", 2},
      {"ole32.dll", "CoInitialize", 1},       {"ole32.dll", "CoUninitialize", 0},
      {"ole32.dll", "CoCreateInstance", 5},
  };
  std::vector<ApiDef> defs;
  for (auto table : {advapi32_apis(), winmm_apis(), ole32_apis()})
    defs.insert(defs.end(), table.begin(), table.end());
  // Must stop the test on a mismatch, since the loop uses the index of one list for the other.
  ASSERT_EQ(defs.size(), std::size(rows));
  for (size_t i = 0; i < defs.size(); ++i) {
    EXPECT_EQ(defs[i].module, rows[i].module);
    EXPECT_EQ(defs[i].name, rows[i].name);
    EXPECT_EQ(defs[i].ordinal, 0u) << rows[i].name;
    EXPECT_EQ(defs[i].arg_words, rows[i].words) << rows[i].name;
    EXPECT_EQ(defs[i].conv, kStdcall) << rows[i].name;
    EXPECT_EQ(defs[i].default_result, 0u) << rows[i].name;
  }
}

TEST_F(Ole32Test, StartUpAlwaysSucceeds) {
  EXPECT_EQ(call_import("ole32.dll", "CoInitialize", {0}).eax, 0u);
  EXPECT_EQ(call_import("ole32.dll", "CoUninitialize", {}).eax, 0u);
}

TEST_F(Ole32Test, OnlyTheFilterGraphIsKnown) {
  const uint32_t out = scratch(4);
  // The marker shows that a refused call still clears the output pointer, so the guest is not left
  // with a stale address.
  mem::write_u32(out, 0xDEADBEEF);
  const auto other = call_import("ole32.dll", "CoCreateInstance", {some_id(), 0, 1, some_id(), out});
  EXPECT_EQ(other.eax, kRegdbEClassNotReg);
  EXPECT_EQ(other.log,
            "[COM] CoCreateInstance(clsid={12345678-9ABC-DEF0-0123-456789ABCDEF}, "
            "iid={12345678-9ABC-DEF0-0123-456789ABCDEF}) not available\n");
  EXPECT_EQ(mem::read_u32(out), 0u);

  // Null id addresses must be accepted and printed as "null" instead of being read.
  const auto null_ids = call_import("ole32.dll", "CoCreateInstance", {0, 0, 1, 0, out});
  EXPECT_EQ(null_ids.eax, kRegdbEClassNotReg);
  EXPECT_EQ(null_ids.log, "[COM] CoCreateInstance(clsid=null, iid=null) not available\n");

  // A filter graph without the interface asked for is not made.
  mem::write_u32(out, 0xDEADBEEF);
  const auto graph =
      call_import("ole32.dll", "CoCreateInstance", {filter_graph_id(), 0, 1, some_id(), out});
  // The error code differs from the one for an unknown class, and no "[COM]" line is printed: the
  // class was recognised and only the interface was refused. The output word must be cleared in
  // this case too.
  EXPECT_EQ(graph.eax, kENoInterface);
  EXPECT_EQ(mem::read_u32(out), 0u);
  EXPECT_EQ(graph.log.find("[COM]"), std::string::npos);
}

TEST_F(Ole32Test, FilterGraphIdMatchesExactly) {
  EXPECT_TRUE(is_filter_graph(filter_graph_id()));
  EXPECT_FALSE(is_filter_graph(0));
  EXPECT_FALSE(is_filter_graph(some_id()));
  const uint32_t near = filter_graph_id();
  // Changes 0x70 to 0x71 in this test's own copy, which shows that the comparison reaches the
  // sixteenth byte.
  mem::ptr(near)[15] ^= 1;  // the last Data4 byte differs
  EXPECT_FALSE(is_filter_graph(near));
}

TEST_F(WinmmTest, PeriodsAndDeviceCaps) {
  EXPECT_EQ(call_import("WINMM.dll", "timeBeginPeriod", {1}).eax, 0u);
  EXPECT_EQ(call_import("WINMM.dll", "timeEndPeriod", {1}).eax, 0u);
  const uint32_t caps = scratch(12);
  // The caps structure is two words, smallest and largest period. The marker right behind them
  // catches a write past the 8 bytes passed as the size.
  mem::write_u32(caps + 8, 0xABABABAB);
  EXPECT_EQ(call_import("WINMM.dll", "timeGetDevCaps", {caps, 8}).eax, 0u);
  EXPECT_EQ(mem::read_u32(caps), 1u);
  EXPECT_EQ(mem::read_u32(caps + 4), 1000000u);
  EXPECT_EQ(mem::read_u32(caps + 8), 0xABABABABu);  // 8 bytes only
  // Eight bytes from 0xFFFFFFFC would run 4 bytes beyond the top of the 32-bit address space, so
  // the call must report an error instead of writing.
  EXPECT_EQ(call_import("WINMM.dll", "timeGetDevCaps", {0xFFFFFFFC, 8}).eax, kTimerNoCanDo);
}

TEST_F(WinmmTest, MillisecondsFollowTheHostClock) {
  using Clock = std::chrono::steady_clock;
  // Read before the first guest call, while the elapsed time is taken after the second, so the
  // host interval encloses both guest readings.
  const auto before = Clock::now();
  const uint32_t first = call_import("WINMM.dll", "timeGetTime", {}).eax;
  std::this_thread::sleep_for(std::chrono::microseconds(1500));
  const uint32_t second = call_import("WINMM.dll", "timeGetTime", {}).eax;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  EXPECT_GE(first, 0x10000u);
  // At least the 1.5 ms slept, at most what the host clock saw (rounded up).
  EXPECT_GE(second - first, 1u);
  // The added 1 is needed because the elapsed time is cut to whole milliseconds: from 10.9 to 12.8
  // is 1.9 ms, which counts as 1, yet the readings 10 and 12 differ by 2.
  EXPECT_LE(second - first, uint32_t(elapsed) + 1);
}

}  // namespace
}  // namespace vl::host::win32
