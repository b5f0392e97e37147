/*
 * 64-bit FNV-1a over a byte range: each byte is xored in before the multiply, so byte order
 * matters, and an empty range returns the starting value.
 */
#include "vl/gfx/hash.hpp"

namespace vl::gfx {

uint64_t hash_bytes(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace vl::gfx
