/*
 * Checks that an address is exactly the start of a pool slot before reading its model index.
 */
#include "vl/host/native/game_objects.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"

namespace vl::host::native {

bool is_object_with_model(uint32_t address, uint32_t model) {
  using namespace game;
  using mem::peek_u32;
  const uint32_t pool = peek_u32(kObjectPool);
  if (pool == 0 || !mem::range_ok(pool, 12)) return false;
  const uint32_t base = peek_u32(pool), count = peek_u32(pool + 8);
  // The 64-bit end cannot wrap. With base 0x1000 and count 2, only 0x1000 and 0x119C pass.
  if (address < base || uint64_t(address) >= uint64_t(base) + uint64_t(count) * kObjectSize ||
      (address - base) % kObjectSize != 0)
    return false;
  int16_t index = 0;
  if (!mem::copy_out(&index, address + kModelIndexOffset, 2)) return false;
  return index == int32_t(model);
}

}  // namespace vl::host::native
