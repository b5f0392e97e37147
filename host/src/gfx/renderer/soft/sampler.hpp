// The sampler: filtered reads of a texture at normalised coordinates, with the sampler
// state's address modes, filters, mip filter, level-of-detail clamp and (2D textures)
// anisotropy, and unfiltered reads of single texels. Every read stays inside the texture, whatever the coordinate
// (NaN and huge values included).
#pragma once

#include "texture.hpp"
#include "vl/gfx/gpu/states.hpp"

#include <array>
#include <cstdint>

namespace vl::gfx::soft {

class SoftSamplerState final : public gpu::SamplerState {
 public:
  explicit SoftSamplerState(const gpu::SamplerDescriptor& descriptor);
  const gpu::SamplerDescriptor& descriptor() const { return descriptor_; }
  // What a shader that samples with it is given.
  const vl_msl_sampler* binding() const { return &binding_; }

 private:
  gpu::SamplerDescriptor descriptor_;
  vl_msl_sampler binding_;
};

// The VL_MSL_PLAIN_* bits of a sampler: its filters, and VL_MSL_PLAIN when each
// coordinate repeats or clamps to the edge.
uint32_t plain_bits(const gpu::SamplerDescriptor& sampler);

using Float4 = std::array<float, 4>;

// How a sample picks its mip level: a given level of detail, or the one the coordinate's
// screen-space derivatives give, plus a bias.
struct LevelOfDetail {
  enum class Kind : uint8_t { level, derivatives } kind = Kind::level;
  float value = 0;  // the level, or the bias
  std::array<float, 3> ddx{}, ddy{};
};

// Sampling one texture with one sampler, with what depends on both worked out once: the
// filtering routine for the texture's format and the sampler's address modes. It points at
// both, which must outlive it.
class SamplingPlan {
 public:
  SamplingPlan(const SoftTexture& texture, const gpu::SamplerDescriptor& sampler);

  const SoftTexture& texture() const { return *texture_; }
  const gpu::SamplerDescriptor& sampler() const { return *sampler_; }
  // Whether the level of detail can change what a sample returns: it picks the mip level,
  // and it picks between the magnification and minification filters.
  bool level_of_detail_matters() const { return lod_matters_; }

  // Samples a 2D texture at (coord[0], coord[1]) or a cube texture in the direction
  // coord[0..2]; red, green, blue, alpha after the view's swizzle.
  Float4 sample(const float* coord, const LevelOfDetail& lod) const;

  // Filters one level of one slice at (u, v).
  using LevelFilter = Float4 (*)(const SamplingPlan& plan, uint32_t slice, uint32_t level, float u, float v,
                                 gpu::SamplerMinMagFilter filter);

 private:
  Float4 sample_face(uint32_t slice, float u, float v, float lambda, LevelFilter filter) const;

  const SoftTexture* texture_;
  const gpu::SamplerDescriptor* sampler_;
  LevelFilter filter_;  // with the sampler's address modes
  LevelFilter edge_filter_;  // clamping to the edge, for cube faces
  uint32_t bits_;            // the sampler's plain_bits
  bool lod_matters_;
};

inline Float4 sample(const SoftTexture& texture, const gpu::SamplerDescriptor& sampler, const float* coord,
                     const LevelOfDetail& lod) {
  return SamplingPlan(texture, sampler).sample(coord, lod);
}

// The texel (x, y) of a level of slice 0, or zeros outside the texture.
Float4 read_texel(const SoftTexture& texture, uint32_t x, uint32_t y, uint32_t level);

}  // namespace vl::gfx::soft
