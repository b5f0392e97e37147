#include "vl/host/dispatch.hpp"

#include "vl/game_abi.h"
#include "vl/host/api.hpp"
#include "vl/host/backtrace.hpp"
#include "vl/host/exit_work.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_unwind.hpp"
#include "vl/host/platform/clock.hpp"
#include "vl/host/platform/library.hpp"
#include "vl/interp/interp.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <optional>
#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vl::host {

// ---- Trace table ----

void TraceTable::grow_to(size_t capacity) {
  std::vector<Entry> old = std::move(entries_);
  entries_.assign(capacity, Entry{});
  mask_ = capacity - 1;
  for (const Entry& e : old)
    if (e.address != 0) *slot_for(e.address) = e;
}

TraceTable::Entry* TraceTable::slot_for(uint32_t address) {
  for (size_t i = home_slot(address, mask_);; i = (i + 1) & mask_) {
    Entry& e = entries_[i];
    if (e.address == address || e.address == 0) return &e;
  }
}

void TraceTable::reserve(size_t count) {
  if (entries_.size() >= 2 * count) return;
  grow_to(std::max(kMinCapacity, std::bit_ceil(2 * count)));
}

void TraceTable::insert(uint32_t address, TraceFn fn) {
  if (address == 0) return;  // 0 marks empty entries and is never a key
  reserve(count_ + 1);
  Entry* e = slot_for(address);
  if (e->address == 0) ++count_;
  *e = Entry{address, fn};
}

TraceTable& trace_table() {
  static TraceTable* table = new TraceTable;  // read by guest threads until the very end
  return *table;
}

// ---- Call slots ----

namespace {

// The call slots of the game library's modules by address; registered while the library
// is opened, rebound whenever the function of an address changes.
std::mutex g_slots_mutex;
std::unordered_multimap<uint32_t, VlCallSlot*> g_call_slots;
// The slots of targets that converted code computes, made on their first call.
std::unordered_map<uint32_t, VlCallSlot*> g_computed_slots;
// The game library's functions that set the status flags before anything observes them.
std::unordered_set<TraceFn> g_flag_setters;
// The direct entries of the game library's lifted functions.
std::unordered_map<TraceFn, VlDirectFunction> g_direct_entries;

// What a bound call runs when the table has no function for the address (or it is a
// thunk, 0 or interpreted): the dispatch loop, as __remill_function_call does then.
Memory* dispatch_unbound(X86State& state, uint32_t address, Memory* memory) {
  dispatch(state, address);
  return memory;
}

TraceFn bound_function(uint32_t address) {
  if (is_thunk_address(address) || address == 0) return dispatch_unbound;
  const TraceTable::Entry* e = trace_table().find(address);
  return e != nullptr && e->fn != nullptr ? e->fn : dispatch_unbound;
}

// Guest threads load the slot while the runtime may store it: each of the function and
// the direct entry in one word with its mark, and a call decides on one word alone.
void store_slot(VlCallSlot& slot, TraceFn fn) {
  const uintptr_t mark = g_flag_setters.contains(fn) ? VL_SLOT_SETS_FLAGS_FIRST : 0;
  std::atomic_ref<VlLiftedFunction>(slot.function)
      .store(reinterpret_cast<VlLiftedFunction>(reinterpret_cast<uintptr_t>(fn) | mark), std::memory_order_relaxed);
  const auto direct = g_direct_entries.find(fn);
  const uintptr_t direct_word =
      direct == g_direct_entries.end() ? 0 : reinterpret_cast<uintptr_t>(direct->second) | mark;
  std::atomic_ref<VlDirectFunction>(slot.direct)
      .store(reinterpret_cast<VlDirectFunction>(direct_word), std::memory_order_relaxed);
}

}  // namespace

