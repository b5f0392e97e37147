// The shader and pipeline keys of a draw, and the program hash.
#include "vl/gfx/hash.hpp"
#include "vl/gfx/pipeline_key.hpp"
#include "vl/gfx/sm/program.hpp"

#include "ff_cases.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <random>
#include <string_view>
#include <vector>

namespace vl::gfx {
namespace {

using test::default_state;

// One draw's inputs, starting from the default state with FVF 0x152 (XYZ, NORMAL,
// DIFFUSE, TEX1), no texture, no programs and both targets.
struct Draw {
  FixedFunctionState state = default_state();
  VertexLayout layout = layout_from_fvf(0x152);
  // Bytes per vertex of the FVF: position 12, normal 12, diffuse 4 and one pair of coordinates 8
  // make 36. Tests that change the layout leave this as it is.
  uint16_t strides[8] = {36};
  TextureKind textures[8] = {};
  bool has_color = true, has_depth = true;
  // Null means the fixed-function stage. The draw does not own the program, so it must live until
  // key() has been called.
  const sm::Program* vertex = nullptr;
  const sm::Program* pixel = nullptr;

  // Returns a reference, so tests assign through it. The number is the Direct3D 9 render state's
  // own, such as 27 for ALPHABLENDENABLE.
  uint32_t& rs(int n) { return state.render_states[n]; }
  uint32_t& tss(int stage, int n) { return state.stage_states[stage][n]; }
  // Builds the key anew on each call, so a test can change one input and compare the result with
  // the key before it.
  PipelineKey key() const {
    return build_pipeline_key(state, layout, strides, textures, has_color, has_depth, vertex, pixel);
  }
};

// Sets only the fields the key depends on. There is no instruction list, since building a key
// needs the masks, the version and the hash alone.
sm::Program program(bool pixel, uint8_t major, uint16_t samplers, uint8_t texcoords, uint8_t out_texcoords,
                    uint64_t hash) {
  sm::Program p;
  p.pixel = pixel;
  p.major = major;
  p.sampler_mask = samplers;
  p.texcoord_mask = texcoords;
  p.out_texcoord_mask = out_texcoords;
  p.hash = hash;
  return p;
}

// Compares the whole record, the reserved zero bytes included, so a field that a test forgets to
// expect shows up as a difference.
bool same_bytes(const PipelineKey& a, const PipelineKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Writes each list as operation, arg0, arg1, arg2 into consecutive bytes. This relies on StageKey
// holding the four fields of a channel side by side in that order, and a list of more than four
// values would run into the next fields.
void set_channels(StageKey& s, std::initializer_list<uint8_t> color, std::initializer_list<uint8_t> alpha) {
  uint8_t* c = &s.color_op;
  for (uint8_t v : color) *c++ = v;
  uint8_t* a = &s.alpha_op;
  for (uint8_t v : alpha) *a++ = v;
}

TEST(PipelineKey, DefaultStateWholeRecord) {
  Draw draw;
  // Starts all zero, so the assignments below are the complete list of what the default state puts
  // into a key.
  PipelineKey expected{};
  ShaderKey& k = expected.shader;
  std::memcpy(k.elements, draw.layout.elements, sizeof k.elements);
  // Position, normal, diffuse and one coordinate set, the four parts of FVF 0x152.
  k.element_count = 4;
  k.lighting = 1;
  k.color_vertex = 1;
  k.local_viewer = 1;
  k.diffuse_source = 1;  // COLOR1 is COLOR0 of the layout; SPECULARMATERIALSOURCE 2 finds no COLOR1
  k.stage_count = 1;
  // MODULATE of TEXTURE and CURRENT with no texture bound: SELECTARG1 CURRENT.
  set_channels(k.stages[0], {2, 0, 1, 0}, {2, 0, 1, 0});
  expected.strides[0] = 36;
  expected.color_write_mask = 15;
  expected.has_depth = 1;
  expected.has_color = 1;
  EXPECT_TRUE(same_bytes(draw.key(), expected));

  // With a 2D texture on stage 0 the stage keeps MODULATE and samples its texture.
  draw.textures[0] = TextureKind::texture_2d;
  // Alpha remains SELECTARG1 but now reads TEXTURE (2), because its argument no longer lacks a
  // texture. Its arg2 stays 0 since the operation does not read it.
  set_channels(k.stages[0], {4, 0, 2, 1}, {2, 0, 2, 0});
  k.stages[0].texture_kind = 1;
  // Follows from the coordinate set in the vertex, which has two floats, and not from the kind of
  // texture.
  k.stages[0].texcoord_components = 2;
  EXPECT_TRUE(same_bytes(draw.key(), expected));
}

TEST(PipelineKey, LightSlotsAndTypes) {
  // Sixteen lights compete for eight slots. A row gives the enabled lights and the light expected
  // in each slot, with a negative number for an empty slot, whose type is 0.
  for (const test::LightSlotCase& row : test::kLightSlotCases) {
    Draw draw;
    // Light i's type has the low byte 20 + i, so each slot shows its light.
    for (int i = 0; i < 16; ++i) draw.state.lights[i].type = 0x300 + 20 + i;
    for (int i : row.enabled) draw.state.light_enabled[i] = true;
    // The types are set as 0x300 + 20 + i, and the key keeps one byte: light 5 has type 0x319 and
    // shows as 25.
    const ShaderKey key = draw.key().shader;
    for (int slot = 0; slot < 8; ++slot)
      EXPECT_EQ(key.light_types[slot], row.slots[slot] < 0 ? 0 : 20 + row.slots[slot])
          << "slot " << slot << " of " << testing::PrintToString(row.enabled);
  }
}

TEST(PipelineKey, LightingNeedsTheFixedFunctionVertexStage) {
  const sm::Program vs = program(false, 2, 0, 0, 0, 0x1234);
  struct Row {
    const char* name;
    uint32_t fvf;
    bool lighting_on, vertex_program;
    uint8_t lighting, pretransformed;
  };
  // Lighting needs the render state on, a layout that is not pre-transformed and no vertex
  // program. FVF 0x144 holds an already transformed position, and pretransformed is reported only
  // without a vertex program, as the last row shows.
  const Row rows[] = {{"lit", 0x152, true, false, 1, 0},
                      {"lighting off", 0x152, false, false, 0, 0},
                      {"pre-transformed", 0x144, true, false, 0, 1},
                      {"vertex program", 0x152, true, true, 0, 0},
                      {"vertex program, pre-transformed", 0x144, true, true, 0, 0}};
  for (const Row& row : rows) {
    Draw draw;
    draw.layout = layout_from_fvf(row.fvf);
    draw.rs(137) = row.lighting_on;
    draw.state.light_enabled[0] = true;
    // Turned on in every row, so a zero in the unlit rows comes from the missing lighting and not
    // from the state.
    draw.rs(143) = 1;
    if (row.vertex_program) draw.vertex = &vs;
    const ShaderKey key = draw.key().shader;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(key.lighting, row.lighting);
    EXPECT_EQ(key.pretransformed, row.pretransformed);
    EXPECT_EQ(key.vs_hash, row.vertex_program ? 0x1234u : 0u);
    // The lighting fields exist only with lighting.
    EXPECT_EQ(key.normalize_normals, row.lighting);
    EXPECT_EQ(key.color_vertex, row.lighting);
    // Light 0 keeps the type of the default state, which is 3.
    EXPECT_EQ(key.light_types[0], row.lighting ? 3 : 0);
  }
}

TEST(PipelineKey, MaterialSources) {
  struct Row {
    uint32_t fvf, color_vertex, source;
    uint8_t expected;
  };
  // Source 1 asks for the first vertex colour and 2 for the second. FVF 0x1C2 has both, 0x142 only
  // the first and 0x102 none. A source whose colour is absent, a value above 2, or COLORVERTEX off
  // all fall back to 0, the material.
  const Row rows[] = {
      {0x1C2, 1, 1, 1}, {0x1C2, 1, 2, 2}, {0x142, 1, 2, 0},  // no COLOR1 in the layout
      {0x102, 1, 1, 0},                                      // no colour at all
      {0x1C2, 0, 1, 0}, {0x1C2, 1, 0, 0}, {0x1C2, 1, 3, 0},
  };
  for (const Row& row : rows)
    for (int rs : {145, 147, 146, 148}) {
      Draw draw;
      draw.layout = layout_from_fvf(row.fvf);
      draw.rs(141) = row.color_vertex;
      // All four are cleared first because the default state has nonzero diffuse and specular
      // sources, which would show up in the fields expected to be 0.
      for (int n : {145, 146, 147, 148}) draw.rs(n) = 0;
      draw.rs(rs) = row.source;
      const ShaderKey key = draw.key().shader;
      const uint8_t sources[] = {key.diffuse_source, key.ambient_source, key.specular_source, key.emissive_source};
      // Maps the render state to its place in sources. The numbers do not follow that order: 146
      // is specular and 147 ambient.
      const int which = rs == 145 ? 0 : rs == 147 ? 1 : rs == 146 ? 2 : 3;
      // The other three fields must stay 0, which catches a source that lands in the wrong field.
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sources[i], i == which ? row.expected : 0)
            << std::hex << "fvf 0x" << row.fvf << std::dec << " RS " << rs << " = " << row.source;
    }
}

TEST(PipelineKey, Fog) {
  const sm::Program vs = program(false, 2, 0, 0, 0, 1);
  const sm::Program ps2 = program(true, 2, 0, 0, 0, 2);
  const sm::Program ps3 = program(true, 3, 0, 0, 0, 3);
  struct Row {
    const char* name;
    uint32_t enable, table, vertex_mode, range;
    uint32_t fvf;
    const sm::Program *vs, *ps;
    uint8_t kind, mode, range_fog;
  };
  // Table fog wins over vertex fog and ignores the range flag. Without a table mode, the distance
  // form (kind 1) needs a vertex mode, the fixed-function vertex stage and an untransformed
  // position; otherwise the factor comes from the vertex (kind 2) and mode and range are 0. A
  // pixel program of major version 3 turns all of it off, table fog included.
  const Row rows[] = {
      {"vertex linear, range", 1, 0, 3, 1, 0x152, nullptr, nullptr, 1, 3, 1},
      {"vertex program", 1, 0, 3, 1, 0x152, &vs, nullptr, 2, 0, 0},
      {"pre-transformed", 1, 0, 3, 1, 0x144, nullptr, nullptr, 2, 0, 0},
      {"vertex mode 0", 1, 0, 0, 1, 0x152, nullptr, nullptr, 2, 0, 0},
      {"table exp2", 1, 2, 3, 1, 0x152, nullptr, nullptr, 1, 2, 0},
      {"table with vertex program", 1, 1, 0, 0, 0x152, &vs, nullptr, 1, 1, 0},
      {"fog off", 0, 2, 3, 1, 0x152, nullptr, nullptr, 0, 0, 0},
      {"pixel program 2.0", 1, 0, 3, 1, 0x152, nullptr, &ps2, 1, 3, 1},
      {"pixel program 3.0", 1, 0, 3, 1, 0x152, nullptr, &ps3, 0, 0, 0},
      {"pixel program 3.0, table", 1, 2, 0, 0, 0x152, &vs, &ps3, 0, 0, 0},
  };
  for (const Row& row : rows) {
    Draw draw;
    draw.layout = layout_from_fvf(row.fvf);
    draw.rs(28) = row.enable;
    draw.rs(35) = row.table;
    draw.rs(140) = row.vertex_mode;
    draw.rs(48) = row.range;
    draw.vertex = row.vs;
    draw.pixel = row.ps;
    const ShaderKey key = draw.key().shader;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(key.fog_kind, row.kind);
    EXPECT_EQ(key.fog_mode, row.mode);
    EXPECT_EQ(key.range_fog, row.range_fog);
  }
}

TEST(PipelineKey, SpecularAndAlphaTest) {
  const sm::Program ps = program(true, 2, 0, 0, 0, 2);
  struct Row {
    uint32_t specular, test, func;
    bool pixel_program;
    uint8_t specular_enable, alpha_func;
  };
  // Function 8 lets every fragment pass and 0 is no comparison, so both become 0 and give the same
  // key as a disabled test. Function 1 rejects everything and must be kept. A pixel program drops
  // the specular field but not the alpha test.
  const Row rows[] = {{1, 1, 8, false, 1, 0}, {1, 1, 5, false, 1, 5}, {0, 0, 5, false, 0, 0},
                      {1, 1, 1, true, 0, 1},  {0, 1, 0, false, 0, 0}};
  for (const Row& row : rows) {
    Draw draw;
    draw.rs(29) = row.specular;
    draw.rs(15) = row.test;
    draw.rs(25) = row.func;
    if (row.pixel_program) draw.pixel = &ps;
    const ShaderKey key = draw.key().shader;
    EXPECT_EQ(key.specular_enable, row.specular_enable) << row.specular << " " << row.pixel_program;
    EXPECT_EQ(key.alpha_func, row.alpha_func) << row.test << " " << row.func;
  }
}

TEST(PipelineKey, Blending) {
  struct Row {
    const char* name;
    uint32_t enable, src, dst, op, separate, src_alpha, dst_alpha, op_alpha;
    bool has_color;
    // In the order in which the test collects the key's fields below.
    uint8_t blend[7];  // enable, src, dst, op, src alpha, dst alpha, op alpha
  };
  // Source factor 12 stands for the pair 5 and 6, and 13 for the pair 6 and 5, and either
  // overrides the destination factor: 13 with 9 becomes 6 and 5. Without separate alpha the alpha
  // fields repeat the colour ones after this replacement. With blending off or no colour target
  // all seven are 0, so states that cannot matter do not split keys.
  const Row rows[] = {
      {"off", 0, 5, 6, 1, 1, 2, 1, 1, true, {0, 0, 0, 0, 0, 0, 0}},
      {"plain", 1, 5, 6, 2, 0, 2, 1, 1, true, {1, 5, 6, 2, 5, 6, 2}},
      {"both source alpha", 1, 12, 2, 1, 0, 2, 1, 1, true, {1, 5, 6, 1, 5, 6, 1}},
      {"both inverse source alpha", 1, 13, 9, 1, 0, 2, 1, 1, true, {1, 6, 5, 1, 6, 5, 1}},
      {"separate alpha", 1, 12, 2, 1, 1, 13, 2, 4, true, {1, 5, 6, 1, 6, 5, 4}},
      {"separate alpha plain", 1, 2, 2, 1, 1, 9, 10, 3, true, {1, 2, 2, 1, 9, 10, 3}},
      {"no colour target", 1, 5, 6, 1, 1, 2, 1, 1, false, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    Draw draw;
    draw.rs(27) = row.enable;
    draw.rs(19) = row.src;
    draw.rs(20) = row.dst;
    draw.rs(171) = row.op;
    draw.rs(206) = row.separate;
    draw.rs(207) = row.src_alpha;
    draw.rs(208) = row.dst_alpha;
    draw.rs(209) = row.op_alpha;
    // Bit 4 lies above the four channel bits, so the key must hold 0xB, or 0 when there is no
    // colour target.
    draw.rs(168) = 0x1B;
    draw.has_color = row.has_color;
    draw.has_depth = false;
    const PipelineKey key = draw.key();
    SCOPED_TRACE(row.name);
    const uint8_t blend[7] = {key.blend_enable,    key.src_blend,       key.dst_blend,     key.blend_op,
                              key.src_blend_alpha, key.dst_blend_alpha, key.blend_op_alpha};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(blend[i], row.blend[i]) << "field " << i;
    EXPECT_EQ(key.color_write_mask, row.has_color ? 0xB : 0);
    EXPECT_EQ(key.has_color, row.has_color);
    EXPECT_EQ(key.has_depth, 0);
  }
}

TEST(PipelineKey, FixedFunctionStageArguments) {
  // Each row: stage 0's COLOROP, ALPHAOP, RESULTARG and texture; args are 0x21 (arg0),
  // 0x12 (arg1: TEXTURE, complemented), 0x03 (arg2) for colour and 0x31, 0x02, 0x04 for alpha.
  struct Row {
    const char* name;
    uint32_t color_op, alpha_op, result;
    TextureKind texture;
    uint8_t color[4], alpha[4];
    uint8_t result_temp, texture_kind;
  };
  const auto T = TextureKind::texture_2d, none = TextureKind::none;
  // An argument that the operation does not read becomes 0, and so does the texture kind when no
  // remaining argument reads the texture, as with selectarg2. An operation that reads a missing
  // texture turns into SELECTARG1 of CURRENT, {2, 0, 1, 0}. Operation 24 writes alpha itself, so
  // the alpha channel becomes {1, 0, 0, 0} whatever it was set to. RESULTARG 5 selects the
  // temporary register and gives result_temp 1.
  const Row rows[] = {
      {"modulate", 4, 4, 1, T, {4, 0, 0x12, 3}, {4, 0, 2, 4}, 0, 1},
      {"multiply-add uses arg0", 25, 26, 1, T, {25, 0x21, 0x12, 3}, {26, 0x31, 2, 4}, 0, 1},
      {"selectarg1 drops arg2", 2, 2, 1, T, {2, 0, 0x12, 0}, {2, 0, 2, 0}, 0, 1},
      {"selectarg2 drops arg1", 3, 3, 5, T, {3, 0, 0, 3}, {3, 0, 0, 4}, 1, 0},
      {"bump mapping drops arg2", 22, 23, 1, T, {22, 0, 0x12, 0}, {23, 0, 2, 0}, 0, 1},
      {"dot product disables alpha", 24, 4, 1, T, {24, 0, 0x12, 3}, {1, 0, 0, 0}, 0, 1},
      {"no texture: select current", 4, 4, 1, none, {2, 0, 1, 0}, {2, 0, 1, 0}, 0, 0},
      {"no texture, args without it", 3, 3, 1, none, {3, 0, 0, 3}, {3, 0, 0, 4}, 0, 0},
      {"no texture, dot product", 24, 4, 1, none, {2, 0, 1, 0}, {1, 0, 0, 0}, 0, 0},
  };
  for (const Row& row : rows) {
    Draw draw;
    draw.tss(0, 1) = row.color_op;
    // 26 and 27 are the arg0 states of colour and alpha, away from the numbers of the other
    // arguments.
    draw.tss(0, 26) = 0x21;
    draw.tss(0, 2) = 0x12;
    draw.tss(0, 3) = 0x03;
    draw.tss(0, 4) = row.alpha_op;
    draw.tss(0, 27) = 0x31;
    draw.tss(0, 5) = 0x02;
    draw.tss(0, 6) = 0x04;
    draw.tss(0, 28) = row.result;
    draw.textures[0] = row.texture;
    const StageKey s = draw.key().shader.stages[0];
    SCOPED_TRACE(row.name);
    const uint8_t color[4] = {s.color_op, s.color_arg0, s.color_arg1, s.color_arg2};
    const uint8_t alpha[4] = {s.alpha_op, s.alpha_arg0, s.alpha_arg1, s.alpha_arg2};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(color[i], row.color[i]) << "colour " << i;
      EXPECT_EQ(alpha[i], row.alpha[i]) << "alpha " << i;
    }
    EXPECT_EQ(s.result_temp, row.result_temp);
    EXPECT_EQ(s.texture_kind, row.texture_kind);
    EXPECT_EQ(s.texcoord_components, row.texture_kind ? 2 : 0);  // only a sampling stage has coordinates
  }
}

TEST(PipelineKey, OperationsThatSampleWithoutATextureArgument) {
  struct Row {
    uint32_t color_op, alpha_op;
    uint8_t texture_kind;
  };
  // 13, 15, 22 and 23 read the texture by themselves, in either channel, so the stage must sample
  // although no argument names it. 14 and 16 blend by other alphas and do not.
  const Row rows[] = {{13, 3, 1}, {15, 3, 1}, {22, 3, 1}, {23, 3, 1}, {3, 13, 1}, {3, 22, 1}, {4, 4, 0}, {14, 16, 0}};
  for (const Row& row : rows) {
    Draw draw;
    // No argument reads the texture: CURRENT and DIFFUSE only.
    for (int n : {2, 5, 26, 27}) draw.tss(0, n) = 1;
    for (int n : {3, 6}) draw.tss(0, n) = 0;
    draw.tss(0, 1) = row.color_op;
    draw.tss(0, 4) = row.alpha_op;
    draw.textures[0] = TextureKind::texture_2d;
    const StageKey s = draw.key().shader.stages[0];
    EXPECT_EQ(s.texture_kind, row.texture_kind) << row.color_op << " " << row.alpha_op;
    EXPECT_EQ(s.color_op, row.color_op) << row.color_op;  // a bound texture keeps the operation
  }
}

TEST(PipelineKey, StageCountEndsAtTheFirstDisabledStage) {
  const sm::Program vs = program(false, 2, 0, 0, 0x05, 1);
  struct Row {
    uint32_t ops[8];
    const sm::Program* vs;
    uint8_t stage_count, texcoord_mask;
  };
  // Both 0 and 1 end the stages, and later operations no longer count: {4, 2, 1, 4, ...} gives 2.
  // The test is on the whole value, so 0x101 is not taken for 1 and the count runs on to 4.
  const Row rows[] = {
      {{1, 4, 4, 4, 4, 4, 4, 4}, nullptr, 0, 0},
      {{1, 4, 4, 4, 4, 4, 4, 4}, &vs, 0, 0x05},  // the vertex program's outputs still pass on
      {{0, 4, 4, 4, 4, 4, 4, 4}, nullptr, 0, 0},
      {{4, 2, 1, 4, 4, 4, 4, 4}, nullptr, 2, 0},
      {{4, 4, 4, 4, 4, 4, 4, 4}, nullptr, 8, 0},
      {{4, 4, 0x101, 4, 1, 1, 1, 1}, nullptr, 4, 0},  // 0x101 counts as an operation
  };
  for (const Row& row : rows) {
    Draw draw;
    for (int s = 0; s < 8; ++s) draw.tss(s, 1) = row.ops[s];
    draw.vertex = row.vs;
    const ShaderKey key = draw.key().shader;
    EXPECT_EQ(key.stage_count, row.stage_count) << testing::PrintToString(row.ops);
    EXPECT_EQ(key.texcoord_mask, row.texcoord_mask) << testing::PrintToString(row.ops);
    const StageKey zero{};
    // Stages past the count must be all zero, or two draws that differ only in unused stages would
    // get different keys.
    for (int s = row.stage_count; s < 8; ++s) EXPECT_EQ(std::memcmp(&key.stages[s], &zero, sizeof zero), 0);
  }
}

TEST(PipelineKey, FixedFunctionTextureCoordinates) {
  const sm::Program vs = program(false, 2, 0, 0, 0x10, 1);
  struct Row {
    const char* name;
    uint32_t fvf, texcoord_index, transform_flags;
    bool vertex_program;
    uint8_t index, gen, components, transform_count, projected, texcoord_mask;
  };
  // TEXCOORDINDEX holds the set in its low half, clamped to 7, and the generation mode in its high
  // half. The transform flags hold the count in the low byte and the projected bit at 0x100, so
  // 0x103 is count 3, projected. With a vertex program the index, mode and transform count are 0
  // and the count gives the components instead, 0 meaning 4.
  const Row rows[] = {
      {"pass-through", 0x152, 0, 0, false, 0, 0, 2, 0, 0, 0},
      {"index 9 is 7", 0x802, 9, 0, false, 7, 0, 2, 0, 0, 0},
      {"index 1 of a FLOAT3 set", 0x40202, 1, 0, false, 1, 0, 3, 0, 0, 0},
      {"missing set", 0x152, 2, 0, false, 2, 0, 0, 0, 0, 0},
      {"generated reflection", 0x152, 0x30000, 0, false, 0, 3, 2, 0, 0, 0},
      {"count 4", 0x152, 0, 4, false, 0, 0, 2, 4, 0, 0},
      {"count 3 projected", 0x152, 0, 0x103, false, 0, 0, 2, 3, 1, 0},
      {"count 2", 0x152, 0, 2, false, 0, 0, 2, 2, 0, 0},
      {"pre-transformed: no transform", 0x144, 0, 0x103, false, 0, 0, 2, 0, 1, 0},
      {"vertex program count 3", 0x152, 5, 3, true, 0, 0, 3, 0, 0, 0x11},
      {"vertex program count 0 is 4", 0x152, 5, 0x100, true, 0, 0, 4, 0, 1, 0x11},
      {"vertex program count 4", 0x152, 5, 4, true, 0, 0, 4, 0, 0, 0x11},
  };
  for (const Row& row : rows) {
    Draw draw;
    draw.layout = layout_from_fvf(row.fvf);
    draw.tss(0, 11) = row.texcoord_index;
    draw.tss(0, 24) = row.transform_flags;
    // A bound texture is needed, since a stage that does not sample has no coordinate fields. The
    // cube kind also shows that the components do not depend on the texture.
    draw.textures[0] = TextureKind::cube;
    if (row.vertex_program) draw.vertex = &vs;
    const ShaderKey key = draw.key().shader;
    const StageKey& s = key.stages[0];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(s.texcoord_index, row.index);
    EXPECT_EQ(s.texcoord_gen, row.gen);
    EXPECT_EQ(s.texcoord_components, row.components);
    EXPECT_EQ(s.transform_count, row.transform_count);
    EXPECT_EQ(s.projected, row.projected);
    EXPECT_EQ(s.texture_kind, 2);
    // 0x11 is the vertex program's output mask 0x10 joined with bit 0 for the sampling stage. With
    // the fixed-function vertex stage the mask is 0.
    EXPECT_EQ(key.texcoord_mask, row.texcoord_mask);
  }
}

TEST(PipelineKey, PixelProgramStages) {
  struct Row {
    const char* name;
    uint16_t samplers;
    uint8_t texcoords;
    bool vertex_program;
    uint8_t stage_count, texcoord_mask;
    uint8_t kinds[8];  // texture_kind per stage
  };
  // Textures: 2D on stages 0-6, none on 7 (a sampler with no texture samples nothing).
  const Row rows[] = {
      {"sampler 7 only", 0x80, 0, false, 8, 0x80, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"nothing used", 0, 0, false, 0, 0, {}},
      {"high samplers do not count", 0xFF00, 0, false, 0, 0, {}},
      {"coordinates without samplers", 0, 0x06, false, 3, 0x06, {0, 0, 0}},
      {"samplers 0 and 2, coordinate 4", 0x05, 0x10, true, 5, 0x10 | 0x05 | 0x40, {1, 0, 1, 0, 0}},
  };
  const sm::Program vs = program(false, 2, 0, 0, 0x40, 7);
  for (const Row& row : rows) {
    const sm::Program ps = program(true, 2, row.samplers, row.texcoords, 0, 9);
    Draw draw;
    for (int s = 0; s < 7; ++s) draw.textures[s] = TextureKind::texture_2d;
    draw.pixel = &ps;
    if (row.vertex_program) draw.vertex = &vs;
    for (int s = 0; s < 8; ++s) {
      draw.tss(s, 1) = 4;  // the texture-stage operations do not reach the key
      // Count 2, projected; both parts reach the stages in use.
      draw.tss(s, 24) = 0x102;
    }
    const ShaderKey key = draw.key().shader;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(key.ps_hash, 9u);
    EXPECT_EQ(key.stage_count, row.stage_count);
    EXPECT_EQ(key.texcoord_mask, row.texcoord_mask);
    // The cast drops samplers 8 to 15, as the key does.
    const uint8_t used = uint8_t(row.samplers | row.texcoords);
    for (int s = 0; s < 8; ++s) {
      const StageKey& stage = key.stages[s];
      StageKey expected{};
      // A stage in use gets its coordinate fields even when it has no texture; only texture_kind
      // is then 0. A stage that the program skips below the count stays all zero.
      if ((used >> s) & 1) {
        expected.texture_kind = row.kinds[s];
        expected.projected = 1;
        if (row.vertex_program) {
          expected.texcoord_components = 2;
        } else {
          expected.texcoord_index = uint8_t(s);  // TEXCOORDINDEX defaults to the stage
          // The layout has set 0 alone, so every other stage finds no components.
          expected.texcoord_components = s == 0 ? 2 : 0;
          expected.transform_count = 2;
        }
      }
      EXPECT_EQ(std::memcmp(&stage, &expected, sizeof stage), 0) << "stage " << s;
    }
  }
}

// A random draw: states drawn from the values the rules distinguish, plus noise.
struct RandomDraws {
  // The fixed seed repeats the same draws in each run of a build, so the draw number in a failure
  // is enough to find it again.
  std::mt19937 rng{20240611};
  // Draws point into this vector. It is filled once in the constructor and must neither grow
  // afterwards nor go away before the draws.
  std::vector<sm::Program> programs;

