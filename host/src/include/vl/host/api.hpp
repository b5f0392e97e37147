// Import thunks and the API table: every emulated Windows, DirectX or vorbisfile
// callable has a thunk address 0xF0000000 + 4 x index with no code behind it; the
// dispatcher hands such addresses to invoke_thunk, which runs the host handler
// registered under the import's key.
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/x86_state.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace vl::host {

// Who removes the arguments: 0 the callee (stdcall, COM), 1 the caller (cdecl).
enum class Conv : uint8_t { callee_pops = 0, caller_pops = 1 };
inline constexpr Conv kStdcall = Conv::callee_pops;
inline constexpr Conv kCdecl = Conv::caller_pops;

struct ApiDef;

// One call of an emulated function. At handler entry ESP points at the return
// address and argument i is the word at ESP + 4 + 4 x i; the handler puts its result
// in EAX (or on the x87 stack) and leaves ESP and EIP alone.
struct ApiCall {
  X86State* state;
  const ApiDef* def;

  uint32_t arg(uint32_t i) const { return mem::read_u32(state->gpr.esp.value + 4 + 4 * i); }
  void set_result(uint32_t eax) const { state->gpr.eax.value = eax; }
};

using ApiHandler = void (*)(ApiCall&);

struct ApiDef {
  std::string_view module;  // DLL name, any case, ".dll" optional
  std::string_view name;    // empty for an import by ordinal
  uint16_t ordinal;
  uint8_t arg_words;  // 32-bit stack words of the arguments (a double counts 2)
  Conv conv;
  ApiHandler handler;
  uint32_t default_result;
};

inline constexpr uint32_t kThunkBase = 0xF0000000;
inline constexpr bool is_thunk_address(uint32_t address) { return (address >> 24) == 0xF0; }

// "kernel32.dll!GetVersionExA", or "eax.dll!#6" for an import by ordinal.
std::string api_key(std::string_view module, std::string_view name, uint16_t ordinal);

// Enters each definition under its key; a later definition replaces an earlier one.
// The records must outlive the process's use of them.
void register_apis(std::span<const ApiDef> defs);

// The thunk address of the import, created on first request (with or without a
// definition registered under the key at that moment).
uint32_t thunk_for(std::string_view module, std::string_view name, uint16_t ordinal);

// True when a definition is registered under the import's key (name empty: by ordinal).
bool has_definition(std::string_view module, std::string_view name, uint16_t ordinal);

// "module!name" of a thunk, or "<bad thunk 0x........>".
std::string thunk_name(uint32_t address);

// Runs the thunk's handler and returns to the guest caller (EIP = return address).
void invoke_thunk(X86State& state, uint32_t address);

// The import the calling host thread is running: the innermost one when a handler's
// guest call reaches another import; null outside any. A refused guest access names it.
struct RunningImport {
  const X86State* state;
  std::string_view module;
  std::string_view name;
};
const RunningImport* running_import();

void set_trace_imports(bool on);

// The calling host thread's import filter: a refused import ends the process with
// status 43. An empty function removes the guard.
using ThunkGuard = std::function<bool(std::string_view module, std::string_view name)>;
void set_thunk_guard(ThunkGuard guard);

namespace detail {

template <class T>
constexpr uint32_t words_of() {
  static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>,
                "guest arguments are integers, guest addresses, floats or doubles");
  static_assert(sizeof(T) <= 4 || std::is_same_v<T, double>,
                "only doubles take two words; 64-bit integers are not guest arguments");
  return std::is_same_v<T, double> ? 2 : 1;
}

template <class T>
T read_arg(uint32_t address) {
  if constexpr (std::is_same_v<T, double>) {
    return mem::read<double>(address);
  } else if constexpr (std::is_same_v<T, float>) {
    return mem::read<float>(address);
  } else {
    return T(mem::read_u32(address));
  }
}

// The guest-stack side of a plain host function: its parameters take one 32-bit word
// each (integers, guest addresses, floats) or two (doubles), in declaration order.
template <class F>
struct HostFunction;

template <class R, class... Args>
struct HostFunction<R (*)(Args...)> {
  using Result = R;
  static constexpr uint32_t kArgWords = (0u + ... + words_of<Args>());

  // Calls fn with its parameters read from the guest stack from `address` on.
  static R call(R (*fn)(Args...), uint32_t address) {
    (void)address;  // unused when the function takes no parameters
    // Braced initialisation reads the arguments left to right.
    std::tuple<Args...> args{next<Args>(address)...};
    return std::apply(fn, args);
  }

 private:
  template <class T>
  static T next(uint32_t& address) {
    const T value = read_arg<T>(address);
    address += 4 * words_of<T>();
    return value;
  }
};

}  // namespace detail

// Adapter that serves a plain host function as an ApiDef handler: parameters come
// from the guest stack in order from ESP + 4 (one word for integers, guest addresses
// and floats, two for doubles); an integer result goes to EAX, a floating-point one
// onto the guest x87 stack. It removes no arguments: the table entry carries
// kArgWords and the convention.
template <Conv C, auto Fn>
struct NativeExport {
  using Host = detail::HostFunction<decltype(Fn)>;
  using R = typename Host::Result;
  static constexpr Conv kConv = C;
  static constexpr uint8_t kArgWords = uint8_t(Host::kArgWords);

  static void invoke(ApiCall& call) {
    X86State& state = *call.state;
    const uint32_t address = state.gpr.esp.value + 4;
    if constexpr (std::is_void_v<R>) {
      Host::call(Fn, address);
    } else if constexpr (std::is_floating_point_v<R>) {
      x87_push(state, double(Host::call(Fn, address)));
    } else {
      static_assert(sizeof(R) <= 4, "results wider than 32 bits have no guest register");
      state.gpr.eax.value = uint32_t(Host::call(Fn, address));
    }
  }
};

}  // namespace vl::host
