// Hashing and comparing the renderer's cache keys as raw bytes: every key is a plain
// record without padding, so equal bytes are equal keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vl::gfx {

// The keys' hash over n bytes: whole little-endian 8-byte words, then the remaining bytes
// as one zero-extended word.
uint64_t key_hash(const void* bytes, size_t n);

struct KeyHash {
  template <class Key>
  size_t operator()(const Key& key) const {
    static_assert(std::has_unique_object_representations_v<Key>, "a key has no padding");
    return size_t(key_hash(&key, sizeof key));
  }
};

struct KeyEqual {
  template <class Key>
  bool operator()(const Key& a, const Key& b) const {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
};

}  // namespace vl::gfx
