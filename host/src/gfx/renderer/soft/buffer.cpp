#include "buffer.hpp"

#include <new>

namespace vl::gfx::soft {

// Larger requests are refused as Metal refuses them: no buffer rather than a failure later.
constexpr uint64_t kMaxBufferLength = uint64_t(1) << 32;

gpu::Ref<SoftBuffer> SoftBuffer::create(uint64_t length) {
  if (length > kMaxBufferLength) return nullptr;
  std::byte* memory = new (std::align_val_t(64), std::nothrow) std::byte[length == 0 ? 1 : length]();
  if (memory == nullptr) return nullptr;
  return gpu::Ref<SoftBuffer>::adopt(new SoftBuffer(memory, length));
}

}  // namespace vl::gfx::soft
