// The key script: its text format, and the three timelines that play it through a sink.
#include "vl/host/input/key_script.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

namespace vl::host::input {
namespace {

// A step in a few words: timeline and time, kind, what, position, press or release, tap.
std::string describe(const KeyStep& s) {
  // Indexed by the step's kind number, so the order matters: 0 is "key" and 8 is "save". A new
  // kind needs a name here and a higher bound below, or it prints as "?".
  static const char* const kKinds[] = {"key", "button", "move", "wheel", "focus",
                                       "look", "pad", "stick", "save"};
  // The time is printed as stored, and wall-clock steps are stored in milliseconds, so "5s" shows
  // as s5000.
  std::string out = fmt::format("{}{} {}", s.movie ? 'm' : s.seconds ? 's' : 'g', s.when,
                                s.kind < 9 ? kKinds[s.kind] : "?");
  switch (s.kind) {
    // Each kind prints only the field it uses; move, focus and look have none and fall to the
    // default. A missing key prints "null" instead of being dereferenced.
    case 0: out += fmt::format(":{}", s.key != nullptr ? s.key->name : "null"); break;
    // Buttons, sticks and save slots share the index field, which counts from zero: "save3" prints
    // as save:2.
    case 1: case 7: case 8: out += fmt::format(":{}", s.index); break;
    case 3: out += fmt::format(":{}", s.wheel); break;
    case 6: out += fmt::format(":{}", int(s.pad_button)); break;
    default: break;
  }
  // Tests the flag, not the coordinates, so an explicit @0:0 still shows and differs from having
  // no position.
  if (s.has_pos) out += fmt::format(" @{}:{}", s.x, s.y);
  // Together with the tap mark this separates the three forms: "a" prints tap, "a-" prints up, and
  // "a+" prints neither.
  if (!s.down) out += " up";
  if (s.tap) out += " tap";
  return out;
}

// Puts the error text after the steps, so a case that should parse but fails shows the parser's
// message in the mismatch.
std::vector<std::string> parsed(std::string_view text) {
  std::string error;
  std::vector<std::string> out;
  for (const KeyStep& s : parse_key_script(text, error)) out.push_back(describe(s));
  if (!error.empty()) out.push_back("error: " + error);
  return out;
}

using Lines = std::vector<std::string>;

TEST(KeyScriptText, StepsOfEachKind) {
  struct Case {
    std::string_view text;
    Lines steps;
  };
  // The seconds row sits at the edge of 64 bits: 18446744073709551 s is 18446744073709551000 ms,
  // 615 below the maximum, so it fits and sorts before the frame step. Sorting compares the stored
  // numbers across timelines, which is why 2s, stored as 2000, comes after frame 5.
  const Case cases[] = {
      {"10:space", {"g10 key:space tap"}},
      {"10:lshift+,20:lshift-", {"g10 key:lshift", "g20 key:lshift up"}},
      {"5s:return", {"s5000 key:return tap"}},
      {"3m:escape", {"m3 key:escape tap"}},
      {"0:a", {"g0 key:a tap"}},
      {"007:a", {"g7 key:a tap"}},
      {"18446744073709551615:a,18446744073709551s:b",
       {"s18446744073709551000 key:b tap", "g18446744073709551615 key:a tap"}},
      {"1:ENTER,1:Esc,1:enter+,1:minus-,1:F12", {"g1 key:return tap", "g1 key:escape tap", "g1 key:return",
                                                "g1 key:minus up", "g1 key:f12 tap"}},
      {"100:lbutton@320:240,1:RBUTTON+,1:mbutton-@1:2",
       {"g1 button:1", "g1 button:2 @1:2 up", "g100 button:0 @320:240 tap"}},
      {"1:a@-2147483648:2147483647,1:a+@0:-0", {"g1 key:a @-2147483648:2147483647 tap", "g1 key:a @0:0"}},
      {"50:move@0:0,50:look@-40:0", {"g50 move @0:0", "g50 look @-40:0"}},
      {"1:wheelup,1:wheeldown@-5:300", {"g1 wheel:120", "g1 wheel:-120 @-5:300"}},
      {"90:focus,91:BLUR@3:4", {"g90 focus", "g91 focus @3:4 up"}},
      {"60:lstick@0:100,61:Rstick@-100:-100", {"g60 stick:0 @0:100", "g61 stick:1 @-100:-100"}},
      {"70:pad.A,71:PAD.start-,72:pad.right+", {"g70 pad:0 tap", "g71 pad:9 up", "g72 pad:15"}},
      {"80:save3,1:save1@5:6,2:SAVE8", {"g1 save:0 @5:6", "g2 save:7", "g80 save:2"}},
      // Sorted by time, text order kept among equal times, all timelines in one list.
      {"2:b,1:a,1:c", {"g1 key:a tap", "g1 key:c tap", "g2 key:b tap"}},
      {"5:a,3m:b,2s:c,1:d,3:e", {"g1 key:d tap", "m3 key:b tap", "g3 key:e tap", "g5 key:a tap", "s2000 key:c tap"}},
      {"1:a,", {"g1 key:a tap"}},  // a trailing comma is ignored
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.steps) << c.text;
}

TEST(KeyScriptText, TheFirstErrorEndsParsing) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Entries with several faults fix the order of the checks. A bad number wins over a bad position
  // ("x:nosuchkey@"), a bad position over an unknown name ("1:foo@x:1"), and a missing position
  // over a stray sign ("1:rstick+"). In the seconds overflow row, 18446744073709552 s would be 385
  // ms past the 64-bit maximum.
  const Case cases[] = {
      {"a", R"(expected FRAME:KEY in "a")"},
      {":a", R"(expected FRAME:KEY in ":a")"},
      {"1:a,,2:b", R"(expected FRAME:KEY in "")"},
      {",1:a", R"(expected FRAME:KEY in "")"},
      {",", R"(expected FRAME:KEY in "")"},
      {"1:a,b", R"(expected FRAME:KEY in "b")"},
      {"x:a", R"(bad frame number in "x:a")"},
      {"1M:a", R"(bad frame number in "1M:a")"},
      {"1S:a", R"(bad frame number in "1S:a")"},
      {"m:a", R"(bad frame number in "m:a")"},
      {"1ms:a", R"(bad frame number in "1ms:a")"},
      {"+1:a", R"(bad frame number in "+1:a")"},
      {"-1:a", R"(bad frame number in "-1:a")"},
      {"18446744073709551616:a", R"(bad frame number in "18446744073709551616:a")"},
      {"18446744073709552s:a", R"(bad frame number in "18446744073709552s:a")"},  // ms beyond 64 bits
      {"x:nosuchkey@", R"(bad frame number in "x:nosuchkey@")"},
      {"1:a@1", R"(expected @X:Y in "1:a@1")"},
      {"1:a@1:", R"(expected @X:Y in "1:a@1:")"},
      {"1:a@:1", R"(expected @X:Y in "1:a@:1")"},
      {"1:a@+1:2", R"(expected @X:Y in "1:a@+1:2")"},
      {"1:a@-:2", R"(expected @X:Y in "1:a@-:2")"},
      {"1:a@1:2:3", R"(expected @X:Y in "1:a@1:2:3")"},
      {"1:a@1:2147483648", R"(expected @X:Y in "1:a@1:2147483648")"},
      {"1:a@1:2@3", R"(expected @X:Y in "1:a@1:2@3")"},
      {"1:foo@x:1", R"(expected @X:Y in "1:foo@x:1")"},
      {"1:move", R"(move needs @X:Y in "1:move")"},
      {"1:LOOK", R"(LOOK needs @X:Y in "1:LOOK")"},
      {"1:rstick+", R"(rstick needs @X:Y in "1:rstick+")"},
      {"1:lstick@0:101", R"(stick values are percentages from -100 to 100 in "1:lstick@0:101")"},
      {"1:rstick+@-101:0", R"(stick values are percentages from -100 to 100 in "1:rstick+@-101:0")"},
      {"1:pad.a@1:2", R"(pad buttons take no @X:Y in "1:pad.a@1:2")"},
      {"1:pad.z@1:2", R"(pad buttons take no @X:Y in "1:pad.z@1:2")"},
      {"1:wheelup+", R"(+ and - apply to keys and buttons only, in "1:wheelup+")"},
      {"1:focus-", R"(+ and - apply to keys and buttons only, in "1:focus-")"},
      {"1:move+@1:2", R"(+ and - apply to keys and buttons only, in "1:move+@1:2")"},
      {"1:look-@1:1", R"(+ and - apply to keys and buttons only, in "1:look-@1:1")"},
      {"1:lstick+@0:0", R"(+ and - apply to keys and buttons only, in "1:lstick+@0:0")"},
      {"1:save3+", R"(+ and - apply to keys and buttons only, in "1:save3+")"},
      {"1:pad.z", R"(unknown key "pad.z")"},
      {"1:Pad.Zz-", R"(unknown key "Pad.Zz")"},
      {"1:foo+@1:2", R"(unknown key "foo")"},
      {"1:save9", R"(unknown key "save9")"},
      {"1:save0", R"(unknown key "save0")"},
      {"1:+", R"(unknown key "")"},
      {"1:", R"(unknown key "")"},
      {"1:a,2:foo,x:b", R"(unknown key "foo")"},
      {"1:a ", R"(unknown key "a ")"},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that the message replaces the old text and is not appended to it.
    std::string error = "before";
    // Good steps before the fault are dropped as well: "1:a,2:foo,x:b" returns nothing, not the
    // step for a.
    EXPECT_TRUE(parse_key_script(c.text, error).empty()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // Success leaves the error string alone, so a caller that tells failure by a non-empty string
  // must pass in an empty one.
  std::string untouched = "before";
  EXPECT_EQ(parse_key_script("1:a", untouched).size(), 1u);
  EXPECT_EQ(untouched, "before");
}

// --- Playing ------------------------------------------------------------------------------

Lines g_seen;  // what reached the sink, in order

// The lambdas capture nothing and write to the one global list, so copies of this sink record into
// the same place. The list has no lock, so tests must play the script from a single thread.
ScriptSink recording_sink() {
  return {
      .key = [](const Key& key, bool down) { g_seen.push_back(fmt::format("key {} {}", key.name, down ? "down" : "up")); },
      .motion = [](int32_t x, int32_t y) { g_seen.push_back(fmt::format("motion {},{}", x, y)); },
      .button = [](uint32_t b, bool down) { g_seen.push_back(fmt::format("button {} {}", b, down ? "down" : "up")); },
      .wheel = [](int32_t d) { g_seen.push_back(fmt::format("wheel {}", d)); },
      .focus = [](bool f) { g_seen.push_back(fmt::format("focus {}", int(f))); },
      .save = [](uint32_t slot) { g_seen.push_back(fmt::format("save {}", slot)); },
  };
}

// The script, its sink and the input state outlive a single test, so the fixture puts each back to
// a known start.
class KeyScript : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    set_device_pad({});
    set_script_sink(recording_sink());
    set_key_script({});
    // Cleared last, so whatever the calls above may have sent does not count towards the test.
    g_seen.clear();
  }
  // Removes unplayed steps and pending releases, so they cannot reach tests that run later in the
  // same process.
  void TearDown() override { set_key_script({}); }

