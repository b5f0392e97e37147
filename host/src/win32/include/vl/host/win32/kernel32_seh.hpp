// Structured exception handling for software exceptions: the guest's registration
// chain at fs:[0], Windows-format exception records and contexts on the guest stack,
// handler calls, unwinds, and the unhandled-exception filter. A handler that leaves
// elsewhere instead of returning is carried back through the host call stack as a
// GuestUnwind.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/guest_unwind.hpp"
#include "vl/x86_state.hpp"

#include <cstdint>
#include <span>

namespace vl::host::win32 {

// The KERNEL32.dll table: RaiseException, RtlUnwind and the unhandled-exception filter.
std::span<const ApiDef> seh_apis();

inline constexpr uint32_t kChainEnd = 0xFFFFFFFF;
inline constexpr uint32_t kExceptionNoncontinuable = 1;
inline constexpr uint32_t kExceptionUnwinding = 2;
inline constexpr uint32_t kExceptionExitUnwind = 4;
inline constexpr uint32_t kUnwindCode = 0xC0000027;
inline constexpr uint32_t kMaxExceptionParameters = 15;
inline constexpr uint32_t kExceptionRecordSize = 80;
inline constexpr uint32_t kContextSize = 716;
inline constexpr uint32_t kContextFlags = 0x10007;
// The block under ESP that holds a record, a context and the pointer pair.
inline constexpr uint32_t kFrameAreaSize = 812;
inline constexpr uint32_t kFrameContext = 80;
inline constexpr uint32_t kFramePointers = 796;

// fs:[0] of the state's thread.
uint32_t seh_head(const X86State& state);
void set_seh_head(X86State& state, uint32_t registration);

// Writes an EXCEPTION_RECORD; at most 15 of the `count` parameters are kept.
void write_exception_record(uint32_t address, uint32_t code, uint32_t flags,
                            uint32_t exception_address, uint32_t nested, const uint32_t* parameters,
                            uint32_t count);
// Writes a zeroed CONTEXT with the integer, control and segment registers of the
// state, with the given Eip and Esp.
void capture_context(const X86State& state, uint32_t address, uint32_t eip, uint32_t esp);
// Takes Edi, Esi, Ebx, Edx, Ecx, Eax and Ebp back from a CONTEXT.
void restore_context(X86State& state, uint32_t address);

// Offers the exception to each handler of the chain; true when none handled it.
bool dispatch_exception(X86State& state, uint32_t record, uint32_t context);
// Calls and unlinks every handler above the target frame (0: the whole chain).
void unwind_to(X86State& state, uint32_t target_frame, uint32_t record);

uint32_t unhandled_exception_filter();
// Gives the previous filter.
uint32_t set_unhandled_exception_filter(uint32_t filter);

// Whether the unwind ends the guest call that was made with ESP `call_esp` (pointing at
// its return address `return_address`): the same address, and a stack 4 to 260 bytes
// above, in whole words.
bool unwind_matches_call(const GuestUnwind& unwind, uint32_t call_esp, uint32_t return_address);

}  // namespace vl::host::win32
