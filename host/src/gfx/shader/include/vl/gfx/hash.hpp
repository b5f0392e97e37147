// The 64-bit hash that names shader programs: FNV-1a over their token bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl::gfx {

// 64-bit FNV-1a; the empty input gives the offset basis 0xcbf29ce484222325.
uint64_t hash_bytes(const void* bytes, size_t length);

}  // namespace vl::gfx
