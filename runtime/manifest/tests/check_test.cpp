/*
 * Pins down which diagnostics check() gives for hand-built manifests, with their exact text and
 * order. The helpers build small entries, turn the result into strings and supply a context whose
 * predicates fail at chosen addresses. Rules that need a predicate stay silent when the context
 * has none, so a test switches on only what it is about. Most cases sit on a boundary, such as the
 * last byte of a patch or the first byte after a function.
 */
#include "vl/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using vl::manifest::CheckContext;
using vl::manifest::Entry;
using vl::manifest::Kind;
using vl::manifest::Manifest;
using vl::manifest::Source;

// Fills in the least a kind needs to cover something: one byte for a patch or poke, len 1 for a
// nop, tso for a marker. Redirects get no len, so they cover their default span. The shared group,
// source and file keep the group rules quiet unless a test changes them.
Entry entry(Kind kind, uint32_t addr, int32_t line, const std::string& group = "g",
            Source source = Source::stablepatch) {
  Entry e;
  e.kind = kind;
  e.addr = addr;
  e.line = line;
  e.group = group;
  e.source = source;
  e.file = "m.yaml";
  if (kind == Kind::byte_patch || kind == Kind::data_poke) e.bytes = {0x90};
  if (kind == Kind::nop) e.len = 1;
  if (kind == Kind::marker) e.tso = true;
  return e;
}

// With the default context no predicate is set, so only the rules that need none can report.
std::vector<std::string> checked(const Manifest& m, const CheckContext& c = {}) {
  std::vector<std::string> out;
  for (const auto& d : vl::manifest::check(m, c)) out.push_back(d.text());
  return out;
}

// A context whose predicates hold everywhere except at the listed addresses.
CheckContext denying(std::set<uint32_t> not_instruction, std::set<uint32_t> not_call,
                     std::set<uint32_t> not_function) {
  CheckContext c;
  // Captured by copy, because the sets are parameters and are gone once this function returns.
  c.is_instruction_start = [=](uint32_t a) { return !not_instruction.contains(a); };
  c.is_call = [=](uint32_t a) { return !not_call.contains(a); };
  c.is_function_entry = [=](uint32_t a) { return !not_function.contains(a); };
  return c;
}

// Even a context that rejects what it is asked about gives no message, since there is no entry to
// ask about.
TEST(ManifestCheck, EmptyManifestIsSoundWhateverTheContext) {
  EXPECT_TRUE(checked({}).empty());
  CheckContext all = denying({0}, {0}, {0});
  all.function_end = [](uint32_t) { return std::optional<uint32_t>(0); };
  all.is_setting_key = [](std::string_view) { return false; };
  EXPECT_TRUE(checked({}, all).empty());
}

