// StablePatch's mission script fixes on synthetic script spaces: the main script and a
// mission area that a fake loading routine fills, rewritten by the handlers after it; and
// what scripts get from the game (ammunition, the gym's date, the cop's kind).
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <charconv>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;
using Bytes = std::vector<uint8_t>;

// The script space: the main script at kBase, the mission area [kM, kE).
constexpr uint32_t kBase = 0x01000000, kMainSize = 0x1000, kMissionSize = 0x800;
constexpr uint32_t kM = kBase + kMainSize, kE = kM + kMissionSize;
constexpr uint32_t kMissionNumber = 0x01200000;
// None of the test patterns or old float values contains this byte, so filler cannot complete a
// pattern by accident, and an unwanted write into filler shows up.
constexpr uint8_t kFiller = 0xEE;

// Each byte takes three characters, two digits and a separator, so "06 B8" gives {0x06, 0xB8}. The
// separator itself is never read, and the last byte needs none. Digits that do not parse leave the
// byte at 0 without reporting anything.
Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint8_t v = 0;
    std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    out.push_back(v);
  }
  return out;
}

void put(uint32_t address, const Bytes& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) mem::write<uint8_t>(address + uint32_t(i), bytes[i]);
}

// Stores the low byte first, as the guest reads its words: 0x11223344 becomes 44 33 22 11. at()
// throws when the word would run past the buffer, so a wrong offset in a test cannot corrupt
// memory.
void put_u32(Bytes& buffer, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) buffer.at(offset + i) = uint8_t(value >> (8 * i));
}

// Overwrites in place and never grows the buffer, so offsets of patterns placed earlier stay
// valid.
void put_hex(Bytes& buffer, size_t offset, std::string_view text) {
  const Bytes bytes = hex(text);
  for (size_t i = 0; i < bytes.size(); ++i) buffer.at(offset + i) = bytes[i];
}

Bytes read(uint32_t address, uint32_t n) {
  Bytes out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = mem::read<uint8_t>(address + i);
  return out;
}

void fill(uint32_t address, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) mem::write<uint8_t>(address + i, kFiller);
}

class StablePatchScripts : public NativeTest {
 protected:
  // The operand words that name the script space, with a main script, a mission area and
  // the bytes after it all filler.
  static void script_space(uint32_t mission_size = kMissionSize) {
    mem::write_u32(game::kScriptBaseOperand, kBase);
    mem::write_u32(game::kMissionVariableOperand, kMissionNumber);
    mem::write_u32(game::kMainScriptSizeOperand, kMainSize);
    mem::write_u32(game::kMissionSizeOperand, mission_size);
    // One fill covers the main script, the mission area behind it and 16 bytes more, so a write
    // just past the mission can be told from the filler. It also wipes what an earlier round left,
    // so tests call this before each independent case.
    fill(kBase, kMainSize + mission_size + 16);
  }

  // The mission start with a loading routine that writes the mission's bytes first.
  static HandlerRun start_mission(int32_t id, const std::function<void()>& load = {}) {
    // The handler finds the mission's number through the operand set in script_space, so that has
    // to run first. A negative id is stored as its two's complement word.
    mem::write_u32(kMissionNumber, uint32_t(id));
    // The fake stands in for the game's loading routine and runs inside the handler. Bytes written
    // by `load` therefore exist only once the original has been called, and a fix that searched
    // before calling it would find filler. The lambda refers to `load`, which lives only for this
    // call; the next start_mission installs a new fake.
    fake_game_routine(kOriginal, kCdecl, 0).does([&](X86State&, const GameCall&) {
      if (load) load();
    });
    HandlerRun run = run_redirected(find_symbol("sp_start_mission_script_fixes"), kSite, kOriginal);
    EXPECT_TRUE(run.returned_popping(0));
    return run;
  }

  static HandlerRun load_scripts() {
    fake_game_routine(kOriginal, kCdecl, 0);
    HandlerRun run = run_redirected(find_symbol("sp_scripts_load_basketball_fix"), kSite, kOriginal);
    EXPECT_TRUE(run.returned_popping(0));
    return run;
  }
};

std::string mission_line(int id) { return "[SP] script: mission " + std::to_string(id) + " started with script fixes\n"; }

// The two tables pair up by index: entry 6 turns 0x43373AE1, about 183.23, into 0x42B40000, which
// is 90. No new value equals an old one, so a second scan cannot match what the first one wrote.
constexpr uint32_t kOldBasketball[] = {0x449DE19A, 0xC4416AE1, 0x44886C7B, 0x449DF852,
                                       0xC44225C3, 0x44885C7B, 0x43373AE1};
