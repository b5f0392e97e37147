// The file functions of KERNEL32.dll.
#include "vl/host/win32/files.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/process.hpp"

#include <cstdio>

namespace vl::host::win32 {
namespace {

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNoAccess = 998;  // a guest range outside the guest space

constexpr uint32_t kFileTypeUnknown = 0;
constexpr uint32_t kFileTypeChar = 2;

void fail(ApiCall& c, uint32_t error, uint32_t result = 0) {
  set_last_error(error);
  c.set_result(result);
}

// An optional guest out-word: absent (0) or wholly inside the guest space.
bool optional_ok(uint32_t address, uint32_t length) {
  return address == 0 || mem::range_ok(address, length);
}

void put_optional_u32(uint32_t address, uint32_t value) {
  if (address != 0) mem::copy_in(address, &value, 4);
}

// --- Reading and writing ------------------------------------------------------------

void write_file(ApiCall& c) {
  const uint32_t handle = c.arg(0);
  const uint32_t buffer = c.arg(1);
  const uint32_t count = c.arg(2);
  const uint32_t written = c.arg(3);
  if (const auto stream = handle_as<StdStream>(handle)) {
    if (!mem::range_ok(buffer, count) || !optional_ok(written, 4)) return fail(c, kErrorNoAccess);
    // Whichever standard handle it is, the runtime's standard error receives it.
    const size_t n = count == 0 ? 0 : std::fwrite(mem::ptr(buffer), 1, count, stderr);
    put_optional_u32(written, uint32_t(n));
    c.set_result(1);
    return;
  }
  fail(c, kErrorInvalidHandle);
}

void get_file_type(ApiCall& c) {
  const uint32_t handle = c.arg(0);
  c.set_result(handle_as<StdStream>(handle) ? kFileTypeChar : kFileTypeUnknown);
}

#define VL_K32 "KERNEL32.dll"

const ApiDef kFiles[] = {
    {VL_K32, "WriteFile", 0, 5, kStdcall, write_file, 0},
    {VL_K32, "GetFileType", 0, 1, kStdcall, get_file_type, 0},
};

#undef VL_K32

}  // namespace

std::span<const ApiDef> file_apis() { return kFiles; }

}  // namespace vl::host::win32
