// The vertex format of a draw, decoded from an FVF code or a vertex declaration. Its
// elements are copied byte for byte into the shader key, so unused elements and the
// reserved half of every element are always zero.
#pragma once

#include <cstdint>
#include <span>

namespace vl::gfx {

// D3DDECLUSAGE values the decoders produce.
inline constexpr uint8_t kUsagePosition = 0, kUsageBlendWeight = 1, kUsageBlendIndices = 2,
                         kUsageNormal = 3, kUsagePointSize = 4, kUsageTexcoord = 5,
                         kUsagePositionT = 9, kUsageColor = 10;

// D3DDECLTYPE values the FVF decoder produces.
inline constexpr uint8_t kDeclFloat1 = 0, kDeclFloat2 = 1, kDeclFloat3 = 2, kDeclFloat4 = 3,
                         kDeclColor = 4, kDeclUbyte4 = 5;

struct VertexElement {
  uint8_t stream;       // vertex stream 0-7
  uint8_t type;         // D3DDECLTYPE
  uint8_t usage;        // D3DDECLUSAGE
  uint8_t usage_index;
  uint16_t offset;      // byte offset inside the stream's vertex
  uint16_t reserved;    // always 0
};
static_assert(sizeof(VertexElement) == 8);

struct VertexLayout {
  VertexElement elements[16];  // in declaration order; entries past count are zero
  uint8_t count;
  bool pretransformed;         // screen-space positions (XYZRHW or POSITIONT)
};

// The layout of an FVF code, every element in stream 0.
VertexLayout layout_from_fvf(uint32_t fvf);

// The largest end of an element of the code's layout; 0 when it has none.
uint32_t fvf_stride(uint32_t fvf);

// The layout of D3DVERTEXELEMENT9 records, up to the end marker or the last whole record.
VertexLayout layout_from_declaration(std::span<const uint8_t> records);

// The first element with this usage and usage index, or null.
const VertexElement* find_element(const VertexLayout& layout, uint8_t usage, uint8_t usage_index);

// Bytes and components of a D3DDECLTYPE (0 bytes and 4 components for unknown types).
uint32_t element_size(uint8_t type);
uint32_t element_components(uint8_t type);

}  // namespace vl::gfx
