/*
 * Checks how guest calls to imported functions reach host handlers. A definition is registered
 * under a module and a name or ordinal, thunk_for gives that key an address, and a call to the
 * address runs the handler and pops the stack by its convention. Some tests enter through
 * call_guest, which pushes arguments and a return address; others lay out the stack by hand and
 * use dispatch. Thunks, definitions and the trace switch outlive a test, so checks that end the
 * process or install a guard run in a child.
 */
#include "vl/host/api.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/exit_work.hpp"
#include "test_support.hpp"

#include <cmath>

namespace vl::host {
namespace {

using testing::child_result;
using testing::ensure_guest_space;
using testing::fresh_state;
using ::testing::ExitedWithCode;

// What the last handler saw.
uint32_t g_seen_esp = 0;
uint32_t g_seen_args[4] = {};

// Records ESP and the arguments before adding them, so a test can check the stack as the handler
// saw it and not just the sum.
void sum3(ApiCall& call) {
  g_seen_esp = call.state->gpr.esp.value;
  for (uint32_t i = 0; i < 3; ++i) g_seen_args[i] = call.arg(i);
  call.set_result(call.arg(0) + call.arg(1) + call.arg(2));
}

// Returns the value stored in the definition itself, which shows that the call found the right
// table entry: 0x77, for example, belongs to ordinal 7.
void result_from_def(ApiCall& call) { call.set_result(call.def->default_result); }

// Handlers that write a word to, and read a text from, their argument.
void write_word(ApiCall& call) { mem::write_u32(call.arg(0), 1); }
// The read is bounded at 100 so that a text without a 0 cannot run on.
void text_length(ApiCall& call) { call.set_result(uint32_t(mem::read_cstr(call.arg(0), 100).size())); }

// The module is spelled in several ways on purpose; all of them normalise to testapi.dll. An entry
// with an empty name is found by its ordinal.
const ApiDef kTestApis[] = {
    {"TESTAPI.dll", "Sum3Std", 0, 3, kStdcall, sum3, 0},
    {"testapi", "Sum3Cdecl", 0, 3, kCdecl, sum3, 0},
    {"TestApi.DLL", "", 7, 0, kStdcall, result_from_def, 0x77},
    {"testapi.dll", "WrongCount", 0, 2, kStdcall, sum3, 0},  // pops two words of three
    {"testapi", "WriteWord", 0, 1, kStdcall, write_word, 0},
    {"testapi", "TextLength", 0, 1, kStdcall, text_length, 0},
};
// The comma expression registers the table during static initialisation, before any test body
// runs; the bool exists only to give the call a place.
[[maybe_unused]] const bool kRegistered = (register_apis(kTestApis), true);

TEST(ApiKeys, NormaliseCaseAndExtension) {
  EXPECT_EQ(api_key("KERNEL32.dll", "GetVersionExA", 0), "kernel32.dll!GetVersionExA");
  EXPECT_EQ(api_key("kernel32", "GetVersionExA", 0), "kernel32.dll!GetVersionExA");
  EXPECT_EQ(api_key("Kernel32.DLL", "GetVersionExA", 0), "kernel32.dll!GetVersionExA");
  EXPECT_EQ(api_key("EAX.DLL", "", 6), "eax.dll!#6");
  EXPECT_EQ(thunk_for("KERNEL32.dll", "Same", 0), thunk_for("kernel32", "Same", 0));
  EXPECT_EQ(thunk_for("Kernel32.DLL", "Same", 0), thunk_for("kernel32", "Same", 0));
}

TEST(ThunksDeathTest, AddressesAndNamesInCreationOrder) {
  // The expected addresses hold only while the process has no thunks yet. Googletest runs suites
  // named DeathTest ahead of the others, and the child keeps these two thunks out of the parent.
  // Addresses go up by 4 per thunk, so 0xF0000008 is the first without a name.
  EXPECT_EXIT(
      {
        const uint32_t first = thunk_for("KERNEL32.dll", "GetTickCount", 0);
        const uint32_t second = thunk_for("WS2_32.dll", "", 23);
        child_result(first == 0xF0000000 && second == 0xF0000004 &&
                         thunk_name(0xF0000004) == "WS2_32.dll!#23" &&
                         thunk_name(0xF0000000) == "KERNEL32.dll!GetTickCount" &&
                         thunk_name(0xF0000008) == "<bad thunk 0xf0000008>",
                     "thunk addresses or names wrong");
      },
      ExitedWithCode(0), "");
}

TEST(Thunks, BadThunkNames) {
  EXPECT_EQ(thunk_name(0x00401000), "<bad thunk 0x00401000>");
  // This address looks like a thunk but none was created there, so it gets the same text as an
  // ordinary code address.
  EXPECT_EQ(thunk_name(0xF0FFFFFC), "<bad thunk 0xf0fffffc>");
}

TEST(Thunks, StdcallAndCdeclThroughCallGuest) {
  ensure_guest_space();
  X86State s = fresh_state();
  const uint32_t std_thunk = thunk_for("testapi", "Sum3Std", 0);
  const uint32_t cdecl_thunk = thunk_for("testapi", "Sum3Cdecl", 0);
  ::testing::internal::CaptureStderr();
  // The last argument tells call_guest whether the callee pops the arguments: true for stdcall,
  // false for cdecl. A mismatch would print an [ABI] line, hence the check for empty output below.
  EXPECT_EQ(call_guest(s, std_thunk, {1, 2, 3}, true), 6u);
  EXPECT_EQ(g_seen_esp, 0x2FFFF0u - 16);  // the sentinel and three arguments
  EXPECT_EQ(g_seen_args[2], 3u);
  EXPECT_EQ(call_guest(s, cdecl_thunk, {10, 20, 30}, false), 60u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(s.gpr.esp.value, 0x2FFFF0u);  // restored

  // The same calls by hand: stdcall moves ESP by 4 + 4 x words, cdecl by 4.
  for (const auto& [thunk, moved] : {std::pair{std_thunk, 16u}, std::pair{cdecl_thunk, 4u}}) {
    // Only a return address is laid out, since the sums are not checked here. The handler takes
    // three words, so stdcall moves ESP by 4 + 4 x 3 = 16.
    s.gpr.esp.value = 0x2FFF00;
    mem::write_u32(0x2FFF00, 0x401234);
    dispatch(s, thunk);
    EXPECT_EQ(s.gpr.esp.value, 0x2FFF00 + moved);
    EXPECT_EQ(s.gpr.eip, 0x401234u);
    EXPECT_EQ(s.jump_requested, 0u);
  }
}

TEST(Thunks, WrongWordCountIsAnAbiReport) {
  ensure_guest_space();
  X86State s = fresh_state();
  const uint32_t thunk = thunk_for("testapi", "WrongCount", 0);
  ::testing::internal::CaptureStderr();
  // Three arguments and the return address bring ESP from 0x2FFFF0 to 0x2FFFE0. The definition
  // pops 4 + 2 x 4 = 12 bytes, which leaves 0x2FFFEC, one word short. The mismatch is reported,
  // not fatal, and ESP is put right afterwards.
  call_guest(s, thunk, {1, 2, 3}, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            fmt::format("[ABI] call to 0x{:08x} left esp=0x002fffec, expected 0x002ffff0\n", thunk));
  EXPECT_EQ(s.gpr.esp.value, 0x2FFFF0u);
}

TEST(ThunksDeathTest, OrdinalsAndLateDefinitions) {
  ensure_guest_space();
  X86State s = fresh_state();
  EXPECT_EQ(call_guest(s, thunk_for("TESTAPI", "", 7), {}, true), 0x77u);
  // A thunk made before its definition keeps running nothing.
  const uint32_t early = thunk_for("late.dll", "Late", 0);
  static const ApiDef late[] = {{"late", "Late", 0, 0, kStdcall, result_from_def, 1}};
  register_apis(late);
  EXPECT_EQ(thunk_for("LATE.DLL", "Late", 0), early);
  // 0xfffffff0 is the return address that call_guest pushes, so it appears as the caller.
  EXPECT_EXIT(call_guest(s, early, {}, true), ExitedWithCode(3),
              "\\[IMPORT\\] late.dll!Late not implemented \\(called from 0xfffffff0\\)");
}

TEST(ThunksDeathTest, UnknownImportEndsWithStatus3) {
  ensure_guest_space();
  X86State s = fresh_state();
  s.gpr.esp.value = 0x2FFF00;
  mem::write_u32(0x2FFF00, 0x00401A2B);
  const uint32_t thunk = thunk_for("KERNEL32.dll", "NoSuchFunction", 0);  // binding succeeds
  // The child works on its own copy of the state, so the same ESP and return address serve the
  // later checks too.
  EXPECT_EXIT(dispatch(s, thunk), ExitedWithCode(3),
              "^\\[IMPORT\\] KERNEL32.dll!NoSuchFunction not implemented \\(called from "
              "0x00401a2b\\)\n$");
  EXPECT_EXIT(dispatch(s, 0xF0FFFFF0), ExitedWithCode(3),
              "\\[IMPORT\\] <bad thunk 0xf0fffff0> not implemented");
  // The exit work (the audio capture, the frame times) still runs, after the report.
  EXPECT_EXIT(
      {
        set_exit_work([] { std::fputs("exit work\n", stderr); });
        dispatch(s, thunk);
      },
      ExitedWithCode(3), "not implemented \\(called from 0x00401a2b\\)\nexit work\n$");
}

TEST(ThunksDeathTest, TracingAndGuard) {
  ensure_guest_space();
  X86State s = fresh_state();
  const uint32_t thunk = thunk_for("TESTAPI.dll", "Sum3Cdecl", 0);
  set_trace_imports(true);
  ::testing::internal::CaptureStderr();
  call_guest(s, thunk, {1, 2, 3}, false);
  // Tracing must be off again, or later tests that compare the captured output would see extra
  // [API] lines.
  set_trace_imports(false);
  // The module as first requested by any thunk_for of the key.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            fmt::format("[API] {} from 0xfffffff0\n", thunk_name(thunk)));
  // The guard is installed in the child only, so it cannot refuse calls in other tests. A false
  // answer ends the process with status 43.
  EXPECT_EXIT(
      {
        set_thunk_guard([](std::string_view, std::string_view name) { return name != "Sum3Cdecl"; });
        call_guest(s, thunk_for("testapi", "Sum3Std", 0), {1, 2, 3}, true);  // allowed
        call_guest(s, thunk, {1, 2, 3}, false);
      },
      ExitedWithCode(43), "");
}

TEST(ThunksDeathTest, RefusedAccessIsAFatalGuestErrorNamingTheImport) {
  ensure_guest_space();
  // The last accessible byte is 0xFFFEFFFF. Filling the final two bytes with a non-zero value
  // forces the reader on to 0xFFFF0000, where access is refused.
  mem::write<uint16_t>(0xFFFEFFFE, 0x4141);  // a text that runs into the top guard
  struct Case {
    const char* import;
    uint32_t argument;
    const char* report;
  } cases[] = {
      {"WriteWord", 0, "write of 4 bytes at 0x00000000 refused, not accessible"},
      {"WriteWord", 0xFFFEFFFE, "write of 4 bytes at 0xfffefffe refused, not accessible"},
      {"TextLength", 0xFFFEFFFE, "the text at 0xfffefffe runs into memory that is not accessible"},
      {"TextLength", 0xFFFF, "the text at 0x0000ffff runs into memory that is not accessible"},
  };
  // One argument and the return address take ESP from 0x2FFFF0 to 0x2FFFE8, the value in the fatal
  // line. That line names the argument's address, even where only the later bytes are out of
  // reach.
  for (const Case& c : cases) {
    X86State s = fresh_state();
    const uint32_t thunk = thunk_for("testapi", c.import, 0);
    // The import's line, then the fatal line with the stack and the return address.
    EXPECT_EXIT(call_guest(s, thunk, {c.argument}, true), ExitedWithCode(4),
                fmt::format("^\\[ACCESS\\] testapi!{}: {}\n"
                            "\\[ACCESS\\] 0x{:08x} \\(esp=0x002fffe8, return=0xfffffff0\\)\n",
                            c.import, c.report, c.argument))
        << c.import << " " << c.argument;
  }
  // A text whose 0 is the last accessible byte is read whole.
  mem::write_cstr(0xFFFEFFFD, "ab");
  X86State s = fresh_state();
  // The bytes are a, b and 0 at 0xFFFEFFFD to 0xFFFEFFFF; the length leaves out the 0.
  EXPECT_EQ(call_guest(s, thunk_for("testapi", "TextLength", 0), {0xFFFEFFFD}, true), 2u);
}

TEST(Thunks, ThunksBeyondTheFastIndexWork) {
  ensure_guest_space();
  static const ApiDef late[] = {{"many", "Last", 0, 1, kStdcall, result_from_def, 0x5A}};
  register_apis(late);
  // The condition does all the work: each new name creates a thunk 4 bytes further on, until
  // (0xF0040000 - 0xF0000000) / 4 = 65,536 lie below the newest one.
  for (uint32_t i = 0; thunk_for("many", fmt::format("F{}", i), 0) < 0xF0040000; ++i) {
  }
  const uint32_t last = thunk_for("many", "Last", 0);
  ASSERT_GT(last, 0xF0040000u);  // index above 65,536: read under the API table's lock
  EXPECT_EQ(thunk_name(last), "many!Last");
  X86State s = fresh_state();
  EXPECT_EQ(call_guest(s, last, {9}, true), 0x5Au);
}

// Host functions served through NativeExport.
uint32_t g_handle = 0;
double g_seconds = 0;
int32_t seek_time(uint32_t handle, double seconds) {
  g_handle = handle;
  g_seconds = seconds;
  return -2;
}
float scale(float value, int32_t factor) { return value * float(factor); }
void no_result() {}

TEST(NativeExport, ReadsWordsAndDoublesAndPlacesResults) {
  ensure_guest_space();
  using Seek = NativeExport<kCdecl, seek_time>;
  using Scale = NativeExport<kStdcall, scale>;
  // A double takes two words, so handle and seconds make 1 + 2 = 3; a float takes one.
  static_assert(Seek::kArgWords == 3 && Seek::kConv == kCdecl);
  static_assert(Scale::kArgWords == 2);
  static_assert(NativeExport<kStdcall, no_result>::kArgWords == 0);
  static const ApiDef defs[] = {
      {"vorbisfile", "ov_time_seek_test", 0, Seek::kArgWords, Seek::kConv, Seek::invoke, 0},
      {"testapi", "Scale", 0, Scale::kArgWords, Scale::kConv, Scale::invoke, 0},
  };
  register_apis(defs);

  X86State s = fresh_state();
  s.gpr.esp.value = 0x2FFF00;
  mem::write_u32(0x2FFF00, 0x401000);
  mem::write_u32(0x2FFF04, 0x1234);
  mem::write<double>(0x2FFF08, 12.25);  // the double at ESP + 8 and ESP + 12
  dispatch(s, thunk_for("vorbisfile", "ov_time_seek_test", 0));
  EXPECT_EQ(g_handle, 0x1234u);
  EXPECT_EQ(g_seconds, 12.25);
  EXPECT_EQ(s.gpr.eax.value, 0xFFFFFFFEu);
  EXPECT_EQ(s.gpr.esp.value, 0x2FFF04u);

  // A float argument travels as its bit pattern in one word, so it is copied bytewise, not
  // converted to an integer.
  const float half = 0.5f;
  uint32_t bits;
  std::memcpy(&bits, &half, 4);
  // A float result leaves EAX alone, so call_guest still returns the -2 of the seek call above.
  // This check depends on reusing the same state.
  EXPECT_EQ(call_guest(s, thunk_for("testapi", "Scale", 0), {bits, 6}, true), 0xFFFFFFFEu);
  // Bits 11 to 13 of the status word hold the x87 stack top: one push moves it from 0 to 7, and 7
  // << 11 is 0x3800.
  EXPECT_EQ(s.fpu.sw, 0x3800);  // the float result is on the x87 stack
  EXPECT_EQ(x87_pop(s), 3.0);
}

}  // namespace
}  // namespace vl::host
