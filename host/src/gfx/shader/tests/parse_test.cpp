// The parser and the disassembler over token streams encoded by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vl/gfx/sm/disassemble.hpp"
#include "vl/gfx/sm/opcodes.hpp"
#include "vl/gfx/sm/parse.hpp"
#include "vl/gfx/testkit/assembler.hpp"

namespace vl::gfx::sm {
namespace {

// The hash is handed in, not computed from the tokens, so a fixed value is enough;
// VertexStreamByHand checks that it arrives in the program.
Program parse_tokens(const std::vector<uint32_t>& tokens) { return parse(tokens, 0x1234); }

void expect_version(const Program& program, bool pixel, int major, int minor) {
  EXPECT_EQ(program.pixel, pixel);
  EXPECT_EQ(program.major, major);
  EXPECT_EQ(program.minor, minor);
}

// These two streams anchor the test assembler to the token format: their listings,
// assembled, give back the hand-encoded tokens.
void expect_assembles_to(const std::string& listing, const std::vector<uint32_t>& tokens) {
  // A failed ASSERT leaves only this helper, and the calling test runs on. It has to come first
  // because the next line dereferences the result.
  const auto assembled = testkit::assemble(listing);
  ASSERT_TRUE(assembled.ok()) << assembled.error();
  EXPECT_EQ(*assembled, tokens);
}

TEST(ShaderParse, VertexStreamByHand) {
  // The version token's upper half tells the stage and its lower half the major and minor bytes,
  // so 0xFFFE0101 is a 1.1 vertex program. In a register token, bits 28 to 30 together with bits
  // 11 and 12 give the type, the low 11 bits the number and bits 16 to 19 the write mask.
  // 0xC00F0000 is therefore type 4 (rast_out), number 0, mask 0xF.
  const std::vector<uint32_t> tokens = {
      0xFFFE0101,                                  // vs_1_1
      0x0000001F, 0x80000000, 0x900F0000,          // dcl_position v0
      0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,  // m4x4 oPos, v0, c0
      0x0000FFFF};
  const Program program = parse_tokens(tokens);
  EXPECT_EQ(program.error, "");
  expect_version(program, false, 1, 1);
  EXPECT_EQ(program.hash, 0x1234u);
  // An ASSERT, because the lines below index the instructions. The version and end tokens make
  // none, so two remain.
  ASSERT_EQ(program.instrs.size(), 2u);

  const Instr& dcl = program.instrs[0];
  EXPECT_EQ(dcl.opcode, 31);
  EXPECT_TRUE(dcl.has_dst);
  EXPECT_EQ(dcl.dst.type, Reg::input);
  EXPECT_EQ(dcl.dst.index, 0);
  EXPECT_EQ(dcl.dst.mask, 0xF);
  // Usage and usage index come from the token between the opcode and the register. 0x80000000 has
  // neither set, and the listing then writes the name without a number.
  EXPECT_EQ(dcl.usage, 0);  // position
  EXPECT_EQ(dcl.usage_index, 0);
  EXPECT_EQ(dcl.src_count, 0);

  const Instr& m4x4 = program.instrs[1];
  EXPECT_EQ(m4x4.opcode, 20);
  EXPECT_TRUE(m4x4.has_dst);
  EXPECT_EQ(m4x4.dst.type, Reg::rast_out);
  EXPECT_EQ(m4x4.dst.index, 0);
  EXPECT_EQ(m4x4.dst.mask, 0xF);
  EXPECT_FALSE(m4x4.dst.saturate);
  EXPECT_EQ(m4x4.dst.shift, 0);
  ASSERT_EQ(m4x4.src_count, 2);
  EXPECT_EQ(m4x4.src[0].type, Reg::input);
  EXPECT_EQ(m4x4.src[0].index, 0);
  // Two bits per component, x lowest: 0xE4 is 11 10 01 00, which reads w, z, y, x from the top, so
  // the swizzle changes nothing and is not listed.
  EXPECT_EQ(m4x4.src[0].swizzle, 0xE4);
  EXPECT_EQ(m4x4.src[0].modifier, 0);
  EXPECT_EQ(m4x4.src[1].type, Reg::constant);
  EXPECT_EQ(m4x4.src[1].index, 0);
  EXPECT_FALSE(m4x4.src[1].relative);

  // The count is one past the highest constant read. The token names only c0, but m4x4 reads four
  // rows, c0 to c3, so the count is 4.
  EXPECT_EQ(program.const_count, 4u);
  EXPECT_FALSE(program.const_relative);
  EXPECT_EQ(program.sampler_mask, 0);
  // oPos is written, but only texture coordinate outputs set bits in this mask.
  EXPECT_EQ(program.out_texcoord_mask, 0);

  const std::string listing = "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\n";
  EXPECT_EQ(disassemble(program), listing);
  expect_assembles_to(listing, tokens);
}

TEST(ShaderParse, PixelStreamByHand) {
  // Shader model 1 instruction tokens carry no length. The operands are the tokens after the
  // opcode that have bit 31 set, so tex takes one and mul three.
  const std::vector<uint32_t> tokens = {
      0xFFFF0101,                          // ps_1_1
      0x00000042, 0xB00F0000,              // tex t0
      0x00000005, 0x800F0000, 0xB0E40000, 0x90E40000,  // mul r0, t0, v0
      0x0000FFFF};
  const Program program = parse_tokens(tokens);
  EXPECT_EQ(program.error, "");
  expect_version(program, true, 1, 1);
  ASSERT_EQ(program.instrs.size(), 2u);

  const Instr& tex = program.instrs[0];
  EXPECT_EQ(tex.opcode, 66);
  EXPECT_TRUE(tex.has_dst);
  EXPECT_EQ(tex.dst.type, Reg::texture);
  EXPECT_EQ(tex.dst.index, 0);
  // In ps_1_1 tex has no source: t0 is the destination and also names the sampler and the
  // coordinate set, which is why both masks below are 1.
  EXPECT_EQ(tex.src_count, 0);

  const Instr& mul = program.instrs[1];
  EXPECT_EQ(mul.opcode, 5);
  EXPECT_EQ(mul.dst.type, Reg::temp);
  ASSERT_EQ(mul.src_count, 2);
  EXPECT_EQ(mul.src[0].type, Reg::texture);
  // v0 has the same register type in a pixel program as in a vertex program, so the type alone
  // does not tell a colour from a vertex attribute.
  EXPECT_EQ(mul.src[1].type, Reg::input);

  EXPECT_EQ(program.sampler_mask, 1);
  EXPECT_EQ(program.texcoord_mask, 1);
  EXPECT_EQ(program.const_count, 0u);
  EXPECT_FALSE(program.writes_depth);

  const std::string listing = "ps_1_1\ntex t0\nmul r0, t0, v0\n";
  EXPECT_EQ(disassemble(program), listing);
  expect_assembles_to(listing, tokens);
}

// One stream, what parse makes of it and how it lists.
struct EdgeCase {
  // Goes to SCOPED_TRACE, so a failure tells which row it came from.
  const char* name;
  // Positions in error texts count from the version token as 0, so the first instruction is at
  // token 1.
  std::vector<uint32_t> tokens;
  // Empty when the stream must parse without an error.
  std::string error;
  std::string listing;
  // For what the listing cannot show, such as masks and counts. Rows that leave it out get a check
  // that does nothing.
  std::function<void(const Program&)> check = [](const Program&) {};
};

// A failed parse still lists: the version line, an error line, then the instructions read before
// the failure. In the row that runs past the end, the first mov takes tokens 1 to 3, so the second
// starts at token 4; its length asks for three operands and only two tokens are left. When the
// version token itself is refused the version stays 0.0, which prints as vs_0_0. A comment's
// length counts the tokens to skip, so a comment can swallow the end token and leave it missing.
const EdgeCase kEdgeCases[] = {
    {"empty", {}, "empty shader", "vs_0_0\n; error: empty shader\n",
     [](const Program& p) { expect_version(p, false, 0, 0); }},
    {"no version token", {0x00000101, 0x0000FFFF}, "bad version token 00000101",
     "vs_0_0\n; error: bad version token 00000101\n",
     [](const Program& p) { expect_version(p, false, 0, 0); }},
    {"neither vertex nor pixel", {0xFFFD0101, 0x0000FFFF}, "bad version token fffd0101",
     "vs_0_0\n; error: bad version token fffd0101\n"},
    {"version token alone", {0xFFFE0101}, "missing end token",
     "vs_1_1\n; error: missing end token\n",
     [](const Program& p) { expect_version(p, false, 1, 1); }},
    {"comment reaching the last token", {0xFFFE0101, 0x0001FFFE, 0x0000FFFF},
     "missing end token", "vs_1_1\n; error: missing end token\n"},
    {"comment passing the last token", {0xFFFE0101, 0x0005FFFE, 0x0000FFFF},
     "missing end token", "vs_1_1\n; error: missing end token\n"},
    {"comment holding an end token is skipped", {0xFFFF0200, 0x0001FFFE, 0x0000FFFF, 0x0000FFFF},
     "", "ps_2_0\n"},
    {"last instruction without end token", {0xFFFE0101, 0x00000000}, "missing end token",
     "vs_1_1\n; error: missing end token\nnop \n"},
    {"instruction runs past the end",
     {0xFFFE0200,
      0x02000001, 0x800F0000, 0x90E40000,  // mov r0, v0
      0x03000001, 0x800F0001, 0x0000FFFF},  // mov of three operand tokens, two left
     "instruction at token 4 runs past the end",
     "vs_2_0\n; error: instruction at token 4 runs past the end\nmov r0, v0\n"},
    {"shader model 2 dcl of length 1", {0xFFFF0200, 0x0100001F, 0x80000000, 0x0000FFFF},
     "truncated operands for dcl at token 1",
     "ps_2_0\n; error: truncated operands for dcl at token 1\n"},
    {"relative source without its address token",
     {0xFFFE0200, 0x02000001, 0x800F0000, 0xA0E42000, 0x0000FFFF},
     "truncated operands for mov at token 1",
     "vs_2_0\n; error: truncated operands for mov at token 1\n"},
    {"predicated without its predicate token", {0xFFFE0200, 0x11000001, 0x800F0000, 0x0000FFFF},
     "truncated operands for mov at token 1",
     "vs_2_0\n; error: truncated operands for mov at token 1\n"},
    {"def with three values", {0xFFFF0200, 0x04000051, 0xA00F0000, 0, 0, 0, 0x0000FFFF},
     "truncated operands for def at token 1",
     "ps_2_0\n; error: truncated operands for def at token 1\n"},
    {"shader model 1 def is five tokens without bit 31",
     {0xFFFE0101, 0x00000051, 0xA00F0003, 0x3F800000, 0x00000000, 0x40000000, 0xBF000000,
      0x0000FFFF},
     "", "vs_1_1\ndef c3, 1, 0, 2, -0.5\n",
     [](const Program& p) { EXPECT_EQ(p.const_count, 0u); }},
    {"shader model 1 relative read has no address token",
     {0xFFFE0101, 0x00000001, 0x800F0000, 0xA0E4200A, 0x0000FFFF}, "",
     "vs_1_1\nmov r0, c[a0.x + 10]\n",
     [](const Program& p) {
       // Bit 13 of 0xA0E4200A marks the relative read, and the low bits give the offset 10.
       // Without an address token the register is taken as a0.x, hence index 0 and component 0.
       // The count covers the offset alone, 10 + 1 = 11, and const_relative tells that the read
       // may reach other constants.
       const Src& src = p.instrs[0].src[0];
       EXPECT_TRUE(src.relative);
       EXPECT_EQ(src.rel_type, Reg::address);
       EXPECT_EQ(src.rel_index, 0);
       EXPECT_EQ(src.rel_component, 0);
       EXPECT_EQ(p.const_count, 11u);
       EXPECT_TRUE(p.const_relative);
     }},
    {"shader model 2 relative read names its register",
     {0xFFFE0200, 0x03000001, 0x800F0000, 0xA0E42005, 0xF0AA0800, 0x0000FFFF}, "",
     "vs_2_0\nmov r0, c[aL.z + 5]\n",
     [](const Program& p) {
       // The extra token 0xF0AA0800 names the register. Bits 28 to 30 give 7 and bit 11 adds 8,
       // which is type 15, the loop register. Its swizzle 0xAA repeats component 2, so the listing
       // reads aL.z.
       const Src& src = p.instrs[0].src[0];
       EXPECT_EQ(src.rel_type, Reg::loop);
       EXPECT_EQ(src.rel_component, 2);
     }},
    {"shader model 2 lengths ignore bit 31",
     {0xFFFE0200,
      0x02000001, 0x000F0000, 0x10E40000,  // mov r0, v0 with bit 31 clear
      0x00000000,                          // nop
      0x01000023, 0x800F0001,              // abs r1
      0x8000FFFF},                         // the end, with bit 31 set
     "", "vs_2_0\nmov r0, v0\nnop \nabs r1\n"},
    {"shader model 1 length stops at bit 31",
     {0xFFFE0101, 0x00000004, 0x800F0000, 0x90E40000, 0x0000FFFF}, "", "vs_1_1\nmad r0, v0\n",
     [](const Program& p) { EXPECT_EQ(p.instrs[0].src_count, 1); }},
    {"any low 0xFFFF ends the program", {0xFFFE0101, 0x1234FFFF, 0xDEADBEEF}, "", "vs_1_1\n"},
    {"matrix operand counts its rows",
     {0xFFFE0101, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40004, 0x0000FFFF}, "",
     "vs_1_1\nm4x4 oPos, v0, c4\n", [](const Program& p) { EXPECT_EQ(p.const_count, 8u); }},
    {"only the second operand is a matrix",
     {0xFFFE0101, 0x00000017, 0x80070000, 0xA0E40005, 0xA0E40000, 0x0000FFFF}, "",
     "vs_1_1\nm3x3 r0.xyz, c5, c0\n", [](const Program& p) { EXPECT_EQ(p.const_count, 6u); }},
    {"ps_1_4 texld names its sampler by destination",
     {0xFFFF0104, 0x00000042, 0x800F0002, 0xB0E40000, 0x0000FFFF}, "", "ps_1_4\ntex r2, t0\n",
     [](const Program& p) {
       // The sampler follows the destination r2 and the coordinates follow the source t0, so the
       // two masks have different bits here.
       EXPECT_EQ(p.sampler_mask, 1 << 2);
       EXPECT_EQ(p.texcoord_mask, 1 << 0);
     }},
    {"ps_1_1 tex samples, texcoord does not",
     {0xFFFF0101, 0x00000042, 0xB00F0001, 0x00000040, 0xB00F0002, 0x0000FFFF}, "",
     "ps_1_1\ntex t1\ntexcoord t2\n",
     [](const Program& p) {
       // Both instructions read the coordinates of their own register, so texcoord_mask gets bits
       // 1 and 2, but only tex t1 adds a sampler.
       EXPECT_EQ(p.sampler_mask, 1 << 1);
       EXPECT_EQ(p.texcoord_mask, (1 << 1) | (1 << 2));
     }},
    {"texkill of a t register reads its coordinates, of an r register none",
     {0xFFFF0101, 0x00000041, 0xB00F0001, 0x0000FFFF}, "", "ps_1_1\ntexkill t1\n",
     [](const Program& p) {
       // Killing by t1 needs its coordinates passed on but touches no texture. The next row has r2
       // in its place, which needs no coordinates.
       EXPECT_EQ(p.texcoord_mask, 1 << 1);
       EXPECT_EQ(p.sampler_mask, 0u);
     }},
    {"ps_1_4 texkill of an r register", {0xFFFF0104, 0x00000041, 0x800F0002, 0x0000FFFF}, "", "ps_1_4\ntexkill r2\n",
     [](const Program& p) { EXPECT_EQ(p.texcoord_mask, 0); }},
    {"ps_2_0 texkill of a t register",
     {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0003, 0x01000041, 0xB00F0003, 0x0000FFFF}, "",
     "ps_2_0\ndcl t3\ntexkill t3\n", [](const Program& p) { EXPECT_EQ(p.texcoord_mask, 1 << 3); }},
    {"ps_2_0 texture dcl and projected load",
     {0xFFFF0200,
      0x0200001F, 0x80000000, 0xB00F0000,  // dcl t0
      0x0200001F, 0x90000000, 0xA00F0801,  // dcl_2d s1
      0x03010042, 0x800F0000, 0xB0E40000, 0xA0E40801,  // projected texld r0, t0, s1
      0x02000001, 0x900F0800, 0xB0E40000,  // mov oDepth, t0
      0x0000FFFF},
     "", "ps_2_0\ndcl t0\ndcl_2d s1\ntex_ctl1 r0, t0, s1\nmov oDepth, t0\n",
     [](const Program& p) {
       // From shader model 2 the sampler is an operand of its own: s1 gives bit 1 and t0 gives bit
       // 0, whatever the destination is.
       EXPECT_EQ(p.sampler_mask, 1 << 1);
       EXPECT_EQ(p.texcoord_mask, 1 << 0);
       EXPECT_TRUE(p.writes_depth);
       // The texture type sits in bits 27 to 30 of the dcl token, and 0x90000000 gives 2, which
       // lists as dcl_2d.
       EXPECT_EQ(p.instrs[1].texture_type, 2);
     }},
    {"vs_3_0 parses, its outputs are o",
     {0xFFFE0300, 0x0200001F, 0x80010005, 0xE0030003, 0x0000FFFF}, "",
     "vs_3_0\ndcl_texcoord1 o3.xy\n",
     [](const Program& p) { EXPECT_EQ(p.out_texcoord_mask, 1 << 3); }},
    {"saturate comes before the shift",
     {0xFFFF0101, 0x00000004, 0x811F0000, 0xB0E40000, 0x90E40000, 0xA0E40000, 0x0000FFFF}, "",
     "ps_1_1\nmad_sat_x2 r0, t0, v0, c0\n"},
    {"swizzles", {0xFFFE0101, 0x00000001, 0x800F0000, 0x90000000, 0x00000001, 0x800F0001,
                  0x90A40000, 0x0000FFFF},
     "", "vs_1_1\nmov r0, v0.x\nmov r1, v0.xyzz\n"},
};

TEST(ShaderParse, EdgeCases) {
  // Each row is parsed afresh and goes through the same three checks. They do not stop the test,
  // so one run reports every row that differs.
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    const Program program = parse_tokens(c.tokens);
    EXPECT_EQ(program.error, c.error);
    EXPECT_EQ(disassemble(program), c.listing);
    c.check(program);
  }
}

TEST(ShaderParse, OpcodeNames) {
  // The cases sit at the edges of the named ranges: 48 is named and 49 is not, 63 is not and 64
  // is, 96 is and 97 is not. The comment and end tokens, 0xFFFE and 0xFFFF, have no name although
  // phase, just below them, has one.
  const struct {
    uint16_t opcode;
    const char* name;
  } cases[] = {{0xFFFD, "phase"}, {0xFFFE, "unknown"},  {0xFFFF, "unknown"}, {0, "nop"},
               {20, "m4x4"},      {48, "defi"},       {49, "unknown"},    {63, "unknown"},
               {64, "texcoord"},  {66, "tex"},        {75, "unknown"},    {81, "def"},
               {96, "breakp"},    {97, "unknown"},    {0xFFFC, "unknown"}};
  // Compares the characters, since equal names need not share one pointer.
  for (const auto& c : cases) EXPECT_STREQ(opcode_name(c.opcode), c.name) << c.opcode;
}

}  // namespace
}  // namespace vl::gfx::sm