VlCallSlot* computed_call_slot(uint32_t target) {
  std::lock_guard lock(g_slots_mutex);
  VlCallSlot*& slot = g_computed_slots[target];
  if (slot == nullptr) {
    slot = new VlCallSlot{nullptr, target, nullptr};  // cached by call sites until the end
    store_slot(*slot, bound_function(target));
    g_call_slots.emplace(target, slot);
  }
  const uint32_t index = (target * VL_CALL_CACHE_HASH) >> (32 - VL_CALL_CACHE_BITS);
  std::atomic_ref<VlCallSlot*>(vl_call_cache[index]).store(slot, std::memory_order_release);
  return slot;
}

void register_call_slots(std::span<VlCallSlot> slots) {
  std::lock_guard lock(g_slots_mutex);
  g_call_slots.reserve(g_call_slots.size() + slots.size());
  for (VlCallSlot& slot : slots) {
    g_call_slots.emplace(slot.address, &slot);
    store_slot(slot, bound_function(slot.address));
  }
}

void register_flag_setters(std::span<const VlLiftedFunction> functions) {
  std::lock_guard lock(g_slots_mutex);
  g_flag_setters.insert(functions.begin(), functions.end());
}

void register_direct_entries(std::span<const VlDirectEntry> entries) {
  std::lock_guard lock(g_slots_mutex);
  for (const VlDirectEntry& entry : entries) g_direct_entries.emplace(entry.function, entry.direct);
}

void bind_call_slots(uint32_t address) {
  std::lock_guard lock(g_slots_mutex);
  const TraceFn fn = bound_function(address);
  for (auto [it, end] = g_call_slots.equal_range(address); it != end; ++it) store_slot(*it->second, fn);
}

void bind_call_slots() {
  std::lock_guard lock(g_slots_mutex);
  for (auto& [address, slot] : g_call_slots) store_slot(*slot, bound_function(address));
}

void register_trace(uint32_t address, TraceFn fn) {
  trace_table().insert(address, fn);
  bind_call_slots(address);
}

Result<size_t> load_function_table(void* library) {
  const auto* entries = static_cast<const VlFunctableEntry*>(dlsym(library, VL_FUNCTABLE_SYMBOL));
  const auto* count = static_cast<const uint32_t*>(dlsym(library, VL_FUNCTABLE_COUNT_SYMBOL));
  if (entries == nullptr || count == nullptr) return fail("lifted dylib has no vl_functable");
  // A count beyond the table's own size would read past it.
  const std::optional<size_t> table_bytes = platform::data_object_size(entries);
  if (!table_bytes || *count > *table_bytes / sizeof(VlFunctableEntry))
    return fail("the game library's function table is damaged; convert the game again");
  TraceTable& table = trace_table();
  table.reserve(table.size() + *count);
  for (uint32_t i = 0; i < *count; ++i) table.insert(entries[i].address, entries[i].function);
  bind_call_slots();
  return table.size();
}

// ---- Fatal errors ----

void guest_fatal(const X86State& state, const char* tag, uint32_t address) {
  const uint32_t esp = state.gpr.esp.value;
  std::fprintf(stderr, "[%s] 0x%08x (esp=0x%08x, return=0x%08x)\n", tag, address, esp,
               mem::peek_u32(esp));
  std::fflush(stderr);
  print_host_backtrace();
  std::fflush(stderr);
  run_exit_work();  // the audio capture and the frame times are still completed
  std::fflush(stderr);
  _exit(4);
}

// ---- Interpreter fall-back ----

