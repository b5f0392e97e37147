// One line of a fatal report, built in a fixed buffer and written with write(2): no
// stdio, no heap, no locks, so it may be used inside a signal handler.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace vl::host {

class SignalLine {
 public:
  SignalLine& text(const char* s) {
    // One byte stays free for the line end.
    while (*s != '\0' && used_ < sizeof buffer_ - 1) buffer_[used_++] = *s++;
    return *this;
  }
  // "0x" and lower-case hexadecimal digits without leading zeros.
  SignalLine& pointer(const void* p) { return text("0x").hex(reinterpret_cast<uintptr_t>(p), 1); }
  // At least `width` lower-case hexadecimal digits.
  SignalLine& hex(uint64_t value, int width) {
    char digits[17];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0 || n < width);
    return reversed(digits, n);
  }
  SignalLine& decimal(int64_t value) {
    if (value < 0) text("-");
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    char digits[20];
    int n = 0;
    do {
      digits[n++] = char('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    return reversed(digits, n);
  }
  // Ends the line and writes it to standard error.
  void write_out() {
    buffer_[used_++] = '\n';
    size_t done = 0;
    while (done < used_) {
      const ssize_t w = ::write(STDERR_FILENO, buffer_ + done, used_ - done);
      if (w <= 0) break;
      done += size_t(w);
    }
    used_ = 0;
  }

 private:
  SignalLine& reversed(const char* digits, int n) {
    while (n > 0 && used_ < sizeof buffer_ - 1) buffer_[used_++] = digits[--n];
    return *this;
  }

  char buffer_[512];
  size_t used_ = 0;
};

}  // namespace vl::host
