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
#include <utility>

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

// An RGBA colour blended with the BGRA8 pixel by a state of that kind: its channels in
// memory order, not yet clamped and rounded. The kind is the draw's, known before its
// fragments are.
template <BlendState::Kind kind>
Vec4 blended(const std::byte* pixel, const float* colour, const BlendState& b) {
  Vec4 s;
  std::memcpy(&s, colour, sizeof s);
  s = swap_red_blue(s);
  s = s >= 0 ? s : 0;
  s = s <= 1 ? s : 1;
  if constexpr (kind == BlendState::Kind::source_over) {
    const Vec4 d = load_bgra(pixel) * (1.0f / 255.0f);
    s = s * s[3] + d * (1 - s[3]);
  } else if constexpr (kind == BlendState::Kind::general) {
    s = blend_general(s, pixel, b);
  }
  return s;
}

// The colours of n lanes (each channel, red to alpha, across the lanes: a quad's four lanes,
// or two quads' eight) blended with their BGRA8 pixels by a replace or source-over state, as
// blended and pack_bgra make each, a channel of all the lanes at once. Both stay in [0, 1]
// without clamping again: source over adds s * a and d * (1 - a) of channels in [0, 1], and
// even rounded that sum is at most 1 (checked for every alpha with s and d at 1, where it is
// largest).
template <BlendState::Kind kind, int n>
[[gnu::always_inline]] inline WordLanes<n> blended_lanes(WordLanes<n> pixels, FloatLanes<n> (&s)[4]) {
  static_assert(kind != BlendState::Kind::general);
  std::swap(s[0], s[2]);
  for (FloatLanes<n>& c : s) {
    c = c >= 0 ? c : 0;
    c = c <= 1 ? c : 1;
  }
  if constexpr (kind == BlendState::Kind::source_over) {
    const FloatLanes<n> alpha = s[3];
    for (int i = 0; i < 4; ++i) s[i] = s[i] * alpha + channel_of<n>(pixels, i) * (1.0f / 255.0f) * (1 - alpha);
  }
  return pack_channels<n>(s);
}

// Blends an RGBA colour into the BGRA8 pixel.
template <BlendState::Kind kind>
void write_colour(std::byte* pixel, const float* colour, const BlendState& b) {
  uint32_t old;
  std::memcpy(&old, pixel, 4);
  const uint32_t written = b.written_bits();
  const uint32_t value = (old & ~written) | (pack_bgra(blended<kind>(pixel, colour, b)) & written);
  std::memcpy(pixel, &value, 4);
}

// A quad's channels, red to alpha, each across its lanes.
[[gnu::always_inline]] inline void load_channels(const float (*channels)[4], Vec4 (&to)[4]) {
  for (int ch = 0; ch < 4; ++ch) std::memcpy(&to[ch], channels[ch], sizeof to[ch]);
}

// One lane's RGBA colour of a quad's channels.
inline void lane_colour(const float (*channels)[4], uint32_t lane, float (&colour)[4]) {
  for (int ch = 0; ch < 4; ++ch) colour[ch] = channels[ch][lane];
}

// Blends the colours of the lanes of a 2 x 2 quad (bit i: lane i, left to right, top to
// bottom; channels[c][i]: channel c, red to alpha, of lane i) into its pixels, the top two
// at `top` and the bottom two a pitch further. Where all four pixels are in the target
// (`whole`), they are read and written as two rows of two, the lanes not written keeping
// their pixels.
template <BlendState::Kind kind>
[[gnu::always_inline]] inline void write_quad_colours(std::byte* top, size_t pitch, const float (*channels)[4],
                                                     uint32_t lanes, bool whole, const BlendState& b) {
  std::byte* const pixel[4] = {top, top + 4, top + pitch, top + pitch + 4};
  float colour[4][4];
  if (!whole || kind == BlendState::Kind::general)
    for (uint32_t lane = 0; lane < 4; ++lane) lane_colour(channels, lane, colour[lane]);
  if (!whole) {
    for (uint32_t lane = 0; lane < 4; ++lane)
      if ((lanes >> lane & 1) != 0) write_colour<kind>(pixel[lane], colour[lane], b);
    return;
  }
  using Halves = uint64_t __attribute__((vector_size(16)));
  uint64_t upper, lower;
  std::memcpy(&upper, top, 8);
  std::memcpy(&lower, top + pitch, 8);
  const Words4 old = reinterpret_cast<Words4>(Halves{upper, lower});
  const Words4 in_lanes = reinterpret_cast<Words4>((Words4{1, 2, 4, 8} & lanes) != 0);
  const Words4 written = (Words4{} + b.written_bits()) & in_lanes;
  Words4 source;
  if constexpr (kind == BlendState::Kind::general) {
    source = pack_bgra4(blended<kind>(pixel[0], colour[0], b), blended<kind>(pixel[1], colour[1], b),
                        blended<kind>(pixel[2], colour[2], b), blended<kind>(pixel[3], colour[3], b));
  } else {
    Vec4 s[4];
    load_channels(channels, s);
    source = blended_lanes<kind, 4>(old, s);
  }
  const Words4 value = (old & ~written) | (source & written);
  const Halves rows = reinterpret_cast<Halves>(value);
  upper = rows[0];
  lower = rows[1];
  std::memcpy(top, &upper, 8);
  std::memcpy(top + pitch, &lower, 8);
}

// Two whole quads as write_quad_colours writes each, the eight lanes at once: the first
// quad's top row at `first`, the second's at `second`, their channels quads[0] and
// quads[1], and the second's lanes bits 4 to 7 of `lanes`. Replace and source over only.
template <BlendState::Kind kind>
[[gnu::always_inline]] inline void write_quad_pair_colours(std::byte* first, std::byte* second, size_t pitch,
                                                           const float (*quads)[4][4], uint32_t lanes,
                                                           const BlendState& b) {
  static_assert(kind != BlendState::Kind::general);
  using Rows = uint64_t __attribute__((vector_size(32)));
  uint64_t rows[4];
  std::memcpy(&rows[0], first, 8);
  std::memcpy(&rows[1], first + pitch, 8);
  std::memcpy(&rows[2], second, 8);
  std::memcpy(&rows[3], second + pitch, 8);
  const Words8 old = reinterpret_cast<Words8>(Rows{rows[0], rows[1], rows[2], rows[3]});
  const Words8 in_lanes = reinterpret_cast<Words8>((Words8{1, 2, 4, 8, 16, 32, 64, 128} & lanes) != 0);
  const Words8 written = (Words8{} + b.written_bits()) & in_lanes;
  Vec4 channels[2][4];
  load_channels(quads[0], channels[0]);
  load_channels(quads[1], channels[1]);
  Vec8 s[4];
  for (int ch = 0; ch < 4; ++ch)
    s[ch] = __builtin_shufflevector(channels[0][ch], channels[1][ch], 0, 1, 2, 3, 4, 5, 6, 7);
  const Rows value = reinterpret_cast<Rows>((old & ~written) | (blended_lanes<kind, 8>(old, s) & written));
  for (int r = 0; r < 4; ++r) rows[r] = value[r];
  std::memcpy(first, &rows[0], 8);
  std::memcpy(first + pitch, &rows[1], 8);
  std::memcpy(second, &rows[2], 8);
  std::memcpy(second + pitch, &rows[3], 8);
}

}  // namespace vl::gfx::soft
