// The sampler: filtered reads of a texture at normalised coordinates, with the sampler
// state's address modes, filters, mip filter and level-of-detail clamp, and unfiltered
// reads of single texels. Every read stays inside the texture, whatever the coordinate
// (NaN and huge values included).
#pragma once

#include "texture.hpp"
#include "vl/gfx/gpu/states.hpp"

#include <array>
#include <cstdint>

namespace vl::gfx::soft {

class SoftSamplerState final : public gpu::SamplerState {
 public:
  explicit SoftSamplerState(const gpu::SamplerDescriptor& descriptor) : descriptor_(descriptor) {}
  const gpu::SamplerDescriptor& descriptor() const { return descriptor_; }

 private:
  gpu::SamplerDescriptor descriptor_;
};

using Float4 = std::array<float, 4>;

// How a sample picks its mip level: a given level of detail, or the one the coordinate's
// screen-space derivatives give, plus a bias.
struct LevelOfDetail {
  enum class Kind : uint8_t { level, derivatives } kind = Kind::level;
  float value = 0;  // the level, or the bias
  std::array<float, 3> ddx{}, ddy{};
};

// Samples a 2D texture at (coord[0], coord[1]) or a cube texture in the direction
// coord[0..2]; red, green, blue, alpha after the view's swizzle.
Float4 sample(const SoftTexture& texture, const gpu::SamplerDescriptor& sampler, const float* coord,
              const LevelOfDetail& lod);

// The texel (x, y) of a level of slice 0, or zeros outside the texture.
Float4 read_texel(const SoftTexture& texture, uint32_t x, uint32_t y, uint32_t level);

}  // namespace vl::gfx::soft
