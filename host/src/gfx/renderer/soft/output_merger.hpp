// The last steps of a fragment: the depth and stencil tests with their operations, and the
// colour blended into a BGRA8 pixel through the write mask, rounded to nearest.
#pragma once

#include "bgra_pixels.hpp"
#include "vl/gfx/gpu/states.hpp"
#include "vl/gfx/gpu/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vl::gfx::soft {

template <class T>
bool passes(gpu::CompareFunction f, T value, T stored) {
  switch (f) {
    case gpu::CompareFunction::never:
      return false;
    case gpu::CompareFunction::less:
      return value < stored;
    case gpu::CompareFunction::equal:
      return value == stored;
    case gpu::CompareFunction::less_equal:
      return value <= stored;
    case gpu::CompareFunction::greater:
      return value > stored;
    case gpu::CompareFunction::not_equal:
      return value != stored;
    case gpu::CompareFunction::greater_equal:
      return value >= stored;
    default:
      return true;
  }
}

// The stencil value after the operation, through the write mask.
uint8_t apply_stencil(gpu::StencilOperation op, uint8_t stored, uint8_t reference, uint8_t write_mask);

// What blending needs besides the colours: the attachment's state and the blend colour,
// clamped to [0, 1] as for a normalised target.
class BlendState {
 public:
  BlendState() = default;
  BlendState(const gpu::ColourAttachmentDescriptor& attachment, const std::array<float, 4>& constant);

  const gpu::ColourAttachmentDescriptor& attachment() const { return attachment_; }
  const std::array<float, 4>& constant() const { return constant_; }
  // What the state amounts to, for the paths that the usual states take.
  enum class Kind : uint8_t { replace, source_over, general };
  Kind kind() const { return kind_; }
  // The bits of a BGRA8 pixel value that the write mask lets through.
  uint32_t written_bits() const { return written_bits_; }

 private:
  gpu::ColourAttachmentDescriptor attachment_;
  std::array<float, 4> constant_{};
  Kind kind_ = Kind::replace;
  uint32_t written_bits_ = 0;
};

// The blend of a source colour (BGRA order, in [0, 1]) with the pixel by any state.
Vec4 blend_general(Vec4 source, const std::byte* pixel, const BlendState& blend);

// Blends an RGBA colour into the BGRA8 pixel.
inline void write_colour(std::byte* pixel, const float* colour, const BlendState& b) {
  Vec4 s;
  std::memcpy(&s, colour, sizeof s);
  s = swap_red_blue(s);
  s = s >= 0 ? s : 0;
  s = s <= 1 ? s : 1;
  uint32_t old;
  std::memcpy(&old, pixel, 4);
  if (b.kind() == BlendState::Kind::source_over) {
    const Vec4 d = load_bgra(pixel) * (1.0f / 255.0f);
    s = s * s[3] + d * (1 - s[3]);
  } else if (b.kind() == BlendState::Kind::general) {
    s = blend_general(s, pixel, b);
  }
  const uint32_t written = b.written_bits();
  const uint32_t value = (old & ~written) | (pack_bgra(s) & written);
  std::memcpy(pixel, &value, 4);
}

}  // namespace vl::gfx::soft
