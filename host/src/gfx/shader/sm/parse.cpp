/*
 * Decodes a shader token stream into a Program. For each instruction, parse finds the operand
 * length, confines an Operands reader to those tokens, lets read_operands fill an Instr, and has
 * summarize add its register use to the program's masks and counts. A failure is reported only
 * through program.error, and the instructions decoded before it stay in the program. Shader model
 * 1 and later models differ in how length and relative addressing are encoded, so the version
 * token must be read first.
 */
#include "vl/gfx/sm/parse.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vl/gfx/sm/opcodes.hpp"

namespace vl::gfx::sm {
namespace {

// Bit 13 belongs to operand tokens; the predicate and coissue bits below belong to the instruction
// token.
constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kPredicatedBit = 1u << 28;
constexpr uint32_t kCoissueBit = 1u << 30;
constexpr uint32_t kOperandBit = 1u << 31;

// The five-bit type is split: bits 28-30 hold its low three bits and bits 11-12 its high two.
// 0xA0000803 gives 2 + 8 = type 10, with index 3.
Reg reg_type(uint32_t token) {
  return static_cast<Reg>(((token >> 28) & 7) | ((token >> 8) & 0x18));
}

uint16_t reg_index(uint32_t token) { return token & 0x7FF; }

// The operand tokens of one instruction. Reading past them gives 0 and marks the
// instruction truncated.
class Operands {
 public:
  explicit Operands(std::span<const uint32_t> tokens) : tokens_(tokens) {}

  uint32_t next() {
    if (pos_ < tokens_.size()) return tokens_[pos_++];
    truncated_ = true;
    return 0;
  }
  bool more() const { return pos_ < tokens_.size(); }
  bool truncated() const { return truncated_; }

