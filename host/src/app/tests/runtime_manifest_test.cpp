/*
 * Checks how a parsed manifest changes guest memory and the trace table. Each test writes small
 * pieces of x86 code and data at fixed guest addresses, applies manifest text through the fixture,
 * then compares the counts, the log and the resulting bytes, and often calls the rewritten
 * address. Guest memory and the trace table are shared state outside the fixture, so bytes and
 * traces must be in place before the manifest is applied or the address is called. Marker values
 * left in EAX tell whether the native handler or the game's function ran.
 */
#include "vl/testkit/temp_dir.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/mod_settings.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::host {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Native handlers the test registry knows.
uint32_t g_seen_site = 0, g_seen_original = 0;

// Stands in for a native replacement. It copies the redirect's site and original target while it
// runs, because both read as 0 again once the call is over. It then does what a guest ret does:
// takes the return address from the stack into EIP and moves ESP up by 4, without which the call
// would not get back to its caller.
Memory* native_fn(X86State& s, uint32_t, Memory* m) {
  g_seen_site = redirect_site();
  g_seen_original = redirect_original();
  s.gpr.eax.value = 0x4E4E;  // "native ran"
  s.gpr.eip = mem::read_u32(s.gpr.esp.value);
  s.gpr.esp.value += 4;
  return m;
}

// The game's side of the same pair: it returns in the same way but leaves 0x6A6A, so one look at
// EAX shows which of the two was reached.
Memory* game_fn(X86State& s, uint32_t, Memory* m) {
  s.gpr.eax.value = 0x6A6A;  // "the game's own function ran"
  s.gpr.eip = mem::read_u32(s.gpr.esp.value);
  s.gpr.esp.value += 4;
  return m;
}

// The 7 makes the result differ from the address passed in, so a hook that ran can be told from
// one that was skipped.
uint32_t hook_fn(X86State&, uint32_t address) { return address + 7; }
float half(float value) { return value / 2; }

// A lookup gives null for a name it does not know, and the manifest code turns that into an
// "unknown native" diagnostic. The name half serves both operand slots and data slots.
const NativeRegistry kRegistry = {
    [](std::string_view name) -> TraceFn { return name == "native_fn" ? native_fn : nullptr; },
    [](std::string_view name) -> MidHookFn { return name == "hook_fn" ? hook_fn : nullptr; },
    [](std::string_view name) -> SlotFn { return name == "half" ? half : nullptr; },
};

// The executable's one section of file data, where the byte patches and nops may go.
const manifest::FileData kFileData[] = {{0x401000, 0x7000}};

// Gives each test cleared guest memory and a small settings schema, and holds the helpers for
// writing code bytes, building entries and applying them.
class RuntimeManifest : public ::testing::Test {
 protected:
  // The guest space has to be reserved before the memset can write to it. The cleared part runs
  // from 0x400000 to 0x40FFFF, and several tests count on a zero there to show that nothing was
  // written.
  void SetUp() override {
    ASSERT_TRUE(reserve_guest_space());
    std::memset(mem::ptr(0x400000), 0, 0x10000);
    // The tests rely on these defaults: fix.on is switched on, fix.off is switched off, and
    // fix.count exists but is not a bool, so it cannot gate an entry.
    const auto schema = dir_.write("settings.yaml",
                                   "- key: fix.on\n  type: bool\n  default: true\n  title: On\n"
                                   "- key: fix.off\n  type: bool\n  default: false\n  title: Off\n"
                                   "- key: fix.count\n  type: int\n  default: 1\n  title: Count\n");
    ASSERT_TRUE(init_mod_settings(schema, "", {}));
  }

  static void put(uint32_t address, std::vector<uint8_t> bytes) {
    std::memcpy(mem::ptr(address), bytes.data(), bytes.size());
  }
  static std::vector<uint8_t> bytes_at(uint32_t address, size_t n) {
    return std::vector<uint8_t>(mem::ptr(address), mem::ptr(address) + n);
  }

  // One manifest entry in the file's syntax; `extra` holds further indented lines.
  static std::string entry(uint32_t addr, const std::string& kind, const std::string& extra = "") {
    // The fixed part is four lines, so an entry with one extra line takes five and one with a
    // setting as well takes six. The line numbers in expected diagnostics follow from this. Each
    // extra line must end in a newline, or the next entry would run into it.
    return fmt::format("- addr: 0x{:x}\n  kind: {}\n  source: stablepatch\n  group: g\n{}", addr, kind, extra);
  }

