/*
 * Applies the manifest in one walk and turns its entries into changes to guest memory, the trace
 * table and two private tables, redirects and slots. A redirected call or pointer leads to an
 * alias address, the site minus 0x20000000, whose trace function finds the site again and runs the
 * native callback or continues at the game's own target. Slots are float cells that guest code
 * reads, recomputed by refresh_operand_slots. One problem makes the whole application fail, though
 * entries that passed have been applied by then.
 */
#include "vl/host/runtime_manifest.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/mod_settings.hpp"

#include <cstdio>
#include <unordered_map>

namespace vl::host {

using manifest::Entry;
using manifest::Kind;

namespace {

struct Redirect {
  uint32_t game_target = 0;
  TraceFn callback = nullptr;  // null: switched off
};

// game_value is taken once, when the entry is applied, so repeated refreshes start from the game's
// number and do not compound: a function that doubles 1.5 gives 3 again and again, not 3, 6, 12.
// For a data_slot both addresses are the same cell.
struct Slot {
  uint32_t slot_address;
  uint32_t source_address;
  float game_value;
  SlotFn fn;  // null: follow the source cell
};

// Written during start-up only, read without locks by every guest thread afterwards;
// never destroyed, since guest threads may still run while the process exits.
std::unordered_map<uint32_t, Redirect>& redirects() {
  static auto* map = new std::unordered_map<uint32_t, Redirect>;
  return *map;
}

std::vector<Slot>& slots() {
  static auto* list = new std::vector<Slot>;
  return *list;
}

// Site of the redirect callback running on this thread, 0 outside one.
thread_local uint32_t t_redirect_site = 0;

// Restores the enclosing redirect site when a callback returns or an exception passes.
class SiteScope {
 public:
  explicit SiteScope(uint32_t site) : saved_(t_redirect_site) { t_redirect_site = site; }
  ~SiteScope() { t_redirect_site = saved_; }
  SiteScope(const SiteScope&) = delete;
  SiteScope& operator=(const SiteScope&) = delete;

 private:
  uint32_t saved_;
};

// The trace-table function of every alias.
Memory* redirect_trace(X86State& state, uint32_t pc, Memory* memory) {
  // Undoes the alias modulo 2^32: alias 0xE0401000 plus 0x20000000 wraps to site 0x00401000.
  const uint32_t site = pc + 0x20000000u;
  const auto& map = redirects();
  const auto it = map.find(site);
  if (it == map.end()) guest_fatal(state, "REDIRECT", site);
  // Switched off: the game's target runs in place of a callback. No SiteScope is opened, so an
  // enclosing callback still sees its own site.
  if (it->second.callback == nullptr) {
    request_jump(state, it->second.game_target);
    return memory;
  }
  // While this lives, redirect_site() and redirect_original() answer for this site, also after a
  // nested redirect has come and gone.
  SiteScope scope(site);
  return it->second.callback(state, pc, memory);
}

// One walk of the manifest: collects problems, writes guest memory and the tables.
class Applier {
 public:
  Applier(const NativeRegistry& registry, std::span<const manifest::FileData> file_data)
      : registry_(registry), file_data_(file_data) {}

