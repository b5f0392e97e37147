// The frame's diagnostics over synthetic game structures laid out in guest memory: the
// pool report with its entity lines, watches, watch chains and memory dumps, each with
// reads that leave the guest space.
#include "vl/host/frame_diagnostics.hpp"
#include "vl/host/guest_memory.hpp"

#include "test_support.hpp"
#include "vl/testkit/full_disk.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vl::host {
namespace {

constexpr uint32_t kWork = 0x30000000;  // where the synthetic structures live

void put_floats(uint32_t at, std::initializer_list<float> values) {
  for (const float v : values) {
    mem::write<float>(at, v);
    at += 4;
  }
}

// A pool header: objects at base, flag bytes at flags_at, `flags.size()` slots.
void put_pool(uint32_t pointer_at, uint32_t header, uint32_t base, uint32_t flags_at,
              std::vector<uint8_t> flags) {
  mem::write_u32(pointer_at, header);
  mem::write_u32(header, base);
  mem::write_u32(header + 4, flags_at);
  mem::write_u32(header + 8, uint32_t(flags.size()));
  if (!flags.empty()) std::memcpy(mem::ptr(flags_at), flags.data(), flags.size());
}

template <class F>
std::string printed(F&& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

class FrameDiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensure_guest_space(); }
  void TearDown() override {
    // The game's fixed places back to zero, and the work area.
    for (const uint32_t at : {0xB74484u, 0xB74488u, 0xB7448Cu, 0xB74490u, 0xB74498u, 0xB7449Cu,
                              0xB744A0u, 0xB744A4u, 0xB7CD98u, 0x8E4CB4u, 0x8A5A80u})
      mem::write_u32(at, 0);
    std::memset(mem::ptr(0xA9B0C8), 0, 4 * 20000);
    std::memset(mem::ptr(0xBB4AAD), 0, 80 * 4);
    std::memset(mem::ptr(kWork), 0, 0x10000);
  }
};