  // Returns void because ASSERT_EQ needs that. A parse error leaves only this function: the new
  // script is not installed and the calling test carries on.
  static void install(std::string_view text) {
    std::string error;
    std::vector<KeyStep> steps = parse_key_script(text, error);
    ASSERT_EQ(error, "") << text;
    set_key_script(std::move(steps));
  }
  // What reached the sink since the last call.
  static Lines seen() {
    // Swapping with an empty list also clears the record, so each expectation covers only what
    // came after the previous one.
    Lines out;
    out.swap(g_seen);
    return out;
  }
};

// A tap's release needs a tick and an idle peek, both after the press, and is then sent by a poll.
TEST_F(KeyScript, ATapIsReleasedAfterATimelineTickAndAnIdlePeek) {
  install("10:space");
  run_key_script(false, 9);
  poll_key_script();
  EXPECT_EQ(seen(), Lines{});
  run_key_script(false, 10);
  EXPECT_EQ(seen(), Lines{"key space down"});
  // Ticks alone, or idle peeks alone, release nothing.
  run_key_script(false, 11);
  run_key_script(false, 12);
  poll_key_script();
  EXPECT_EQ(seen(), Lines{});
  note_idle_peek();
  EXPECT_EQ(seen(), Lines{});  // the release waits for the next poll
  poll_key_script();
  EXPECT_EQ(seen(), Lines{"key space up"});
  note_idle_peek();
  run_key_script(false, 13);
  poll_key_script();
  EXPECT_EQ(seen(), Lines{});  // once
}

TEST_F(KeyScript, IdlePeeksBeforeThePressDoNotCount) {
  install("1:a,1:b,2:c");
  // These two peeks come before the press. The poll further down must still find a and b waiting
  // for a peek of their own.
  note_idle_peek();
  note_idle_peek();
  run_key_script(false, 1);
  run_key_script(false, 1);
  poll_key_script();
  EXPECT_EQ(seen(), (Lines{"key a down", "key b down"}));
  note_idle_peek();
  // This tick is also the one a and b were waiting for. The press of c goes out during the tick
  // and the releases at the poll, hence the order below.
  run_key_script(false, 2);  // c pressed now: its release needs one more of each
  poll_key_script();
  EXPECT_EQ(seen(), (Lines{"key c down", "key a up", "key b up"}));
  // c now has its peek but no tick since its press, so this poll releases nothing.
  note_idle_peek();
  poll_key_script();
  EXPECT_EQ(seen(), Lines{});
  run_key_script(false, 3);
  poll_key_script();
  EXPECT_EQ(seen(), Lines{"key c up"});
}

TEST_F(KeyScript, HeldKeysHaveNoAutomaticRelease) {
  install("10:lshift+,20:lshift-");
  run_key_script(false, 10);
  // Each pass supplies a tick, a peek and a poll, which would release a tap at frame 11. A "+"
  // press has to outlast them.
  for (uint64_t frame = 11; frame < 20; ++frame) {
    note_idle_peek();
    run_key_script(false, frame);
    poll_key_script();
  }
  EXPECT_EQ(seen(), Lines{"key lshift down"});
  // A written release is a step like others: the tick delivers it without a peek or a poll.
  run_key_script(false, 20);
  EXPECT_EQ(seen(), Lines{"key lshift up"});
}

TEST_F(KeyScript, WallClockStepsArePolledNotTicked) {
  install("0s:return,0s:focus,3600s:a");
  // Both timelines run far past zero, yet the steps at 0s stay undelivered until a poll. The game
  // tick also sets the frame number that the focus line reports.
  run_key_script(false, 1000000);
  run_key_script(true, 1000000);
  EXPECT_EQ(seen(), Lines{});
  ::testing::internal::CaptureStderr();
  poll_key_script();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[INPUT] focus at game frame 1000000\n");
  EXPECT_EQ(seen(), (Lines{"key return down", "focus 1"}));
  poll_key_script();
  EXPECT_EQ(seen(), Lines{});  // due steps are delivered once; an hour from now is not due
  // A tap on the wall clock is released after a frame tick too.
  note_idle_peek();
  // The peek alone is not enough: return was pressed during a poll, and no tick has followed yet.
  poll_key_script();
  EXPECT_EQ(seen(), Lines{});
  run_key_script(false, 1000001);
  poll_key_script();
  EXPECT_EQ(seen(), Lines{"key return up"});
}

TEST_F(KeyScript, MovieFramesHaveTheirOwnTimeline) {
  install("3m:escape,3:a,1m:b+");
  run_key_script(true, 0);
  // Movie frame 2 delivers the step for movie frame 1, but not a, which waits for game frame 3.
  run_key_script(true, 2);
  EXPECT_EQ(seen(), Lines{"key b down"});
  run_key_script(false, 5);  // passes over the movie step that is not due
  EXPECT_EQ(seen(), Lines{"key a down"});
  run_key_script(true, 3);
  EXPECT_EQ(seen(), Lines{"key escape down"});
  // a: a tick (the movie one) and a peek followed it; escape waits for one more tick.
  note_idle_peek();
  poll_key_script();
  EXPECT_EQ(seen(), Lines{"key a up"});
  // A tick of either timeline counts: game frame 6 frees escape, which a movie frame pressed. The
  // peek above already followed that press, so no second one is needed.
  run_key_script(false, 6);
  poll_key_script();
  EXPECT_EQ(seen(), Lines{"key escape up"});
}

TEST_F(KeyScript, PositionsMoveTheCursorBeforeThePressOnly) {
  install("100:lbutton@320:240,100:wheeldown@-5:300,100:save3@1:1,100:move@7:8,101:a-@9:9,101:blur@2:2");
  // In frame 100 each position is sent as a motion just before its own action, and "move" sends
  // the motion alone. In frame 101 the release of a and the blur have positions too, but these
  // produce no motion.
  run_key_script(false, 100);
  EXPECT_EQ(seen(), (Lines{"motion 320,240", "button 0 down", "motion -5,300", "wheel -120", "motion 1,1",
                           "save 2", "motion 7,8"}));
  note_idle_peek();
  ::testing::internal::CaptureStderr();
  run_key_script(false, 101);
  poll_key_script();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[INPUT] blur at game frame 101\n");
  // "button 0 up" is the automatic release of the tap from frame 100. It comes last because the
  // poll follows the tick, and it does not move the cursor either.
  EXPECT_EQ(seen(), (Lines{"key a up", "focus 0", "button 0 up"}));
}

TEST_F(KeyScript, LookAndPadStepsGoToTheInputState) {
  install("50:move@0:0,50:look@-40:0,60:lstick@0:100,60:rstick@-50:25,61:lstick@0:0,70:pad.A,71:pad.lb+");
  run_key_script(false, 50);
  // Only "move" reaches the sink. The look step becomes relative mouse motion in the input state,
  // read back below.
  EXPECT_EQ(seen(), Lines{"motion 0,0"});
  // Twelve bytes: x, y and the wheel, without buttons.
  int32_t mouse[3];
  write_mouse_state(reinterpret_cast<uint8_t*>(mouse), sizeof mouse);
  EXPECT_EQ(mouse[0], -40);
  EXPECT_EQ(mouse[1], 0);

  // Percentages become fractions of full deflection: 100 gives 1.0 and -50 gives -0.5.
  run_key_script(false, 60);
  PadState pad = pad_state();
  EXPECT_EQ(pad.left_x, 0.0f);
  EXPECT_EQ(pad.left_y, 1.0f);  // fully up
  EXPECT_EQ(pad.right_x, -0.5f);
  EXPECT_EQ(pad.right_y, 0.25f);
  set_device_pad({.connected = true, .left_x = 0.5f, .left_y = -0.75f});
  run_key_script(false, 61);  // a centred stick hands it back to the gamepad
  pad = pad_state();
  EXPECT_EQ(pad.left_x, 0.5f);
  EXPECT_EQ(pad.left_y, -0.75f);

  // Jumps over frame 70, so this one tick delivers both the tap of A and the hold of lb.
  run_key_script(false, 71);
  // Each button is one bit at its enum number: A is bit 0 and lb is bit 4, so the mask is 0x11.
  EXPECT_EQ(pad_state().buttons, 1u << int(PadButton::a) | 1u << int(PadButton::lb));
  note_idle_peek();
  run_key_script(false, 72);
  poll_key_script();
  EXPECT_EQ(pad_state().buttons, 1u << int(PadButton::lb));  // the tap released, the hold kept
  EXPECT_EQ(seen(), Lines{});
}

TEST_F(KeyScript, FocusLinesNameTheFrameOfTheirTimeline) {
  install("90:focus,4m:blur,0s:focus");
  ::testing::internal::CaptureStderr();
  run_key_script(false, 90);
  run_key_script(true, 4);
  // No step is due here. The tick only makes 42 the latest game frame, although 90 came before it,
  // and the wall-clock focus reports that number.
  run_key_script(false, 42);
  poll_key_script();  // the wall clock names the last game frame
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[INPUT] focus at game frame 90\n[INPUT] blur at game frame 4\n[INPUT] focus at game frame 42\n");
  EXPECT_EQ(seen(), (Lines{"focus 1", "focus 0", "focus 1"}));
}

TEST_F(KeyScript, ATickDeliversEverythingDueInTextOrder) {
  install("2:b,1:a,1:c,9:d");
  // One tick catches up on the frames it skipped. Time decides first, so b at frame 2 follows a
  // and c; text order only settles the tie at frame 1.
  run_key_script(false, 5);
  EXPECT_EQ(seen(), (Lines{"key a down", "key c down", "key b down"}));
  run_key_script(false, 1);  // frames going back deliver nothing again
  EXPECT_EQ(seen(), Lines{});
  // Frame 9 is never ticked itself: d arrives late, at 100, and is not repeated at 200.
  run_key_script(false, 100);
  run_key_script(false, 200);
  EXPECT_EQ(seen(), Lines{"key d down"});
}

TEST_F(KeyScript, InstallingAScriptStartsOverAndDropsPendingReleases) {
  install("1:a,2:b+");
  run_key_script(false, 2);
  EXPECT_EQ(seen(), (Lines{"key a down", "key b down"}));
  // Installed while the first a still waits for its release. The same steps become due again from
  // the start.
  install("1:a,2:b+");
  // Comes before the new a is pressed, so only a release left over from the old script could make
  // use of it.
  note_idle_peek();
  run_key_script(false, 1);
  EXPECT_EQ(seen(), Lines{"key a down"});
  note_idle_peek();
  run_key_script(false, 2);
  poll_key_script();
  EXPECT_EQ(seen(), (Lines{"key b down", "key a up"}));  // one release: the first a's was dropped
}

TEST_F(KeyScript, EmptySinkMembersAreSkipped) {
  // A default sink has no callbacks, and only the wheel is filled in here.
  ScriptSink wheel_only;
  wheel_only.wheel = [](int32_t d) { g_seen.push_back(fmt::format("wheel {}", d)); };
  set_script_sink(wheel_only);
  install("1:a@5:5,1:lbutton,1:wheelup@1:1,1:focus,1:save1,1:pad.b");
  run_key_script(false, 1);
  EXPECT_EQ(seen(), Lines{"wheel 120"});
  // Pad steps go to the input state and not through the sink, so the button is pressed even though
  // the sink has no member for it.
  EXPECT_EQ(pad_state().buttons, 1u << int(PadButton::b));
}

TEST_F(KeyScript, ASinkMayCallBackIntoTheScript) {
  // The sink runs outside the script's lock: a callback that peeks or replaces the sink
  // does not deadlock.
  ScriptSink reentering;
  reentering.key = [](const Key& key, bool) {
    note_idle_peek();
    // Records the bare name, while the replacement sink writes "key a down", so the lines show
    // which sink got each press.
    g_seen.push_back(std::string(key.name));
    set_script_sink(recording_sink());
  };
  set_script_sink(reentering);
  install("1:a,1:b");
  // The callback replaces the sink during a's press. Had that applied at once, b would be recorded
  // as "key b down".
  run_key_script(false, 1);
  EXPECT_EQ(seen(), (Lines{"a", "b"}));  // a tick keeps the sink it started with
  // A later tick picks up the replacement, which is why c is recorded in the longer form.
  install("1:c");
  run_key_script(false, 1);
  EXPECT_EQ(seen(), Lines{"key c down"});
}

}  // namespace
}  // namespace vl::host::input
