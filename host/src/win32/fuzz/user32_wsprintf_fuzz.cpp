// Fuzz target: format_wsprintf over any format and any arguments must not fail.
// Input: four bytes of argument seed, then the format.
#include "vl/host/win32/user32_wsprintf.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// No guest space here: every string comes through the reader below, so the guest
// string helper is never reached.
namespace vl::host::mem {
std::string read_cstr(uint32_t, size_t) { std::abort(); }
}  // namespace vl::host::mem

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t seed;
  std::memcpy(&seed, data, 4);
  const std::string_view format(reinterpret_cast<const char*>(data + 4), size - 4);
  const auto args = [seed](uint32_t i) {
    const uint32_t x = seed * 0x9E3779B1u + i * 0x85EBCA6Bu;
    return (i & 1) ? x : x & 0xFF;  // small values too, 0 (a null string) among them
  };
  const auto strings = [](uint32_t address) { return std::string(address % 97, 's'); };
  const std::string out = vl::host::win32::format_wsprintf(format, args, strings);
  if (out.size() > (format.size() + 1) * 65536) std::abort();  // each piece is bounded
  return 0;
}
