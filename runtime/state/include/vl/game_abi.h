/* The binary interface between the game library and the runtime that opens it: the
 * runtime's entry points that lifted code calls, the guest base that the guest intrinsics
 * read, and the function table through which the runtime finds the lifted functions.
 *
 * Lifted code knows the state and the memory token as %struct.State and %struct.Memory
 * (vl/x86_state.hpp), and a lifted function as ptr (ptr state, i32 pc, ptr memory). C sees
 * the state as a pointer, C++ as a reference: every ABI the game library is built for
 * passes a reference as that same pointer, and C++ code keeps its State& signatures.
 */
#ifndef VL_GAME_ABI_H
#define VL_GAME_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VL_STATE_ARG struct State &
#else
#define VL_STATE_ARG struct State *
#endif

struct Memory;
struct State;

/* A lifted function: runs guest code from pc on the state. The runtime passes a null
 * memory token and ignores the result. */
typedef struct Memory *(*VlLiftedFunction)(VL_STATE_ARG state, uint32_t pc, struct Memory *memory);

/* Host address of guest address 0: guest address A lives at vl_guest_base + A. Defined by
 * the runtime, which sets it once before it opens the game library and never again; the
 * game library's own code (built with VL_GAME_LIBRARY) therefore reads it as a constant,
 * so the optimiser loads it once per function instead of after every guest store. */
#ifdef VL_GAME_LIBRARY
extern uint8_t *const vl_guest_base;
#else
extern uint8_t *vl_guest_base;
#endif

/* The runtime's entry points, bound when the runtime opens the game library. */
struct Memory *__remill_function_call(VL_STATE_ARG state, uint32_t target, struct Memory *memory);
struct Memory *__remill_jump(VL_STATE_ARG state, uint32_t target, struct Memory *memory);
struct Memory *__remill_missing_block(VL_STATE_ARG state, uint32_t pc, struct Memory *memory);
struct Memory *__remill_error(VL_STATE_ARG state, uint32_t pc, struct Memory *memory);
struct Memory *__remill_async_hyper_call(VL_STATE_ARG state, uint32_t pc, struct Memory *memory);
struct Memory *__remill_sync_hyper_call(VL_STATE_ARG state, struct Memory *memory, uint32_t call);
uint32_t __vl_mid_hook(VL_STATE_ARG state, uint32_t address);

/* A call slot: what runs when converted code calls the address, filled by the runtime.
 * Each module of the game library keeps one slot per call target it calls directly and
 * hands its table to vl_register_call_slots from a constructor when the library is
 * opened; the runtime then keeps every slot's function equal to what a call of its
 * address runs (the lifted function, or what replaces or wraps it), also when that changes
 * later. A call site loads the slot's function and calls __vl_call_bound with it, which
 * makes the call as __remill_function_call would, without looking the address up.
 *
 * While the slot's function is a lifted function of the game library, `direct` is that
 * function's direct entry (registered by the modules' constructors through
 * vl_register_direct_entries), else null. A direct entry is the lifted function's body
 * with the eight general registers passed and returned as values in the converter's own
 * calling convention: only converted code calls it, and a call site that finds one calls
 * it instead of the slot's function, without writing the registers to the state first.
 *
 * Bit 0 of both words is VL_SLOT_SETS_FLAGS_FIRST while the function is one of the game
 * library's that set the six arithmetic status flags before they read any of them, call or
 * return (registered by the modules' constructors through vl_register_flag_setters, their
 * addresses even); a call site clears it before calling, and when it is set need not store
 * its own flags first. Mark and function are one word, and a call site decides on one of
 * the two words alone, so no thread sees the mark of one function with another. */
#define VL_SLOT_SETS_FLAGS_FIRST 1u
typedef void (*VlDirectFunction)(void);
typedef struct VlCallSlot {
  VlLiftedFunction function;
  uint32_t address;
  VlDirectFunction direct;
} VlCallSlot;
typedef struct VlDirectEntry {
  VlLiftedFunction function;
  VlDirectFunction direct;
} VlDirectEntry;
void vl_register_direct_entries(const VlDirectEntry *entries, uint32_t count);
void vl_register_flag_setters(const VlLiftedFunction *functions, uint32_t count);
void vl_register_call_slots(VlCallSlot *slots, uint32_t count);
struct Memory *__vl_call_bound(VL_STATE_ARG state, uint32_t target, struct Memory *memory,
                               VlLiftedFunction function);

/* The call cache, for calls whose target is computed: the runtime keeps one call slot per
 * such target (bound like the modules' slots, never freed), and each cache word holds null
 * or one of them. The word for target t is vl_call_cache[(t * VL_CALL_CACHE_HASH) >>
 * (32 - VL_CALL_CACHE_BITS)] in 32-bit arithmetic; a call site whose word holds a slot of
 * another address (or none) calls __vl_call_slot, which finds or makes the target's slot
 * and stores it in the word. A word is one pointer, so that threads never see half an entry. */
#define VL_CALL_CACHE_BITS 12
#define VL_CALL_CACHE_SIZE (1u << VL_CALL_CACHE_BITS)
#define VL_CALL_CACHE_HASH 0x9E3779B1u
extern VlCallSlot *vl_call_cache[VL_CALL_CACHE_SIZE];
VlCallSlot *__vl_call_slot(uint32_t target);

/* The converter writes each __vl_call_bound out at its call site: it calls the slot's
 * direct entry, or without one its function, itself, calls __vl_call_finish only when the
 * callee asked for a jump or returned somewhere other than the return address (the
 * registers that a direct entry gave are in the state by then), and hands a host
 * exception that leaves the call to __vl_call_unwound from a landing pad that catches
 * every exception: the function ends the call there when the exception is a guest unwind
 * to it (the same return address and a stack just above call_esp) and throws it on
 * otherwise. After either, the call site reads the registers from the state again. */
void __vl_call_finish(VL_STATE_ARG state, uint32_t return_address);
void __vl_call_unwound(VL_STATE_ARG state, void *exception, uint32_t call_esp, uint32_t return_address);

/* The function table, defined by the game library: one entry per lifted function or stub,
 * in ascending address order, and the number of entries. */
#define VL_FUNCTABLE_SYMBOL "vl_functable"
#define VL_FUNCTABLE_COUNT_SYMBOL "vl_functable_count"

typedef struct VlFunctableEntry {
  uint32_t address;
  uint32_t padding; /* zero; the function pointer's alignment on the 64-bit hosts */
  VlLiftedFunction function;
} VlFunctableEntry;

/* The game library is built for 64-bit hosts only (the semantics module, built for the
 * 32-bit guest, sees this header too but has no table). */
#if UINTPTR_MAX > 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(VlFunctableEntry) == 16, "a function-table entry is 16 bytes");
#else
_Static_assert(sizeof(VlFunctableEntry) == 16, "a function-table entry is 16 bytes");
#endif
#endif

extern const VlFunctableEntry vl_functable[];
extern const uint32_t vl_functable_count;

/* The executable the game library was converted from, defined by the game library: the 64
 * lower-case hexadecimal digits of its SHA-256 and a 0. The runtime runs the library only
 * with that executable. */
#define VL_EXE_SHA256_SYMBOL "vl_exe_sha256"
#define VL_EXE_SHA256_DIGITS 64
extern const char vl_exe_sha256[VL_EXE_SHA256_DIGITS + 1];

#ifdef __cplusplus
}
#endif
#undef VL_STATE_ARG

#endif