  // Checks come before writes, here and in the helpers, so an entry refused with a problem leaves
  // guest memory and the tables unchanged.
  void apply(const Entry& e) {
    bool on = true;
    // A false return means the switch itself is unusable. A valid switch that is off goes on with
    // on == false, so the entry is still checked.
    if (!e.setting.empty() && !gate(e, on)) return;
    if (const std::optional<std::string> range = manifest::range_problem(e, file_data_)) {
      problem(e, *range);
      return;
    }
    if (!in_guest_space(e, e.addr, bytes_touched(e))) return;
    switch (e.kind) {
      case Kind::byte_patch:
        write_bytes(e.addr, e.bytes);
        ++counts_.lift_time_entries;
        break;
      case Kind::nop:
        for (uint32_t i = 0; i < e.len; ++i) mem::write<uint8_t>(e.addr + i, 0x90);
        ++counts_.lift_time_entries;
        break;
      case Kind::marker:
        ++counts_.lift_time_entries;
        break;
      case Kind::data_poke:
        if (on) write_bytes(e.addr, e.bytes);
        count(on, counts_.data_pokes);
        break;
      case Kind::func_replace:
        // The name is resolved before the switch is looked at, so an unknown symbol is reported
        // even for an entry that is off.
        if (const TraceFn fn = symbol(e)) {
          if (on) {
            register_trace(e.addr, fn);
            std::fprintf(stderr, "[MANIFEST] func_replace 0x%08x -> %s (%s)\n", e.addr, e.target.c_str(),
                         e.group.c_str());
          }
          count(on, counts_.native_replacements);
        }
        break;
      case Kind::call_redirect:
        call_redirect(e, on);
        break;
      case Kind::vtable_redirect:
      case Kind::imm_redirect:
        table_redirect(e, on);
        break;
      case Kind::mid_hook:
        if (const MidHookFn hook = registry_.find_mid_hook ? registry_.find_mid_hook(e.target) : nullptr) {
          if (on) {
            register_mid_hook(e.addr, hook);
            std::fprintf(stderr, "[MANIFEST] mid_hook 0x%08x -> %s (%s)\n", e.addr, e.target.c_str(),
                         e.group.c_str());
          }
          count(on, counts_.mid_hooks);
        } else {
          problem(e, fmt::format("unknown native mid hook \"{}\"", e.target));
        }
        break;
      case Kind::operand_slot:
        operand_slot(e, on);
        break;
      case Kind::data_slot:
        if (const SlotFn fn = slot_fn(e)) {
          // The game's value is read now, before a refresh overwrites it in this same cell. An
          // entry that is off needs no slot, as its cell keeps the game's value.
          if (on) slots().push_back({e.addr, e.addr, mem::read<float>(e.addr), fn});
          count(on, counts_.operand_slots);
        }
        break;
      default:
        break;  // a kind this runtime does not know is passed over
    }
  }

  const std::string& errors() const { return errors_; }
  const ManifestCounts& counts() const { return counts_; }

 private:
  void problem(const Entry& e, const std::string& message) {
    errors_ += fmt::format("{}:{}: {}\n", e.file, e.line, message);
  }

  // The guest bytes at the entry's address that applying it reads or writes.
  static uint32_t bytes_touched(const Entry& e) {
    switch (e.kind) {
      case Kind::byte_patch:
      case Kind::data_poke:
        return static_cast<uint32_t>(e.bytes.size());
      case Kind::nop:
        return e.len;
      case Kind::call_redirect:
      case Kind::operand_slot:
        return 6;  // the longest instruction form each rewrites
      case Kind::vtable_redirect:
      case Kind::imm_redirect:
      case Kind::data_slot:
        return 4;
      default:
        return 0;
    }
  }

  // A range outside the accessible guest space would fault at start-up: a problem of
  // the entry instead.
  bool in_guest_space(const Entry& e, uint32_t address, uint32_t length) {
    if (mem::range_ok(address, length)) return true;
    problem(e, manifest::outside_guest_memory(e, address, length));
    return false;
  }

  // The conditional yields a reference, so the increment lands in the given counter or in
  // switched_off, not in both.
  void count(bool on, uint64_t& counter) { ++(on ? counter : counts_.switched_off); }

  // The entry's switch: false (a problem) when the key is unknown or not a bool.
  bool gate(const Entry& e, bool& on) {
    const settings::Spec* spec = mod_schema().find(e.setting);
    if (spec == nullptr) {
      problem(e, fmt::format("setting \"{}\" is not in the settings schema", e.setting));
      return false;
    }
    if (spec->type != settings::Type::boolean) {
      problem(e, fmt::format("setting \"{}\" gates an entry, so it must be a bool", e.setting));
      return false;
    }
    on = mod_settings().flag(e.setting);
    return true;
  }

  TraceFn symbol(const Entry& e) {
    const TraceFn fn = registry_.find_symbol ? registry_.find_symbol(e.target) : nullptr;
    if (fn == nullptr) problem(e, fmt::format("unknown native symbol \"{}\"", e.target));
    return fn;
  }