namespace {

std::mutex g_interp_mutex;
std::unordered_set<uint32_t> g_interpreted;
bool g_trace_interp = false;
std::unordered_map<uint32_t, uint32_t> g_traced_pcs;  // address -> lines printed
constexpr uint32_t kTraceLinesPerPc = 64;

float read_float(uint32_t address) {
  float value = 0;
  mem::copy_out(&value, address, sizeof value);
  return value;
}

void print_trace_line(const X86State& s, uint32_t pc) {
  const auto& g = s.gpr;
  std::fprintf(stderr,
               "[TRACE] %08x eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x ebp=%08x "
               "esp=%08x st0=%.9g st1=%.9g st2=%.9g [esp+32]=%.9g fcw=%04x\n",
               pc, g.eax.value, g.ebx.value, g.ecx.value, g.edx.value, g.esi.value, g.edi.value,
               g.ebp.value, g.esp.value, x87_read(s, 0), x87_read(s, 1), x87_read(s, 2),
               double(read_float(g.esp.value + 32)), unsigned(s.fpu.cw));
}

// Ends the guest call made with ESP `call_esp` (at its return address) when the unwind
// goes to it: ESP and EIP as the unwind says. Whether it did.
bool end_call(X86State& state, const win32::GuestUnwind& unwind, uint32_t call_esp, uint32_t return_address) {
  if (!win32::unwind_matches_call(unwind, call_esp, return_address)) return false;
  state.gpr.esp.value = unwind.esp;
  state.gpr.eip = unwind.eip;
  return true;
}

// The "[INTERP]" line, the first time an address is interpreted (every time with tracing).
void note_interpreted(const X86State& state, uint32_t address) {
  // For the line only: a stack pointer that points nowhere is the interpreter's to report.
  const uint32_t caller = mem::peek_u32(state.gpr.esp.value);
  std::lock_guard lock(g_interp_mutex);
  if (g_interpreted.insert(address).second || g_trace_interp)
    std::fprintf(stderr, "[INTERP] 0x%08x caller=0x%08x\n", address, caller);
}

void interp_entered(void*, const X86State& state, uint32_t address) { note_interpreted(state, address); }

// A guest unwind out of a callee of interpreted code ends the interpreted call it goes to,
// as it ends a call made from lifted code.
bool interp_unwound(void*, X86State& state, uint32_t call_esp, uint32_t return_address) {
  try {
    throw;
  } catch (const win32::GuestUnwind& unwind) {
    return end_call(state, unwind, call_esp, return_address);
  } catch (...) {
    return false;
  }
}

// Interprets from the address until the code returns or reaches native code, following
// the calls into code without native code itself; a failure (an undecodable or
// unsupported instruction) ends the process as a guest fatal error.
void run_interpreter(X86State& state, uint32_t address) {
  interp::Hooks hooks;
  hooks.user = &state;
  hooks.has_native = interp_has_native;
  hooks.call_native = interp_call_native;
  hooks.follow_calls = true;
  hooks.entered = interp_entered;
  hooks.unwound = interp_unwound;
  const interp::Result result = interp::run(state, address, hooks);
  if (result.kind == interp::kFailed) {
    std::fprintf(stderr, "[INTERP] %s\n", result.message.c_str());
    guest_fatal(state, "INTERP", result.pc);
  }
}

}  // namespace

void set_trace_interp(bool on) { g_trace_interp = on; }

void trace_interpreted_pc(uint32_t address) {
  std::lock_guard lock(g_interp_mutex);
  g_traced_pcs.emplace(address, 0);
}

bool interp_has_native(void* user, uint32_t address) {
  if (!g_traced_pcs.empty()) {  // filled at start-up only
    std::lock_guard lock(g_interp_mutex);
    const auto it = g_traced_pcs.find(address);
    if (it != g_traced_pcs.end() && it->second < kTraceLinesPerPc) {
      ++it->second;
      print_trace_line(*static_cast<const X86State*>(user), address);
    }
  }
  if (is_thunk_address(address)) return true;
  const TraceTable::Entry* e = trace_table().find(address);
  return e != nullptr && e->fn != nullptr;
}

void interpret_missing(X86State& state, uint32_t address) {
  note_interpreted(state, address);
  run_interpreter(state, address);
}

// ---- Calls and the dispatch loop ----