constexpr uint32_t kNewBasketball[] = {0x44A1799A, 0xC4477505, 0x44883000, 0x44A0D99A,
                                       0xC4476C29, 0x44882333, 0x42B40000};

TEST_F(StablePatchScripts, TheMainScriptsBasketballFloatsMoveAtAnyOffsetSevenAtMost) {
  script_space();
  mem::write_u32(kBase + 3, 0x200);  // the global variables' size
  // Eight old values, the first at an odd offset; the eighth stays.
  const uint32_t at[] = {kBase + 8 + 0x11, kBase + 8 + 0x20, kBase + 8 + 0x33, kBase + 8 + 0x40,
                         kBase + 8 + 0x55, kBase + 8 + 0x60, kBase + 8 + 0x77, kBase + 8 + 0x90};
  // The index wraps, so the eighth slot repeats old value 0. Being the highest address, it is the
  // one left over when the scan stops after seven replacements.
  for (size_t i = 0; i < 8; ++i) mem::write_u32(at[i], kOldBasketball[i % 7]);
  // The variables start at kBase + 8 and take 0x200 bytes, so this is the first word outside them.
  // The first scan has used up its seven replacements before reaching it; the second scan, which
  // makes only two, is what shows that the size bounds the search.
  mem::write_u32(kBase + 8 + 0x200, kOldBasketball[0]);  // past the variables
  const HandlerRun run = load_scripts();
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(mem::read_u32(at[i]), kNewBasketball[i]) << i;
  EXPECT_EQ(mem::read_u32(at[7]), kOldBasketball[0]);
  EXPECT_EQ(mem::read_u32(kBase + 8 + 0x200), kOldBasketball[0]);
  EXPECT_EQ(run.log, "[SP] script: basketball save point moved (7 values)\n");
  // Printed each time it happens.
  mem::write_u32(at[0], kOldBasketball[3]);
  EXPECT_EQ(load_scripts().log, "[SP] script: basketball save point moved (2 values)\n");  // at[0] and at[7]
}

TEST_F(StablePatchScripts, TheBasketballScanWritesNothingPastTheAreaItSearches) {
  // The variables cover kBase + 8 up to, but not including, kBase + 0x48. A float at kEnd - 4
  // occupies 0x44 to 0x47 and fits; one at kEnd - 3 would need the byte at 0x48.
  constexpr uint32_t kVariables = 0x40, kEnd = kBase + 8 + kVariables;
  // An old value whose last byte is the area's last byte is replaced.
  script_space();
  mem::write_u32(kBase + 3, kVariables);
  mem::write_u32(kEnd - 4, kOldBasketball[0]);
  EXPECT_EQ(load_scripts().log, "[SP] script: basketball save point moved (1 values)\n");
  EXPECT_EQ(mem::read_u32(kEnd - 4), kNewBasketball[0]);
  // One starting 3 bytes before the end runs past it: left alone, the bytes past the
  // area untouched.
  script_space();
  mem::write_u32(kBase + 3, kVariables);
  mem::write_u32(kEnd - 3, kOldBasketball[0]);
  EXPECT_EQ(load_scripts().log, "");
  EXPECT_EQ(mem::read_u32(kEnd - 3), kOldBasketball[0]);
}

TEST_F(StablePatchScripts, WithoutGlobalVariablesTheMainScriptIsNotScanned) {
  // The size is a signed number. Taken as unsigned, -4 would be 0xFFFFFFFC and the scan would run
  // far beyond the script, so both sizes must end the search before it starts, even with a match
  // in the very first word.
  for (const int32_t size : {0, -4}) {
    script_space();
    mem::write_u32(kBase + 3, uint32_t(size));
    mem::write_u32(kBase + 8, kOldBasketball[0]);
    EXPECT_EQ(load_scripts().log, "") << size;
    EXPECT_EQ(mem::read_u32(kBase + 8), kOldBasketball[0]);
  }
}

