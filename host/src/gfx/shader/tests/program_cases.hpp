// Draws with vertex and pixel programs whose generated sources, between them, reach every
// part of the translation: vs_1_1 with relative reads and every output; vs_2_0 with rep,
// loop, if, ifc, break, breakc, ret and the integer and boolean constants; ps_1_1 to
// ps_1_4 with tex, texcoord, texkill, cnd, cmp and phase; ps_2_0 with texld, texldp,
// texldb and texldl on 2D, cube and empty stages; programs paired with each other and with
// the fixed-function stages. Their keys come from device states, as a draw builds them.
#pragma once

#include "listing_programs.hpp"
#include "ff_cases.hpp"
#include "vl/gfx/pipeline_key.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace vl::gfx::test {

// Programs, fixed-function state, vertex layout and bound textures for one draw. It is a plain
// aggregate held by value, so fogged(), projected() and every_attribute_type() take a copy, change
// it and return it, and they can be nested.
struct ProgramCase {
  std::string name;              // letters, digits and underscores: it names a test
  // The struct does not own the listing text. The pointers must stay valid until the last key()
  // call, which the string literals in the table satisfy.
  const char* vertex = nullptr;  // listings; null for the fixed-function stage
  const char* pixel = nullptr;
  FixedFunctionState state = default_state();
  // The flags add up as 0x002 | 0x010 | 0x040 | 0x100. A program may declare an input that this
  // layout lacks: vs11_relative_skinning reads blend indices, so it covers an input with no
  // element behind it.
  VertexLayout layout = layout_from_fvf(0x152);  // XYZ, NORMAL, DIFFUSE, TEX1
  // Indexed by stage. A stage that draw() is not given keeps the zero value, which the empty-stage
  // cases depend on.
  TextureKind textures[8] = {};

