// FVF codes and vertex declarations decoded into vertex layouts.
#include "vl/gfx/vertex_layout.hpp"

#include <algorithm>

namespace vl::gfx {
namespace {

struct TypeInfo {
  uint8_t size, components;
};

// By D3DDECLTYPE: FLOAT1-4, D3DCOLOR, UBYTE4, SHORT2, SHORT4, UBYTE4N, SHORT2N, SHORT4N,
// USHORT2N, USHORT4N, UDEC3, DEC3N, FLOAT16_2, FLOAT16_4.
constexpr TypeInfo kTypes[] = {{4, 1}, {8, 2}, {12, 3}, {16, 4}, {4, 4}, {4, 4},
                               {4, 2}, {8, 4}, {4, 4}, {4, 2}, {8, 4}, {4, 2},
                               {8, 4}, {4, 3}, {4, 3}, {4, 2}, {8, 4}};
constexpr uint8_t kDeclUnused = 17;

// Appends elements at a running offset, keeping at most 16.
struct FvfBuilder {
  VertexLayout layout{};
  uint32_t offset = 0;

  // Adds an element covering `size` bytes of the vertex.
  void add(uint8_t type, uint8_t usage, uint8_t usage_index, uint32_t size) {
    if (layout.count < 16)
      layout.elements[layout.count++] = {0, type, usage, usage_index, uint16_t(offset), 0};
    offset += size;
  }
  void add(uint8_t type, uint8_t usage, uint8_t usage_index = 0) {
    add(type, usage, usage_index, element_size(type));
  }
};

constexpr uint32_t kFvfPositionMask = 0x400E, kFvfXyz = 0x2, kFvfXyzRhw = 0x4, kFvfXyzW = 0x4002,
                   kFvfXyzB1 = 0x6, kFvfXyzB5 = 0xE, kFvfNormal = 0x10, kFvfPointSize = 0x20,
                   kFvfDiffuse = 0x40, kFvfSpecular = 0x80, kFvfLastBetaUbyte4 = 0x1000,
                   kFvfLastBetaColor = 0x8000;

// The position and, for XYZB1-XYZB5, its blend weights and indices.
void add_position(FvfBuilder& b, uint32_t fvf) {
  const uint32_t position = fvf & kFvfPositionMask;
  if (position == kFvfXyz) {
    b.add(kDeclFloat3, kUsagePosition);
  } else if (position == kFvfXyzW) {
    b.add(kDeclFloat4, kUsagePosition);
  } else if (position == kFvfXyzRhw) {
    b.add(kDeclFloat4, kUsagePositionT);
    b.layout.pretransformed = true;
  } else if (position >= kFvfXyzB1 && position <= kFvfXyzB5) {
    b.add(kDeclFloat3, kUsagePosition);
    const uint32_t betas = (position - 4) / 2;
    const bool last_beta_indices = (fvf & (kFvfLastBetaUbyte4 | kFvfLastBetaColor)) != 0;
    const uint32_t weights = last_beta_indices ? betas - 1 : betas;
    // Five weights take 20 bytes; the element covers the first four.
    if (weights > 0) b.add(uint8_t(kDeclFloat1 + std::min(weights, 4u) - 1), kUsageBlendWeight, 0, 4 * weights);
    if (last_beta_indices) b.add((fvf & kFvfLastBetaColor) ? kDeclColor : kDeclUbyte4, kUsageBlendIndices);
  }
}

}  // namespace

VertexLayout layout_from_fvf(uint32_t fvf) {
  FvfBuilder b;
  add_position(b, fvf);
  if (fvf & kFvfNormal) b.add(kDeclFloat3, kUsageNormal);
  if (fvf & kFvfPointSize) b.add(kDeclFloat1, kUsagePointSize);
  if (fvf & kFvfDiffuse) b.add(kDeclColor, kUsageColor, 0);
  if (fvf & kFvfSpecular) b.add(kDeclColor, kUsageColor, 1);
  // Two bits per set from bit 16: 0 FLOAT2, 1 FLOAT3, 2 FLOAT4, 3 FLOAT1.
  constexpr uint8_t kTexcoordTypes[] = {kDeclFloat2, kDeclFloat3, kDeclFloat4, kDeclFloat1};
  const uint32_t sets = std::min((fvf >> 8) & 0xF, 8u);
  for (uint32_t i = 0; i < sets; ++i)
    b.add(kTexcoordTypes[(fvf >> (16 + 2 * i)) & 3], kUsageTexcoord, uint8_t(i));
  return b.layout;
}

uint32_t fvf_stride(uint32_t fvf) {
  const VertexLayout layout = layout_from_fvf(fvf);
  uint32_t stride = 0;
  for (uint32_t i = 0; i < layout.count; ++i) {
    const VertexElement& e = layout.elements[i];
    stride = std::max(stride, e.offset + element_size(e.type));
  }
  return stride;
}

VertexLayout layout_from_declaration(std::span<const uint8_t> records) {
  VertexLayout layout{};
  for (size_t at = 0; at + 8 <= records.size(); at += 8) {
    // D3DVERTEXELEMENT9: u16 stream, u16 offset, u8 type, method, usage, usage index.
    const uint8_t* r = records.data() + at;
    const uint16_t stream = uint16_t(r[0] | r[1] << 8);
    const uint16_t offset = uint16_t(r[2] | r[3] << 8);
    const uint8_t type = r[4], usage = r[6], usage_index = r[7];
    if (stream == 0xFF || type == kDeclUnused) break;  // D3DDECL_END
    if (stream > 7 || layout.count == 16) continue;
    layout.elements[layout.count++] = {uint8_t(stream), type, usage, usage_index, offset, 0};
    if (usage == kUsagePositionT) layout.pretransformed = true;
  }
  return layout;
}

const VertexElement* find_element(const VertexLayout& layout, uint8_t usage, uint8_t usage_index) {
  for (uint32_t i = 0; i < layout.count; ++i) {
    const VertexElement& e = layout.elements[i];
    if (e.usage == usage && e.usage_index == usage_index) return &e;
  }
  return nullptr;
}

uint32_t element_size(uint8_t type) { return type < std::size(kTypes) ? kTypes[type].size : 0; }

uint32_t element_components(uint8_t type) {
  return type < std::size(kTypes) ? kTypes[type].components : 4;
}

}  // namespace vl::gfx
