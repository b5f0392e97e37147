#include "output_merger.hpp"

#include <algorithm>
#include <cstring>

namespace vl::gfx::soft {
namespace {

using gpu::BlendFactor;
using gpu::BlendOperation;

float clamp01(float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; }  // NaN becomes 0

struct Rgba {
  float c[4];
};

// The factor for channel i (3 is alpha) of the source s, destination d and constant k.
float factor(BlendFactor f, int i, const Rgba& s, const Rgba& d, const std::array<float, 4>& k) {
  switch (f) {
    case BlendFactor::zero:
      return 0;
    case BlendFactor::one:
      return 1;
    case BlendFactor::source_colour:
      return s.c[i];
    case BlendFactor::one_minus_source_colour:
      return 1 - s.c[i];
    case BlendFactor::source_alpha:
      return s.c[3];
    case BlendFactor::one_minus_source_alpha:
      return 1 - s.c[3];
    case BlendFactor::destination_colour:
      return d.c[i];
    case BlendFactor::one_minus_destination_colour:
      return 1 - d.c[i];
    case BlendFactor::destination_alpha:
      return d.c[3];
    case BlendFactor::one_minus_destination_alpha:
      return 1 - d.c[3];
    case BlendFactor::source_alpha_saturated:
      return i == 3 ? 1 : std::min(s.c[3], 1 - d.c[3]);
    case BlendFactor::blend_colour:
      return k[i];
    case BlendFactor::one_minus_blend_colour:
      return 1 - k[i];
  }
  return 1;
}

float combine(BlendOperation op, float source, float destination) {
  switch (op) {
    case BlendOperation::subtract:
      return source - destination;
    case BlendOperation::reverse_subtract:
      return destination - source;
    case BlendOperation::min:
      return std::min(source, destination);
    case BlendOperation::max:
      return std::max(source, destination);
    default:
      return source + destination;
  }
}

// Min and max take the colours as they are, without their factors.
float blend_channel(int i, const Rgba& s, const Rgba& d, const BlendState& b) {
  const gpu::ColourAttachmentDescriptor& a = b.attachment;
  const bool alpha = i == 3;
  const BlendOperation op = alpha ? a.alpha_blend_operation : a.rgb_blend_operation;
  if (op == BlendOperation::min || op == BlendOperation::max) return combine(op, s.c[i], d.c[i]);
  const float sf = factor(alpha ? a.source_alpha_blend_factor : a.source_rgb_blend_factor, i, s, d, b.constant);
  const float df = factor(alpha ? a.destination_alpha_blend_factor : a.destination_rgb_blend_factor, i, s, d, b.constant);
  return combine(op, s.c[i] * sf, d.c[i] * df);
}

uint8_t to_unorm8(float v) { return uint8_t(clamp01(v) * 255.0f + 0.5f); }

}  // namespace

uint8_t apply_stencil(gpu::StencilOperation op, uint8_t stored, uint8_t reference, uint8_t write_mask) {
  uint8_t value = stored;
  switch (op) {
    case gpu::StencilOperation::keep:
      return stored;
    case gpu::StencilOperation::zero:
      value = 0;
      break;
    case gpu::StencilOperation::replace:
      value = reference;
      break;
    case gpu::StencilOperation::increment_clamp:
      value = stored == 255 ? 255 : uint8_t(stored + 1);
      break;
    case gpu::StencilOperation::decrement_clamp:
      value = stored == 0 ? 0 : uint8_t(stored - 1);
      break;
    case gpu::StencilOperation::invert:
      value = uint8_t(~stored);
      break;
    case gpu::StencilOperation::increment_wrap:
      value = uint8_t(stored + 1);
      break;
    case gpu::StencilOperation::decrement_wrap:
      value = uint8_t(stored - 1);
      break;
  }
  return uint8_t((stored & ~write_mask) | (value & write_mask));
}

void write_colour(std::byte* pixel, const float* colour, const BlendState& b) {
  static constexpr int kByteOf[4] = {2, 1, 0, 3};  // red, green, blue and alpha in BGRA
  uint8_t bytes[4];
  std::memcpy(bytes, pixel, 4);
  Rgba s{{clamp01(colour[0]), clamp01(colour[1]), clamp01(colour[2]), clamp01(colour[3])}};
  if (b.attachment.blending_enabled) {
    Rgba d;
    for (int i = 0; i < 4; ++i) d.c[i] = float(bytes[kByteOf[i]]) * (1.0f / 255.0f);
    Rgba out;
    for (int i = 0; i < 4; ++i) out.c[i] = blend_channel(i, s, d, b);
    s = out;
  }
  const auto mask = uint8_t(b.attachment.write_mask);
  for (int i = 0; i < 4; ++i)
    if ((mask >> i & 1) != 0) bytes[kByteOf[i]] = to_unorm8(s.c[i]);
  std::memcpy(pixel, bytes, 4);
}

}  // namespace vl::gfx::soft