  // Parses and applies; the [MANIFEST] lines go to `log`.
  Result<ManifestCounts> apply(const std::string& text) {
    const manifest::Loaded loaded = manifest::parse(text, "m.yaml");
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.diagnostics[0].text());
    // Capturing starts after parsing, so the log holds what applying printed. It is filled even
    // when applying fails, which lets a test check both the error and the entries that succeeded.
    CaptureStderr();
    Result<ManifestCounts> result = apply_runtime_manifest(loaded.manifest, kRegistry, kFileData);
    log = GetCapturedStderr();
    return result;
  }

  // Calls a guest address from host code and gives EAX.
  static uint32_t call(uint32_t address) {
    X86State state{};
    // The stack lies below 0x400000, so pushes do not touch the code and data the tests place
    // above it.
    state.gpr.esp.value = 0x2FFFF0;
    return call_guest(state, address, {}, true);
  }

  vl::testkit::TempDir dir_;
  std::string log;
};

// Puts the counts in one fixed order so that a test can compare them at once: replacements, pokes,
// lift-time entries, redirects, mid hooks, slots, switched off. For example {0, 0, 0, 2, 0, 0, 2}
// means two redirects applied and two entries switched off.
std::vector<uint64_t> counts(const ManifestCounts& c) {
  return {c.native_replacements, c.data_pokes, c.lift_time_entries, c.call_redirects,
          c.mid_hooks,           c.operand_slots, c.switched_off};
}

// No entries is a valid manifest: it succeeds, counts nothing and logs nothing.
TEST_F(RuntimeManifest, EmptyManifest) {
  const auto r = apply("");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), (std::vector<uint64_t>(7, 0)));
  EXPECT_EQ(log, "");
}

