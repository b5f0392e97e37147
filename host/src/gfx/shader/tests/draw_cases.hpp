// Device states whose keys, between them, reach every part of the generated source: every
// texture operation on stages 0 and 1 with every argument source and modifier, the three
// light types, both fog kinds with every mode, every alpha function, texture-coordinate
// generation, projected, transformed and cube stages, screen-space layouts and every
// declaration type.
#pragma once

#include "vl/gfx/pipeline_key.hpp"

#include "ff_cases.hpp"

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace vl::gfx::test {

// Builds named device states and turns each into the shader key that a source generator takes. A
// case starts from the reset state with a plain layout and no textures set; the group functions
// below change only what their feature needs, and all_draw_cases joins the groups into one list.
// The key is computed from the fields on each call to key(), so a case can be altered freely until
// then. Names have to stay distinct across the groups, since they name tests.
struct DrawCase {
  std::string name;  // letters, digits and underscores: it names a test
  FixedFunctionState state = default_state();
  VertexLayout layout = layout_from_fvf(0x152);  // XYZ, NORMAL, DIFFUSE, TEX1
  TextureKind textures[8] = {};

  // Only the shader part of the pipeline key is returned. The strides are all zero and the last
  // two arguments null, so cases differ only through state, layout and textures.
  ShaderKey key() const {
    const uint16_t strides[8] = {};
    return build_pipeline_key(state, layout, strides, textures, true, true, nullptr, nullptr).shader;
  }
};

// Test output names a case, not its bytes.
inline void PrintTo(const DrawCase& c, std::ostream* out) { *out << c.name; }

// Render states, texture-stage states and values the cases set.
namespace draw {
// Indices into render_states, numbered as Direct3D 9 numbers its render states.
constexpr int kAlphaTestEnable = 15, kAlphaFunc = 25, kFogEnable = 28, kSpecularEnable = 29, kFogTableMode = 35,
              kRangeFog = 48, kFogVertexMode = 140, kLocalViewer = 142, kNormalizeNormals = 143,
              kDiffuseSource = 145, kSpecularSource = 146, kAmbientSource = 147, kEmissiveSource = 148;
// Indices into one stage's row of stage_states, again with Direct3D 9's numbers.
constexpr int kColorOp = 1, kColorArg1 = 2, kColorArg2 = 3, kAlphaOp = 4, kAlphaArg1 = 5, kAlphaArg2 = 6,
              kTexcoordIndex = 11, kTransformFlags = 24, kColorArg0 = 26, kAlphaArg0 = 27, kResultArg = 28;
}  // namespace draw

// Starts a case with one enabled light of the given type: 1 point, 2 spot, 3 directional. The
// fields of all three types are filled in, so the type alone decides which matter. From (0, 5, -5)
// the direction (0, -1, 1) points at the origin, and theta is smaller than phi, so the spot's
// inner cone lies within the outer one.
inline DrawCase lit(std::string name, uint32_t type, int light = 0) {
  DrawCase c{std::move(name)};
  D3DLIGHT9& l = c.state.lights[light];
  l.type = type;
  l.diffuse = {1, 0.5f, 0.25f, 1};
  l.specular = {1, 1, 1, 1};
  l.ambient = {0.1f, 0.1f, 0.1f, 1};
  l.position = {0, 5, -5};
  l.direction = {0, -1, 1};
  l.range = 50;
  l.attenuation0 = 1;
  l.falloff = 1;
  l.theta = 0.3f;
  l.phi = 0.6f;
  c.state.light_enabled[light] = true;
  return c;
}

// Declaration records: stream, offset, type, method, usage, usage index; then the end.
inline VertexLayout declaration(std::initializer_list<std::array<uint8_t, 3>> elements) {
  std::vector<uint8_t> bytes;
  uint16_t offset = 0;
  for (const auto& [type, usage, index] : elements) {
    // The offset is a 16-bit field stored low byte first, hence the two separate bytes.
    const uint8_t record[8] = {0, 0, uint8_t(offset), uint8_t(offset >> 8), type, 0, usage, index};
    bytes.insert(bytes.end(), record, record + 8);
    // Each element gets 16 bytes, the size of the widest declaration type, so elements cannot
    // overlap whatever their types are. Five elements land at 0, 16, 32, 48 and 64.
    offset = uint16_t(offset + 16);
  }
  // The end marker is a record with stream 0xFF and the unused type 17.
  const uint8_t end[8] = {0xFF, 0, 0, 0, 17, 0, 0, 0};
  bytes.insert(bytes.end(), end, end + 8);
  return layout_from_declaration(bytes);
}

// Argument n of the rotation over the seven sources and the four modifier combinations.
inline uint32_t rotated_arg(int n) {
  const uint32_t modifiers[4] = {0, 0x10, 0x20, 0x30};
  // The source changes with each step and the modifiers after every seven, so the pattern repeats
  // after 28. For n = 9 the source is 9 % 7 = 2 and the modifier entry is 1, giving 0x12, the
  // complemented texture.
  return uint32_t(n % 7) | modifiers[(n / 7) % 4];
}

inline std::vector<DrawCase> combiner_cases() {
  using namespace draw;
  std::vector<DrawCase> cases;
  std::vector<int> ops;  // the defined operations, then two that Direct3D leaves undefined
  for (int op = 2; op <= 26; ++op) ops.push_back(op);
  ops.push_back(27);
  ops.push_back(255);
  for (int i = 0; i < int(ops.size()); ++i) {
    const int op = ops[size_t(i)];
    DrawCase c{"op" + std::to_string(op)};
    c.layout = layout_from_fvf(0x252);  // two texture-coordinate sets
    c.textures[0] = TextureKind::texture_2d;
    c.textures[1] = i % 3 == 0 ? TextureKind::cube : TextureKind::texture_2d;
    // Points at the rows of this case's own stage states, so the writes below change c directly.
    uint32_t(*tss)[33] = c.state.stage_states;
    // The other three operations run through the 25 defined ones, 2 to 26, at different offsets,
    // so one case tests four different operations together. For i = 0 the colour operations are 2
    // and 14 and the alpha operations 9 and 21. The undefined 27 and 255 appear only as stage 0's
    // colour operation.
    const int colour_ops[2] = {op, 2 + (i + 12) % 25}, alpha_ops[2] = {2 + (i + 7) % 25, 2 + (i + 19) % 25};
    for (int s = 0; s < 2; ++s) {
      tss[s][kColorOp] = uint32_t(colour_ops[s]);
      // The six arguments of a stage use the offsets 5, 0, 3, 2, 4 and 6. These differ modulo 7,
      // so the arguments name six different sources. For i = 0 at stage 0 the colour arguments 0,
      // 1 and 2 are sources 5, 0 and 3.
      tss[s][kColorArg0] = rotated_arg(i + 5 + s);
      tss[s][kColorArg1] = rotated_arg(i + s);
      tss[s][kColorArg2] = rotated_arg(i + 3 + s);
      tss[s][kAlphaOp] = uint32_t(alpha_ops[s]);
      tss[s][kAlphaArg0] = rotated_arg(i + 2 + s);
      tss[s][kAlphaArg1] = rotated_arg(i + 4 + s);
      tss[s][kAlphaArg2] = rotated_arg(i + 6 + s);
      tss[s][kTexcoordIndex] = uint32_t(s);
    }
    tss[0][kResultArg] = i % 2 ? 5 : 1;  // TEMP or CURRENT
    c.state.render_states[kSpecularEnable] = i % 4 == 1;
    cases.push_back(c);
  }
  return cases;
}

inline std::vector<DrawCase> lighting_cases() {
  using namespace draw;
  std::vector<DrawCase> cases;
  const char* names[4] = {"", "point", "spot", "directional"};
  for (uint32_t type = 1; type <= 3; ++type) {
    for (int on = 0; on < 2; ++on) {
      // The type also serves as the light's index, so these cases light numbers 1 to 3 and leave
      // light 0 off.
      DrawCase c = lit(std::string(names[type]) + (on ? "_specular_local_viewer" : "_plain"), type, int(type));
      c.state.render_states[kSpecularEnable] = uint32_t(on);
      c.state.render_states[kLocalViewer] = uint32_t(on);
      cases.push_back(c);
    }
  }
  // Every slot filled, partly from lights 8-15, with normalised normals and the material
  // colours taken from both vertex colours.
  DrawCase all = lit("eight_lights_vertex_materials", 1);
  // Only the light record is copied out of the temporary case, not its enabled flag, so the next
  // loop has to switch the lights on. The types run 1, 3, 2, 1, 3, 2, 1, 3 over lights 0, 2 and so
  // on to 14.
  for (int light = 0; light < 16; light += 2) all.state.lights[light] = lit("", 1 + light % 3, light).state.lights[light];
  for (int light = 0; light < 16; light += 2) all.state.light_enabled[light] = true;
  all.layout = layout_from_fvf(0x1D2);  // XYZ, NORMAL, DIFFUSE, SPECULAR, TEX1
  all.state.render_states[kNormalizeNormals] = 1;
  all.state.render_states[kSpecularEnable] = 1;
  // For the material sources, 1 is the vertex's diffuse colour and 2 its specular colour, which is
  // why the layout above carries both.
  all.state.render_states[kAmbientSource] = 2;
  all.state.render_states[kEmissiveSource] = 1;
  all.state.render_states[kDiffuseSource] = 2;
  all.state.render_states[kSpecularSource] = 1;
  cases.push_back(all);
  return cases;
}

inline std::vector<DrawCase> fog_cases() {
  using namespace draw;
  std::vector<DrawCase> cases;
  // Table and vertex fog modes are separate states. The callers set at most one of them, so each
  // case shows one kind of fog.
  const auto fogged = [](std::string name, uint32_t table, uint32_t vertex, bool range) {
    DrawCase c{std::move(name)};
    c.state.render_states[kFogEnable] = 1;
    c.state.render_states[kFogTableMode] = table;
    c.state.render_states[kFogVertexMode] = vertex;
    c.state.render_states[kRangeFog] = range;
    return c;
  };
  for (uint32_t mode = 1; mode <= 3; ++mode) {
    cases.push_back(fogged("table_fog_mode" + std::to_string(mode), mode, 0, false));
    cases.push_back(fogged("vertex_fog_mode" + std::to_string(mode), 0, mode, false));
    cases.push_back(fogged("range_fog_mode" + std::to_string(mode), 0, mode, true));
  }
  cases.push_back(fogged("fog_factor_from_the_vertex", 0, 0, false));
  // Direct3D computes no vertex fog for positions that are already transformed, so the factor
  // comes from the alpha of the specular colour even though mode 3 is set.
  DrawCase screen = fogged("fog_factor_screen_space", 0, 3, false);
  screen.layout = layout_from_fvf(0x1C4);  // XYZRHW, DIFFUSE, SPECULAR, TEX1
  cases.push_back(screen);
  return cases;
}

inline std::vector<DrawCase> alpha_test_cases() {
  using namespace draw;
  std::vector<DrawCase> cases;
  for (uint32_t func = 1; func <= 8; ++func) {
    DrawCase c{"alpha_func" + std::to_string(func)};
    // By default stage 0 selects the texture's alpha, so a bound texture supplies the value under
    // test.
    c.textures[0] = TextureKind::texture_2d;
    c.state.render_states[kAlphaTestEnable] = 1;
    c.state.render_states[kAlphaFunc] = func;
    cases.push_back(c);
  }
  return cases;
}

inline std::vector<DrawCase> texcoord_cases() {
  using namespace draw;
  std::vector<DrawCase> cases;
  for (uint32_t gen = 0; gen <= 4; ++gen) {
    DrawCase c{"texcoord_gen" + std::to_string(gen)};
    c.textures[0] = gen == 3 ? TextureKind::cube : TextureKind::texture_2d;
    // The generation mode sits in the upper 16 bits and the coordinate set in the lower ones: mode
    // 2 is stored as 0x20000, with set 0.
    c.state.stage_states[0][kTexcoordIndex] = gen << 16;
    c.state.stage_states[0][kTransformFlags] = gen == 0 ? 0 : 3;
    c.state.render_states[kLocalViewer] = gen % 2;
    cases.push_back(c);
  }
  struct Flags {
    const char* name;
    uint32_t fvf, flags;
  };
  // Bits 16 and 17 of the FVF give the size of the first coordinate set: 0 means two components, 1
  // three, 2 four and 3 one. In the flags, 0x100 asks for projection and the low bits give the
  // count, so 0x103 is a projected count of 3.
  const Flags transforms[] = {
      {"transformed_2", 0x152, 2},
      {"projected_count_0", 0x10152, 0x100},  // three components
      {"projected_count_3", 0x10152, 0x103},
      {"projected_count_4", 0x20152, 0x104},
      {"transformed_4_of_one_component", 0x30152, 4},
  };
  for (const Flags& t : transforms) {
    DrawCase c{t.name};
    c.layout = layout_from_fvf(t.fvf);
    c.textures[0] = TextureKind::texture_2d;
    c.state.stage_states[0][kTransformFlags] = t.flags;
    cases.push_back(c);
  }
  DrawCase cube = lit("cube_on_stage_1", 3);
  cube.layout = layout_from_fvf(0x10252);  // the first set has three components
  cube.textures[0] = TextureKind::texture_2d;
  cube.textures[1] = TextureKind::cube;
  // Stage 1 is disabled by default, so it needs an operation before its cube texture can
  // contribute.
  cube.state.stage_states[1][kColorOp] = 4;  // MODULATE
  // The default would be set 1, which has two components; a cube lookup needs the three of set 0.
  cube.state.stage_states[1][kTexcoordIndex] = 0;
  cases.push_back(cube);
  return cases;
}

inline std::vector<DrawCase> layout_cases() {
  using namespace draw;
  std::vector<DrawCase> cases;
  DrawCase screen{"screen_space_textured"};
  screen.layout = layout_from_fvf(0x144);  // XYZRHW, DIFFUSE, TEX1
  screen.textures[0] = TextureKind::texture_2d;
  cases.push_back(screen);
  DrawCase screen_specular{"screen_space_specular"};
  screen_specular.layout = layout_from_fvf(0x1C4);
  screen_specular.state.render_states[kSpecularEnable] = 1;
  cases.push_back(screen_specular);
  DrawCase positiont{"positiont_declaration"};
  // The types are 3 for four floats, 4 for a packed colour and 1 for two floats, so this describes
  // screen-space vertices through a declaration instead of an FVF.
  positiont.layout = declaration({{3, kUsagePositionT, 0}, {4, kUsageColor, 0}, {1, kUsageTexcoord, 0}});
  positiont.textures[0] = TextureKind::texture_2d;
  cases.push_back(positiont);
  DrawCase empty{"no_elements"};
  empty.layout = VertexLayout{};
  cases.push_back(empty);
  // Every declaration type, read as position, normal, both colours and coordinates.
  for (uint8_t type = 0; type <= 16; ++type) {
    // A lit case, so that the normal takes part in the result and its type matters.
    DrawCase c = lit("declaration_type" + std::to_string(type), 2);
    c.layout = declaration({{type, kUsagePosition, 0},
                            {type, kUsageNormal, 0},
                            {type, kUsageColor, 0},
                            {type, kUsageColor, 1},
                            {type, kUsageTexcoord, 0}});
    c.textures[0] = TextureKind::texture_2d;
    c.state.render_states[kSpecularSource] = 2;
    cases.push_back(c);
  }
  return cases;
}

inline std::vector<DrawCase> all_draw_cases() {
  std::vector<DrawCase> all;
  // The groups are plain function pointers, called one at a time. The vector that part() returns
  // lives until the inner loop ends, so its cases can be moved out.
  for (auto part : {combiner_cases, lighting_cases, fog_cases, alpha_test_cases, texcoord_cases, layout_cases})
    for (DrawCase& c : part()) all.push_back(std::move(c));
  return all;
}

}  // namespace vl::gfx::test