  // Registers the listings, then builds the pipeline key a draw would have and returns its shader
  // part. Calling it again for the same case registers the same listings again, and both the
  // distinct-source test and the compile tests do so.
  ShaderKey key() const {
    // Strides are zero in each case, and the two flags passed below are fixed as well, so keys
    // differ through state, layout, textures and programs alone.
    const uint16_t strides[8] = {};
    // build_pipeline_key takes raw pointers, so these locals keep the programs alive across the
    // call. For a null listing the conditional yields an empty pointer, whose get() passes null to
    // select the fixed-function stage.
    const auto vs = vertex ? register_listing(vertex) : nullptr;
    const auto ps = pixel ? register_listing(pixel) : nullptr;
    return build_pipeline_key(state, layout, strides, textures, true, true, vs.get(), ps.get()).shader;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProgramCase. Without it, a failing parameter would be printed as raw bytes.
inline void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

namespace programs {

// Indices into render_states, numbered as Direct3D 9 numbers its render states.
constexpr int kAlphaTestEnable = 15, kAlphaFunc = 25, kFogEnable = 28, kFogTableMode = 35;
// Indices into one stage's row of stage_states, numbered as Direct3D 9 numbers its texture stage
// states.
constexpr int kColorOp = 1, kTransformFlags = 24;

// Builds a case from its listings and a list of stage and kind pairs. Stages must lie in 0 to 7,
// since nothing checks them, and if a stage is listed twice the later pair wins.
inline ProgramCase draw(std::string name, const char* vertex, const char* pixel,
                        std::vector<std::pair<int, TextureKind>> textures = {}) {
  // Positional initialisation ties this line to the order of the first three members; the
  // remaining ones take their default initialisers.
  ProgramCase c{std::move(name), vertex, pixel};
  for (const auto& [stage, kind] : textures) c.textures[stage] = kind;
  return c;
}

// Fog, by distance with a table mode (linear by default) or from the vertex stage without
// one; and an alpha test.
inline ProgramCase fogged(ProgramCase c, uint32_t table_mode = 3) {
  c.state.render_states[kFogEnable] = 1;
  // Zero leaves fog to the vertex stage, as vs11_with_fixed_function_stages asks for.
  // vs11_fog_from_distance keeps the default 3 although its program writes oFog, so a table mode
  // meets a vertex fog output there.
  c.state.render_states[kFogTableMode] = table_mode;
  // The alpha test is switched on together with fog, so one case reaches both steps that follow
  // the pixel colour.
  c.state.render_states[kAlphaTestEnable] = 1;
  c.state.render_states[kAlphaFunc] = 7;  // GREATEREQUAL
  return c;
}

// Stage n's coordinates projected by their last of `count` components.
inline ProgramCase projected(ProgramCase c, int stage, uint32_t count) {
  // The flag 0x100 marks the coordinates as projected and the low bits hold the count: 3 gives
  // 0x103, which divides by the third component, and 2 gives 0x102, which divides by the second.
  c.state.stage_states[stage][kTransformFlags] = 0x100 | count;
  return c;
}

// A declaration with every attribute type the vertex inputs convert.
inline ProgramCase every_attribute_type(ProgramCase c) {
  VertexLayout& l = c.layout;
  // Clearing also resets the count to zero, so the appends below start at element 0 rather than
  // after the elements of the default layout.
  l = {};
  // The fourth value is the usage index and the fifth the byte offset. The elements are packed
  // without gaps: 12 + 4 + 4 + 8 + 4 + 4 = 36 bytes. None is a tangent, so the tangent that
  // vs11_layout_types declares has no element.
  const VertexElement elements[] = {
      {0, kDeclFloat3, kUsagePosition, 0, 0, 0},     {0, kDeclUbyte4, kUsageBlendIndices, 0, 12, 0},
      {0, 6 /* SHORT2 */, kUsageTexcoord, 0, 16, 0}, {0, 7 /* SHORT4 */, kUsageTexcoord, 1, 20, 0},
      {0, 13 /* UDEC3 */, kUsageNormal, 0, 28, 0},   {0, kDeclColor, kUsageColor, 0, 32, 0},
  };
  for (const VertexElement& e : elements) l.elements[l.count++] = e;
  return c;
}

}  // namespace programs

// The table that the tests run over, built afresh on each call. A new case needs a unique name,
// because it becomes a test name, and a generated source that differs from the others, because
// ProgramTable compares the number of distinct sources with the number of cases.
inline std::vector<ProgramCase> all_program_cases() {
  using namespace programs;
  // A stage that a program samples but its case does not bind is an empty one: ps11_cube_and_empty
  // binds stage 0 and also samples t1, and ps20_texldl leaves s2 unbound.
  constexpr auto k2d = TextureKind::texture_2d;
  // In ps_1_4 the destination register selects the stage, so the `tex r2, r1` of ps14_texld_phase
  // samples stage 2, which is why that case binds its cube there.
  constexpr auto kCube = TextureKind::cube;
  // Some cases read past a constant bank on purpose. In vs11_past_the_bank c300 lies beyond the
  // 256 vertex constants, and m4x4 from c254 runs on to c257; ps20_defs_and_relative reads c230,
  // which it defines, and c231, which it does not, beyond the 224 pixel constants.
  // vs20_ifc_break_breakc uses the comparison codes ctl1 to ctl6 once each, split between ifc and
  // breakc.
  std::vector<ProgramCase> cases = {
      // vs_1_1
      draw("vs11_transform", "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c4", nullptr),
      draw("vs11_lighting",
           "vs_1_1\ndcl_position v0\ndcl_normal v1\nm4x4 oPos, v0, c0\nm3x3 r0.xyz, v1, c4\ndp3 r1.x, r0, c7\n"
           "max r1.x, r1.x, c8.x\nmul oD0, r1.x, c9\nmov r1.y, c10.x\nmov r1.w, c10.y\nlit r2, r1\nmov oD1, r2.z",
           nullptr),
      draw("vs11_texcoords",
           "vs_1_1\ndcl_position v0\ndcl_texcoord v3\nm4x4 oPos, v0, c0\nmov oT0.xy, v3\nmad oT1, v3.xyxy, c5, c6\n"
           "m3x2 oT2.xy, v0, c7\ndp4 oT3.x, v0, c9",
           nullptr, {{0, k2d}, {1, k2d}}),
      draw("vs11_math",
           "vs_1_1\ndcl_position v0\nrcp r0.x, v0.x\nrsq r0.y, v0.y\nexp r0.z, v0.z\nlog r0.w, v0.w\nexpp r1, v0.x\n"
           "logp r2, v0.y\nfrc r3, v0\nmin r4, r0, r1\nmax r5, r2, -r3\nslt r6, r4, r5\nsge r7, r4, r5\n"
           "dst r8, r6, r7\nsub r9, r8, r0\nmov oPos, r9\nmov oFog, r0.x\nmov oPts, r1.y\nm4x3 r10.xyz, v0, c0\n"
           "m3x4 r11, v0, c3\nadd oD1, r10, r11",
           nullptr),
      draw("vs11_relative_skinning",
           "vs_1_1\ndcl_position v0\ndcl_blendindices v1\nmul r0.x, v1.x, c0.x\nmov a0.x, r0.x\n"
           "m4x3 r1.xyz, v0, c[a0.x + 10]\nmov r1.w, c1.w\nm4x4 oPos, r1, c2\nmov oD0, c[a0.x + 11].zyxw\n"
           "mov oD1, a0",
           nullptr),
      every_attribute_type(
          draw("vs11_layout_types",
               "vs_1_1\ndcl_position v0\ndcl_blendindices v1\ndcl_texcoord v2\ndcl_texcoord1 v3\ndcl_normal v4\n"
               "dcl_color v5\ndcl_tangent v6\nm4x4 oPos, v0, c0\nadd r0, v1, v2\nadd r0, r0, v3\nmad oD0, v4, v5, r0\n"
               "mov oD1, v6",
               nullptr)),
      draw("vs11_defs",
           "vs_1_1\ndcl_position v0\ndef c90, 1, -0, nan, inf\ndef c91, -inf, 1e-45, 0.5, -2\nmov r0, c90\n"
           "add r0, r0, c91\nmov a0.x, v0.x\nadd oPos, r0, c[a0.x + 90]",
           nullptr),
      draw("vs11_past_the_bank", "vs_1_1\ndcl_position v0\nmov r0, c300\nm4x4 r1, v0, c254\nadd oPos, r0, r1", nullptr),
      fogged(draw("vs11_fog_from_distance", "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oFog, c4.x", nullptr)),
      // vs_2_0
      draw("vs20_rep",
           "vs_2_0\ndcl_position v0\ndefi i0, 4, 0, 0, 0\nmov r0, v0\nrep i0\nadd r0, r0, c1\nendrep\nmov oPos, r0",
           nullptr),
      draw("vs20_loop_relative",
           "vs_2_0\ndcl_position v0\nmov r0, c0\nloop aL, i0\nadd r0, r0, c[aL.x + 2]\nendloop\nmov oPos, r0", nullptr),
      draw("vs20_nested_blocks",
           "vs_2_0\ndcl_position v0\ndefi i1, 3, 1, 2, 0\nloop aL, i1\nrep i2\nloop aL, i0\nadd r0, r0, c[aL.x + 0]\n"
           "endloop\nendrep\nadd r1, r1, aL\nendloop\nadd oPos, r0, r1",
           nullptr),
      draw("vs20_if_else",
           "vs_2_0\ndcl_position v0\ndefb b2, true\nif b0\nmov r0, v0\nelse\nif !b1\nmov r0, c0\nendif\nendif\n"
           "if b2\nadd r0, r0, c1\nendif\nmov oPos, r0",
           nullptr),
      draw("vs20_ifc_break_breakc",
           "vs_2_0\ndcl_position v0\nmov r0, v0\nrep i1\nifc_ctl1 r0.x, c0.x\nbreak\nendif\nbreakc_ctl5 r0.y, c1.z\n"
           "ifc_ctl6 r0.z, c2.w\nelse\nadd r0, r0, c2\nendif\nbreakc_ctl2 r0.w, c3\nbreakc_ctl3 r0.x, c3\n"
           "breakc_ctl4 r0.x, -c3\nendrep\nmov oPos, r0",
           nullptr),
      draw("vs20_mova_relative",
           "vs_2_0\ndcl_position v0\ndcl_normal v1\nmova a0.xy, v1\nmov r0, c[a0.y + 3]\nm4x4 oPos, v0, c[a0.x + 8]\n"
           "mov oD0, r0\nmov oD1, c[a0.w + 250]",
           nullptr),
      draw("vs20_math",
           "vs_2_0\ndcl_position v0\ndcl_normal v1\npow r0, v0.x, v1.y\ncrs r1.xyz, v0, v1\nsgn r2, v1\n"
           "abs r3, r2\nnrm r4, v1\nsincos r5.xy, v0.x\nlrp r6, v0.x, r4, r5\nmad_sat r7, r6, c0, -r3\n"
           "slt r8, r7, r0\nmov oPos, r8\nadd oD0, r1, r7",
           nullptr),
      draw("vs20_ret_and_subroutine",
           "vs_2_0\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c8\nret\nlabel l0\nmov r3, c9\nret", nullptr),
      draw("vs20_constant_files",
           "vs_2_0\ndcl_position v0\ndefi i3, 1, 2, 3, 4\ndefb b7, false\nmov r0, i0\nadd r0, r0, i3\n"
           "mov r1, b6\nadd r1, r1, b7\nmad oPos, r0, r1, v0\nmov oFog, c255.x\nmov oT0, c256",
           nullptr, {{0, k2d}}),
      // ps_1_1 to ps_1_3
      draw("ps11_tex_modulate", nullptr, "ps_1_1\ntex t0\nmul r0, t0, v0", {{0, k2d}}),
      draw("ps11_texcoord_texkill", nullptr, "ps_1_1\ntexcoord t0\ntexkill t1\nmov r0, t0\nmul r0.w, v0, t0",
           {{1, k2d}}),
      draw("ps11_cnd", nullptr,
           "ps_1_1\ndef c0, 0.25, 0.5, 0.75, 1\ntex t0\ntex t1\nmov r0, v0\ncnd r0, r0.w, t0, t1\nmul r0, r0, c0",
           {{0, k2d}, {1, k2d}}),
      draw("ps11_modifiers", nullptr,
           "ps_1_1\ntex t0\ntex t1\nmad_x2 r0, t0_bx2, v0_bias, 1-c0\n+add_sat r0.w, t0, -v1_bias\n"
           "lrp r1, v1.w, t0, t1\nmul_x4 r0.xyz, r0, r1\nsub_d2 r0, r0, -r1_bx2",
           {{0, k2d}, {1, k2d}}),
      projected(draw("ps11_projected", nullptr, "ps_1_1\ntex t0\nmov r0, t0", {{0, k2d}}), 0, 3),
      draw("ps11_cube_and_empty", nullptr, "ps_1_1\ntex t0\ntex t1\ndp3 r0, t0_bx2, v0_bx2\nmul r0, r0, t1",
           {{0, kCube}}),
      draw("ps12_cmp", nullptr, "ps_1_2\ntex t0\ncmp r0, t0, v0, v1\nmov r0.w, t0", {{0, k2d}}),
      draw("ps13_dot", nullptr, "ps_1_3\ntex t0\ntexcoord t1\ndp3_sat r0, t0_bx2, t1_bx2\nmul r0, r0, c0", {{0, k2d}}),
      // ps_1_4
      draw("ps14_texld_phase", nullptr,
           "ps_1_4\ntex r0, t0\ntexcoord r1.xyz, t1\nphase\ntex r2, r1\nmul r0, r0, r2\ncmp r0, r0, v0, r2\n"
           "cnd r0, r0.w, r0, c1",
           {{0, k2d}, {2, kCube}}),
      draw("ps14_divides_and_texkill", nullptr, "ps_1_4\ntex r0, t0_dz\ntex r1, t1_dw\ntexkill t2\nadd r0, r0, r1",
           {{0, k2d}, {1, kCube}}),
      draw("ps14_empty_stage", nullptr, "ps_1_4\ntex r3, t0\nmov r0, r3"),
      // ps_2_0
      draw("ps20_texld_2d", nullptr, "ps_2_0\ndcl t0\ndcl_2d s0\ntex r0, t0, s0\nmul oC0, r0, v0", {{0, k2d}}),
      draw("ps20_texldp_2d_and_cube", nullptr,
           "ps_2_0\ndcl t0\ndcl t1\ndcl_2d s0\ndcl_cube s1\ntex_ctl1 r0, t0, s0\ntex_ctl1 r1, t1, s1\n"
           "add oC0, r0, r1",
           {{0, k2d}, {1, kCube}}),
      draw("ps20_texldb_cube", nullptr, "ps_2_0\ndcl t0\ndcl_cube s2\ntex_ctl2 r0, t0, s2\nmov oC0, r0.wzyx",
           {{2, kCube}}),
      draw("ps20_texld_swizzled_sampler", nullptr, "ps_2_0\ndcl t0\ndcl_2d s1\ntex r0, t0, s1.wzyx\nmov oC0, r0",
           {{1, k2d}}),
      draw("ps20_texldl", nullptr,
           "ps_2_0\ndcl t0\ndcl_2d s0\ndcl_cube s1\ndcl_2d s2\ntexldl r0, t0, s0\ntexldl r1, t0, s1\n"
           "texldl r2, t0, s2\nadd r0, r0, r1\nadd oC0, r0, r2",
           {{0, k2d}, {1, kCube}}),
      draw("ps20_empty_stages", nullptr,
           "ps_2_0\ndcl t0\ndcl_2d s0\ndcl_2d s9\ntex r0, t0, s0\ntex_ctl2 r1, t0, s9\nadd oC0, r0, r1"),
      draw("ps20_math", nullptr,
           "ps_2_0\ndcl t0\ndcl t1\ndp2add r0.x, t0, t1, c0.x\ndsx r1, t0\ndsy r2, t1\ncmp r3, r1, r2, c1\n"
           "rcp r4.x, r0.x\nrsq r4.y, r3.y\npow r4.z, r4.x, c2.z\nnrm r5.xyz, r3\nlrp r6, r4.x, r5, r1\n"
           "frc r7, r6\nmin r8, r7, c3\nmax oC0, r8, -c3_abs",
           {}),
      fogged(draw("ps20_fog_and_alpha_test", nullptr, "ps_2_0\ndcl v0\nmov oC0, v0")),
      draw("ps20_defs_and_relative", nullptr,
           "ps_2_0\ndef c5, 0.5, 0.25, 0, 1\ndef c230, 1, 1, 1, 1\nmov r0, c5\nadd r0, r0, c[aL.x + 4]\n"
           "add r0, r0, c230\nadd oC0, r0, c231"),
      draw("ps20_texkill", nullptr, "ps_2_0\ndcl t0\ntexkill t0\nmov r0, t0\ntexkill r0\nmov oC0, r0"),
      // Programs together, and with the fixed-function stages.
      draw("vs11_with_ps11",
           "vs_1_1\ndcl_position v0\ndcl_texcoord v3\nm4x4 oPos, v0, c0\nmov oT0, v3\nmov oT1, v3.yxzw\nmov oD0, c4",
           "ps_1_1\ntex t0\ntexcoord t1\nmad r0, t0, v0, t1", {{0, k2d}}),
      fogged(draw("vs20_with_ps20_cube",
                  "vs_2_0\ndcl_position v0\ndcl_normal v1\nm4x4 oPos, v0, c0\nmov oT0.xyz, v1\nmov oFog, c5.x",
                  "ps_2_0\ndcl t0\ndcl_cube s0\ntex r0, t0, s0\nmul oC0, r0, c0", {{0, kCube}})),
      draw("vs11_with_ps14", "vs_1_1\ndcl_position v0\ndcl_texcoord v3\nm4x4 oPos, v0, c0\nmov oT0, v3\nmov oT2, v0",
           "ps_1_4\ntex r0, t0\ntexcoord r2.xyz, t2\nmul r0, r0, r2", {{0, k2d}}),
      fogged(draw("vs11_with_fixed_function_stages",
                  "vs_1_1\ndcl_position v0\ndcl_texcoord v3\nm4x4 oPos, v0, c0\n"
                  "mov oT0, v3\nmov oFog, v0.z",
                  nullptr, {{0, k2d}}),
             0),
      projected(draw("ps11_with_fixed_function_vertex", nullptr, "ps_1_1\ntex t0\nmov r0, t0", {{0, k2d}}), 0, 2),
  };
  return cases;
}

}  // namespace vl::gfx::test