TEST_F(FrameDiagnosticsTest, ThePoolReportAndItsEntityLines) {
  // Collision for model 7 (one info with counts 1, 2, 3 and special index 2) and model 8
  // (a collision model without data).
  mem::write_u32(0xA9B0C8 + 4 * 7, kWork + 0x9000);
  mem::write<int16_t>(kWork + 0x9000 + 16, 2);
  mem::write_u32(kWork + 0x9000 + 20, kWork + 0x9100);
  mem::write_u32(kWork + 0x9100 + 44, kWork + 0x9200);
  for (const uint16_t i : {0, 1, 2}) mem::write<uint16_t>(kWork + 0x9200 + 2 * i, uint16_t(i + 1));
  mem::write<uint8_t>(0xBB4AAD + 80 * 2, 9);
  mem::write_u32(0xA9B0C8 + 4 * 8, kWork + 0x9300);
  mem::write<int16_t>(kWork + 0x9300 + 16, -1);
  mem::write_u32(kWork + 0x9300 + 20, kWork + 0x9400);

  // Peds: slot 0 is the player (placed without a matrix, no model), slot 1 free, slot 2 a
  // ped placed by its matrix.
  const uint32_t peds = kWork + 0x1000, ped2 = peds + 2 * 1988;
  put_pool(0xB74490, kWork, peds, kWork + 0x100, {0x00, 0x80, 0x01});
  put_floats(peds + 4, {100, 200, 10});
  mem::write<int16_t>(peds + 34, -1);
  mem::write_u32(ped2 + 20, kWork + 0x8000);
  put_floats(kWork + 0x8000 + 48, {110, 205, 0});
  mem::write<int16_t>(ped2 + 34, 7);
  mem::write<uint8_t>(ped2 + 47, 3);
  mem::write_u32(ped2 + 28, 0x11223344);
  mem::write<uint16_t>(ped2 + 32, 0x7788);  // the word at +32 ends in the model
  mem::write_u32(0xB7CD98, peds);

  // Objects: both near, one with physics fields, one with empty collision.
  const uint32_t objects = kWork + 0xA000, object1 = objects + 412;
  put_pool(0xB7449C, kWork + 0x20, objects, kWork + 0x200, {0x00, 0x00});
  put_floats(objects + 4, {101, 201, 0});
  mem::write<int16_t>(objects + 34, 7);
  mem::write_u32(objects + 64, 0xABCD);
  put_floats(objects + 68, {0.5f, -0.25f});
  put_floats(objects + 80, {0.125f, 0, 1});
  put_floats(objects + 140, {1500});
  put_floats(object1 + 4, {90, 190, 0});
  mem::write<int16_t>(object1 + 34, 8);

  // Dummies: a header that leaves the guest space. Buildings: an entity that does.
  mem::write_u32(0xB744A0, kGuestAccessibleEnd - 8);
  put_pool(0xB74498, kWork + 0x40, kGuestAccessibleEnd - 10, kWork + 0x300, {0x00});
  // Node pools: an empty one and a half-used one.
  put_pool(0xB74484, kWork + 0x60, 0, 0, {});
  put_pool(0xB744A4, kWork + 0x80, 0, kWork + 0x400, {0x00, 0x00, 0x80, 0x80});
  mem::write_u32(0x8E4CB4, 2048 * 1024 + 5);
  mem::write_u32(0x8A5A80, 4096 * 1024);

  const std::string pools =
      " peds 2/3 (2 within 30m, 1 without col model, 0 with empty col)"
      " objects 2/2 (2 within 30m, 0 without col model, 1 with empty col)"
      " buildings 0/1 (0 within 30m, 0 without col model, 0 with empty col)"
      " single links 0/0 colmodels 2/4 streaming 2048/4096 KB\n";
  EXPECT_EQ(printed([] { log_pools(500, true); }),
            "[ENTITY] frame 500 peds #0 @30001000 model -1 at 100.00,200.00,10.00 area 0 flags "
            "00000000 ffff0000 special -1 col s0 b0 t0\n"
            "[ENTITY] frame 500 peds #2 @30001f88 model 7 at 110.00,205.00,0.00 area 3 flags "
            "11223344 00077788 special 9 col s1 b2 t3\n"
            "[ENTITY] frame 500 objects #0 @3000a000 model 7 at 101.00,201.00,0.00 area 0 flags "
            "00000000 00070000 special 9 col s1 b2 t3 physflags=0000abcd move=0.500,-0.250 "
            "turn=0.125,0.000,1.000 mass=1500.0\n"
            "[ENTITY] frame 500 objects #1 @3000a19c model 8 at 90.00,190.00,0.00 area 0 flags "
            "00000000 00080000 special -1 col s0 b0 t0 physflags=00000000 move=0.000,0.000 "
            "turn=0.000,0.000,0.000 mass=0.0\n"
            "[POOLS] frame 500 player 100.0,200.0,10.0" + pools);
  EXPECT_EQ(printed([] { log_pools(600, false); }),
            "[POOLS] frame 600 player 100.0,200.0,10.0" + pools);

  // Without a player nothing is near.
  mem::write_u32(0xB7CD98, 0);
  EXPECT_EQ(printed([] { log_pools(900, true); }),
            "[POOLS] frame 900 player 0.0,0.0,0.0"
            " peds 2/3 (0 within 30m, 0 without col model, 0 with empty col)"
            " objects 2/2 (0 within 30m, 0 without col model, 0 with empty col)"
            " buildings 0/1 (0 within 30m, 0 without col model, 0 with empty col)"
            " single links 0/0 colmodels 2/4 streaming 2048/4096 KB\n");
}

TEST_F(FrameDiagnosticsTest, WatchesPrintChangesOfReadableWords) {
  const uint32_t a = kWork, b = kWork + 4;
  mem::write_u32(a, 7);
  mem::write_u32(b, WatchValues::kUnwatched);  // looks unchanged until it changes
  const std::vector<uint32_t> watches = {a, kGuestAccessibleEnd - 2, b};
  std::vector<uint32_t> last;
  EXPECT_EQ(printed([&] { report_watches(1, watches, last); }),
            "[WATCH] frame 1 0x30000000 = 0x00000007 (7)\n");
  EXPECT_EQ(printed([&] { report_watches(2, watches, last); }), "");
  mem::write_u32(a, 0x80000000);
  mem::write_u32(b, 0);
  EXPECT_EQ(printed([&] { report_watches(3, watches, last); }),
            "[WATCH] frame 3 0x30000000 = 0x80000000 (-2147483648)\n"
            "[WATCH] frame 3 0x30000004 = 0x00000000 (0)\n");
}