namespace {

std::mutex g_return_mutex;
std::set<std::pair<uint32_t, uint32_t>> g_return_mismatches;  // (expected, actual)

// Runs a call target: its lifted function straight from the table when there is one
// (continuing through dispatch after a jump request), else through dispatch. Inlined into
// the call entry points, so that a guest call costs one host frame there: deep guest call
// chains otherwise overflow the processor's return predictor sooner.
[[gnu::always_inline]] inline void run_call_target(X86State& state, uint32_t target) {
  if (!is_thunk_address(target) && target != 0) {
    const TraceTable::Entry* e = trace_table().find(target);
    if (e != nullptr && e->fn != nullptr) {
      state.gpr.eip = target;
      e->fn(state, target, nullptr);
      if (state.jump_requested != 0) {
        state.jump_requested = 0;
        dispatch(state, state.gpr.eip);
      }
      return;
    }
  }
  dispatch(state, target);
}

// Ends a call whose lifted function returned: continues through dispatch after a jump
// request, then follows a return elsewhere until it comes back to the return address.
[[gnu::always_inline]] inline void finish_call(X86State& state, uint32_t return_address) {
  if (state.jump_requested != 0) [[unlikely]] {
    state.jump_requested = 0;
    dispatch(state, state.gpr.eip);
  }
  if (state.gpr.eip != return_address) [[unlikely]]
    finish_call_slow(state, return_address);
}

// Runs `body` as a guest call whose return address is at ESP now. A guest unwind out of
// it ends this call when it matches: the same return address and a stack 4 to 260 bytes
// above ESP at entry, in whole words; any other unwind passes on to an outer call.
template <class Body>
void run_as_call(X86State& state, Body&& body) {
  // Read for the match only: interpreted code may jump into native code with any ESP.
  const uint32_t return_address = mem::peek_u32(state.gpr.esp.value);
  const uint32_t entry_esp = state.gpr.esp.value;
  try {
    body(return_address);
  } catch (const win32::GuestUnwind& unwind) {
    if (!end_call(state, unwind, entry_esp, return_address)) throw;
  }
}

}  // namespace

void run_guest_call(X86State& state, uint32_t function) {
  run_as_call(state, [&](uint32_t return_address) {
    dispatch(state, function);
    if (state.gpr.eip != return_address) finish_call_slow(state, return_address);
  });
}

void dispatch(X86State& state, uint32_t address) {
  TraceTable& table = trace_table();
  for (;;) {
    if (is_thunk_address(address)) {
      invoke_thunk(state, address);
    } else if (const TraceTable::Entry* e = table.find(address); e != nullptr && e->fn != nullptr) {
      state.gpr.eip = address;
      e->fn(state, address, nullptr);
    } else {
      interpret_missing(state, address);
    }
    if (state.jump_requested == 0) return;
    state.jump_requested = 0;
    address = state.gpr.eip;
  }
}

void finish_call_slow(X86State& state, uint32_t expected) {
  while (state.gpr.eip != expected) {
    const uint32_t actual = state.gpr.eip;
    {
      std::lock_guard lock(g_return_mutex);
      if (g_return_mismatches.emplace(expected, actual).second)
        std::fprintf(stderr, "[RET] return to 0x%08x while 0x%08x was expected, continuing there\n",
                     actual, expected);
    }
    dispatch(state, actual);
  }
}

void interp_call_native(void* /*user*/, X86State& state, uint32_t address) {
  // Catches a guest unwind as __remill_function_call does, so a call made from
  // interpreted code ends the same way as one made from lifted code.
  run_as_call(state, [&](uint32_t) { dispatch(state, address); });
}