TEST_F(StablePatchScripts, TheQuadrupleStuntBonusIsRewrittenWhenFoundOnce) {
  const std::string_view pattern = "20 00 02 60 14 06 00 00 80 40";
  const std::string line = "[SP] script: quadruple stunt bonus compares the integer height\n";
  script_space();
  // The pattern sits at an odd address because script code has no alignment. The size word at
  // kBase + 3 is filler here, 0xEEEEEEEE, which is negative as a signed number, so only the stunt
  // fix has anything to report.
  put(kBase + 0x301, hex(pattern));
  EXPECT_EQ(load_scripts().log, line);
  EXPECT_EQ(read(kBase + 0x301, 10), hex("18 00 02 30 14 01 04 00 00 00"));
  // Twice: left alone.
  script_space();
  put(kBase + 0x301, hex(pattern));
  put(kBase + 0x401, hex(pattern));
  EXPECT_EQ(load_scripts().log, "");
  EXPECT_EQ(read(kBase + 0x401, 10), hex(pattern));
  // Mission 0 (the main script's first mission) runs both fixes, the floats in the mission.
  script_space();
  put(kBase + 0x301, hex(pattern));
  // The float lies in the mission area and the stunt pattern in the main script, so this start has
  // to search both places. The log fixes the order as well: floats, stunt bonus, then the
  // mission's own line.
  mem::write_u32(kM + 0x21, kOldBasketball[6]);
  EXPECT_EQ(start_mission(0).log,
            "[SP] script: basketball save point moved (1 values)\n" + line + mission_line(0));
  EXPECT_EQ(mem::read_u32(kM + 0x21), kNewBasketball[6]);
}

