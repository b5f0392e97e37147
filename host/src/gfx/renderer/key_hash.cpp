/*
 * Folds a byte range into 64 bits one word at a time, then mixes high bits down into the low ones.
 */
#include "key_hash.hpp"

namespace vl::gfx {

namespace {

uint64_t mix_word(uint64_t h, uint64_t word) {
  h ^= word;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 32);
}

}  // namespace

uint64_t key_hash(const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  // Tail bytes 01 and 01 00 both widen to word 1; the length in the seed keeps them apart.
  uint64_t h = 0x9e3779b97f4a7c15ull ^ uint64_t(n);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = mix_word(h, word);
  }
  if (i < n) {
    uint64_t word = 0;
    for (size_t k = 0; i + k < n; ++k) word |= uint64_t(p[i + k]) << (8 * k);
    h = mix_word(h, word);
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

}  // namespace vl::gfx
