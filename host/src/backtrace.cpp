#include "vl/host/backtrace.hpp"

#include "signal_line.hpp"
#include "vl/host/platform/symbols.hpp"

#include <cstdint>
#include <cstring>

namespace vl::host {

void print_host_backtrace() {
  SignalLine line;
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
