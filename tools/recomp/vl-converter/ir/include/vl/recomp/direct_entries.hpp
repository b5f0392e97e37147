// Direct entries: each lifted function's body in a function of its own that takes and
// gives the eight general registers as values, so that converted code can call lifted
// code without carrying the registers through the state.
#pragma once

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/CallingConv.h>
#include <llvm/IR/IRBuilder.h>

#include <cstddef>
#include <cstdint>

namespace llvm {
class CallBase;
class Function;
class FunctionType;
class LLVMContext;
class Module;
class StructType;
class Triple;
}  // namespace llvm

namespace vl::recomp {

// The direct entry of lifted function NAME is NAME.direct, marked with kDirectEntry (its
// declarations in other modules too); NAME itself becomes a wrapper, marked with
// kDirectWrapper, that reads the registers from the state, calls the direct entry and
// writes what it gives back (in a body that the module's wrappers share, which the
// wrapper calls with its direct entry).
inline constexpr char kDirectSuffix[] = ".direct";
inline constexpr char kDirectEntry[] = "vl-direct-entry";
inline constexpr char kDirectWrapper[] = "vl-direct-wrapper";

// A direct entry: RESULT (ptr state, i32 pc, i32 flags-dead address, i32 x 8 registers),
// the registers EAX, EBX, ECX, EDX, ESI, EDI, ESP and EBP in that order, in and out; RESULT
// as the convention shapes it (see DirectConvention). The flags-dead address is the one
// the state's field holds for lifted functions (the return address after which the
// caller's status flags are dead, or 0), passed instead of through the state. A direct
// entry takes no memory token: the token is null wherever lifted code runs.
inline constexpr unsigned kRegisterCount = 8;
inline constexpr unsigned kFlagsDeadAtArg = 2;
inline constexpr unsigned kFirstRegisterArg = 3;
inline constexpr unsigned kEspIndex = 6;

// How direct entries are called on a target: in a calling convention that passes the
// state, pc, flags-dead address and eight registers in host registers and returns the result in them
// where the target has one (x86-64: regcall; arm64: preserve_none), else C; with a result
// that mirrors the parameters where the convention has registers for it (x86-64), {ptr
// poison, i32 EIP, i32 poison, i32 x 8 registers}, so that each register comes back in
// the host register it went in and EIP where the pc did; else {i32 x 8 registers}, and
// EIP comes back through the state; and, where the convention keeps vector registers that
// C does not (regcall: XMM8-XMM15), with the direct entries' calls of C functions made
// through bridges (bridge_c_calls), so that an entry saves them only where it uses them.
struct DirectConvention {
  llvm::CallingConv::ID calling_convention = llvm::CallingConv::C;
  bool mirrored_result = false;
  bool bridges_c_calls = false;
};
DirectConvention direct_convention(const llvm::Triple& target);
// Gives a direct entry, or a call of one, the convention.
void use_direct_convention(llvm::Function& entry, const DirectConvention& convention);
void use_direct_convention(llvm::CallBase& call, const DirectConvention& convention);

llvm::StructType* direct_result_type(llvm::LLVMContext& context, const DirectConvention& convention);
llvm::FunctionType* direct_function_type(llvm::LLVMContext& context, const DirectConvention& convention);
// Whether `type` is a direct entry's, in either shape.
bool is_direct_function_type(const llvm::FunctionType* type);
// Where a direct entry's result holds the registers and EIP, from its type.
struct ResultLayout {
  unsigned first_register = 0;
  bool has_eip = false;
  unsigned eip = 0;
};
ResultLayout result_layout(const llvm::Type* result);

// The marker that a call site calls a slot's direct entry: RESULT (ptr state, i32
// target, ptr memory, ptr direct entry, i32 x 8 registers), written out by
// inline_bound_calls (the memory token stays behind).
inline constexpr char kCallDirect[] = "__vl_call_direct";
llvm::FunctionCallee direct_call_marker(llvm::Module& module, const DirectConvention& convention);

// The registers as the state holds them; a direct entry's result of the registers' values
// and EIP (when its shape holds EIP); the result's registers, and EIP, stored into the state.
llvm::SmallVector<llvm::Value*, kRegisterCount> load_registers(llvm::IRBuilder<>& b, llvm::Value* state);
llvm::Value* registers_result(llvm::IRBuilder<>& b, llvm::StructType* type, llvm::ArrayRef<llvm::Value*> registers,
                              llvm::Value* eip);
void store_registers(llvm::IRBuilder<>& b, llvm::Value* state, llvm::Value* result);
// EIP, and the flags-dead address, as the state holds them.
llvm::Value* load_eip(llvm::IRBuilder<>& b, llvm::Value* state);
llvm::Value* load_flags_dead_at(llvm::IRBuilder<>& b, llvm::Value* state);

// Whether a call passes the registers as values: a call of a direct entry (a trace's
// hand-over to the next one) or of the kCallDirect marker.
bool is_direct_call(const llvm::CallBase& call);
// Whether the state bytes [start, end) lie within what a direct call passes in as values
// (a register, or EIP, which the direct entry sets to its pc), and within what the direct
// entry `entry` gives back as values (a register, and EIP where its result holds it).
bool passed_to_direct_entry(uint64_t start, uint64_t end);
bool returned_by_direct_entry(const llvm::Function& entry, uint64_t start, uint64_t end);

// Where the convention asks for it, makes each call that a direct entry (a function in the
// convention) makes of a C function, intrinsics aside, through a bridge of its own: an
// internal function in the convention that calls the C function. Runs last, on the code as
// it will be compiled. Returns the number of calls bridged.
size_t bridge_c_calls(llvm::Module& module, const DirectConvention& convention);

// Gives every lifted function defined in the module (ptr (ptr, i32, ptr), name "sub_...")
// a direct entry in the convention `convention`: the function's body, which
// stores the registers and EIP (its pc) into the state on entry, reads them from the
// state at each return, and hands over to the next trace, with its own flags-dead
// address, by a musttail call of that trace's direct entry (declared when it is not
// defined here). The wrapper passes the state's flags-dead address. The function becomes its
// wrapper, and a constructor hands the pairs to the runtime's `vl_register_direct_entries`
// from a table `__vl_direct_entries`. Returns the number of direct entries made.
size_t make_direct_entries(llvm::Module& module, const DirectConvention& convention);

}  // namespace vl::recomp
