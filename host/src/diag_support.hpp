// Small helpers shared by the difference test and the shadow check: pipe transfers
// between a forked run and its parent, and value tests on the outcomes.
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/x86_state.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vl::host::diag {

// Writes every byte; false when the pipe fails.
inline bool write_all(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, length -= size_t(n);
  }
  return true;
}

// Reads until `length` bytes arrived or the pipe ended; gives the number read.
inline size_t read_up_to(int fd, void* data, size_t length) {
  auto* p = static_cast<uint8_t*>(data);
  size_t got = 0;
  while (got < length) {
    const ssize_t n = read(fd, p + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

// Two x87 results agree when their bits are equal or both are NaNs (any payload).
inline bool same_value(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

inline uint32_t x87_top(const X86State& s) { return (s.fpu.sw >> 11) & 7u; }
// The values on the x87 stack: (8 - TOP) mod 8, so at most seven.
inline uint32_t x87_depth(uint32_t top) { return (8 - top) % 8; }

// Reports must not fault on a bad pointer.
using mem::peek_u32;

inline float float_of(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

}  // namespace vl::host::diag
