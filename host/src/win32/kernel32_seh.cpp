// Software exceptions: RaiseException walks the fs:[0] chain and calls the guest's
// handlers, RtlUnwind calls and unlinks them, and a handler that continues elsewhere
// leaves as a GuestUnwind for the guest call it returned to.
#include "vl/host/win32/kernel32_seh.hpp"

#include "vl/host/backtrace.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/windows.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace vl::host::win32 {
namespace {

// A handler leaves one of these two values in eax: 0 resumes the raise, 1 passes the exception on
// to the next registration. dispatch_exception gives up on any other value.
constexpr uint32_t kDispositionContinueExecution = 0;
constexpr uint32_t kDispositionContinueSearch = 1;
// This is -1, the one filter result that lets raise_exception go on; after any other result the
// process ends.
constexpr uint32_t kFilterContinueExecution = 0xFFFFFFFF;
// The stack grows down, so its base is the upper bound and its limit the lower one.
constexpr uint32_t kTebStackBase = 0x04;
constexpr uint32_t kTebStackLimit = 0x08;

// Guest address of the process-wide filter, 0 when none is set. It is atomic because guest threads
// run on host threads of their own and may swap it while another one raises.
std::atomic<uint32_t> g_filter{0};

// The frame area for a raise or an unwind below the current ESP.
uint32_t frame_area(const X86State& state) {
  // Rounding down can only widen the gap to the live stack, never cut into it: 0x12F9C7 becomes
  // 0x12F9C0.
  return (state.gpr.esp.value - kFrameAreaSize) & ~uint32_t(15);
}

// Whether the 8 bytes of a registration lie, word-aligned, in the thread's stack.
bool valid_registration(const X86State& state, uint32_t r) {
  const uint32_t teb = state.base.fs.value;
  const uint32_t base = mem::read_u32(teb + kTebStackBase);
  const uint32_t limit = mem::read_u32(teb + kTebStackLimit);
  // The sum is taken in 64 bits because a 32-bit one would wrap: r = 0xFFFFFFFC plus 8 would give
  // 4 and pass the upper bound.
  return r % 4 == 0 && r >= limit && uint64_t(r) + 8 <= base;
}

void push(X86State& state, uint32_t value) {
  state.gpr.esp.value -= 4;
  mem::write_u32(state.gpr.esp.value, value);
}

// Calls handler(record, registration, context, dispatcher context) and gives its
// disposition. The handler returned when it came back to the sentinel within its own
// frame (above the sentinel's slot, at most its four arguments above); any other end,
// a return to the sentinel of an outer host call included, means that it continued
// elsewhere, and that position travels on as a GuestUnwind.
uint32_t call_handler(X86State& state, uint32_t handler, uint32_t record, uint32_t registration,
                      uint32_t context, uint32_t dispatcher_context) {
  auto& g = state.gpr;
  const uint32_t saved_eip = g.eip, saved_esp = g.esp.value;
  // Arguments go on in reverse, so that at the handler's entry the sentinel lies at [esp] as the
  // return address and the record at [esp+4].
  push(state, dispatcher_context);
  push(state, context);
  push(state, registration);
  push(state, record);
  push(state, kReturnSentinel);
  const uint32_t sentinel_slot = g.esp.value;
  dispatch(state, handler);
  // With saved_esp = 0x1000 the five pushes put the sentinel at 0xFEC. A handler that leaves its
  // arguments comes back with esp = 0xFF0, one that pops all four with 0x1000, and both count as
  // returned.
  const bool returned =
      g.eip == kReturnSentinel && g.esp.value > sentinel_slot && g.esp.value <= saved_esp;
  // The saved eip and esp are not put back here, because the guest state already holds the new
  // position. The throw also skips the rest of dispatch_exception or unwind_to, including their
  // restoring of esp.
  if (!returned) throw GuestUnwind{g.eip, g.esp.value};
  g.esp.value = saved_esp;
  g.eip = saved_eip;
  return g.eax.value;
}

[[noreturn]] void unhandled(uint32_t code, uint32_t from) {
  std::fprintf(stderr, "[EXCEPTION] unhandled exception 0x%08x raised from 0x%08x\n", code, from);
  std::fflush(stderr);
  print_host_backtrace();
  exit_process(code);
}

// On entry esp points at the return address with the four arguments above it. The record and the
// context are built in guest memory below that, the handlers run first, and the filter is asked
// only if none of them took the exception. The function returns to the guest only when execution
// is to continue at the call site.
void raise_exception(ApiCall& c) {
  X86State& s = *c.state;
  auto& g = s.gpr;
  const uint32_t code = c.arg(0), flags = c.arg(1) & kExceptionNoncontinuable, count = c.arg(2),
                 parameters = c.arg(3);
  const uint32_t from = mem::read_u32(g.esp.value);
  // The esp the caller will see after the stdcall return: 4 bytes of return address plus 4
  // arguments of 4 bytes make 20.
  const uint32_t caller_esp = g.esp.value + 20;
  const uint32_t saved_esp = g.esp.value;

  uint32_t copied[kMaxExceptionParameters] = {};
  // A null array counts as no parameters whatever the count says, and a larger count is cut to the
  // size of the local array.
  const uint32_t kept = parameters == 0 ? 0 : std::min(count, kMaxExceptionParameters);
  for (uint32_t i = 0; i < kept; ++i) copied[i] = mem::read_u32(parameters + 4 * i);

  const uint32_t frame = frame_area(s);
  const uint32_t record = frame, context = frame + kFrameContext;
  write_exception_record(record, code, flags, from, 0, copied, kept);
  capture_context(s, context, from, caller_esp);
  // The record and context addresses side by side form the pointer pair whose address the filter
  // receives as its only argument.
  mem::write_u32(frame + kFramePointers, record);
  mem::write_u32(frame + kFramePointers + 4, context);
  // esp moves below the frame before any guest code runs; otherwise the pushes for the handlers
  // would overwrite the record and the context.
  g.esp.value = frame;

  std::fprintf(stderr, "[EXCEPTION] RaiseException code=0x%08x flags=0x%x from 0x%08x\n", code,
               flags, from);
  // True means that no handler accepted the exception.
  if (dispatch_exception(s, record, context)) {
    const uint32_t filter = g_filter.load();
    if (filter == 0 ||
        call_guest(s, filter, {frame + kFramePointers}, true) != kFilterContinueExecution)
      unhandled(code, from);
  }

  // Read back from guest memory because a handler or the filter may have edited the context. The
  // offsets follow from capture_context: eip is the eighth register word, 156 + 7 * 4 = 184, and
  // esp the eleventh, 156 + 10 * 4 = 196.
  const uint32_t eip = mem::read_u32(context + 184), esp = mem::read_u32(context + 196);
  if (eip != from || esp != caller_esp) {
    std::fprintf(stderr,
                 "[EXCEPTION] handler redirected execution to 0x%08x esp=0x%08x, which is "
                 "unsupported\n",
                 eip, esp);
    g.esp.value = saved_esp;
    guest_fatal(s, "SEH", from);
  }
  // Brings in any register edits made in the context, eax included. esp is not part of that and
  // goes back to its entry value, where the return address lies.
  restore_context(s, context);
  g.esp.value = saved_esp;
}

void rtl_unwind(ApiCall& c) {
  X86State& s = *c.state;
  auto& g = s.gpr;
  const uint32_t target_frame = c.arg(0), target_ip = c.arg(1), record = c.arg(2),
                 return_value = c.arg(3);
  const uint32_t from = mem::read_u32(g.esp.value);
  // The handlers run arbitrary guest code on this same register state, so the registers a stdcall
  // caller expects to survive are kept here and put back after the unwind.
  const uint32_t ebx = g.ebx.value, esi = g.esi.value, edi = g.edi.value, ebp = g.ebp.value;
  unwind_to(s, target_frame, record);
  g.ebx.value = ebx, g.esi.value = esi, g.edi.value = edi, g.ebp.value = ebp;
  // Control goes back to the return address in any case, so a target ip is accepted only when it
  // is 0 or names that same address.
  if (target_ip != 0 && target_ip != from) {
    std::fprintf(stderr, "[SEH] RtlUnwind target ip 0x%08x differs from return address 0x%08x\n",
                 target_ip, from);
    guest_fatal(s, "SEH", target_ip);
  }
  g.eax.value = return_value;
}


const ApiDef kSeh[] = {
    {kKernel32Dll, "RaiseException", 0, 4, kStdcall, raise_exception, 0},
    {kKernel32Dll, "RtlUnwind", 0, 4, kStdcall, rtl_unwind, 0},
    {kKernel32Dll, "SetUnhandledExceptionFilter", 0, 1, kStdcall,
     [](ApiCall& c) { c.set_result(set_unhandled_exception_filter(c.arg(0))); }, 0},
    {kKernel32Dll, "UnhandledExceptionFilter", 0, 1, kStdcall,
     [](ApiCall& c) {
       // Without a filter the answer is 1, which on Windows tells the caller to run its own
       // handler.
       const uint32_t filter = g_filter.load();
       c.set_result(filter == 0 ? 1 : call_guest(*c.state, filter, {c.arg(0)}, true));
     },
     0},
};

}  // namespace

