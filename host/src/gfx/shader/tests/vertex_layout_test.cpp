// FVF codes and vertex declarations decoded into layouts.
#include "vl/gfx/vertex_layout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vl::gfx {
namespace {

// The stream is left out, so expect_layout does not check it for the expected elements; the
// Records test reads it directly where it matters.
struct Element {
  uint8_t type, usage, usage_index;
  uint16_t offset;
};

// Elements past the count, and the reserved half of every element, must be zero.
void expect_layout(const VertexLayout& layout, const std::vector<Element>& expected, bool pretransformed) {
  // A wrong count would make the element comparisons meaningless, so the helper stops here. ASSERT
  // leaves only this function; the calling test goes on with its next check.
  ASSERT_EQ(layout.count, expected.size());
  EXPECT_EQ(layout.pretransformed, pretransformed);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const VertexElement& e = layout.elements[i];
    EXPECT_EQ(e.type, expected[i].type);
    EXPECT_EQ(e.usage, expected[i].usage);
    EXPECT_EQ(e.usage_index, expected[i].usage_index);
    EXPECT_EQ(e.offset, expected[i].offset);
    EXPECT_EQ(e.reserved, 0);
  }
  // The byte comparison also covers the stream, which the loop above does not look at.
  const VertexElement zero{};
  for (size_t i = expected.size(); i < 16; ++i)
    EXPECT_EQ(std::memcmp(&layout.elements[i], &zero, sizeof zero), 0) << "element " << i;
}

// Usages and types by name, for readable tables.
constexpr uint8_t P = kUsagePosition, W = kUsageBlendWeight, I = kUsageBlendIndices, N = kUsageNormal,
                  S = kUsagePointSize, T = kUsageTexcoord, PT = kUsagePositionT, C = kUsageColor;
constexpr uint8_t F1 = kDeclFloat1, F2 = kDeclFloat2, F3 = kDeclFloat3, F4 = kDeclFloat4, D = kDeclColor,
                  U4 = kDeclUbyte4;

TEST(LayoutFromFvf, Codes) {
  struct Row {
    uint32_t fvf;
    std::vector<Element> elements;
    bool pretransformed;
    uint32_t stride;
  };
  // Worked example: 0x152 is 0x002 (position) + 0x010 (normal) + 0x040 (diffuse) + 0x100 (one
  // texture set), so the stride is 12 + 12 + 4 + 8 = 36. From bit 16 up, two bits per texture set
  // give its size: 0 is two floats, 1 three, 2 four and 3 one. In 0x270302 the bits 0x27 read 3,
  // 1, 2 from the lowest pair, hence F1, F3, F4.
  const Row rows[] = {
      {0x152, {{F3, P, 0, 0}, {F3, N, 0, 12}, {D, C, 0, 24}, {F2, T, 0, 28}}, false, 36},
      {0x144, {{F4, PT, 0, 0}, {D, C, 0, 16}, {F2, T, 0, 20}}, true, 28},
      {0x4002, {{F4, P, 0, 0}}, false, 16},
      {0x1008, {{F3, P, 0, 0}, {F1, W, 0, 12}, {U4, I, 0, 16}}, false, 20},
      {0x1006, {{F3, P, 0, 0}, {U4, I, 0, 12}}, false, 16},
      {0x800A, {{F3, P, 0, 0}, {F2, W, 0, 12}, {D, I, 0, 20}}, false, 24},
      {0x9006, {{F3, P, 0, 0}, {D, I, 0, 12}}, false, 16},  // D3DCOLOR wins over UBYTE4
      {0x06, {{F3, P, 0, 0}, {F1, W, 0, 12}}, false, 16},
      {0x0C, {{F3, P, 0, 0}, {F4, W, 0, 12}}, false, 28},
      // Five weights take 20 bytes although the element covers four.
      {0x1E, {{F3, P, 0, 0}, {F4, W, 0, 12}, {F3, N, 0, 32}}, false, 44},
      {0x0E, {{F3, P, 0, 0}, {F4, W, 0, 12}}, false, 28},
      {0x10E, {{F3, P, 0, 0}, {F4, W, 0, 12}, {F2, T, 0, 32}}, false, 40},
      {0x1E2, {{F3, P, 0, 0}, {F1, S, 0, 12}, {D, C, 0, 16}, {D, C, 1, 20}, {F2, T, 0, 24}}, false, 32},
      {0x20102, {{F3, P, 0, 0}, {F4, T, 0, 12}}, false, 28},
      {0x30102, {{F3, P, 0, 0}, {F1, T, 0, 12}}, false, 16},
      {0x270302, {{F3, P, 0, 0}, {F1, T, 0, 12}, {F3, T, 1, 16}, {F4, T, 2, 28}}, false, 44},
      {0, {}, false, 0},
      {0x0040, {{D, C, 0, 0}}, false, 4},  // no position bits: no position element
      {0x4008, {}, false, 0},  // XYZW's bit with other position bits: no position
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "fvf 0x" << row.fvf);
    expect_layout(layout_from_fvf(row.fvf), row.elements, row.pretransformed);
    EXPECT_EQ(fvf_stride(row.fvf), row.stride);
  }
}

TEST(LayoutFromFvf, AtMostEightTextureSets) {
  // The count of texture sets sits in bits 8-11, so it can encode up to 15. Counts of 9 and 15
  // must give the same layout as 8: one position and eight sets.
  for (uint32_t count : {8u, 9u, 15u}) {
    const VertexLayout layout = layout_from_fvf(0x002 | count << 8);
    ASSERT_EQ(layout.count, 9) << count;
    for (uint8_t i = 0; i < 8; ++i) {
      EXPECT_EQ(layout.elements[1 + i].usage_index, i);
      // With no size bits set a texture set is two floats, so set i starts 8 * i bytes after the
      // 12-byte position; the last one is at 68.
      EXPECT_EQ(layout.elements[1 + i].offset, 12 + 8 * i);
    }
  }
}

