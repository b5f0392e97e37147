// Rules over the manifest as a whole, run in a fixed order.
#include "vl/manifest/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace vl::manifest {

namespace {

// The diagnostic takes its location from the entry, so the choice of entry decides which manifest
// line gets the blame.
void add(std::vector<Diagnostic>& out, const Entry& at, std::string message) {
  out.push_back({at.file, at.line, std::move(message)});
}

void overlaps(const Manifest& manifest, std::vector<Diagnostic>& out) {
  // References sorted by address, then line, then manifest order (the pointers).
  std::vector<const Entry*> sorted;
  sorted.reserve(manifest.entries.size());
  for (const Entry& e : manifest.entries) sorted.push_back(&e);
  // Pointers into one vector compare in element order, so ties are settled and the order of the
  // diagnostics is the same on each run.
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
    if (a->addr != b->addr) return a->addr < b->addr;
    if (a->line != b->line) return a->line < b->line;
    return a < b;
  });
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Entry& e = *sorted[i];
    // The sum is 64-bit because a range near the top of the address space would wrap: 0xFFFFFFFC
    // plus 8 must be 0x100000004, not 4.
    const uint64_t end = uint64_t{e.addr} + e.span();
    // Sorted addresses let the scan stop at the first entry starting at or after the end. With 8
    // bytes at 0x1000, an entry at 0x1004 is reported and one at 0x1008 is not. The blame falls on
    // the later entry of each pair, so one long entry can produce several diagnostics.
    for (size_t j = i + 1; j < sorted.size() && sorted[j]->addr < end; ++j) {
      const Entry& l = *sorted[j];
      add(out, l,
          fmt::format("{} at 0x{:08x} ({}/{}) overlaps {} at 0x{:08x} ({}/{}) from {}:{}", to_string(l.kind), l.addr,
                      to_string(l.source), l.group, to_string(e.kind), e.addr, to_string(e.source), e.group, e.file,
                      e.line));
    }
  }
}

void code(const Manifest& manifest, const CheckContext& context, std::vector<Diagnostic>& out) {
  for (const Entry& e : manifest.entries) {
    switch (e.kind) {
      case Kind::byte_patch:
      case Kind::nop:
      case Kind::call_redirect:
      case Kind::mid_hook:
      case Kind::operand_slot:
        // Only the kinds listed above are held to instruction starts. An empty predicate skips the
        // rule instead of failing it, as in the two checks after the switch.
        if (context.is_instruction_start && !context.is_instruction_start(e.addr))
          add(out, e,
              fmt::format("{} at 0x{:08x} does not start on an instruction boundary", to_string(e.kind), e.addr));
        break;
      default:
        break;
    }
    if (e.kind == Kind::call_redirect && context.is_call && !context.is_call(e.addr))
      add(out, e, fmt::format("call_redirect at 0x{:08x} is not a call instruction", e.addr));
    if (e.kind == Kind::func_replace && context.is_function_entry && !context.is_function_entry(e.addr))
      add(out, e, fmt::format("func_replace at 0x{:08x} is not a known function entry", e.addr));
  }
}

void groups(const Manifest& manifest, std::vector<Diagnostic>& out) {
  std::map<std::string_view, const Entry*> reference;
  for (const Entry& e : manifest.entries) {
    // emplace keeps the first entry of a group as its reference, and later ones are compared with
    // that one alone: settings a, b, a give one diagnostic, for b. The keys are views into the
    // entries' own strings, so the manifest must not change during the loop.
    auto [it, first] = reference.emplace(e.group, &e);
    if (first) continue;
    const Entry& r = *it->second;
    if (e.source != r.source)
      add(out, e,
          fmt::format("group {} mixes sources: {} here, {} at {}:{}", e.group, to_string(e.source),
                      to_string(r.source), r.file, r.line));
    if (e.setting != r.setting)
      add(out, e,
          fmt::format("group {} mixes settings: \"{}\" here, \"{}\" at {}:{}", e.group, e.setting, r.setting, r.file,
                      r.line));
  }
}

void switches(const Manifest& manifest, std::vector<Diagnostic>& out) {
  // These two kinds are built into the lifted code, so a setting on them could have no effect
  // later.
  for (const Entry& e : manifest.entries)
    if ((e.kind == Kind::byte_patch || e.kind == Kind::nop) && !e.setting.empty())
      add(out, e,
          fmt::format("{} at 0x{:08x} has setting \"{}\", but lift-time patches cannot switch at run time; use "
                      "data_poke, func_replace, call_redirect or mid_hook",
                      to_string(e.kind), e.addr, e.setting));
}

void setting_keys(const Manifest& manifest, const CheckContext& context, std::vector<Diagnostic>& out) {
  if (!context.is_setting_key) return;
  for (const Entry& e : manifest.entries)
    if (!e.setting.empty() && !context.is_setting_key(e.setting))
      add(out, e, fmt::format("setting \"{}\" is not a known settings key", e.setting));
}

void inside_replacements(const Manifest& manifest, const CheckContext& context, std::vector<Diagnostic>& out) {
  if (!context.function_end) return;
  for (const Entry& r : manifest.entries) {
    if (r.kind != Kind::func_replace || r.source != Source::native) continue;
    std::optional<uint32_t> end = context.function_end(r.addr);
    // Without a known end there is no range to test, so this replacement is skipped.
    if (!end) continue;
    // Only the patch's start address counts, and the end is exclusive. Native entries are exempt,
    // which also keeps the replacement from matching itself.
    for (const Entry& p : manifest.entries)
      if (p.source != Source::native && r.addr <= p.addr && p.addr < *end)
        add(out, p,
            fmt::format("{} patch at 0x{:08x} lands inside native func_replace 0x{:08x} ({})", to_string(p.source),
                        p.addr, r.addr, r.target));
  }
}

}  // namespace

// Every rule runs even after earlier ones have found problems, so one call reports them all. The
// diagnostics are grouped by rule in this order, not sorted by file or line.
std::vector<Diagnostic> check(const Manifest& manifest, const CheckContext& context) {
  std::vector<Diagnostic> out;
  overlaps(manifest, out);
  code(manifest, context, out);
  groups(manifest, out);
  switches(manifest, out);
  setting_keys(manifest, context, out);
  inside_replacements(manifest, context, out);
  return out;
}

}  // namespace vl::manifest
