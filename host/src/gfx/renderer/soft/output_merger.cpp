/*
 * Works out stencil updates and the blends that have no shorter path. A BlendState is built from
 * an attachment first: it reduces the factors and operations to a kind, and the write mask to
 * pixel bits, so that the per-pixel templates need not look at them again. For the general kind
 * those templates call blend_general, which takes the channels one at a time through
 * blend_channel, factor and combine. Results are not clamped here and can leave [0, 1].
 */
#include "output_merger.hpp"

#include "bgra_pixels.hpp"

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
      // For channel 3 the colour factors give alpha, as they index by channel.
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
      // Limits the source to the room left in the destination's alpha: with alphas 0.75 and 0.5
      // the colour factor is min(0.75, 0.5) = 0.5.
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
      // Can be negative: 0.25 and 0.75 give -0.5.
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
  const gpu::ColourAttachmentDescriptor& a = b.attachment();
  // Alpha has its own operation and factors, separate from those the three colours share.
  const bool alpha = i == 3;
  const BlendOperation op = alpha ? a.alpha_blend_operation : a.rgb_blend_operation;
  if (op == BlendOperation::min || op == BlendOperation::max) return combine(op, s.c[i], d.c[i]);
  const float sf = factor(alpha ? a.source_alpha_blend_factor : a.source_rgb_blend_factor, i, s, d, b.constant());
  const float df =
      factor(alpha ? a.destination_alpha_blend_factor : a.destination_rgb_blend_factor, i, s, d, b.constant());
  return combine(op, s.c[i] * sf, d.c[i] * df);
}

}  // namespace

uint8_t apply_stencil(gpu::StencilOperation op, uint8_t stored, uint8_t reference, uint8_t write_mask) {
  // Starts as the stored value, so an operation without a case changes nothing.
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
      // The sum is an int, and the conversion brings 256 back to 0.
      value = uint8_t(stored + 1);
      break;
    case gpu::StencilOperation::decrement_wrap:
      value = uint8_t(stored - 1);
      break;
  }
  // Bits outside the mask keep the stored value: 0x5A stored, 0xFF new and mask 0x0F give 0x5F.
  return uint8_t((stored & ~write_mask) | (value & write_mask));
}

BlendState::BlendState(const gpu::ColourAttachmentDescriptor& a, const std::array<float, 4>& constant)
    : attachment_(a) {
  for (int i = 0; i < 4; ++i) constant_[i] = clamp01(constant[i]);
  // Colour and alpha must both pass this test, because the source-over path applies one formula, s
  // * a + d * (1 - a), to all four channels.
  const auto over = [](BlendFactor s, BlendFactor d, BlendOperation op) {
    return s == BlendFactor::source_alpha && d == BlendFactor::one_minus_source_alpha && op == BlendOperation::add;
  };
  const auto mask = uint8_t(a.write_mask);
  // Indexed by mask bit, red first; red is the third byte of a BGRA8 pixel, so bits 16 to 23 of
  // its little-endian word. A mask of bits 0 and 3 gives 0xFFFF0000.
  static constexpr uint32_t kBitsOf[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
  for (int i = 0; i < 4; ++i)
    if ((mask >> i & 1) != 0) written_bits_ |= kBitsOf[i];
  // Tested first, so the factors and operations do not matter while blending is off.
  if (!a.blending_enabled)
    kind_ = Kind::replace;
  else if (over(a.source_rgb_blend_factor, a.destination_rgb_blend_factor, a.rgb_blend_operation) &&
           over(a.source_alpha_blend_factor, a.destination_alpha_blend_factor, a.alpha_blend_operation))
    kind_ = Kind::source_over;
  else
    kind_ = Kind::general;
}

Vec4 blend_general(Vec4 source, const std::byte* pixel, const BlendState& b) {
  // The factors index channels from red to alpha, so both colours are swapped from BGRA order here
  // and the result is swapped back. Pixel bytes are scaled to [0, 1]: 51 becomes 0.2.
  const Vec4 sv = swap_red_blue(source), dv = swap_red_blue(load_bgra(pixel) * (1.0f / 255.0f));
  const Rgba s{{sv[0], sv[1], sv[2], sv[3]}}, d{{dv[0], dv[1], dv[2], dv[3]}};
  Vec4 out;
  // Goes to a separate vector, since later channels still need the unblended source and
  // destination alpha.
  for (int i = 0; i < 4; ++i) out[i] = blend_channel(i, s, d, b);
  return swap_red_blue(out);
}

}  // namespace vl::gfx::soft