uint32_t seh_head(const X86State& state) { return mem::read_u32(state.base.fs.value); }

void set_seh_head(X86State& state, uint32_t registration) {
  mem::write_u32(state.base.fs.value, registration);
}

// Lays out the words as code, flags, nested record, address and count, with the parameters from
// byte 20 on and unused slots zero. `parameters` may be null when the count is 0, as unwind_to
// passes it.
void write_exception_record(uint32_t address, uint32_t code, uint32_t flags,
                            uint32_t exception_address, uint32_t nested, const uint32_t* parameters,
                            uint32_t count) {
  const uint32_t n = std::min(count, kMaxExceptionParameters);
  std::array<uint32_t, kExceptionRecordSize / 4> record{code, flags, nested, exception_address, n};
  std::copy_n(parameters, n, record.begin() + 5);
  mem::write(address, record);
}

// eip and esp come from the caller because the live values belong to the host call and not to the
// point being described. cs, eflags and ss are fixed constants, and words not filled in here stay
// zero.
void capture_context(const X86State& state, uint32_t address, uint32_t eip, uint32_t esp) {
  const auto& g = state.gpr;
  std::array<uint32_t, kContextSize / 4> context{};
  context[0] = kContextFlags;
  // From byte 156: edi, esi, ebx, edx, ecx, eax, ebp, eip, cs, eflags, esp, ss.
  const uint32_t registers[] = {g.edi.value, g.esi.value, g.ebx.value, g.edx.value,
                                g.ecx.value, g.eax.value, g.ebp.value, eip,
                                0x1B,        0x202,       esp,         0x23};
  std::copy(std::begin(registers), std::end(registers), context.begin() + 156 / 4);
  mem::write(address, context);
}

