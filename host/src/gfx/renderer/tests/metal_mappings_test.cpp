// Direct3D 9 state values in the GPU interface's terms, entry by entry from the
// Direct3D 9 numbering, so that a swapped or shifted entry fails.
#include "metal_mappings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vl::gfx {
namespace {

// Drives each mapping function with a table of pairs, a Direct3D 9 number and the value expected
// for it, and compares the results row by row. The expectations are written out by hand rather
// than computed, so a slip in a mapping cannot repeat itself here. The tables also hold numbers
// outside the defined range, which fixes the fallback a caller gets for them. The tests share no
// state and may run in any order.
template <class T>
using Row = std::pair<uint8_t, T>;

TEST(MetalMappings, VertexFormatsByDeclarationType) {
  using F = gpu::VertexFormat;
  // Type 17 marks an unused element and 255 lies far past the table; both must answer invalid, so
  // that neither passes for a real format.
  const Row<F> rows[] = {
      {0, F::float1},            // FLOAT1
      {1, F::float2},            // FLOAT2
      {2, F::float3},            // FLOAT3
      {3, F::float4},            // FLOAT4
      {4, F::uchar4_normalized_bgra},  // D3DCOLOR, read as B, G, R, A
      {5, F::uchar4},            // UBYTE4
      {6, F::short2},            // SHORT2
      {7, F::short4},            // SHORT4
      {8, F::uchar4_normalized}, // UBYTE4N
      {9, F::short2_normalized}, // SHORT2N
      {10, F::short4_normalized},    // SHORT4N
      {11, F::ushort2_normalized},   // USHORT2N
      {12, F::ushort4_normalized},   // USHORT4N
      {13, F::uint1010102_normalized},  // UDEC3
      {14, F::int1010102_normalized},   // DEC3N
      {15, F::half2},            // FLOAT16_2
      {16, F::half4},            // FLOAT16_4
      {17, F::invalid},          // UNUSED
      {255, F::invalid},
  };
  // EXPECT_EQ lets the loop go on, so one run names every wrong row. The cast to int matters: a
  // uint8_t would be streamed as a character.
  for (const auto& [type, format] : rows) EXPECT_EQ(vertex_format(type), format) << int(type);
}

TEST(MetalMappings, BlendFactorsAndOperations) {
  using B = gpu::BlendFactor;
  // The rows jump from 11 to 14, so a mapping that counted on without the gap would fail at the
  // last two.
  const Row<B> factors[] = {
      {1, B::zero},
      {2, B::one},
      {3, B::source_colour},
      {4, B::one_minus_source_colour},
      {5, B::source_alpha},
      {6, B::one_minus_source_alpha},
      {7, B::destination_alpha},
      {8, B::one_minus_destination_alpha},
      {9, B::destination_colour},
      {10, B::one_minus_destination_colour},
      {11, B::source_alpha_saturated},
      {14, B::blend_colour},            // BLENDFACTOR
      {15, B::one_minus_blend_colour},  // INVBLENDFACTOR
  };
  for (const auto& [d3d, factor] : factors) EXPECT_EQ(blend_factor(d3d), factor) << int(d3d);
  using O = gpu::BlendOperation;
  // 0 and 6 sit just outside the range 1 to 5 and must fall back to add.
  const Row<O> operations[] = {{1, O::add}, {2, O::subtract}, {3, O::reverse_subtract}, {4, O::min}, {5, O::max},
                               {0, O::add}, {6, O::add}};
  for (const auto& [d3d, operation] : operations) EXPECT_EQ(blend_operation(d3d), operation) << int(d3d);
}

TEST(MetalMappings, CompareFunctionsStencilOperationsAndAddressModes) {
  using C = gpu::CompareFunction;
  // The fallback on both sides of the range, 0 and 9, is always, so an unset function rejects
  // nothing.
  const Row<C> compares[] = {{1, C::never},   {2, C::less},      {3, C::equal},         {4, C::less_equal},
                             {5, C::greater}, {6, C::not_equal}, {7, C::greater_equal}, {8, C::always},
                             {0, C::always},  {9, C::always}};
  for (const auto& [d3d, compare] : compares) EXPECT_EQ(compare_function(d3d), compare) << int(d3d);
  using S = gpu::StencilOperation;
  // Clamp is 4 and 5, wrap is 7 and 8, with invert between them; outside the range the stencil
  // value is kept.
  const Row<S> stencils[] = {{1, S::keep},           {2, S::zero},           {3, S::replace},
                             {4, S::increment_clamp}, {5, S::decrement_clamp}, {6, S::invert},
                             {7, S::increment_wrap},  {8, S::decrement_wrap},  {0, S::keep},
                             {9, S::keep}};
  for (const auto& [d3d, operation] : stencils) EXPECT_EQ(stencil_operation(d3d), operation) << int(d3d);
  using A = gpu::SamplerAddressMode;
  const Row<A> modes[] = {{1, A::repeat},        {2, A::mirror_repeat},        {3, A::clamp_to_edge},
                          {4, A::clamp_to_border_colour}, {5, A::mirror_clamp_to_edge}, {0, A::repeat}};
  for (const auto& [d3d, mode] : modes) EXPECT_EQ(address_mode(d3d), mode) << int(d3d);
}

}  // namespace
}  // namespace vl::gfx