uint32_t call_guest(X86State& state, uint32_t function, std::span<const uint32_t> args,
                    bool callee_pops) {
  auto& g = state.gpr;
  const uint32_t saved_eip = g.eip, saved_esp = g.esp.value;
  const uint32_t saved_ebx = g.ebx.value, saved_esi = g.esi.value, saved_edi = g.edi.value,
                 saved_ebp = g.ebp.value;
  for (size_t i = args.size(); i-- > 0;) {
    g.esp.value -= 4;
    mem::write_u32(g.esp.value, args[i]);
  }
  g.esp.value -= 4;
  mem::write_u32(g.esp.value, kReturnSentinel);
  run_guest_call(state, function);

  const uint32_t expected = callee_pops ? saved_esp : saved_esp - 4 * uint32_t(args.size());
  if (g.esp.value != expected)
    std::fprintf(stderr, "[ABI] call to 0x%08x left esp=0x%08x, expected 0x%08x\n", function,
                 g.esp.value, expected);
  const std::pair<const char*, std::pair<uint32_t, uint32_t>> saved[] = {
      {"ebx", {saved_ebx, g.ebx.value}},
      {"esi", {saved_esi, g.esi.value}},
      {"edi", {saved_edi, g.edi.value}},
      {"ebp", {saved_ebp, g.ebp.value}}};
  for (const auto& [name, values] : saved)
    if (values.first != values.second)
      std::fprintf(stderr, "[ABI] call to 0x%08x changed %s 0x%08x -> 0x%08x\n", function, name,
                   values.first, values.second);
  g.esp.value = saved_esp;
  g.eip = saved_eip;
  return g.eax.value;
}

void call_fast(X86State& state, uint32_t address) { run_call_target(state, address); }

void request_jump(X86State& state, uint32_t address) {
  state.gpr.eip = address;
  state.jump_requested = 1;
}

// ---- Segment instructions and hyper calls ----

bool emulate_segment_instruction(X86State& state) {
  auto& esp = state.gpr.esp.value;
  // A push the stack cannot take is left to the interpreter, which reports it.
  const auto push = [&](uint32_t selector) {
    if (!mem::try_write<uint32_t>(esp - 4, selector)) return false;
    esp -= 4;
    return true;
  };
  switch (mem::try_read<uint8_t>(state.gpr.eip).value_or(0)) {
    case 0x06:  // push es
    case 0x16:  // push ss
    case 0x1E:  // push ds
      return push(0x23);
    case 0x0E:  // push cs
      return push(0x1B);
    case 0x07:  // pop es
    case 0x17:  // pop ss
    case 0x1F:  // pop ds: the value is dropped, the selector stays
      esp += 4;
      return true;
    default:
      return false;
  }
}

namespace {

void cpuid(X86State& state) {
  auto& g = state.gpr;
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  switch (g.eax.value) {
    case 0:  // highest leaf 1, "GenuineIntel" across EBX, EDX, ECX
      eax = 1, ebx = 0x756E6547, edx = 0x49656E69, ecx = 0x6C65746E;
      break;
    case 1:
      eax = 0x6F6, ebx = 0x10800, ecx = 0, edx = 0x07808111;
      break;
    case 0x80000000:  // no extended leaves
      eax = 0x80000000;
      break;
    default:
      break;
  }
  g.eax.value = eax, g.ebx.value = ebx, g.ecx.value = ecx, g.edx.value = edx;
}

void rdtsc(X86State& state) {
  __extension__ using u128 = unsigned __int128;
  static const platform::Timebase timebase = platform::timebase();
  const uint64_t ns = uint64_t(u128(platform::absolute_time()) * timebase.numer / timebase.denom);
  const uint64_t ticks = 2 * ns;
  state.gpr.eax.value = uint32_t(ticks);
  state.gpr.edx.value = uint32_t(ticks >> 32);
}

}  // namespace

// ---- Mid hooks ----

namespace {
std::unordered_map<uint32_t, MidHookFn>& mid_hooks() {
  static auto* hooks = new std::unordered_map<uint32_t, MidHookFn>;
  return *hooks;
}
}  // namespace

void register_mid_hook(uint32_t address, MidHookFn hook) { mid_hooks()[address] = hook; }

