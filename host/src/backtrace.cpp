#include "vl/host/backtrace.hpp"

#include "vl/host/platform/symbols.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace vl::host {
namespace {

// Builds one line in a fixed buffer and writes it with write(2): no stdio, no heap.
class Line {
 public:
  Line& text(const char* s) {
    // One byte stays free for the line end.
    while (*s != '\0' && used_ < sizeof buffer_ - 1) buffer_[used_++] = *s++;
    return *this;
  }
  Line& pointer(const void* p) {
    char digits[2 + 16];
    const uintptr_t value = reinterpret_cast<uintptr_t>(p);
    int n = 0;
    for (int shift = 60; shift >= 0; shift -= 4) {
      const unsigned d = (value >> shift) & 0xF;
      if (n == 0 && d == 0 && shift != 0) continue;  // no leading zeros
      digits[n++] = "0123456789abcdef"[d];
    }
    digits[n] = '\0';
    return text("0x").text(digits);
  }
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
  char buffer_[512];
  size_t used_ = 0;
};

}  // namespace

void print_host_backtrace() {
  Line line;
  line.text("  backtrace (innermost first):").write_out();
  void* frames[64];
  const int count = platform::capture_stack(frames, 64);
  const platform::SymbolLookup symbols;
  for (int i = 0; i < count; ++i) {
    // A return address points after its call; the byte before it is inside the caller.
    const char* name = symbols.name_for(static_cast<const char*>(frames[i]) - 1);
    if (name == nullptr)
      line.text("    ?     ").pointer(frames[i]);
    else if (std::strncmp(name, "sub_", 4) == 0)
      line.text("    guest ").text(name);
    else
      line.text("    host  ").text(name);
    line.write_out();
  }
}

}  // namespace vl::host
