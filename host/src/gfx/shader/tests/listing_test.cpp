// Listings assembled, parsed and disassembled again, and what the test assembler refuses.
#include <gtest/gtest.h>

#include <string>

#include "vl/gfx/sm/disassemble.hpp"
#include "vl/gfx/sm/parse.hpp"
#include "vl/gfx/testkit/assembler.hpp"

namespace vl::gfx::sm {
namespace {

// Each listing as the disassembler writes it; together they cover the literal forms, the
// dcl forms, relative reads, predication, co-issue, every source modifier, every result
// shift and the texture loads of each version.
const char* const kListings[] = {
    // vs_1_1: declarations, def literals, a relative read without address token.
    "vs_1_1\n"
    "dcl_position v0\n"
    "dcl_normal v1\n"
    "dcl_texcoord v2\n"
    "dcl_texcoord1 v3\n"
    "dcl_color1 v4\n"
    "dcl_blendweight v5\n"
    "def c0, 0.1, -0, 1e-10, 1\n"
    "def c1, 3.4028235e+38, 1e+05, -2.5, 1.1754944e-38\n"
    "mov a0.x, v5.x\n"
    "mov r0, c[a0.x + 5]\n"
    "mad r1.xyz, -r0.yzxw, c1.w, v1\n"
    "m4x4 oPos, v0, c8\n"
    "mov oT1.xy, v3\n"
    "mov oD0, v4.zyxw\n"
    "mov oFog, -c0.x\n"
    "mov oPts, c0.y\n",

    // ps_1_1: texture addressing, co-issue, the sign, bias and complement modifiers,
    // result shifts.
    "ps_1_1\n"
    "def c0, 0.5, 0.25, 0, 1\n"
    "tex t0\n"
    "texcoord t1\n"
    "texm3x2pad t2, t0_bx2\n"
    "texm3x2tex t3, t0_bx2\n"
    "mul_x2 r0.xyz, t0, v0\n"
    "+add_sat r0.w, t0_bias, -v0_bias\n"
    "mad_d2 r1, 1-t0, -t1_bx2, c0\n"
    "lrp_x4 r0, v1.w, t3, r1\n"
    "cnd r0, r0.w, r1, t0\n",

    // ps_1_4: texld with its divide modifiers, phase, times-two sources, the other shifts.
    "ps_1_4\n"
    "texcoord r0, t0\n"
    "tex r1, t1_dz\n"
    "tex r2, t2_dw\n"
    "phase \n"
    "tex r3, r0\n"
    "mul_x8 r0, r1_x2, -r2_x2\n"
    "add_d4 r1, r0, r3\n"
    "sub_d8 r2, r0, r1\n"
    "mov_x16 r0, r0\n"
    "mov_x32 r0, r0\n"
    "mov_x64 r0, r0\n"
    "mov_x128 r0, r0\n"
    "mov_d16 r0, r0\n"
    "mov_d32 r0, r0\n"
    "mov_d64 r0, r0\n"
    "mov_d128 r0, r0\n"
    "mov_d256 r0, r0\n"
    "bem r4.xy, r0, r1\n"
    "cmp_sat r0, r0, r1, r2\n",

    // vs_2_0: the remaining usages, integer and boolean constants, relative reads through
    // an address token, flow control, predication and the absolute and not modifiers.
    "vs_2_0\n"
    "dcl_blendindices v0\n"
    "dcl_psize v1\n"
    "dcl_tangent v2\n"
    "dcl_binormal v3\n"
    "dcl_tessfactor v4\n"
    "dcl_positiont v5\n"
    "dcl_fog v6\n"
    "dcl_depth v7\n"
    "dcl_sample v8\n"
    "dcl_position15 v9\n"
    "defi i0, 3, 0, 1, -7\n"
    "defb b0, true\n"
    "defb b1, false\n"
    "mova a0.x, v0.x\n"
    "mov r0, c[a0.x + 5]\n"
    "add r1, c[a0.y + 0].zwzw, -c[a0.x + 2]_abs\n"
    "loop aL, i0\n"
    "add r0, r0, c[aL.x + 3]\n"
    "endloop \n"
    "rep i0\n"
    "if b0\n"
    "break \n"
    "else \n"
    "ifc_ctl4 r0.x, c0.y\n"
    "breakc_ctl2 r0.x, r1.x\n"
    "endif \n"
    "endif \n"
    "endrep \n"
    "setp_ctl1 p0, r0, c0\n"
    "mov (p0.x) r2, r0_abs\n"
    "add (!p0.yzwx) r2.xz, r2, c1\n"
    "callnz l1, !b1\n"
    "ret \n"
    "label l1\n"
    "sincos r3.xy, r0.x, c2, c3\n"
    "mov oPos, r2\n"
    "ret \n",

    // ps_2_0: the sampler dcl forms and the plain, projected and biased texture loads.
    "ps_2_0\n"
    "dcl t0\n"
    "dcl t1.xy\n"
    "dcl v0\n"
    "dcl_2d s0\n"
    "dcl_cube s1\n"
    "dcl_volume s2\n"
    "def c0, 0, 0.5, 1, 2\n"
    "tex r0, t0, s0\n"
    "tex_ctl1 r1, t0, s1\n"
    "tex_ctl2 r2, t1, s2\n"
    "texkill t0\n"
    "dp2add r3.x, r0, r1, c0.x\n"
    "mad_sat_pp r0, r0, v0, -r1\n"
    "mov oC0, r0\n"
    "mov oDepth, r3.x\n",
};

TEST(ShaderListing, RoundTrip) {
  for (const char* listing : kListings) {
    SCOPED_TRACE(listing);
    const auto tokens = testkit::assemble(listing);
    ASSERT_TRUE(tokens.ok()) << tokens.error();
    const Program program = parse(*tokens, 0);
    EXPECT_EQ(program.error, "");
    EXPECT_EQ(disassemble(program), listing);
  }
}

TEST(ShaderListing, AssemblerRefusesWhatItCannotEncode) {
  const struct {
    const char* listing;
    const char* error;
  } cases[] = {
      {"", "no version line"},
      {"xs_1_1\n", "line 1: bad version 'xs_1_1'"},
      {"vs_1_1\n\nfoo r0, v0\n", "line 3: unknown instruction 'foo'"},
      {"vs_1_1\nmov t0, v0\n", "line 2: unknown register 't0'"},
      {"vs_1_1\ndefi i0, 1, 2, 3, 4\n", "line 2: defi needs shader model 2"},
      {"vs_1_1\nmov r0, c[a0.y + 2]\n", "line 2: shader model 1 reads relative to a0.x only"},
      {"ps_2_0\nmov r0.yx, r1\n", "line 2: bad write mask 'yx'"},
      {"ps_2_0\nmov r0, r1.xy\n", "line 2: bad swizzle 'xy'"},
      {"ps_2_0\nmov_x3 r0, r1\n", "line 2: bad result shift 'x3'"},
      {"ps_2_0\nendif_sat \n", "line 2: suffix 'sat' without a destination"},
  };
  for (const auto& c : cases) {
    const auto tokens = testkit::assemble(c.listing);
    ASSERT_FALSE(tokens.ok()) << c.listing;
    EXPECT_EQ(tokens.error(), c.error);
  }
}

}  // namespace
}  // namespace vl::gfx::sm
