// Scripted guest calls and camera pins: their grammars, and the calls made at a frame on
// the diagnostics fixture.
#include "diag_driver.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/scripted_calls.hpp"
#include "vl/host/settings.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <regex>

namespace vl::host {
namespace {

using namespace testing;

// Tests two small text grammars from table rows, then drives the parsed results through presented
// frames. A call text goes through calls::parse_call and calls::add_call and runs when present()
// reaches its frame; a pin text goes through camera::parse_pin into settings().pins. The frame
// tests run in a child process, where the game is loaded before the first present(), and judge it
// by its exit status and the lines it wrote to stderr. bits() gives the word that a float argument
// is expected to become.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(ScriptedCalls, CallGrammar) {
  // The defaults let a refused row stop after `ok`, since the remaining fields are compared only
  // for texts that parse.
  struct Case {
    std::string text;
    bool ok;
    uint64_t frame = 0;
    uint32_t address = 0;
    std::string convention = {};
    std::vector<std::string> args = {};
  };
  // Several rows sit on a limit: 18446744073709551615 is 2^64 - 1 and fits the frame, one more is
  // refused, and 4294967296 is 2^32, one too large for an address. An empty argument list after
  // the last colon is accepted, but an empty word after a comma is not. The address follows the
  // argument word grammar, so `@+8` parses to 8 with the previous result taken as 0.
  const Case cases[] = {
      {"100:0x401000:cdecl", true, 100, 0x401000, "cdecl", {}},
      {"5:0x500000:thiscall", false},
      {"5:0x500000:thiscall:0xB6F028", true, 5, 0x500000, "thiscall", {"0xB6F028"}},
      {"5:0x500000:stdcall:1,2.5f,-1", true, 5, 0x500000, "stdcall", {"1", "2.5f", "-1"}},
      {"5:0x500000:cdecl:1,", false},
      {"5:0x500000:cdecl:$a:b", false},
      {"5:0x500000:cdecl:", true, 5, 0x500000, "cdecl", {}},
      {"5:0x500000:cdecl:0xff", false},  // ends in f: a float, and not a valid one
      {"5:0x500000:cdecl:0xFF,@+4,*0x10,$hi", true, 5, 0x500000, "cdecl", {"0xFF", "@+4", "*0x10", "$hi"}},
      {"18446744073709551615:4198400:stdcall", true, 18446744073709551615u, 4198400, "stdcall", {}},
      {"18446744073709551616:1:cdecl", false},
      {"+5:1:cdecl", false},
      {":1:cdecl", false},
      {"5:1:fastcall", false},
      {"5:1:CDECL", false},
      {"5:0X10:cdecl", false},  // only a lower-case 0x prefix
      {"5:4294967296:cdecl", false},
      {"5:@+8:cdecl", true, 5, 8, "cdecl", {}},
      {"5:1", false},
      {"5:1:cdecl:1:2", false},
  };
  for (const Case& c : cases) {
    const auto call = calls::parse_call(c.text);
    // The assertion ends the test at the first wrong verdict, so below it an empty result can only
    // belong to a row that expects refusal.
    ASSERT_EQ(call.has_value(), c.ok) << c.text;
    if (!call) continue;
    EXPECT_EQ(call->frame, c.frame) << c.text;
    EXPECT_EQ(call->address, c.address) << c.text;
    EXPECT_EQ(call->convention, c.convention) << c.text;
    EXPECT_EQ(call->args, c.args) << c.text;
    // The call keeps its source text unchanged, because the [CALL] lines quote it.
    EXPECT_EQ(call->text, c.text);
  }
}

TEST(ScriptedCalls, ArgumentWordsAtParseTime) {
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"1", 1},          {"-1", 0xFFFFFFFF}, {"0x10", 16},          {"-0x1", 0xFFFFFFFF},
      {"4294967295", 0xFFFFFFFF}, {"2.5f", bits(2.5f)}, {"-1e3f", bits(-1000.0f)}, {"@", 0},
      {"@+4", 4},        {"*0x1234", 0x1234}, {"$text", 0},          {"$", 0},
      {"", std::nullopt}, {"1.5", std::nullopt}, {"f", std::nullopt}, {"1e39f", std::nullopt},
      {"inff", std::nullopt}, {"@4", std::nullopt}, {"@+", std::nullopt}, {"*", std::nullopt},
      {"0x", std::nullopt}, {"12a", std::nullopt}, {"4294967296", std::nullopt}, {"1.5F", std::nullopt},
  };
  for (const auto& [word, value] : cases) EXPECT_EQ(calls::parse_word(word, false), value) << word;
}