uint32_t run_mid_hook(X86State& state, uint32_t address) {
  const auto& hooks = mid_hooks();
  const auto it = hooks.find(address);
  if (it == hooks.end()) return address;
  state.gpr.eip = address;
  return it->second(state, address);
}

}  // namespace vl::host

// ---- The runtime functions of the game library (declared in vl/game_abi.h) ----

using namespace vl::host;

extern "C" {

Memory* __remill_function_call(State& state, uint32_t target, Memory* memory) {
  run_as_call(state, [&](uint32_t return_address) {
    run_call_target(state, target);
    if (state.gpr.eip != return_address) finish_call_slow(state, return_address);
  });
  return memory;
}

Memory* __vl_call_bound(State& state, uint32_t target, Memory* memory, VlLiftedFunction function) {
  run_as_call(state, [&](uint32_t return_address) {
    state.gpr.eip = target;
    function(state, target, nullptr);
    finish_call(state, return_address);
  });
  return memory;
}

void __vl_call_finish(State& state, uint32_t return_address) { finish_call(state, return_address); }

void __vl_call_unwound(State& state, void* exception, uint32_t call_esp, uint32_t return_address) {
  // The call site's landing pad caught the exception; it stays caught until this returns
  // or throws it on (the destructor ends the catch either way), as in catch (...) { throw; }.
  abi::__cxa_begin_catch(exception);
  struct EndCatch {
    ~EndCatch() { abi::__cxa_end_catch(); }
  } end_catch;
  try {
    throw;
  } catch (const win32::GuestUnwind& unwind) {
    if (!end_call(state, unwind, call_esp, return_address)) throw;
  }
}

VlCallSlot* vl_call_cache[VL_CALL_CACHE_SIZE];

VlCallSlot* __vl_call_slot(uint32_t target) { return computed_call_slot(target); }

void vl_register_call_slots(VlCallSlot* slots, uint32_t count) { register_call_slots({slots, count}); }

void vl_register_flag_setters(const VlLiftedFunction* functions, uint32_t count) {
  register_flag_setters({functions, count});
}

void vl_register_direct_entries(const VlDirectEntry* entries, uint32_t count) {
  register_direct_entries({entries, count});
}

Memory* __remill_jump(State& state, uint32_t target, Memory* memory) {
  request_jump(state, target);
  return memory;
}

Memory* __remill_missing_block(State& state, uint32_t address, Memory* memory) {
  interpret_missing(state, address);
  return memory;
}

Memory* __remill_error(State& state, uint32_t address, Memory* memory) {
  state.gpr.eip = address;
  if (emulate_segment_instruction(state))
    request_jump(state, address + 1);
  else
    interpret_missing(state, address);
  return memory;
}

Memory* __remill_sync_hyper_call(State& state, Memory* memory, uint32_t number) {
  switch (number) {
    case 0x100:
      if (!emulate_segment_instruction(state)) {
        std::fprintf(stderr, "[HYPERCALL] cannot emulate instruction %02x at 0x%08x\n",
                     unsigned(mem::try_read<uint8_t>(state.gpr.eip).value_or(0)), state.gpr.eip);
        guest_fatal(state, "HYPERCALL", state.gpr.eip);
      }
      break;
    case 0x102:
      cpuid(state);
      break;
    case 0x103:
      rdtsc(state);
      break;
    case 0x10D:
    case 0x10E:
    case 0x10F:
    case 0x110:
    case 0x111:
      break;  // accepted, nothing to do
    default:
      std::fprintf(stderr, "[HYPERCALL] unsupported sync hyper call %u\n", number);
      guest_fatal(state, "HYPERCALL", state.gpr.eip);
  }
  return memory;
}

Memory* __remill_async_hyper_call(State& state, uint32_t address, Memory*) {
  guest_fatal(state, "HYPERCALL", address);
}

uint32_t __vl_mid_hook(State& state, uint32_t address) { return run_mid_hook(state, address); }

}  // extern "C"