  SlotFn slot_fn(const Entry& e) {
    const SlotFn fn = registry_.find_slot ? registry_.find_slot(e.target) : nullptr;
    if (fn == nullptr) problem(e, fmt::format("unknown native slot \"{}\"", e.target));
    return fn;
  }

  // Aliases of sites at or above the limit would collide with the operand slots and the
  // import thunks.
  bool below_site_limit(const Entry& e) {
    if (e.addr < kRedirectSiteLimit) return true;
    problem(e, fmt::format("{} 0x{:08x} is at or above 0x{:08x}, where its redirect alias would collide with "
                           "the operand slots",
                           manifest::to_string(e.kind), e.addr, kRedirectSiteLimit));
    return false;
  }

  static void write_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
    mem::copy_in(address, bytes.data(), bytes.size());
  }

  // Turns the call at the site into a call to its alias. The old target is worked out first,
  // because the write destroys the bytes it comes from.
  void call_redirect(const Entry& e, bool on) {
    if (!below_site_limit(e)) return;
    const TraceFn fn = symbol(e);
    if (fn == nullptr) return;
    const uint32_t s = e.addr;
    const uint8_t op = mem::read<uint8_t>(s), modrm = mem::read<uint8_t>(s + 1);
    uint32_t game_target;
    bool six_bytes = false;
    if (op == 0xE8) {
      // rel32 counts from the next instruction and wraps: at s = 0x00401000 a displacement of
      // 0xFFFFFF00 gives 0x00400F05.
      game_target = s + 5 + mem::read_u32(s + 1);
    } else if (op == 0xFF && modrm == 0x15) {
      // The operand is the address of a pointer cell, checked before it is read through. The
      // pointer is read once, so later changes to the cell do not alter game_target.
      if (!in_guest_space(e, mem::read_u32(s + 2), 4)) return;
      game_target = mem::read_u32(mem::read_u32(s + 2));
      six_bytes = true;
    } else {
      problem(e, fmt::format("0x{:08x} is not a call rel32 or call [mem]", s));
      return;
    }
    // call rel32 to the alias: s + 5 - 0x20000005 = s + 0xE0000000.
    constexpr uint8_t kCallAlias[] = {0xE8, 0xFB, 0xFF, 0xFF, 0xDF};
    mem::copy_in(s, kCallAlias, sizeof kCallAlias);
    // The new call has five bytes and returns to s + 5, where the NOP leads on to the next
    // instruction at s + 6.
    if (six_bytes) mem::write<uint8_t>(s + 5, 0x90);
    register_redirect(s, game_target, on ? fn : nullptr);
    std::fprintf(stderr, "[MANIFEST] call_redirect 0x%08x -> %s%s (%s)\n", s, e.target.c_str(),
                 on ? "" : " [off]", e.group.c_str());
    count(on, counts_.call_redirects);
  }

  // A vtable entry or an immediate that holds a function address.
  void table_redirect(const Entry& e, bool on) {
    if (!below_site_limit(e)) return;
    const TraceFn fn = symbol(e);
    if (fn == nullptr) return;
    const bool vtable = e.kind == Kind::vtable_redirect;
    // Has to be read before the write below, or the recorded target would be the alias itself.
    const uint32_t game_target = mem::read_u32(e.addr);
    // A switched-off vtable entry is left alone; a switched-off immediate still leads to
    // the alias, which then continues at the game target.
    if (on || !vtable) mem::write_u32(e.addr, alias_of(e.addr));
    register_redirect(e.addr, game_target, on ? fn : nullptr);
    std::fprintf(stderr, "[MANIFEST] %s 0x%08x (0x%08x) -> %s%s (%s)\n", vtable ? "vtable_redirect" : "imm_redirect",
                 e.addr, game_target, e.target.c_str(), on ? "" : " [off]", e.group.c_str());
    count(on, counts_.call_redirects);
  }