TEST(CameraPins, PinGrammar) {
  // A restore pin carries no vectors, so its row leaves both at zero and the comparison below
  // expects the parser to do the same.
  struct Case {
    std::string text;
    bool ok;
    bool restore = false;
    std::array<float, 3> position{};
    std::array<float, 3> target{};
  };
  // A pin is either the exact word restore or two groups of exactly three finite numbers. Missing,
  // extra or empty components, trailing characters and values beyond float range such as 1e39
  // refuse the whole text.
  const Case cases[] = {
      {"10:restore", true, true},
      {"10:1,2,3:4,5,6", true, false, {1, 2, 3}, {4, 5, 6}},
      {"7:1e3,-2.5,0:0,0,1e-2", true, false, {1000, -2.5f, 0}, {0, 0, 0.01f}},
      {"10:1,2:4,5,6", false},
      {"10:1,2,3,4:4,5,6", false},
      {"10:restore2", false},
      {"10", false},
      {"10:1,2,3", false},
      {"10:1,2,3:4,5,6:7", false},
      {"10:1,2,3:4,5,1e39", false},
      {"10:1,2,3x:4,5,6", false},
      {"10:1,,3:4,5,6", false},
      {":restore", false},
      {"1x:restore", false},
  };
  for (const Case& c : cases) {
    const auto pin = camera::parse_pin(c.text);
    ASSERT_EQ(pin.has_value(), c.ok) << c.text;
    if (!pin) continue;
    EXPECT_EQ(pin->restore, c.restore) << c.text;
    EXPECT_EQ(pin->position, c.position) << c.text;
    EXPECT_EQ(pin->target, c.target) << c.text;
  }
}

// ASSERT_TRUE returns from this helper alone: a text that does not parse is not registered, and
// the caller goes on to its next line.
void add(const std::string& text) {
  auto call = calls::parse_call(text);
  ASSERT_TRUE(call) << text;
  calls::add_call(*call);
}