// Both call forms become a direct call to an alias, which is the site's address plus 0xE0000000.
TEST_F(RuntimeManifest, CallRedirectRewritesBothCallForms) {
  put(0x401000, {0xE8, 0xFB, 0x0F, 0x00, 0x00});       // call 0x402000
  put(0x401010, {0xFF, 0x15, 0x00, 0x50, 0x40, 0x00});  // call [0x405000]
  // The indirect form's original target is the pointer in this cell, 0x403000, not the address of
  // the cell.
  mem::write_u32(0x405000, 0x403000);
  const auto r = apply(entry(0x401000, "call_redirect", "  target: native_fn\n") +
                       entry(0x401010, "call_redirect", "  target: native_fn\n  setting: fix.on\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), (std::vector<uint64_t>{0, 0, 0, 2, 0, 0, 0}));
  // The displacement counts from the end of the five-byte call: 0x401005 + 0xDFFFFFFB =
  // 0xE0401000. Site and alias are always the same distance apart, so every redirected call gets
  // the same five bytes.
  EXPECT_EQ(bytes_at(0x401000, 5), (std::vector<uint8_t>{0xE8, 0xFB, 0xFF, 0xFF, 0xDF}));
  // The indirect call is six bytes long, one more than its replacement. The 0x90 fills the gap, so
  // the next instruction still starts where it did.
  EXPECT_EQ(bytes_at(0x401010, 6), (std::vector<uint8_t>{0xE8, 0xFB, 0xFF, 0xFF, 0xDF, 0x90}));
  EXPECT_EQ(log,
            "[MANIFEST] call_redirect 0x00401000 -> native_fn (g)\n"
            "[MANIFEST] call_redirect 0x00401010 -> native_fn (g)\n");

  // The alias runs the handler, which sees the site and the game's target.
  EXPECT_EQ(call(0xE0401010), 0x4E4Eu);
  EXPECT_EQ(g_seen_site, 0x401010u);
  EXPECT_EQ(g_seen_original, 0x403000u);
  // Site and original hold values just for the duration of the handler; after the call both are
  // back to 0.
  EXPECT_EQ(redirect_site(), 0u);
  EXPECT_EQ(redirect_original(), 0u);
  call(0xE0401000);
  EXPECT_EQ(g_seen_original, 0x402000u);
}

// Switching a call redirect off does not keep the site's old bytes. The call still goes to the
// alias, and the alias passes it on to the game's function. The entry counts as switched off, not
// as a redirect.
TEST_F(RuntimeManifest, SwitchedOffCallRedirectRunsTheGamesFunction) {
  put(0x401000, {0xE8, 0xFB, 0x0F, 0x00, 0x00});  // call 0x402000
  register_trace(0x402000, game_fn);
  const auto r = apply(entry(0x401000, "call_redirect", "  target: native_fn\n  setting: fix.off\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(log, "[MANIFEST] call_redirect 0x00401000 -> native_fn [off] (g)\n");
  EXPECT_EQ(bytes_at(0x401000, 5), (std::vector<uint8_t>{0xE8, 0xFB, 0xFF, 0xFF, 0xDF}));
  EXPECT_EQ(call(0xE0401000), 0x6A6Au);  // and it returned to the caller
}

// Redirects of stored addresses use the cell's own address for the alias, so two cells that held
// the same target get different aliases. The two kinds differ when switched off: a vtable cell
// keeps the game's pointer, while an immediate is still rewritten and its alias leads to the
// original.
TEST_F(RuntimeManifest, TableRedirects) {
  mem::write_u32(0x404000, 0x402000);  // vtable entry
  mem::write_u32(0x404010, 0x402000);  // switched-off vtable entry
  // The opcode 0x68 takes one byte, so the entry names 0x401001 and the alias is 0xE0401001.
  put(0x401000, {0x68, 0x00, 0x20, 0x40, 0x00});  // push 0x402000; the immediate at +1
  put(0x401010, {0x68, 0x00, 0x20, 0x40, 0x00});
  register_trace(0x402000, game_fn);
  const auto r = apply(entry(0x404000, "vtable_redirect", "  target: native_fn\n") +
                       entry(0x404010, "vtable_redirect", "  target: native_fn\n  setting: fix.off\n") +
                       entry(0x401001, "imm_redirect", "  target: native_fn\n") +
                       entry(0x401011, "imm_redirect", "  target: native_fn\n  setting: fix.off\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), (std::vector<uint64_t>{0, 0, 0, 2, 0, 0, 2}));
  EXPECT_EQ(mem::read_u32(0x404000), 0xE0404000u);
  EXPECT_EQ(mem::read_u32(0x404010), 0x402000u);  // left alone
  EXPECT_EQ(mem::read_u32(0x401001), 0xE0401001u);
  EXPECT_EQ(mem::read_u32(0x401011), 0xE0401011u);  // rewritten all the same
  EXPECT_EQ(log,
            "[MANIFEST] vtable_redirect 0x00404000 (0x00402000) -> native_fn (g)\n"
            "[MANIFEST] vtable_redirect 0x00404010 (0x00402000) -> native_fn [off] (g)\n"
            "[MANIFEST] imm_redirect 0x00401001 (0x00402000) -> native_fn (g)\n"
            "[MANIFEST] imm_redirect 0x00401011 (0x00402000) -> native_fn [off] (g)\n");
  EXPECT_EQ(call(0xE0404000), 0x4E4Eu);
  EXPECT_EQ(call(0xE0401011), 0x6A6Au);  // the alias leads to the target it replaced
}

// A bad entry does not stop the walk. Its problem is added to the error, its own bytes stay as
// they were, and the entries after it are still applied.
TEST_F(RuntimeManifest, ProblemsAreCollectedAndLeaveTheirEntries) {
  put(0x401000, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90});
  // This is a store, and a slot can stand in for an operand that is read, so it is refused.
  put(0x401100, {0xD9, 0x1D, 0, 0, 0, 0});  // fstp m32
  // The register form has no memory operand whose address could be replaced.
  put(0x401110, {0xD8, 0xC1});              // fadd st, st(1)
  // The call itself is well formed, but the cell holding its target lies in the top guard and
  // cannot be read.
  put(0x401070, {0xFF, 0x15, 0xFC, 0xFF, 0xFF, 0xFF});  // call [0xFFFFFFFC]
  put(0x401080, {0xD9, 0x05, 0x00, 0x10, 0x00, 0x00});  // fld dword [0x1000]
  // Two of these entries are good and have no line in the error. The imm_redirect at 0x1FFFFFC
  // covers the last four bytes below the 0x2000000 limit, and the byte_patch at 0x401060 lies
  // within the file data.
  const auto r = apply(entry(0x401000, "call_redirect", "  target: native_fn\n") +
                       entry(0x401010, "func_replace", "  target: nobody\n") +
                       entry(0x401020, "mid_hook", "  target: nobody\n") +
                       entry(0x401030, "data_slot", "  target: nobody\n") +
                       entry(0x401040, "data_poke", "  bytes: 11\n  setting: fix.missing\n") +
                       entry(0x401050, "byte_patch", "  bytes: 22\n  setting: fix.count\n") +
                       entry(0x401100, "operand_slot", "  target: half\n") +
                       entry(0x401110, "operand_slot", "  target: half\n") +
                       entry(0x2000000, "call_redirect", "  target: native_fn\n") +
                       entry(0x1FFFFFC, "imm_redirect", "  target: native_fn\n") +
                       entry(0x401060, "byte_patch", "  bytes: 33\n") +
                       entry(0xFFFF0000, "data_poke", "  bytes: 44\n") +        // the top guard
                       entry(0xFFFEFFFE, "byte_patch", "  bytes: 010203\n") +   // into it
                       entry(0x8000, "nop", "  len: 2\n") +                     // the null guard
                       entry(0x401070, "call_redirect", "  target: native_fn\n") +
                       entry(0x401080, "operand_slot", "  target: half\n") +
                       entry(0x407FFF, "byte_patch", "  bytes: 0102\n") +  // past the file data
                       entry(0x408000, "nop", "  len: 1\n"));
  ASSERT_FALSE(r);
  // Problems come in file order, each with the line its entry starts on. The steps are five lines,
  // or six after an entry with a setting, as from 21 to 27 to 33. A data_poke is checked against
  // guest memory, whereas byte_patch and nop are checked against the file data, which ends at
  // 0x408000. The patch at 0x407FFF is therefore refused for its second byte.
  EXPECT_EQ(r.error(),
            "m.yaml:1: 0x00401000 is not a call rel32 or call [mem]\n"
            "m.yaml:6: unknown native symbol \"nobody\"\n"
            "m.yaml:11: unknown native mid hook \"nobody\"\n"
            "m.yaml:16: unknown native slot \"nobody\"\n"
            "m.yaml:21: setting \"fix.missing\" is not in the settings schema\n"
            "m.yaml:27: setting \"fix.count\" gates an entry, so it must be a bool\n"
            "m.yaml:33: 0x00401100 is not an x87 load or arithmetic from an absolute m32 operand\n"
            "m.yaml:38: 0x00401110 is not an x87 load or arithmetic from an absolute m32 operand\n"
            "m.yaml:43: call_redirect 0x02000000 is at or above 0x02000000, where its redirect alias would "
            "collide with the operand slots\n"
            "m.yaml:58: data_poke at 0xffff0000: the byte at 0xffff0000 lies outside the guest memory\n"
            "m.yaml:63: 0xfffefffe is not backed by file data\n"
            "m.yaml:68: 0x00008000 is not backed by file data\n"
            "m.yaml:73: call_redirect at 0x00401070: the 4 bytes at 0xfffffffc lie outside the guest memory\n"
            "m.yaml:78: operand_slot at 0x00401080: the 4 bytes at 0x00001000 lie outside the guest memory\n"
            "m.yaml:83: 0x00407fff is not backed by file data\n"
            "m.yaml:88: 0x00408000 is not backed by file data\n");
  EXPECT_EQ(bytes_at(0x401000, 6), std::vector<uint8_t>(6, 0x90));  // site unchanged
  EXPECT_EQ(mem::read<uint8_t>(0x401040), 0);
  EXPECT_EQ(mem::read<uint8_t>(0x401050), 0);
  EXPECT_EQ(mem::read<uint8_t>(0x401060), 0x33);  // the walk went on
  EXPECT_EQ(bytes_at(0x407FFF, 2), std::vector<uint8_t>(2, 0));  // nothing written past the file data
  EXPECT_EQ(mem::read_u32(0x401102), 0u);
  // Successful byte patches print nothing, so the one accepted redirect is the whole log.
  EXPECT_EQ(log, "[MANIFEST] imm_redirect 0x01fffffc (0x00000000) -> native_fn (g)\n");
}

// Byte patches, nops and markers count as lift-time entries and are applied even with fix.off. A
// data_poke does obey its setting, so the last entry is the one counted as switched off.
TEST_F(RuntimeManifest, LiftTimeEntriesIgnoreTheirSwitch) {
  const auto r = apply(entry(0x401000, "byte_patch", "  bytes: aabb\n  setting: fix.off\n") +
                       entry(0x401010, "nop", "  len: 3\n  setting: fix.off\n") +
                       entry(0x401020, "marker", "  tso: true\n") +
                       entry(0x401030, "data_poke", "  bytes: 01020304\n") +
                       entry(0x401040, "data_poke", "  bytes: 05\n  setting: fix.off\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), (std::vector<uint64_t>{0, 1, 3, 0, 0, 0, 1}));
  // Reading one byte more than was patched shows that the write stopped at the right length.
  EXPECT_EQ(bytes_at(0x401000, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0}));
  EXPECT_EQ(bytes_at(0x401010, 4), (std::vector<uint8_t>{0x90, 0x90, 0x90, 0}));
  EXPECT_EQ(mem::read_u32(0x401030), 0x04030201u);
  EXPECT_EQ(mem::read<uint8_t>(0x401040), 0);
  EXPECT_EQ(log, "");
}

// An operand slot points the instruction at a separate cell holding the computed value, while a
// data slot overwrites the game's own cell. Both kinds are added to the same count.
TEST_F(RuntimeManifest, OperandAndDataSlots) {
  put(0x401000, {0xD9, 0x05, 0x00, 0x60, 0x40, 0x00});  // fld dword [0x406000]
  put(0x401010, {0xD8, 0x0D, 0x04, 0x60, 0x40, 0x00});  // fmul dword [0x406004]
  mem::write<float>(0x406000, 640.0f);
  mem::write<float>(0x406004, 640.0f);
  mem::write<float>(0x406008, 10.0f);
  const auto r = apply(entry(0x401000, "operand_slot", "  target: half\n") +
                       entry(0x401010, "operand_slot", "  target: half\n  setting: fix.off\n") +
                       entry(0x406008, "data_slot", "  target: half\n") +
                       entry(0x40600C, "data_slot", "  target: half\n  setting: fix.off\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), (std::vector<uint64_t>{0, 0, 0, 0, 0, 1 + 1, 2}));
  const uint32_t slot_on = operand_slot_of(0x401000), slot_off = operand_slot_of(0x401010);
  EXPECT_EQ(slot_on, 0xE9004000u);
  EXPECT_EQ(mem::read_u32(0x401002), slot_on);
  // The switched-off instruction also reads from its slot, so that slot has to hold the game's
  // unchanged value, here 640.
  EXPECT_EQ(mem::read_u32(0x401012), slot_off);  // rewritten although switched off
  EXPECT_EQ(mem::read<float>(slot_on), 320.0f);
  EXPECT_EQ(mem::read<float>(slot_off), 640.0f);
  EXPECT_EQ(mem::read<float>(0x406008), 5.0f);

  // The switched-off slot follows the game's cell; the data slot rewrites the game's own
  // cell from the value it had at start-up, every refresh.
  mem::write<float>(0x406004, 800.0f);
  // Were the slot computed from the current value, the refresh would give 49.5. It gives 5 because
  // it halves the 10 found at start-up.
  mem::write<float>(0x406008, 99.0f);
  // The active operand slot works from its start-up value too: it stays at 320 and does not become
  // 0.5.
  mem::write<float>(0x406000, 1.0f);
  refresh_operand_slots();
  EXPECT_EQ(mem::read<float>(slot_off), 800.0f);
  EXPECT_EQ(mem::read<float>(0x406008), 5.0f);
  EXPECT_EQ(mem::read<float>(slot_on), 320.0f);
}

// Unlike redirects, a switched-off func_replace or mid_hook prints no [off] line and leaves
// nothing behind: the lookup finds no trace, and the hook address comes back unchanged.
TEST_F(RuntimeManifest, MidHooksAndNativeReplacements) {
  register_trace(0x401000, game_fn);
  force_interpret(0x401000);  // as --interpret would
  const auto r = apply(entry(0x401000, "func_replace", "  target: native_fn\n") +
                       entry(0x401100, "func_replace", "  target: native_fn\n  setting: fix.off\n") +
                       entry(0x401200, "mid_hook", "  target: hook_fn\n") +
                       entry(0x401300, "mid_hook", "  target: hook_fn\n  setting: fix.off\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), (std::vector<uint64_t>{1, 0, 0, 0, 1, 0, 2}));
  EXPECT_EQ(log,
            "[MANIFEST] func_replace 0x00401000 -> native_fn (g)\n"
            "[MANIFEST] mid_hook 0x00401200 -> hook_fn (g)\n");
  EXPECT_EQ(lookup_trace(0x401000), native_fn);  // replaces the forced interpretation
  EXPECT_EQ(lookup_trace(0x401100), nullptr);
  X86State state{};
  EXPECT_EQ(run_mid_hook(state, 0x401200), 0x401207u);
  // The handler's result is returned to the caller and not stored in EIP, which holds the address
  // of the hook itself.
  EXPECT_EQ(state.gpr.eip, 0x401200u);
  EXPECT_EQ(run_mid_hook(state, 0x401300), 0x401300u);
}

// A second redirect for the same site replaces the record of the first, so the table does not
// grow. The null handler makes the alias lead to the new target, the game's function at 0x403000.
TEST_F(RuntimeManifest, RegisterRedirectTwiceKeepsOneAlias) {
  register_redirect(0x401000, 0x402000, native_fn);
  const size_t size = trace_table().size();
  register_redirect(0x401000, 0x403000, nullptr);
  EXPECT_EQ(trace_table().size(), size);
  // The target is registered after the redirect that leads to it, so the alias must not depend on
  // the trace existing at registration.
  register_trace(0x403000, game_fn);
  EXPECT_EQ(call(0xE0401000), 0x6A6Au);
}

// Forcing interpretation keeps a trace's table entry but sets its function to null. A lookup gives
// null for such an entry and for an unknown address alike, so the table size is what tells them
// apart.
TEST_F(RuntimeManifest, ForcedInterpretationAndQueries) {
  EXPECT_EQ(force_interpret_range(0x500000, 0x600000), 0u);
  EXPECT_EQ(lookup_trace(0), nullptr);
  register_trace(0x401000, game_fn);
  register_trace(0x401010, game_fn);
  register_trace(0x401020, native_fn);
  const size_t size = trace_table().size();
  EXPECT_EQ(force_interpret_range(0x500000, 0x600000), 0u);
  EXPECT_EQ(trace_table().size(), size);  // nothing added
  // The end of a range is exclusive: 0x401020 is left out, and two of the three traces are found.
  auto found = traces_in_range(0x401000, 0x401020);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(force_interpret_range(0x401000, 0x401020), 2u);
  // The result counts traces changed by this call, so repeating it gives 0.
  EXPECT_EQ(force_interpret_range(0x401000, 0x401020), 0u);  // already null
  EXPECT_EQ(lookup_trace(0x401000), nullptr);
  EXPECT_EQ(lookup_trace(0x401020), native_fn);
  EXPECT_TRUE(traces_in_range(0x401000, 0x401020).empty());
  force_interpret(0x401020);
  // The address 0x401020 already had an entry, but 0x409000 did not and gains one holding null,
  // which is why the table grows by exactly one.
  force_interpret(0x409000);
  EXPECT_EQ(trace_table().size(), size + 1);
  EXPECT_EQ(lookup_trace(0x409000), nullptr);
}

// Calling an alias that has no redirect record ends the process with status 4, since there is
// neither a handler nor an original target to go to.
TEST_F(RuntimeManifest, UnknownAliasIsFatal) {
  register_redirect(0x401000, 0x402000, native_fn);
  // An alias entry without a record: the library was converted with a redirect that
  // the runtime's manifest lacks.
  const TraceFn alias_fn = lookup_trace(0xE0401000);
  // Registering a real redirect first is a way to get hold of the alias function, which is then
  // placed at an address that has no record.
  register_trace(0xE0405000, alias_fn);
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
  // message names the site, 0x00405000, which is the alias without its 0xE0000000.
  EXPECT_EXIT(call(0xE0405000), ::testing::ExitedWithCode(4), "\\[REDIRECT\\] 0x00405000");
}

}  // namespace
}  // namespace vl::host