TEST_F(StablePatchScripts, MissionsWithOnePatternRewriteItWhenItIsFoundExactlyOnce) {
  struct Case {
    int32_t id;
    const char* pattern;
    const char* rewritten;
  };
  // In the first three cases the byte 06 is followed by a little-endian float. Missions 10 and 73
  // replace about 746.48 and 700.48 with 10; mission 61 flips only the sign bit, 0x45 to 0xC5 in
  // the top byte. Each rewrite is as long as its pattern, 22 bytes for mission 53, because the
  // code behind it must not move and the check reads back the pattern's length.
  const Case cases[] = {
      {10, "06 B8 9E 3A 44", "06 00 00 20 41"},
      {73, "06 B8 1E 2F 44", "06 00 00 20 41"},
      {61, "06 B9 A6 27 45", "06 B9 A6 27 C5"},
      {53, "D6 00 04 00 39 00 03 EF 00 04 02 4D 00 01 90 F2 FF FF D6 00 04 01",
       "00 00 00 00 D6 00 04 03 39 00 03 2B 00 04 0B 39 00 03 EF 00 04 02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    script_space();
    const HandlerRun once = start_mission(c.id, [&] { put(kM + 0x123, hex(c.pattern)); });
    EXPECT_EQ(read(kM + 0x123, uint32_t(hex(c.pattern).size())), hex(c.rewritten));
    EXPECT_EQ(once.log, mission_line(c.id));
    // Found twice: both left alone, the line still printed.
    script_space();
    // With two matches the fix cannot tell which one is meant, so it must count them before
    // writing. Rewriting the first and then noticing the second would fail the check at 0x123.
    const HandlerRun twice = start_mission(c.id, [&] {
      put(kM + 0x123, hex(c.pattern));
      put(kM + 0x400, hex(c.pattern));
    });
    EXPECT_EQ(read(kM + 0x123, uint32_t(hex(c.pattern).size())), hex(c.pattern));
    EXPECT_EQ(read(kM + 0x400, uint32_t(hex(c.pattern).size())), hex(c.pattern));
    EXPECT_EQ(twice.log, mission_line(c.id));
  }
}

TEST_F(StablePatchScripts, Mission61RestartedNegatesTheFreshlyLoadedFloatAgain) {
  script_space();
  const auto load = [] { put(kM + 0x40, hex("06 B9 A6 27 45")); };
  // Each start loads the positive float anew, so the fix has to run every time and not once per
  // process. Both rounds must end negative: 0x4527A6B9 becomes 0xC527A6B9. The float starts at
  // 0x41, behind the 06 byte.
  for (int run = 0; run < 2; ++run) {
    start_mission(61, load);
    EXPECT_EQ(mem::read_u32(kM + 0x41), 0xC527A6B9u) << run;
  }
}

TEST_F(StablePatchScripts, Mission18ChangesOnlyItsTwoWordsThatHold0x39) {
  const uint32_t first = kM + 0x9CE, second = kM + 0xA78;
  // Both words lie beyond the default area of 0x800 bytes, so this test needs a larger mission.
  // They are found by fixed offset and not by a search, which is why the value 0x0039 is checked
  // before writing.
  script_space(0x1000);
  // Neither is 0x0039: left alone.
  mem::write<uint16_t>(first, 0x0038);
  // The same two bytes in the wrong order: a check that looked at only one byte, or read the word
  // big-endian, would accept this.
  mem::write<uint16_t>(second, 0x3900);
  EXPECT_EQ(start_mission(18).log, mission_line(18));
  EXPECT_EQ(mem::read<uint16_t>(first), 0x0038);
  EXPECT_EQ(mem::read<uint16_t>(second), 0x3900);
  mem::write<uint16_t>(first, 0x0039);
  mem::write<uint16_t>(second, 0x0039);
  start_mission(18);
  EXPECT_EQ(mem::read<uint16_t>(first), 0x0029);
  EXPECT_EQ(mem::read<uint16_t>(second), 0x0029);
  // A mission area that ends inside the second word: only the first is changed.
  script_space(0xA79);
  mem::write<uint16_t>(first, 0x0039);
  mem::write<uint16_t>(second, 0x0039);
  start_mission(18);
  EXPECT_EQ(mem::read<uint16_t>(first), 0x0029);
  EXPECT_EQ(mem::read<uint16_t>(second), 0x0039);
}

// The school's cones course (71, and 120 without its two extra patterns), and the casino
// mission 72, against buffers written from their byte lists.
constexpr const char* kCones71 =
    "04 00 02 20 03 04 00 D6 00 04 00 1A 00 04 2E 02 20 03 4D 00 01 60 75 FF FF BE 00 08 01 07 24 03 20 03 2E 80 08 00 "
    "02 20 03 04 01";
// Differs from the pattern of 71 in the four bytes after 4D 00 01 and in lacking BE 00 behind
// them. The tail therefore starts at 0x19 instead of 0x1B, and the pattern is 41 bytes long
// instead of 43.
constexpr const char* kCones120 =
    "04 00 02 20 03 04 00 D6 00 04 00 1A 00 04 2E 02 20 03 4D 00 01 F8 AD FF FF 08 01 07 24 03 20 03 2E 80 08 00 02 20 "
    "03 04 01";
constexpr const char* kQ1 = "1A 00 04 17 02 20 03";
constexpr const char* kQ2 = "1A 00 04 23 02 20 03";
constexpr const char* kP1 = "BD 01 03 65 01 06 00 03 48 01 04 00";
constexpr const char* kP2 =
    "EF 04 0E 06 43 41 53 49 4E 4F EF 04 0E 0A 4F 4E 5F 4C 4F 4F 4B 45 52 53 D8 00 51 00";

// The mission area as it was loaded, with the patterns at the offsets.
Bytes loaded_area(std::initializer_list<std::pair<uint32_t, const char*>> patterns) {
  Bytes area(kMissionSize, kFiller);
  for (const auto& [offset, pattern] : patterns) put_hex(area, offset, pattern);
  return area;
}

TEST_F(StablePatchScripts, TheConesCourseMissionsWriteExactlyTheirBytes) {
  struct Case {
    int32_t id;
    Bytes loaded;
    Bytes expected;
  };
  // The expected area is built from the loaded one, so bytes the fix must not touch, such as D6 00
  // 04 00 at offset 7, carry over and are compared too.
  Bytes e71 = loaded_area({{0x100, kCones71}, {0x200, kQ1}, {0x300, kQ2}});
  // The last four bytes are the old pattern's word plus the pattern's length: 0xFFFF7560 + 43 =
  // 0xFFFF758B. For mission 120 it is 0xFFFFADF8 + 41 = 0xFFFFAE21.
  put_hex(e71, 0x100, "02 00 01 8B 75 FF FF");
  put_hex(e71, 0x100 + 11, "18 00 02 20 03 04 00");
  // The last 16 bytes of the pattern hold a 9-byte and a 7-byte piece. They change places, and the
  // 7-byte one now begins with 0C instead of 08.
  put_hex(e71, 0x100 + 0x1B, "0C 00 02 20 03 04 01 08 01 07 24 03 20 03 2E 80");
  // Only the fourth byte of each extra pattern changes, and both grow by 7: 0x17 to 0x1E and 0x23
  // to 0x2A.
  e71.at(0x203) = 0x1E;
  e71.at(0x303) = 0x2A;
  Bytes e120 = loaded_area({{0x155, kCones120}});
  put_hex(e120, 0x155, "02 00 01 21 AE FF FF");
  put_hex(e120, 0x155 + 11, "18 00 02 20 03 04 00");
  put_hex(e120, 0x155 + 0x19, "0C 00 02 20 03 04 01 08 01 07 24 03 20 03 2E 80");
  const Case cases[] = {
      {71, loaded_area({{0x100, kCones71}, {0x200, kQ1}, {0x300, kQ2}}), e71},
      {120, loaded_area({{0x155, kCones120}}), e120},
      // 71 without its second extra pattern: nothing changes.
      {71, loaded_area({{0x100, kCones71}, {0x200, kQ1}}), loaded_area({{0x100, kCones71}, {0x200, kQ1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    script_space();
    // A marker that is not zero, so clearing it can be seen. The fix may clear it only when it
    // rewrites the mission; in the incomplete case it has to survive.
    mem::write_u32(kBase + 0x320, 0xDEADBEEF);  // the global variable the fix clears
    const HandlerRun run = start_mission(c.id, [&] { put(kM, c.loaded); });
    EXPECT_EQ(read(kM, kMissionSize), c.expected);
    EXPECT_EQ(mem::read_u32(kBase + 0x320), c.expected == c.loaded ? 0xDEADBEEF : 0u);
    EXPECT_EQ(run.log, mission_line(c.id));
  }
}

// Mission 72 with its second pattern at p2: the area as the fix must leave it.
Bytes casino_expected(const Bytes& loaded, uint32_t p1, uint32_t p2, uint32_t h) {
  Bytes e = loaded;
  put_hex(e, p1 + 5, "50 00 01");
  // An offset back to the mission's start, kept in 32 bits: with p2 = 0x200 it is -(512 + 28) =
  // -540, or 0xFFFFFDE4. Together with the three bytes before it, it replaces the last seven bytes
  // of the first pattern, which reappear at p2 + 28.
  put_u32(e, p1 + 8, kM - (kM + p2 + 28));
  put_hex(e, p2 + 28, "06 00 03 48 01 04 00 B8 04 02 0C 00 04 08 03 72 01 03 73 01 03 74 01 51 00");
  // The word at offset 30 now leads to the second added piece, at p2 + 53: -565, or 0xFFFFFDCB,
  // for p2 = 0x200. Its old value is `h`, which the added code stores twice, so the caller must
  // take it from the area before the rewrite.
  put_u32(e, 30, kM - (kM + p2 + 53));
  put_hex(e, p2 + 53, "12 81 4D 00 01");
  put_u32(e, p2 + 58, h);
  put_hex(e, p2 + 62, "47 02 03 74 01 8B 03 B2 01 02 0C 00 03 72 01 03 73 01 49 02 03 74 01 02 00 01");
  // The last write covers p2 + 88 to p2 + 91, so the rewrite needs 92 bytes counted from p2,
  // though the pattern itself has only 28.
  put_u32(e, p2 + 88, h);
  return e;
}

TEST_F(StablePatchScripts, TheCasinoMissionRewritesWhenItsLastWriteStaysInTheMission) {
  constexpr uint32_t kH = 0x11223344;
  struct Case {
    const char* what;
    uint32_t p2;
    bool rewritten;
  };
  // At 92 bytes before the end the last write finishes exactly at kE; at 91 it would put one byte
  // behind it. In the last case the pattern just fits, so it is found and still must not be
  // rewritten.
  const Case cases[] = {
      {"in the middle", 0x200, true},
      {"92 bytes before the end", kMissionSize - 92, true},
      {"91 bytes before the end", kMissionSize - 91, false},
      {"at the very end", kMissionSize - 28, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_space();
    Bytes loaded = loaded_area({{0x100, kP1}, {c.p2, kP2}});
    put_u32(loaded, 30, kH);
    const HandlerRun run = start_mission(72, [&] { put(kM, loaded); });
    // A refused rewrite must leave the first pattern and the word at offset 30 alone too, so the
    // room has to be checked before the first write.
    EXPECT_EQ(read(kM, kMissionSize), c.rewritten ? casino_expected(loaded, 0x100, c.p2, kH) : loaded);
    EXPECT_EQ(read(kE, 4), Bytes(4, kFiller));  // nothing after the mission
    EXPECT_EQ(run.log, mission_line(72));
  }
}

TEST_F(StablePatchScripts, EveryMissionPrintsItsLine) {
  script_space();
  // The ids include missions whose fixes find nothing in the filler, and a negative one. The line
  // reports the start and does not depend on whether a fix changed anything.
  for (const int32_t id : {1, 18, 99, 120, -1}) EXPECT_EQ(start_mission(id).log, mission_line(id));
}

TEST_F(StablePatchScripts, AWeaponGivenWithoutAmmunitionGetsOne) {
  // The message is printed once per process, so the test runs in a child, where no other test can
  // have used it up.
  expect_in_child([] {
    const GameFake& original = fake_game_routine(kOriginal, kCdecl, 3);
    const HandlerRun zero = run_redirected(find_symbol("sp_give_weapon_min_ammo"), kSite, kOriginal,
                                           {.words = {0x700000, 0, 31}});
    EXPECT_EQ(zero.log, "[SP] script: GIVE_WEAPON_TO_CHAR with 0 ammo gives 1\n");
    const HandlerRun some = run_redirected(find_symbol("sp_give_weapon_min_ammo"), kSite, kOriginal,
                                           {.words = {0x700000, 0, 31}});
    EXPECT_EQ(some.log, "");  // once
    run_redirected(find_symbol("sp_give_weapon_min_ammo"), kSite, kOriginal, {.words = {0x700000, 250, 31}});
    ASSERT_EQ(original.calls().size(), 3u);
    EXPECT_EQ(original.calls()[0].args, (std::vector<uint32_t>{0x700000, 1, 31}));
    EXPECT_EQ(original.calls()[2].args, (std::vector<uint32_t>{0x700000, 250, 31}));
    EXPECT_TRUE(some.returned_popping(0));
  });
}

TEST_F(StablePatchScripts, GymScriptsReadTheWorkoutDayAndOthersTheCalendar) {
  constexpr uint32_t kStats = 0x00900000, kScript = 0x00910000;
  mem::write_u32(game::kStatsRecordOperand, kStats);
  // The workout day is stored as 41 and handed out as 42, one more, with 0xFFFFFFFF in eax. Other
  // scripts get the calendar's 17 in edx and 5 in eax.
  mem::write_u32(kStats + 56, 41);
  mem::write<uint8_t>(game::kCalendarDay, 17);
  mem::write<uint8_t>(game::kCalendarMonth, 5);
  struct Case {
    const char* name;
    bool gym;
  };
  // The four names must match as a whole and in lower case: a longer name, a mere prefix and
  // capitals all fall back to the calendar.
  const Case cases[] = {{"gymbike", true},  {"gymbenc", true}, {"gymtrea", true}, {"gymdumb", true},
                        {"gymbikes", false}, {"gym", false},    {"GYMBIKE", false}, {"intro1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the whole name field first, so nothing of a longer name from the round before is left
    // behind the new one.
    for (uint32_t i = 0; i < 16; ++i) mem::write<uint8_t>(kScript + 8 + i, 0);
    mem::write_cstr(kScript + 8, c.name);
    const HandlerRun run = run_hook(find_mid_hook("sp_gym_glitch_get_date"), 0x470B00,
                                    {.registers = {{Reg::ebp, kScript}}, .capture_log = false});
    EXPECT_EQ(run.resume, game::kResumeScriptDate);
    EXPECT_EQ(run.after.gpr.edx.value, c.gym ? 42u : 17u);
    EXPECT_EQ(run.eax(), c.gym ? 0xFFFFFFFFu : 5u);
  }
}

TEST_F(StablePatchScripts, ACopOfTheBikerKindIsMadeOnlyForPedTypeCopWithKind4) {
  constexpr uint32_t kKind = 0x00920000;
  struct Case {
    uint32_t ecx, ped_type;
    bool biker;
  };
  // The second and third cases each break one of the two conditions. Resuming at the hook's own
  // address means the game's code carries on, and the kind must then stay 0.
  const Case cases[] = {{4, 6, true}, {4, 5, false}, {3, 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ecx << " " << c.ped_type);
    mem::write_u32(kKind, 0);
    const HandlerRun run = run_hook(find_mid_hook("sp_biker_cop_model"), 0x464F90,
                                    {.words = {0, c.ped_type},
                                     .registers = {{Reg::ecx, c.ecx}, {Reg::eax, kKind}},
                                     .capture_log = false});
    EXPECT_EQ(run.resume, c.biker ? game::kResumeBikerCop : 0x464F90u);
    EXPECT_EQ(mem::read_u32(kKind), c.biker ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vl::host::native