TEST(ScriptedCalls, RunAtTheirFrame) {
  const auto run = run_in_child([] {
    load_diag_game();
    // Calls of one frame run in the order they were added. This one returns 5, which the next line
    // picks up through `@+4` to make 9.
    add("7:0x401100:cdecl:2,3");
    add("7:0x401100:cdecl:@+4,0");               // the previous result plus 4
    // The three words are summed with wraparound: 1 + 0x40200000 + 0xFFFFFFFF = 0x40200000, the
    // bits of 2.5f.
    add("8:0x401B00:stdcall:1,2.5f,-1");          // callee removes three words
    add("8:0x401C00:thiscall:0xB6F028");          // ECX = this, no stack words
    add("9:0x401500:cdecl:1.5f,2.5f");            // a float result on the x87 stack
    add("10:0x401100:cdecl:*0x401000,0");         // the code word at the entry
    add("10:0x401100:cdecl:$abc,0");              // a guest string's address
    add("10:0x401100:cdecl:*0x5,0");              // outside the guest space: refused
    add("10:0x5:cdecl");                          // likewise
    add("99:0x401100:cdecl:1,1");                 // its frame never comes
    X86State& s = main_state();
    // Recognisable register values show whether scripted calls put back what the interrupted guest
    // code had. The 0x11 also appears as the integer result of the frame 9 call, whose real result
    // is on the x87 stack.
    s.gpr.eax.value = 0x11, s.gpr.ecx.value = 0x22, s.gpr.edx.value = 0x33;
    const uint32_t esp = s.gpr.esp.value;
    for (uint64_t frame = 1; frame <= 10; ++frame) present(frame);
    // Bits 11 to 13 of the x87 status word are the stack top, so top=0 shows that the float result
    // was popped. `@` still names the `$abc` call's result, because the two refused calls after it
    // leave the previous result alone; reading a string there must give abc.
    std::fprintf(stderr, "after eax=%x ecx=%x edx=%x esp=%s top=%u text=%s\n", s.gpr.eax.value, s.gpr.ecx.value,
                 s.gpr.edx.value, s.gpr.esp.value == esp ? "same" : "moved", (s.fpu.sw >> 11) & 7u,
                 mem::read_cstr(*calls::parse_word("@", true), 16).c_str());
    // Without a bound guest thread, a call that is due must be reported instead of run.
    bind_current_thread(nullptr);
    add("11:0x401100:cdecl");
    present(11);
    return 0;
  });
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string expected_head =
      "[CALL] frame 7: 7:0x401100:cdecl:2,3 = 0x00000005 (5)\n"
      "[CALL] frame 7: 7:0x401100:cdecl:@+4,0 = 0x00000009 (9)\n"
      "[CALL] frame 8: 8:0x401B00:stdcall:1,2.5f,-1 = 0x40200000 (1075838976)\n"
      "[CALL] frame 8: 8:0x401C00:thiscall:0xB6F028 = 0x00b6f02c (11989036)\n"
      "[CALL] frame 9: 9:0x401500:cdecl:1.5f,2.5f = 0x00000011 (st0 4)\n"
      "[CALL] frame 10: 10:0x401100:cdecl:*0x401000,0 = 0x026a036a (40502122)\n";
  // Matching from the very start also proves that frames 1 to 6 printed nothing.
  EXPECT_TRUE(run.err.starts_with(expected_head)) << run.err;
  // The string's guest address is not fixed, so only its form is checked.
  EXPECT_TRUE(std::regex_search(run.err, std::regex("\\[CALL\\] frame 10: 10:0x401100:cdecl:\\$abc,0 = 0x0[0-9a-f]{7} "
                                                    "\\(\\d+\\)\n")))
      << run.err;
  EXPECT_TRUE(contains_text(run.err, "[CALL] frame 10: 10:0x401100:cdecl:*0x5,0 refused: *0x5 reads outside the "
                                     "guest space\n"))
      << run.err;
  EXPECT_TRUE(contains_text(run.err, "[CALL] frame 10: 10:0x5:cdecl refused: 0x00000005 is outside the guest space\n"))
      << run.err;
  EXPECT_TRUE(contains_text(run.err, "after eax=11 ecx=22 edx=33 esp=same top=0 text=abc\n")) << run.err;
  EXPECT_TRUE(contains_text(run.err, "[CALL] frame 11: no guest thread for 11:0x401100:cdecl\n")) << run.err;
  EXPECT_FALSE(contains_text(run.err, "99:0x401100")) << run.err;
  EXPECT_FALSE(contains_text(run.err, "[ABI]")) << run.err;
}

TEST(CameraPins, FixAndRestoreThroughTheGamesFunctions) {
  const auto run = run_in_child([] {
    load_diag_game();
    // Two pins share frame 10 and must be applied in list order, the fix before the restore.
    for (const char* text : {"10:1,2,3:4,5,6", "10:restore", "12:7.5,8,9:-1,0,1e2"})
      settings().pins.push_back(*camera::parse_pin(text));
    for (uint64_t frame = 9; frame <= 12; ++frame) present(frame);
    bind_current_thread(nullptr);
    settings().pins.push_back(*camera::parse_pin("13:restore"));
    present(13);
    return 0;
  });
  EXPECT_EQ(run.status, 0) << run.err;
  // Each fix makes two game calls, position and then target, before its [CAMERA] line. The
  // back-reference \1 demands that the frame 12 fix passes the same buffer address as the frame 10
  // one.
  const std::regex expected(
      "\\[GAME\\] fix this=00b6f028 buffer=([0-9a-f]{8}) position=1,2,3 zero=0,0,0\n"
      "\\[GAME\\] look this=00b6f028 target=4,5,6 2 1\n"
      "\\[CAMERA\\] frame 10: fixed at 1.00,2.00,3.00 looking at 4.00,5.00,6.00\n"
      "\\[GAME\\] restore this=00b6f028\n"
      "\\[CAMERA\\] frame 10: restored\n"
      "\\[GAME\\] fix this=00b6f028 buffer=\\1 position=7.5,8,9 zero=0,0,0\n"  // the same buffer
      "\\[GAME\\] look this=00b6f028 target=-1,0,100 2 1\n"
      "\\[CAMERA\\] frame 12: fixed at 7.50,8.00,9.00 looking at -1.00,0.00,100.00\n"
      "\\[CAMERA\\] frame 13: no guest thread to pin the camera from\n");
  // A full match, not a search: frames 9 and 11 have no pin and must add no output.
  EXPECT_TRUE(std::regex_match(run.err, expected)) << run.err;
}

}  // namespace
}  // namespace vl::host