  // Points one instruction at a cell of its own, so its constant can change without affecting
  // other readers of the source cell.
  void operand_slot(const Entry& e, bool on) {
    const SlotFn fn = slot_fn(e);
    if (fn == nullptr) return;
    const uint32_t s = e.addr;
    const uint8_t op = mem::read<uint8_t>(s), modrm = mem::read<uint8_t>(s + 1);
    // A 32-bit absolute operand of x87 arithmetic (D8 /r) or of FLD m32 (D9 /0).
    const bool qualifies = (modrm & 0xC7) == 0x05 && (op == 0xD8 || (op == 0xD9 && modrm <= 7));
    if (!qualifies) {
      problem(e, fmt::format("0x{:08x} is not an x87 load or arithmetic from an absolute m32 operand", s));
      return;
    }
    const uint32_t source = mem::read_u32(s + 2);
    if (!in_guest_space(e, source, 4)) return;
    const uint32_t slot = operand_slot_of(s);
    mem::write_u32(s + 2, slot);
    // A switched-off entry has its operand rewritten too; the null function makes refreshes copy
    // the current source value into the slot.
    slots().push_back({slot, source, mem::read<float>(source), on ? fn : nullptr});
    count(on, counts_.operand_slots);
  }

  const NativeRegistry& registry_;
  const std::span<const manifest::FileData> file_data_;
  ManifestCounts counts_;
  std::string errors_;
};

}  // namespace

// Goes on after a problem so that one run reports them together. On success the slots are filled
// before returning, since rewritten operands already read from them.
Result<ManifestCounts> apply_runtime_manifest(const manifest::Manifest& manifest, const NativeRegistry& registry,
                                              std::span<const manifest::FileData> file_data) {
  Applier applier(registry, file_data);
  for (const Entry& e : manifest.entries) applier.apply(e);
  if (!applier.errors().empty()) return Error{applier.errors()};
  refresh_operand_slots();
  return applier.counts();
}

// The table entry is stored first, because redirect_trace ends in guest_fatal for a site it cannot
// find. Registering a site again replaces its target and callback.
void register_redirect(uint32_t site, uint32_t game_target, TraceFn callback) {
  redirects()[site] = Redirect{game_target, callback};
  register_trace(alias_of(site), redirect_trace);
}

uint32_t redirect_site() { return t_redirect_site; }

// Gives a callback the game's own function to call on to; 0 outside a callback.
uint32_t redirect_original() {
  if (t_redirect_site == 0) return 0;
  const auto& map = redirects();
  const auto it = map.find(t_redirect_site);
  return it == map.end() ? 0 : it->second.game_target;
}

void refresh_operand_slots() {
  for (const Slot& s : slots()) {
    const float value = s.fn != nullptr ? s.fn(s.game_value) : mem::read<float>(s.source_address);
    mem::write<float>(s.slot_address, value);
  }
}

void force_interpret(uint32_t address) { register_trace(address, nullptr); }

// The range is half-open, so hi itself is left alone. Entries stay in the table with a null
// function.
size_t force_interpret_range(uint32_t lo, uint32_t hi) {
  size_t changed = 0;
  for (TraceTable::Entry& e : trace_table().slots()) {
    if (e.address != 0 && e.address >= lo && e.address < hi && e.fn != nullptr) {
      e.fn = nullptr;
      ++changed;
    }
  }
  // The table was edited in place, so the call slots are bound again, once for the whole range.
  if (changed != 0) bind_call_slots();
  return changed;
}

// Null both for an address without an entry and for an entry whose function was cleared.
TraceFn lookup_trace(uint32_t address) {
  const TraceTable::Entry* e = trace_table().find(address);
  return e != nullptr ? e->fn : nullptr;
}

// The result is a copy, so a caller can register traces while going through it.
std::vector<TraceRef> traces_in_range(uint32_t lo, uint32_t hi) {
  std::vector<TraceRef> found;
  for (const TraceTable::Entry& e : trace_table().slots())
    if (e.address != 0 && e.address >= lo && e.address < hi && e.fn != nullptr)
      found.push_back({e.address, e.fn});
  return found;
}

}  // namespace vl::host