TEST_F(FrameDiagnosticsTest, WatchChains) {
  struct Name {
    std::vector<uint32_t> chain;
    const char* name;
  };
  for (const Name& n : {Name{{0xB6F5F0}, "0xb6f5f0"}, Name{{0xB6F5F0, 0x14, 0x4}, "0xb6f5f0>14>4"},
                        Name{{0x10, 0, 0xABC}, "0x10>0>abc"}})
    EXPECT_EQ(watch_chain_name(n.chain), n.name);

  const uint32_t base = kWork, first = kWork + 0x100, low = kWork + 0x200, far = kWork + 0x300;
  mem::write_u32(base, first);
  mem::write_u32(first + 8, 0x3FC00000);  // 1.5
  mem::write_u32(low, 0xFFFF);            // below 0x10000
  mem::write_u32(far, kGuestAccessibleEnd - 2);
  struct Case {
    std::vector<uint32_t> chain;
    std::string shown;  // after "[WATCH] frame 1 <name> = "
  };
  const Case cases[] = {
      {{first + 8}, "0x3fc00000 (1069547520, 1.5)"},
      {{base, 8}, "0x3fc00000 (1069547520, 1.5)"},
      {{low, 0}, "null"},
      {{far, 0}, "null"},           // the word the pointer names leaves the guest space
      {{base, 0, 0}, "null"},       // the second pointer is 0
      {{kGuestAccessibleEnd, 0}, "null"},
  };
  for (const Case& c : cases) {
    std::vector<ChainShown> last;
    const std::vector<std::vector<uint32_t>> chains = {c.chain};
    EXPECT_EQ(printed([&] { report_watch_chains(1, chains, last); }),
              "[WATCH] frame 1 " + watch_chain_name(c.chain) + " = " + c.shown + "\n");
    EXPECT_EQ(printed([&] { report_watch_chains(2, chains, last); }), "");
  }
}

TEST_F(FrameDiagnosticsTest, DumpsOnlyAtTheirFrameAndInsideTheGuestSpace) {
  testkit::TempDir dir;
  std::memcpy(mem::ptr(kWork), "velmora", 7);
  const std::vector<Settings::MemoryDump> dumps = {
      {4, kWork, 7, dir / "a.bin"},
      {5, kWork, 7, dir / "b.bin"},
      {4, kWork, 7, dir / "missing" / "c.bin"},  // cannot be opened
      {4, kGuestAccessibleEnd - 4, 8, dir / "d.bin"},
      {4, kWork, 7, "/dev/full"},        // opens, but the close cannot write the bytes
      {4, kWork, 0x10000, "/dev/full"},  // the write itself fails
  };
  EXPECT_EQ(printed([&] { write_memory_dumps(4, dumps); }),
            "[DUMP] frame 4: 0x30000000+0x7 -> " + (dir / "a.bin").string() + "\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "a.bin"), 7u);
  EXPECT_FALSE(std::filesystem::exists(dir / "b.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d.bin"));
}

// On a disk that fills up during the frame's dumps, one that did not fit claims nothing
// and leaves the earlier file of its name as it was; one that fitted replaces its earlier
// file whole.
TEST_F(FrameDiagnosticsTest, ADumpThatDoesNotFitLeavesTheEarlierFile) {
  testkit::TempDir dir;
  dir.write("big.bin", "earlier big");
  dir.write("small.bin", "earlier small");
  std::memset(mem::ptr(kWork), 'v', 0x8000);
  const std::vector<Settings::MemoryDump> dumps = {
      {4, kWork, 0x8000, dir / "big.bin"},
      {4, kWork, 7, dir / "small.bin"},
  };
  EXPECT_EXIT(
      {
        testkit::limit_file_size(4096);
        write_memory_dumps(4, dumps);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[DUMP\\] frame 4: 0x30000000\\+0x7 -> [^\n]*/small\\.bin\n$");
  EXPECT_EQ(testkit::file_names(dir.path()), (std::vector<std::filesystem::path>{"big.bin", "small.bin"}));
  std::ifstream big(dir / "big.bin"), small(dir / "small.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(big), {}), "earlier big");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(small), {}), "vvvvvvv");
}

}  // namespace
}  // namespace vl::host
