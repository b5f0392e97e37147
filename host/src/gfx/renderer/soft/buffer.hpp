// Buffers in host memory, zeroed when made and aligned for any shader type.
#pragma once

#include "vl/gfx/gpu/resources.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vl::gfx::soft {

class SoftBuffer final : public gpu::Buffer {
 public:
  // Null when the memory cannot be had.
  static gpu::Ref<SoftBuffer> create(uint64_t length);

  void* contents() const override { return memory_.get(); }
  uint64_t length() const override { return length_; }
  std::byte* bytes() const { return memory_.get(); }

 private:
  struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };

  SoftBuffer(std::byte* memory, uint64_t length) : memory_(memory), length_(length) {}

  std::unique_ptr<std::byte[], AlignedDelete> memory_;
  uint64_t length_;
};

}  // namespace vl::gfx::soft