// The later entry in the list is the one reported, and the message names the earlier one. List
// order decides, not the line number or file name: in the first case the entry from n.yaml comes
// first, so m.yaml:7 is blamed. When one patch covers two later nops, both are reported.
TEST(ManifestCheck, Overlaps) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> expected;
  };
  Entry other_file = entry(Kind::byte_patch, 0x100, 3);
  other_file.file = "n.yaml";
  // Covers 0x100 to 0x104, so a nop at 0x105 is adjacent and one at 0x104 hits the last byte.
  Entry patch5 = entry(Kind::byte_patch, 0x100, 1);
  patch5.bytes = {1, 2, 3, 4, 5};
  // Without len this covers 0x200 to 0x204. A marker covers no bytes, yet its place in the list
  // matters: ahead of the redirect at the same address it passes, after it it is reported.
  Entry redirect = entry(Kind::call_redirect, 0x200, 2);
  // Sixteen bytes from the last address would wrap round to 0x0E in 32 bits and hit the nop at 0;
  // the case expects no overlap.
  Entry top = entry(Kind::nop, 0xFFFFFFFF, 1);
  top.len = 16;
  const std::vector<Case> cases = {
      {"same byte, two files",
       {other_file, entry(Kind::byte_patch, 0x100, 7)},
       {"m.yaml:7: byte_patch at 0x00000100 (stablepatch/g) overlaps byte_patch at 0x00000100 (stablepatch/g) "
        "from n.yaml:3"}},
      {"adjacent", {patch5, entry(Kind::nop, 0x105, 2)}, {}},
      {"last byte",
       {patch5, entry(Kind::nop, 0x104, 2, "h", Source::panorama)},
       {"m.yaml:2: nop at 0x00000104 (panorama/h) overlaps byte_patch at 0x00000100 (stablepatch/g) from m.yaml:1"}},
      {"marker first", {entry(Kind::marker, 0x200, 1), redirect}, {}},
      {"marker later",
       {redirect, entry(Kind::marker, 0x200, 3)},
       {"m.yaml:3: marker at 0x00000200 (stablepatch/g) overlaps call_redirect at 0x00000200 (stablepatch/g) from "
        "m.yaml:2"}},
      {"one entry covers two",
       {patch5, entry(Kind::nop, 0x101, 2), entry(Kind::nop, 0x103, 3)},
       {"m.yaml:2: nop at 0x00000101 (stablepatch/g) overlaps byte_patch at 0x00000100 (stablepatch/g) from m.yaml:1",
        "m.yaml:3: nop at 0x00000103 (stablepatch/g) overlaps byte_patch at 0x00000100 (stablepatch/g) from "
        "m.yaml:1"}},
      {"no wrap at the top", {entry(Kind::nop, 0, 2), top}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(checked({c.entries}), c.expected) << c.name;
}

// All three predicates fail at each address, so the expected list shows which kinds each rule
// covers. A call_redirect must pass two of them, a func_replace only the function-entry one. The
// imm_redirect at 0x60 and the data_poke at 0x80 get no message although their addresses are
// denied.
TEST(ManifestCheck, CodeRules) {
  // Addresses 0x10 apart leave room for the widest span here, 6 bytes, so no overlap message mixes
  // in.
  Manifest m{{entry(Kind::byte_patch, 0x10, 1), entry(Kind::nop, 0x20, 2), entry(Kind::call_redirect, 0x30, 3),
              entry(Kind::mid_hook, 0x40, 4), entry(Kind::operand_slot, 0x50, 5), entry(Kind::imm_redirect, 0x60, 6),
              entry(Kind::func_replace, 0x70, 7), entry(Kind::data_poke, 0x80, 8)}};
  m.entries[2].target = "t";
  const std::set<uint32_t> everything = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  EXPECT_EQ(checked(m, denying(everything, everything, everything)),
            (std::vector<std::string>{
                "m.yaml:1: byte_patch at 0x00000010 does not start on an instruction boundary",
                "m.yaml:2: nop at 0x00000020 does not start on an instruction boundary",
                "m.yaml:3: call_redirect at 0x00000030 does not start on an instruction boundary",
                "m.yaml:3: call_redirect at 0x00000030 is not a call instruction",
                "m.yaml:4: mid_hook at 0x00000040 does not start on an instruction boundary",
                "m.yaml:5: operand_slot at 0x00000050 does not start on an instruction boundary",
                "m.yaml:7: func_replace at 0x00000070 is not a known function entry",
            }));
  // The same manifest is silent once the predicates hold, so the messages above come from them
  // alone.
  EXPECT_TRUE(checked(m, denying({}, {}, {})).empty());
}

TEST(ManifestCheck, Groups) {
  Entry first = entry(Kind::call_redirect, 0x10, 1, "fps");
  first.setting = "stablepatch.frame_limit";
  Entry same = entry(Kind::call_redirect, 0x20, 2, "fps");
  same.setting = "stablepatch.frame_limit";
  Entry no_setting = entry(Kind::call_redirect, 0x30, 3, "fps");
  Entry both = entry(Kind::call_redirect, 0x40, 4, "fps", Source::widescreen);
  EXPECT_EQ(checked({{first, same, no_setting, both}}),
            (std::vector<std::string>{
                "m.yaml:3: group fps mixes settings: \"\" here, \"stablepatch.frame_limit\" at m.yaml:1",
                "m.yaml:4: group fps mixes sources: widescreen here, stablepatch at m.yaml:1",
                "m.yaml:4: group fps mixes settings: \"\" here, \"stablepatch.frame_limit\" at m.yaml:1",
            }));
}

// The same setting on three kinds, each in its own group so that the group rules stay out. The
// call_redirect passes although lift_time() is true for it, so that method alone does not decide
// this rule.
TEST(ManifestCheck, RunTimeSwitchesOnCodePatches) {
  Entry redirect = entry(Kind::call_redirect, 0x10, 1, "a");
  redirect.setting = "s.on";
  Entry nop = entry(Kind::nop, 0x20, 2, "b");
  nop.setting = "s.on";
  Entry patch = entry(Kind::byte_patch, 0x30, 3, "c");
  patch.setting = "s.on";
  EXPECT_EQ(checked({{redirect, nop, patch}}),
            (std::vector<std::string>{
                "m.yaml:2: nop at 0x00000020 has setting \"s.on\", but lift-time patches cannot switch at run time; "
                "use data_poke, func_replace, call_redirect or mid_hook",
                "m.yaml:3: byte_patch at 0x00000030 has setting \"s.on\", but lift-time patches cannot switch at run "
                "time; use data_poke, func_replace, call_redirect or mid_hook",
            }));
}

TEST(ManifestCheck, SettingsKeysOnlyWithThePredicate) {
  Entry known = entry(Kind::data_poke, 0x10, 1, "a");
  known.setting = "widescreen.enabled";
  Entry unknown = entry(Kind::data_poke, 0x20, 2, "b");
  unknown.setting = "widescreen.enabld";
  // Lies one byte into the function replaced at 0x30. That entry's span is 1, so the two do not
  // overlap, and without function_end nothing tells that 0x31 belongs to the function.
  Entry inside = entry(Kind::nop, 0x31, 3, "c");
  Entry replace = entry(Kind::func_replace, 0x30, 4, "d", Source::native);
  replace.target = "vl_ftol";
  Manifest m{{known, unknown, replace, inside}};
  // Without is_setting_key the misspelt key goes unnoticed.
  EXPECT_TRUE(checked(m).empty());
  // The runtime's context: settings keys only, so the code and replacement rules stay silent.
  CheckContext runtime;
  runtime.is_setting_key = [](std::string_view key) { return key == "widescreen.enabled"; };
  EXPECT_EQ(checked(m, runtime),
            (std::vector<std::string>{"m.yaml:2: setting \"widescreen.enabld\" is not a known settings key"}));
}

// A patch from another source must not land in the body of a native func_replace. The body runs
// from its addr up to, but not including, what function_end returns, here 0x100 to 0x1FF.
TEST(ManifestCheck, PatchesInsideNativeReplacements) {
  Entry replace = entry(Kind::func_replace, 0x100, 1, "n", Source::native);
  replace.target = "vl_crt_floor";
  // function_end has no answer for 0x400, so the nop at 0x401 cannot be placed inside and passes.
  Entry unknown_end = entry(Kind::func_replace, 0x400, 2, "n", Source::native);
  unknown_end.target = "vl_ftol";
  Entry at_start = entry(Kind::data_poke, 0x100, 3, "w", Source::widescreen);
  // Inside the body, but native like the replacement itself, so it is allowed.
  Entry native_inside = entry(Kind::nop, 0x110, 4, "n", Source::native);
  // The last byte of the body is still inside; the entry after this one, at 0x200, is the first
  // byte outside.
  Entry inside = entry(Kind::nop, 0x1FF, 5, "p", Source::panorama);
  Entry at_end = entry(Kind::nop, 0x200, 6, "s");
  Entry in_unknown = entry(Kind::nop, 0x401, 7, "s");
  // Its end is known to be 0x380, yet the source is not native, so the nop at 0x301 passes.
  Entry not_native = entry(Kind::func_replace, 0x300, 8, "s");
  not_native.target = "t";
  Entry in_not_native = entry(Kind::nop, 0x301, 9, "s");
  CheckContext c;
  c.function_end = [](uint32_t a) -> std::optional<uint32_t> {
    if (a == 0x100) return 0x200;
    if (a == 0x300) return 0x380;
    return std::nullopt;
  };
  std::vector<std::string> found =
      checked({{replace, unknown_end, at_start, native_inside, inside, at_end, in_unknown, not_native, in_not_native}}, c);
  // The data_poke at the first byte overlaps the replacement itself, too.
  EXPECT_EQ(found,
            (std::vector<std::string>{
                "m.yaml:3: data_poke at 0x00000100 (widescreen/w) overlaps func_replace at 0x00000100 (native/n) from "
                "m.yaml:1",
                "m.yaml:3: widescreen patch at 0x00000100 lands inside native func_replace 0x00000100 (vl_crt_floor)",
                "m.yaml:5: panorama patch at 0x000001ff lands inside native func_replace 0x00000100 (vl_crt_floor)",
            }));
}

TEST(ManifestCheck, RulesReportInTheirOrder) {
  Entry a = entry(Kind::nop, 0x10, 1, "g");
  a.setting = "fps.cap";
  // Has no setting, so it gets no key message although the predicate rejects every key; it only
  // makes the group's settings differ.
  Entry b = entry(Kind::nop, 0x10, 2, "g", Source::native);
  CheckContext c = denying({0x10}, {}, {});
  c.is_setting_key = [](std::string_view) { return false; };
  EXPECT_EQ(checked({{a, b}}, c),
            (std::vector<std::string>{
                "m.yaml:2: nop at 0x00000010 (native/g) overlaps nop at 0x00000010 (stablepatch/g) from m.yaml:1",
                "m.yaml:1: nop at 0x00000010 does not start on an instruction boundary",
                "m.yaml:2: nop at 0x00000010 does not start on an instruction boundary",
                "m.yaml:2: group g mixes sources: native here, stablepatch at m.yaml:1",
                "m.yaml:2: group g mixes settings: \"\" here, \"fps.cap\" at m.yaml:1",
                "m.yaml:1: nop at 0x00000010 has setting \"fps.cap\", but lift-time patches cannot switch at run time; use "
                "data_poke, func_replace, call_redirect or mid_hook",
                "m.yaml:1: setting \"fps.cap\" is not a known settings key",
            }));
}

}  // namespace