// Leaves eip and esp alone: raise_exception compares those two itself before it calls this.
void restore_context(X86State& state, uint32_t address) {
  auto& g = state.gpr;
  g.edi.value = mem::read_u32(address + 156);
  g.esi.value = mem::read_u32(address + 160);
  g.ebx.value = mem::read_u32(address + 164);
  g.edx.value = mem::read_u32(address + 168);
  g.ecx.value = mem::read_u32(address + 172);
  g.eax.value = mem::read_u32(address + 176);
  g.ebp.value = mem::read_u32(address + 180);
}

// Offers the exception to each registration from the innermost outwards and returns true when it
// stays unhandled. The chain itself is not changed; unlinking is the work of unwind_to.
bool dispatch_exception(X86State& state, uint32_t record, uint32_t context) {
  auto& esp = state.gpr.esp.value;
  const uint32_t saved_esp = esp;
  // One word is enough for the dispatcher context, but taking 16 bytes keeps the alignment that
  // esp had.
  esp -= 16;
  const uint32_t dispatcher_context = esp;
  mem::write_u32(dispatcher_context, 0);
  const auto done = [&](bool unhandled) {
    esp = saved_esp;
    return unhandled;
  };
  // The link is read only after the handler has returned, so the registration must still be intact
  // then.
  for (uint32_t r = seh_head(state);; r = mem::read_u32(r)) {
    if (r == kChainEnd) return done(true);
    if (!valid_registration(state, r)) {
      std::fprintf(stderr, "[SEH] invalid registration 0x%08x in the fs:[0] chain\n", r);
      return done(true);
    }
    const uint32_t handler = mem::read_u32(r + 4);
    const uint32_t disposition =
        call_handler(state, handler, record, r, context, dispatcher_context);
    if (disposition == kDispositionContinueSearch) continue;
    if (disposition == kDispositionContinueExecution) {
      // The flags are read from the guest's record again, so a change made by a handler counts.
      if ((mem::read_u32(record + 4) & kExceptionNoncontinuable) == 0) return done(false);
      std::fprintf(stderr, "[SEH] handler 0x%08x continued a noncontinuable exception\n", handler);
      return done(true);
    }
    std::fprintf(stderr, "[SEH] handler 0x%08x returned unsupported disposition %u\n", handler,
                 disposition);
    return done(true);
  }
}

