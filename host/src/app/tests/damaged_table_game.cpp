// A game library whose function table claims far more entries than it holds, as a
// damaged file might.
#include "vl/game_abi.h"

extern "C" {
extern const VlFunctableEntry vl_functable[1] = {};
extern const uint32_t vl_functable_count = 0x10000000;
}
