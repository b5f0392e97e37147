// A game library without lifted functions: its function table is empty, so the runtime
// interprets every guest instruction.
#include <cstdint>

extern "C" {
struct FunctableEntry {
  uint32_t address;
  uint32_t pad;
  void* fn;
};
extern const FunctableEntry vl_functable[1] = {};
extern const uint32_t vl_functable_count = 0;
}