// One D3DVERTEXELEMENT9 record: u16 stream, u16 offset, u8 type, method, usage, usage index.
void record(std::vector<uint8_t>& out, uint16_t stream, uint16_t offset, uint8_t type, uint8_t usage,
            uint8_t usage_index = 0, uint8_t method = 0) {
  // The 16-bit fields are written low byte first, whatever the byte order of the host: offset
  // 0x1234 becomes 0x34, 0x12.
  const uint8_t bytes[8] = {uint8_t(stream), uint8_t(stream >> 8), uint8_t(offset), uint8_t(offset >> 8),
                            type, method, usage, usage_index};
  out.insert(out.end(), bytes, bytes + 8);
}

// The same values as D3DDECL_END: stream 0xFF and type 17.
void end_marker(std::vector<uint8_t>& out) { record(out, 0xFF, 0, 17, 0); }

TEST(LayoutFromDeclaration, Records) {
  std::vector<uint8_t> d;
  record(d, 0, 0, F3, P);
  record(d, 8, 4, F3, N);                    // stream 8: dropped, the walk goes on
  // The two bytes of 0x1234 differ, so an offset read in the wrong byte order would show.
  record(d, 1, 0x1234, D, C, 1, 2);          // the method is dropped
  // The low byte alone is 7, a stream that is kept, so a decoder that ignored the high byte would
  // let this record through.
  record(d, 0x0107, 0, F2, T);               // a stream above 7 in its high byte
  // Stream 7 is the highest one kept, and type 16 is passed on as a number.
  record(d, 7, 12, 16, T, 3);
  end_marker(d);
  record(d, 0, 40, F1, S);                   // after the end marker
  expect_layout(layout_from_declaration(d), {{F3, P, 0, 0}, {D, C, 1, 0x1234}, {16, T, 3, 12}}, false);
  // Indices count the kept records: the dropped normal leaves no gap, so the colour, third in the
  // declaration, is element 1.
  EXPECT_EQ(layout_from_declaration(d).elements[1].stream, 1);
  EXPECT_EQ(layout_from_declaration(d).elements[2].stream, 7);

  std::vector<uint8_t> first_is_end;
  end_marker(first_is_end);
  record(first_is_end, 0, 0, F3, P);
  expect_layout(layout_from_declaration(first_is_end), {}, false);

  std::vector<uint8_t> unused_type;  // type 17 ends the walk on any stream
  record(unused_type, 0, 0, F4, PT);
  record(unused_type, 2, 0, 17, P);
  record(unused_type, 0, 16, D, C);
  expect_layout(layout_from_declaration(unused_type), {{F4, PT, 0, 0}}, true);

  std::vector<uint8_t> partial;  // a trailing part of a record is not read
  record(partial, 0, 0, F3, P);
  record(partial, 0, 12, F3, N);
  // Leaves 15 bytes, one whole record and seven bytes of the next. The normal must vanish entirely
  // rather than appear with its last byte missing.
  partial.resize(partial.size() - 1);
  expect_layout(layout_from_declaration(partial), {{F3, P, 0, 0}}, false);
  expect_layout(layout_from_declaration({}), {}, false);
}

TEST(LayoutFromDeclaration, SixteenElementsAtMost) {
  std::vector<uint8_t> d;
  std::vector<Element> expected;
  // Eighteen records overrun the sixteen elements of a layout by two; the surplus must be dropped
  // without disturbing those already stored.
  for (uint8_t i = 0; i < 18; ++i) {
    record(d, 0, uint16_t(4 * i), F1, T, i);
    if (i < 16) expected.push_back({F1, T, i, uint16_t(4 * i)});
  }
  record(d, 0, 72, F4, PT);  // skipped like the seventeenth, so not pre-transformed
  end_marker(d);
  expect_layout(layout_from_declaration(d), expected, false);
}

TEST(FindElement, FirstMatchOfUsageAndIndex) {
  EXPECT_EQ(find_element(VertexLayout{}, P, 0), nullptr);
  std::vector<uint8_t> d;
  // The first two records share usage and index but differ in type and offset. Comparing addresses
  // then proves that the earlier one is returned.
  record(d, 0, 0, F2, T, 1);
  record(d, 0, 8, F3, T, 1);
  record(d, 0, 20, D, C, 0);
  const VertexLayout layout = layout_from_declaration(d);
  EXPECT_EQ(find_element(layout, T, 1), &layout.elements[0]);
  EXPECT_EQ(find_element(layout, C, 0), &layout.elements[2]);
  EXPECT_EQ(find_element(layout, T, 0), nullptr);
  EXPECT_EQ(find_element(layout, C, 1), nullptr);
  EXPECT_EQ(find_element(layout, P, 0), nullptr);  // the zeroed elements past the count do not match
}

TEST(ElementTypes, SizesAndComponents) {
  // Both tables are indexed by the type number. Types 17 and 18 have no size but still report four
  // components, the same answer as for a number far out of range such as 255.
  const uint32_t sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0, 0};
  const uint32_t components[] = {1, 2, 3, 4, 4, 4, 2, 4, 4, 2, 4, 2, 4, 3, 3, 2, 4, 4, 4};
  for (uint8_t type = 0; type < 19; ++type) {
    EXPECT_EQ(element_size(type), sizes[type]) << int(type);
    EXPECT_EQ(element_components(type), components[type]) << int(type);
  }
  EXPECT_EQ(element_size(255), 0u);
  EXPECT_EQ(element_components(255), 4u);
}

}  // namespace
}  // namespace vl::gfx
