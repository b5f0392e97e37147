// The kernel-object handle table, the built-in modules with their handles and the
// per-thread last error of the emulated process.
#pragma once

#include "vl/host/win32/windows.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vl::host::win32 {

// A kernel object held by the handle table; its subclasses are the handle kinds.
class KObject {
 public:
  virtual ~KObject() = default;
};

// Handles start at 0x100 and grow by 4; they are never reused.
uint32_t handle_insert(std::shared_ptr<KObject> object);
std::shared_ptr<KObject> handle_lookup(uint32_t handle);
bool handle_close(uint32_t handle);

// The handle's object as a T, or null when the handle is unknown or of another kind.
template <class T>
std::shared_ptr<T> handle_as(uint32_t handle) {
  return std::dynamic_pointer_cast<T>(handle_lookup(handle));
}

// Lower case, only the part after the last "\" or "/", ".dll" appended when missing.
std::string normalise_module_name(std::string_view name);
// The built-in module's handle (0x7C000000 + n << 20 for the n-th one asked for), or 0.
uint32_t module_handle_for(std::string_view name);
// The normalised name that has the handle, or empty.
std::string module_name_for(uint32_t handle);
bool is_native_module(std::string_view name);

// The current guest thread's last error (its record and offset 0x34 of its thread
// block); nothing, or 0, on a host thread without a guest thread.
void set_last_error(uint32_t code);
uint32_t last_error();

}  // namespace vl::host::win32