  RandomDraws() {
    // Even entries are vertex programs and odd ones pixel programs, with major versions 1, 2, 3 in
    // turn, so both kinds occur in each version.
    for (int i = 0; i < 16; ++i)
      programs.push_back(program(i % 2 == 1, uint8_t(1 + i % 3), uint16_t(rng()), uint8_t(rng()), uint8_t(rng()),
                                 (uint64_t(rng()) << 32) | rng()));
  }
  // One index past the list stands for a random 32-bit value, so nine listed values are each taken
  // about one time in ten, and noise as often.
  uint32_t pick(std::initializer_list<uint32_t> values) {
    const uint32_t i = rng() % (values.size() + 1);
    return i < values.size() ? values.begin()[i] : uint32_t(rng());
  }
  Draw next() {
    Draw d;
    for (int n : {15, 19, 20, 25, 27, 28, 29, 35, 48, 137, 140, 141, 142, 143, 145, 146, 147, 148, 168, 171, 206,
                  207, 208, 209})
      d.rs(n) = pick({0, 1, 2, 3, 5, 6, 8, 12, 13});
    for (int s = 0; s < 8; ++s) {
      for (int n : {1, 4}) d.tss(s, n) = pick({0, 1, 2, 3, 4, 13, 22, 24, 25, 26});
      for (int n : {2, 3, 5, 6, 26, 27, 28}) d.tss(s, n) = pick({0, 1, 2, 5, 0x12, 0x22});
      d.tss(s, 11) = pick({0, 1, 3, 9, 0x10001, 0x30002});
      d.tss(s, 24) = pick({0, 1, 2, 3, 4, 0x100, 0x103, 0x1FF});
      d.textures[s] = TextureKind(rng() % 3);
      d.strides[s] = uint16_t(rng());
    }
    for (int i = 0; i < 16; ++i) {
      d.state.light_enabled[i] = rng() % 2;
      d.state.lights[i].type = rng();
    }
    // The mask keeps two bits of the texture count, so at most three sets, and the size bits of
    // the first four sets. It clears bit 0, the upper count bits and the top byte.
    d.layout = layout_from_fvf(rng() & 0x00FF'F3FE);
    d.has_color = rng() % 2;
    d.has_depth = rng() % 2;
    // Null about one time in three, so fixed function is met on either stage.
    d.vertex = rng() % 3 ? &programs[rng() % 16] : nullptr;
    d.pixel = rng() % 3 ? &programs[rng() % 16] : nullptr;
    return d;
  }
};

// Fills the memory before the key is constructed in it, so a byte that the build leaves unwritten
// keeps the fill. The memory must have the size and alignment of a PipelineKey, and it stays the
// caller's.
PipelineKey* build_into(unsigned char* memory, uint8_t fill, const Draw& d) {
  std::memset(memory, fill, sizeof(PipelineKey));
  return new (memory) PipelineKey(
      build_pipeline_key(d.state, d.layout, d.strides, d.textures, d.has_color, d.has_depth, d.vertex, d.pixel));
}

TEST(PipelineKey, EveryByteIsDefined) {
  RandomDraws draws;
  // The alignment applies to both arrays, as the placement new in build_into requires.
  alignas(PipelineKey) unsigned char filled[sizeof(PipelineKey)], zeroed[sizeof(PipelineKey)];
  for (int i = 0; i < 1000; ++i) {
    const Draw d = draws.next();
    // The same draw is built over two different fills. A byte never written would be 0xA5 in one
    // and 0x00 in the other, and keys that are hashed or compared by their bytes would then differ
    // for equal draws.
    const PipelineKey* a = build_into(filled, 0xA5, d);
    const PipelineKey* b = build_into(zeroed, 0x00, d);
    ASSERT_EQ(std::memcmp(filled, zeroed, sizeof(PipelineKey)), 0) << "draw " << i;
    // What no rule sets stays zero.
    const ShaderKey& k = a->shader;
    for (uint8_t z : k.zero) ASSERT_EQ(z, 0);
    for (uint8_t z : a->zero) ASSERT_EQ(z, 0);
    const StageKey zero{};
    for (int s = 0; s < 8; ++s) {
      ASSERT_EQ(k.stages[s].zero, 0);
      if (s >= k.stage_count) {
        ASSERT_EQ(std::memcmp(&k.stages[s], &zero, sizeof zero), 0) << "draw " << i;
      }
      if (d.pixel) {  // a pixel program's stages carry no operations
        // Compares the bytes in front of texcoord_index, where the operations and arguments lie;
        // the coordinate fields after them may be set.
        ASSERT_EQ(std::memcmp(&k.stages[s], &zero, offsetof(StageKey, texcoord_index)), 0);
      }
    }
    if (!d.has_color) {
      // The OR is 0 only when all of them are, so one check covers the three fields.
      ASSERT_EQ(a->blend_enable | a->src_blend | a->color_write_mask, 0);
    }
    ASSERT_EQ(b->shader.stage_count, k.stage_count);
  }
}

TEST(HashBytes, Fnv1a64) {
  struct Row {
    std::string_view text;
    uint64_t hash;
  };
  // The empty text gives the hash's starting value, since no byte has been mixed in.
  const Row rows[] = {{"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull}};
  for (const Row& row : rows) EXPECT_EQ(hash_bytes(row.text.data(), row.text.size()), row.hash) << row.text;
  const uint8_t zero = 0;
  // XOR with a zero byte changes nothing, but the multiplication that follows does, so inputs that
  // differ only in trailing zeros hash differently. A null pointer is passed with length 0 only.
  EXPECT_NE(hash_bytes(&zero, 1), hash_bytes(nullptr, 0));  // a zero byte still changes the hash
}

}  // namespace
}  // namespace vl::gfx
