// The values the GPU interface's calls take: formats, states, and the small records of
// regions, viewports and colours, named after their Metal counterparts.
#pragma once

#include <cstdint>

namespace vl::gfx::gpu {

enum class PixelFormat : uint8_t {
  invalid,
  bgra8_unorm,
  bc1_rgba,
  bc2_rgba,
  bc3_rgba,
  depth32_float_stencil8,
};

enum class TextureType : uint8_t { type_2d, cube };

// Shared: the CPU may read and write the memory. Private: only the GPU may.
enum class StorageMode : uint8_t { shared, private_ };

// Each named use is a bit of its own, so that uses can be joined with |: shader_read |
// render_target is 5.
enum class TextureUsage : uint32_t {
  unknown = 0,
  shader_read = 1,
  render_target = 4,
  pixel_format_view = 16,
};
constexpr TextureUsage operator|(TextureUsage a, TextureUsage b) {
  return TextureUsage(uint32_t(a) | uint32_t(b));
}
// Each bit of usage must be present, not just one: a set of 5 asked for 17 gives 5 & 17 = 1, hence
// false. Asking for unknown (0) is true for any set.
constexpr bool has_usage(TextureUsage set, TextureUsage usage) {
  return (uint32_t(set) & uint32_t(usage)) == uint32_t(usage);
}

// Where a channel of a texture view reads from.
enum class Swizzle : uint8_t { zero, one, red, green, blue, alpha };
// The default maps each channel to itself. Setting alpha to one makes a view read as opaque
// whatever the memory holds.
struct SwizzleChannels {
  Swizzle red = Swizzle::red;
  Swizzle green = Swizzle::green;
  Swizzle blue = Swizzle::blue;
  Swizzle alpha = Swizzle::alpha;
  friend bool operator==(const SwizzleChannels&, const SwizzleChannels&) = default;
};

// The normalized formats reach the shader as fractions, 0 to 1 for unsigned and -1 to 1 for
// signed, so an unsigned byte of 255 reads as 1.0. The bgra one takes its bytes in the order blue,
// green, red, alpha, as a little-endian D3DCOLOR lies in memory.
enum class VertexFormat : uint8_t {
  invalid,
  float1,
  float2,
  float3,
  float4,
  uchar4_normalized_bgra,
  uchar4,
  short2,
  short4,
  uchar4_normalized,
  short2_normalized,
  short4_normalized,
  ushort2_normalized,
  ushort4_normalized,
  uint1010102_normalized,
  int1010102_normalized,
  half2,
  half4,
};

// Constant: every vertex reads element 0 of the buffer.
enum class VertexStepFunction : uint8_t { constant, per_vertex, per_instance };

// The order is that of D3DCMPFUNC, which counts from 1: LESSEQUAL is 4 there and 3 here. The
// incoming value is the left operand, so less passes a nearer depth.
enum class CompareFunction : uint8_t {
  never,
  less,
  equal,
  less_equal,
  greater,
  not_equal,
  greater_equal,
  always,
};

// The order is that of D3DSTENCILOP, which counts from 1. On an 8-bit stencil of 255,
// increment_clamp stays at 255 and increment_wrap gives 0.
enum class StencilOperation : uint8_t {
  keep,
  zero,
  replace,
  increment_clamp,
  decrement_clamp,
  invert,
  increment_wrap,
  decrement_wrap,
};

// The blend_colour factors read the constant given to set_blend_colour.
enum class BlendFactor : uint8_t {
  zero,
  one,
  source_colour,
  one_minus_source_colour,
  source_alpha,
  one_minus_source_alpha,
  destination_colour,
  one_minus_destination_colour,
  destination_alpha,
  one_minus_destination_alpha,
  source_alpha_saturated,
  blend_colour,
  one_minus_blend_colour,
};

// subtract is source minus destination, reverse_subtract the other way round; min and max ignore
// the blend factors.
enum class BlendOperation : uint8_t { add, subtract, reverse_subtract, min, max };

// The bits have the values of Direct3D's D3DCOLORWRITEENABLE flags; Metal's own mask numbers them
// in the reverse order.
enum class ColourWriteMask : uint8_t {
  none = 0,
  red = 1,
  green = 2,
  blue = 4,
  alpha = 8,
  all = 15,
};
constexpr ColourWriteMask operator|(ColourWriteMask a, ColourWriteMask b) {
  return ColourWriteMask(uint8_t(a) | uint8_t(b));
}

enum class SamplerAddressMode : uint8_t {
  clamp_to_edge,
  mirror_clamp_to_edge,
  repeat,
  mirror_repeat,
  clamp_to_border_colour,
};
enum class SamplerMinMagFilter : uint8_t { nearest, linear };
enum class SamplerMipFilter : uint8_t { not_mipmapped, nearest, linear };
enum class SamplerBorderColour : uint8_t { transparent_black, opaque_black, opaque_white };

// There is no triangle fan, so a Direct3D fan has to be turned into another type before it is
// drawn.
enum class PrimitiveType : uint8_t { point, line, line_strip, triangle, triangle_strip };
enum class IndexType : uint8_t { uint16, uint32 };
enum class CullMode : uint8_t { none, front, back };
enum class Winding : uint8_t { clockwise, counter_clockwise };
enum class TriangleFillMode : uint8_t { fill, lines };

// dont_care leaves the contents undefined, so a pass that adds to an earlier picture needs load.
enum class LoadAction : uint8_t { dont_care, load, clear };
enum class StoreAction : uint8_t { dont_care, store };

struct Origin {
  uint64_t x = 0, y = 0, z = 0;
};
// depth starts at 1 because a two-dimensional region is one texel deep.
struct Size {
  uint64_t width = 0, height = 0, depth = 1;
};
struct Region {
  Origin origin;
  Size size;
};
// A run of mip levels or slices.
struct Range {
  uint64_t location = 0, length = 0;
};

// Depth 0 to 1 is mapped onto znear to zfar: with 0.2 and 0.6, a depth of 0.5 becomes 0.4.
struct Viewport {
  double origin_x = 0, origin_y = 0, width = 0, height = 0, znear = 0, zfar = 1;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};
// The fields are unsigned, so negative edges must be clipped before they are stored here.
struct ScissorRect {
  uint64_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScissorRect&, const ScissorRect&) = default;
};
struct ClearColour {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

// A size in pixels.
struct PixelSize {
  uint32_t width = 0, height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

}  // namespace vl::gfx::gpu
