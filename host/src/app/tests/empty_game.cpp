// A game library without lifted functions: its function table is empty, so the runtime
// interprets every guest instruction.
#include "vl/game_abi.h"

extern "C" {
extern const VlFunctableEntry vl_functable[1] = {};
extern const uint32_t vl_functable_count = 0;
}
