// The shadow check, touch watch and probes on the diagnostics fixture while a test
// driver presents frames as the Direct3D device will.
#include "diag_driver.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/shadow.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

namespace vl::host {
namespace {

using namespace testing;

// Checks the shadow tool, which runs sampled guest functions both lifted and interpreted and
// reports where the outcomes differ, along with its probes and touch watch. Each frame test loads
// the game in a child process, fills shadow::Options and installs them before calling the
// functions under test. present() then moves the frame count, which arms the sampling and, at
// frames 300 and 600 here, prints the summaries. The parent judges the collected stderr text,
// using lines_with() to count how often a piece of it occurs.
size_t lines_with(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST(Shadow, ImportGuard) {
  // The kernel32 and user32 rows are refused by function, as lstrlenA and HeapAlloc stay allowed,
  // while the xd3d9.dll row shows that a module name has to match whole and not just at its end.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"kernel32.dll", "GetModuleFileNameA", false}, {"kernel32.dll", "CreateThread", false},
      {"kernel32.dll", "WaitForSingleObject", false}, {"kernel32.dll", "Sleep", false},
      {"user32.dll", "PeekMessageA", false},          {"user32.dll", "ShowCursor", false},
      {"d3d9.dll", "Direct3DCreate9", false},         {"DSOUND.dll", "#11", false},
      {"dinput8.dll", "DirectInput8Create", false},   {"DDRAW.dll", "DirectDrawCreate", false},
      {"kernel32.dll", "lstrlenA", true},             {"kernel32.dll", "HeapAlloc", true},
      {"kernel32.dll", "file", true},                 {"Dsound.dll", "x", true},  // both case-sensitive
      {"xd3d9.dll", "x", true},
  };
  for (const auto& [module, name, allowed] : cases)
    EXPECT_EQ(shadow::child_may_call(module, name), allowed) << module << "!" << name;
}

// Calls a cdecl guest function with two arguments from the host, as game code would.
uint32_t call2(uint32_t function, uint32_t a, uint32_t b) {
  // The final false leaves the two argument words for the caller to remove. A function that
  // removes its own words, such as kSum3, has to be called with true instead.
  return call_guest(main_state(), function, {a, b}, false);
}

TEST(Shadow, ComparesSampledCallsWhileFramesArePresented) {
  const ChildRun r = run_in_child([] {
    load_diag_game();
    shadow::Options options;
    options.ranges = {{kAddRight, kSum3}};  // 0x401100-0x401900: nine lifted functions
    // The calls of a loop pass come before its present(), so those of frames 1 and 2 run unarmed.
    // That leaves 298 of the 300 calls in the summary.
    options.from = 2;
    // kAddRight is already watched through the range above, and its probe is turned down with the
    // same line as the one for kNotLifted. Only kSum3, just outside the range, is probed.
    options.probes = {kSum3, kAddRight, kNotLifted};
    // Ranges exclude their end: the first holds one function, and the second, with equal ends,
    // holds none. Hence the expected count of 1.
    options.touch_ranges = {{kThisPlus4, kThisPlus4 + 1}, {kLocalBelow, kLocalBelow}};
    // A touch need not equal this value: kThisPlus4 is called with ECX 0xB6F028, 0x28 above it,
    // and is reported.
    options.touch_value = 0xB6F000;
    shadow::install(options);
    for (uint64_t frame = 1; frame <= 300; ++frame) {
      call2(kAddRight, 2, 3);
      call2(kAddWrong, 2, 3);
      call2(kStoreRight, 7, 0);
      call2(kFloatAdd, 0x3FC00000, 0x40200000);  // 1.5f + 2.5f
      // The float result stays on the x87 stack after the call. Unpopped, it would fill the eight
      // registers within a few frames.
      x87_pop(main_state());
      call2(kUnsupported, 0, 0);
      call2(kFileCall, 0, 0);
      call_guest(main_state(), kSum3, {1, 2, 3}, true);
      // call2 passes stack words only, so ECX has to be set directly before the call that reads
      // it.
      main_state().gpr.ecx.value = 0xB6F028;
      call2(kThisPlus4, 0, 0);
      // These markers let the parent check that the summaries come after frame 299 and within
      // present(300).
      if (frame >= 299) std::fprintf(stderr, "-- frame %llu\n", (unsigned long long)frame);
      present(frame);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string& e = r.err;
  EXPECT_TRUE(e.starts_with("[SHADOW] watching 9 functions from frame 2, 8 samples each\n"
                            "[TOUCH] watching 1 functions for 0x00b6f000\n"
                            "[PROBE] 0x00401100 is not a lifted function\n"
                            "[PROBE] 0x00401a00 is not a lifted function\n"))
      << e;
  // The wrong sum differs on every sample, with the call's entry.
  EXPECT_TRUE(std::regex_search(e, std::regex("\\[SHADOW\\] 0x00401200 sample 1 differs: eax lifted=0x00000006 "
                                              "interp=0x00000005;\n  entry ecx=[0-9a-f]{8} edx=[0-9a-f]{8} args "
                                              "00000002 00000003( [0-9a-f]{8}){4} return=fffffff0\n")))
      << e;
  // Eight samples are the default limit per function, however many calls follow.
  EXPECT_EQ(lines_with(e, "[SHADOW] 0x00401200 sample "), 8u);
  EXPECT_TRUE(contains_text(e, "[SHADOW] 0x00401700 sample 1 inconclusive: lifted ok, interp unsupported at "
                               "0x00401700\n"))
      << e;
  EXPECT_TRUE(contains_text(e, "[SHADOW] 0x00401900 sample 8 inconclusive: lifted called an import with side effects, "
                               "interp called an import with side effects\n"))
      << e;
  EXPECT_EQ(lines_with(e, "[SHADOW] 0x00401100 sample"), 0u);  // agreeing functions print nothing
  EXPECT_EQ(lines_with(e, "[SHADOW] 0x00401300 sample"), 0u);
  EXPECT_EQ(lines_with(e, "[SHADOW] 0x00401500 sample"), 0u);
  // Probes count every call from the start; touches report 40 per function once armed.
  EXPECT_TRUE(std::regex_search(e, std::regex("\\[PROBE\\] 0x00401b00 call 0: ecx=[0-9a-f]{8} edx=[0-9a-f]{8} args "
                                              "00000001 00000002 00000003( [0-9a-f]{8}){3} return=fffffff0 -> "
                                              "eax=0x00000006\n")))
      << e;
  // Only the first 12 calls get a line of their own; the summary still counts all 300.
  EXPECT_EQ(lines_with(e, "[PROBE] 0x00401b00 call "), 12u);
  EXPECT_TRUE(std::regex_search(e, std::regex("\\[TOUCH\\] 0x00401c00: ecx=00b6f028 edx=[0-9a-f]{8} args( [0-9a-f]{8}){6} "
                                              "return=fffffff0 -> eax=0x00b6f02c\n")))
      << e;
  EXPECT_EQ(lines_with(e, "[TOUCH] 0x00401c00: "), 40u);
  // The summaries come at frame 300, not before.
  EXPECT_TRUE(contains_text(e, "-- frame 299\n-- frame 300\n"
                               "[PROBE] 0x00401b00: 300 calls, 0 returned 0\n"
                               "[SHADOW] 6 functions sampled: 24 samples agree, 8 differ, 16 inconclusive\n"
                               "[SHADOW]   0x00401200 differs in 8 of 8 samples (298 calls)\n"))
      << e;
  EXPECT_EQ(lines_with(e, "functions sampled"), 1u);
}

TEST(Shadow, StackWordsAndSampling) {
  const ChildRun r = run_in_child([] {
    load_diag_game();
    shadow::Options options;
    options.ranges = {{kLocalBelow, kLocalBelow + 1}, {kArgAbove, kArgAbove + 1}, {kAddRight, kAddRight + 1},
                      {kAddWrong, kAddWrong + 1}};
    // With every 10th call sampled, 25 calls give samples at calls 0, 10 and 20, which also
    // reaches the limit of 3.
    options.samples = 3;
    options.every = 10;
    shadow::install(options);
    // Presenting a frame first arms the sampling, so the loop's first call is call 0.
    present(1);
    for (int call = 0; call < 25; ++call) {
      call2(kLocalBelow, 0, 0);  // different locals below the final ESP: agrees
      call2(kArgAbove, 0, 0);    // the same difference above it: differs
      call2(kAddRight, 1, 2);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, "[SHADOW] 0x00401d00 sample"), 0u) << r.err;
  // A differing stack word is shown as hex and as a float. The integer 6 read as a float is 6 *
  // 2^-149, about 8.41e-45.
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\\[SHADOW\\] 0x00401e00 sample 3 differs: "
                                                  "\\[[0-9a-f]{8}\\] lifted=00000006\\(8.40779079e-45\\) "
                                                  "interp=00000005\\(7.00649232e-45\\);\n")))
      << r.err;
  EXPECT_EQ(lines_with(r.err, "[SHADOW] 0x00401e00 sample"), 3u) << r.err;  // calls 0, 10 and 20
}

TEST(Shadow, DeepRunsInterpretTheCallees) {
  struct Case {
    bool deep;
    std::vector<std::string> lines;
  };
  // Both watched functions only call another one. Without deep, the callee behaves alike in both
  // runs and the callers agree. With deep it is interpreted too, so the wrong sum surfaces in its
  // caller, and the unsupported instruction is reported at the callee's address, 0x00401700.
  const Case cases[] = {
      {false, {"[SHADOW] 2 functions sampled: 2 samples agree, 0 differ, 0 inconclusive\n"}},
      {true,
       {"[SHADOW] 0x00401f80 sample 1 differs: eax lifted=0x00000006 interp=0x00000005;\n",
        "[SHADOW] 0x00401fa0 sample 1 inconclusive: lifted ok, interp unsupported at 0x00401700\n",
        "[SHADOW] 2 functions sampled: 0 samples agree, 1 differ, 1 inconclusive\n"}},
  };
  for (const Case& c : cases) {
    const ChildRun r = run_in_child([&] {
      load_diag_game();
      shadow::Options options;
      options.ranges = {{kCallWrong, kCallWrong + 1}, {kCallUnsupported, kCallUnsupported + 1}};
      options.deep = c.deep;
      shadow::install(options);
      present(1);
      call2(kCallWrong, 0, 0);
      call2(kCallUnsupported, 0, 0);
      // Frame 300 is presented only to print the summary line that both cases look for.
      present(300);
      return 0;
    });
    for (const std::string& line : c.lines) EXPECT_TRUE(contains_text(r.err, line)) << line << "\n" << r.err;
  }
}

TEST(Shadow, WritesBeyondThePageLimitAreInconclusive) {
  const ChildRun r = run_in_child([] {
    load_diag_game();
    shadow::Options options;
    options.ranges = {{kFill, kFill + 1}};
    shadow::install(options);
    present(1);
    const uint32_t block = allocator().alloc(9 << 20);  // 2304 pages
    // kFill takes a block, a count of 32-bit words and the value to store. Sixteen words stay
    // within the page limit, so this sample agrees.
    call_guest(main_state(), kFill, {block, 16, 1}, false);
    // (9 << 20) / 4 = 2359296 words cover the whole block, which is more pages than a sample may
    // write. The block's last word must still read 2 afterwards.
    call_guest(main_state(), kFill, {block, (9 << 20) / 4, 2}, false);
    std::fprintf(stderr, "filled %u\n", mem::read_u32(block + (9 << 20) - 4));  // the real call still ran
    present(300);
    return 0;
  });
  EXPECT_TRUE(contains_text(r.err, "[SHADOW] 0x00402000 sample 2 inconclusive: lifted too many pages written, "
                                   "interp too many pages written\n"))
      << r.err;
  EXPECT_TRUE(contains_text(r.err, "filled 2\n[SHADOW] 1 functions sampled: 1 samples agree, 0 differ, 1 inconclusive\n"))
      << r.err;
}

TEST(Shadow, EveryZeroSamplesEveryCall) {
  const ChildRun r = run_in_child([] {
    load_diag_game();
    shadow::Options options;
    options.ranges = {{kAddWrong, kAddWrong + 1}};
    options.every = 0;
    // Arming at frame 300 keeps the first call out of the count, which is why the summary says 5
    // calls and not 6.
    options.from = 300;
    shadow::install(options);
    call2(kAddWrong, 1, 1);  // not armed yet
    present(300);
    for (int call = 0; call < 5; ++call) call2(kAddWrong, 1, 1);
    // The next summary after frame 300 comes at frame 600.
    present(600);
    return 0;
  });
  EXPECT_TRUE(contains_text(r.err, "[SHADOW] watching 1 functions from frame 300, 8 samples each\n")) << r.err;
  EXPECT_TRUE(contains_text(r.err, "[SHADOW] 0x00401200 sample 5 differs:")) << r.err;
  EXPECT_TRUE(contains_text(r.err, "[SHADOW]   0x00401200 differs in 5 of 5 samples (5 calls)\n")) << r.err;
}

TEST(Shadow, TouchByGameObjectModel) {
  const ChildRun r = run_in_child([] {
    load_diag_game();
    shadow::Options options;
    options.touch_ranges = {{kThisPlus4, kThisPlus4 + 1}};
    // The same option that held an address in the earlier test is matched here against the model
    // of the object ECX points to.
    options.touch_value = 400;  // a model index
    shadow::install(options);
    present(1);
    const uint32_t objects = allocator().alloc(3 * 412);
    const uint32_t pool = allocator().alloc(12);
    // Objects are 412 bytes apart with a 16-bit model index at offset 0x22, so this marks the
    // second of the three.
    mem::write<int16_t>(objects + 412 + 0x22, 400);
    const auto call_with = [](uint32_t ecx) {
      main_state().gpr.ecx.value = ecx;
      call2(kThisPlus4, 0, 0);
    };
    call_with(objects + 412);  // no pool yet
    // The word at 0xB7449C leads to the pool, whose first word is the address of the objects and
    // whose word at offset 8 is their count. Until it is set, no ECX value can be recognised as an
    // object.
    mem::write_u32(0xB7449C, pool);
    mem::write_u32(pool, objects);
    mem::write_u32(pool + 8, 3);
    call_with(objects + 412);  // the model-400 object
    call_with(objects);        // model 0
    call_with(objects + 413);  // not an object's start
    std::fprintf(stderr, "object %08x\n", objects + 412);
    return 0;
  });
  // Of the four calls only the second qualifies: the others have no pool, another model, or an
  // address one byte past an object's start.
  EXPECT_EQ(lines_with(r.err, "[TOUCH] 0x00401c00: "), 1u) << r.err;
  std::smatch m;
  // The heap address differs between runs, so the child prints it and the parent looks for the
  // same digits after ecx=.
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("object ([0-9a-f]{8})\n"))) << r.err;
  EXPECT_TRUE(contains_text(r.err, "[TOUCH] 0x00401c00: ecx=" + m[1].str())) << r.err;
}

}  // namespace
}  // namespace vl::host
