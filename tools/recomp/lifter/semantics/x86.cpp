// The x86 semantics module: every instruction form the lifter maps, as an LLVM function
// named through its ISEL_<form> global. Built for i386 with 80-bit long double.
#include "base.hpp"

#include "arithmetic.hpp"
#include "bits.hpp"
#include "control.hpp"
#include "data.hpp"
#include "shifts.hpp"
#include "sse_fp.hpp"
#include "sse_int.hpp"
#include "strings.hpp"
#include "x87.hpp"
#include "x87_arith.hpp"
#include "x87_data.hpp"

// Keeps %struct.State in the module (the layout check and the passes look it up by name).
extern "C" State vl_state_type_anchor;

// Keeps the declarations of the intrinsics the lifter emits calls to in the module.
extern "C" __attribute__((used)) void *const __vl_lifter_intrinsics[] = {
    reinterpret_cast<void *>(&__remill_function_call),
    reinterpret_cast<void *>(&__remill_function_return),
    reinterpret_cast<void *>(&__remill_jump),
    reinterpret_cast<void *>(&__remill_missing_block),
    reinterpret_cast<void *>(&__remill_error),
    reinterpret_cast<void *>(&__remill_async_hyper_call),
    reinterpret_cast<void *>(&__remill_sync_hyper_call),
    reinterpret_cast<void *>(&__remill_read_memory_8),
    reinterpret_cast<void *>(&__remill_read_memory_16),
    reinterpret_cast<void *>(&__remill_read_memory_32),
    reinterpret_cast<void *>(&__remill_read_memory_64),
    reinterpret_cast<void *>(&__remill_write_memory_8),
    reinterpret_cast<void *>(&__remill_write_memory_16),
    reinterpret_cast<void *>(&__remill_write_memory_32),
    reinterpret_cast<void *>(&__remill_write_memory_64),
    reinterpret_cast<void *>(&__remill_read_memory_f32),
    reinterpret_cast<void *>(&__remill_read_memory_f64),
    reinterpret_cast<void *>(&__remill_write_memory_f32),
    reinterpret_cast<void *>(&__remill_write_memory_f64),
    reinterpret_cast<void *>(&__remill_undefined_8),
    reinterpret_cast<void *>(&__remill_fpu_get_rounding),
    reinterpret_cast<void *>(&__remill_fpu_set_rounding),
    reinterpret_cast<void *>(&vl_state_type_anchor),
};