// Calls and unlinks registrations until target_frame is the head; that one stays linked and its
// handler is not called. With A, B, C in the chain and C as target, A and B are called and
// removed. A target of 0 empties the whole chain.
void unwind_to(X86State& state, uint32_t target_frame, uint32_t record) {
  auto& esp = state.gpr.esp.value;
  const uint32_t saved_esp = esp;
  const uint32_t frame = frame_area(state);
  if (record == 0) {
    record = frame;
    write_exception_record(record, kUnwindCode, 0, state.gpr.eip, 0, nullptr, 0);
  }
  const uint32_t flags =
      target_frame == 0 ? kExceptionUnwinding | kExceptionExitUnwind : kExceptionUnwinding;
  // The bits are added to those already there, in the caller's record too. They are how a handler
  // tells this pass from the search for a handler.
  mem::write_u32(record + 4, mem::read_u32(record + 4) | flags);
  const uint32_t context = frame + kFrameContext;
  capture_context(state, context, state.gpr.eip, saved_esp);
  mem::write_u32(frame + kFramePointers, 0);
  // No pointer pair is needed during an unwind, so its slot serves as the dispatcher context.
  const uint32_t dispatcher_context = frame + kFramePointers;
  esp = frame;

  for (uint32_t r = seh_head(state); r != kChainEnd && r != target_frame; r = seh_head(state)) {
    if (!valid_registration(state, r)) {
      std::fprintf(stderr, "[SEH] RtlUnwind hit invalid registration 0x%08x\n", r);
      break;
    }
    // Outer frames lie at higher addresses, so the walk climbs. A target of 0x12F000 with the head
    // at 0x12F400 has already been passed and could not be met any more.
    if (target_frame != 0 && target_frame < r) {
      std::fprintf(stderr, "[SEH] RtlUnwind target 0x%08x is below registration 0x%08x\n",
                   target_frame, r);
      break;
    }
    // The disposition is ignored. The registration is unlinked only once its handler has returned,
    // and the loop then reads the new head.
    call_handler(state, mem::read_u32(r + 4), record, r, context, dispatcher_context);
    set_seh_head(state, mem::read_u32(r));
  }
  esp = saved_esp;
}

uint32_t unhandled_exception_filter() { return g_filter.load(); }

// The exchange gives the previous filter in one step, so two threads setting filters cannot both
// get the same old one.
uint32_t set_unhandled_exception_filter(uint32_t filter) { return g_filter.exchange(filter); }

std::span<const ApiDef> seh_apis() { return kSeh; }

}  // namespace vl::host::win32