 private:
  std::span<const uint32_t> tokens_;
  size_t pos_ = 0;
  bool truncated_ = false;
};

// From shader model 2 on a relative operand is followed by its relative-address token.
Src read_src(Operands& in, bool model2) {
  const uint32_t token = in.next();
  Src src;
  src.type = reg_type(token);
  src.index = reg_index(token);
  src.swizzle = (token >> 16) & 0xFF;
  src.modifier = (token >> 24) & 0xF;
  src.relative = token & kRelativeBit;
  // Model 1 has no such token, so the rel_ fields keep their defaults there.
  if (model2 && src.relative) {
    const uint32_t address = in.next();
    src.rel_type = reg_type(address);
    src.rel_index = reg_index(address);
    src.rel_component = (address >> 16) & 3;
  }
  return src;
}

Dst read_dst(Operands& in, bool model2) {
  const uint32_t token = in.next();
  Dst dst;
  dst.type = reg_type(token);
  dst.index = reg_index(token);
  dst.mask = (token >> 16) & 0xF;
  dst.saturate = token & (1u << 20);
  dst.partial_precision = token & (1u << 21);
  dst.centroid = token & (1u << 22);
  // Sign-extends the four-bit field: 0xF becomes 7 - 8 = -1, and 1 becomes 9 - 8 = 1.
  dst.shift = static_cast<int8_t>((((token >> 24) & 0xF) ^ 8) - 8);
  dst.relative = token & kRelativeBit;
  // The address token is dropped, but it must be consumed or it would be read as the first source.
  if (model2 && dst.relative) in.next();
  return dst;
}

void read_operands(Instr& instr, Operands& in, bool model2) {
  switch (instr.opcode) {
    case op::dcl: {
      // One token carries both the usage and the texture type. Both are stored, and the register
      // type decides which one applies.
      const uint32_t decl = in.next();
      instr.usage = decl & 0x1F;
      instr.usage_index = (decl >> 16) & 0xF;
      instr.texture_type = (decl >> 27) & 0xF;
      instr.has_dst = true;
      instr.dst = read_dst(in, model2);
      return;
    }
    case op::def:
    case op::defi:
    case op::defb: {
      instr.has_dst = true;
      instr.dst = read_dst(in, model2);
      const int values = instr.opcode == op::defb ? 1 : 4;
      for (int k = 0; k < values; ++k) instr.imm[k] = in.next();
      return;
    }
    default:
      break;
  }
  if (has_destination(instr.opcode)) {
    instr.has_dst = true;
    instr.dst = read_dst(in, model2);
  }
  // The predicate token sits between the destination and the sources, so this order of reads is
  // fixed.
  if (instr.predicated) instr.pred = read_src(in, model2);
  // Sources are read only while tokens remain, so a missing source lowers src_count and does not
  // mark truncation. Tokens beyond the src array are left unread.
  while (in.more() && instr.src_count < instr.src.size()) {
    instr.src[instr.src_count++] = read_src(in, model2);
  }
}

// The operand length of the instruction at `i`. Shader model 1 has no length field: the
// operands are the tokens with bit 31 set that follow, and def is always five tokens.
size_t operand_length(std::span<const uint32_t> tokens, size_t i, uint8_t major) {
  const uint32_t token = tokens[i];
  if (major >= 2) return (token >> 24) & 0xF;
  // The values of def are raw floats that may have bit 31 clear, as 1.0 (0x3F800000) does, so the
  // scan below would stop too early.
  if ((token & 0xFFFF) == op::def) return 5;
  size_t len = 0;
  while (i + 1 + len < tokens.size() && (tokens[i + 1 + len] & kOperandBit)) ++len;
  return len;
}

// The ps_1_0-1_3 texture opcodes that read the texture-coordinate set of their t register
// (texcoord, tex, texbem ... texm3x3vspec, texreg2rgb ... texm3x3).
bool reads_texcoord(uint16_t opcode) {
  return opcode == op::texcoord || opcode == op::tex ||
         (opcode >= op::texbem && opcode <= op::texm3x3vspec) ||
         (opcode >= op::texreg2rgb && opcode <= op::texm3x3);
}

// Of those, the ones that sample no texture.
bool samples_no_texture(uint16_t opcode) {
  return opcode == op::texcoord || opcode == op::texm3x2pad || opcode == op::texm3x3pad ||
         opcode == op::texm3x2depth || opcode == op::texdp3 || opcode == op::texm3x3;
}

void summarize(Program& program, const Instr& instr) {
  // Puts major and minor in one comparable number: 1.4 is 0x104.
  const unsigned version = program.major * 256u + program.minor;
  for (uint8_t k = 0; k < instr.src_count; ++k) {
    const Src& src = instr.src[k];
    if (src.type == Reg::constant) {
      const bool matrix = k == 1 && instr.opcode >= op::m4x4 && instr.opcode <= op::m3x2;
      // The second source of a matrix instruction names the first of several consecutive
      // registers: m4x4 with c4 reads c4 to c7, so const_count becomes at least 8.
      const uint32_t used = src.index + (matrix ? matrix_rows(instr.opcode) : 1);
      program.const_count = std::max(program.const_count, used);
      // With relative addressing the index is only a base, so const_count no longer bounds what is
      // read.
      if (src.relative) program.const_relative = true;
    } else if (src.type == Reg::sampler) {
      program.sampler_mask |= 1u << (src.index & 15);
    } else if (src.type == Reg::texture && program.pixel && version >= 0x104) {
      program.texcoord_mask |= 1u << (src.index & 7);
    }
  }
  if (!instr.has_dst) return;
  const Dst& dst = instr.dst;
  const unsigned bit = 1u << (dst.index & 7);
  if (!program.pixel) {
    if (dst.type == Reg::texcoord_out) program.out_texcoord_mask |= bit;
    return;
  }
  if (dst.type == Reg::depth_out) program.writes_depth = true;
  // texkill of a t register tests its texture coordinates, in every pixel version.
  if (instr.opcode == op::texkill && dst.type == Reg::texture) program.texcoord_mask |= bit;
  // From version 2 neither branch applies; samplers arrive as source operands and are counted in
  // the loop above.
  if (version == 0x104) {
    // texld rN: the destination number names the sampler.
    if (instr.opcode == op::tex) program.sampler_mask |= bit;
  } else if (version >= 0x100 && version <= 0x103 && dst.type == Reg::texture &&
             reads_texcoord(instr.opcode)) {
    program.texcoord_mask |= bit;
    if (!samples_no_texture(instr.opcode)) program.sampler_mask |= bit;
  }
}

}  // namespace

Program parse(std::span<const uint32_t> tokens, uint64_t hash) {
  Program program;
  // Set before any check, so a program that fails to parse still carries its hash.
  program.hash = hash;
  if (tokens.empty()) {
    program.error = "empty shader";
    return program;
  }
  const uint32_t version = tokens[0];
  // The high half of the version token gives the kind, 0xFFFF for pixel and 0xFFFE for vertex;
  // 0xFFFF0104 is pixel 1.4.
  const bool pixel = version >= 0xFFFF0000;
  if (!pixel && (version & 0xFFFF0000) != 0xFFFE0000) {
    program.error = fmt::format("bad version token {:08x}", version);
    return program;
  }
  program.pixel = pixel;
  program.major = (version >> 8) & 0xFF;
  program.minor = version & 0xFF;
  const bool model2 = program.major >= 2;

  size_t i = 1;
  while (i < tokens.size()) {
    const uint32_t token = tokens[i];
    const uint16_t opcode = token & 0xFFFF;
    if (opcode == op::comment) {
      // Skips the comment's payload unread, as its words could look like any opcode. A length past
      // the end just stops the loop and leads to the missing end token error.
      i += ((token >> 16) & 0x7FFF) + 1;
      continue;
    }
    if (opcode == op::end) return program;
    const size_t end = i + 1 + operand_length(tokens, i, program.major);
    // Must come before subspan, which requires the range to lie inside the tokens.
    if (end > tokens.size()) {
      program.error = fmt::format("instruction at token {} runs past the end", i);
      return program;
    }
    Instr instr;
    instr.opcode = opcode;
    instr.control = (token >> 16) & 0xFF;
    instr.coissue = token & kCoissueBit;
    instr.predicated = token & kPredicatedBit;
    // Limited to this instruction, so one that is too short reads as truncated and does not
    // consume its successor's tokens.
    Operands operands(tokens.subspan(i + 1, end - (i + 1)));
    read_operands(instr, operands, model2);
    // Checked before summarize, so the zeros returned for missing tokens never reach the masks.
    if (operands.truncated()) {
      program.error = fmt::format("truncated operands for {} at token {}", opcode_name(opcode), i);
      return program;
    }
    summarize(program, instr);
    program.instrs.push_back(instr);
    // Advances by the encoded length, not by how much was read, so unread operands cannot shift
    // the next instruction.
    i = end;
  }
  // The stream, or a comment in it, reached the end without an end token.
  program.error = "missing end token";
  return program;
}

}  // namespace vl::gfx::sm
