/*
 * Prints a parsed Program as assembly-like text. The text opens with a version line, then the
 * parse error if there is one, then one line per instruction. Each line is built left to right in
 * a single output string: name, suffixes, predicate, destination, literal values, sources. The
 * helpers decode fields that parse has already split out, and numbers beyond the modifier, texture
 * type and usage tables are checked before the lookup, so a malformed program still prints.
 */
#include "vl/gfx/sm/disassemble.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <iterator>

#include "vl/gfx/sm/opcodes.hpp"

namespace vl::gfx::sm {
namespace {

// Indexed by a two-bit component selector in swizzles and relative addresses, and by bit number in
// write masks.
constexpr char kC[] = "xyzw";

// Texture types of a sampler dcl.
constexpr const char* kT[] = {"", "", "2d", "cube", "volume"};

// Usage names of a dcl.
constexpr const char* kNames[] = {"position", "blendweight", "blendindices", "normal",
                                  "psize",    "texcoord",    "tangent",      "binormal",
                                  "tessfactor", "positiont", "color",        "fog",
                                  "depth",    "sample"};

// The text around a source of each modifier number.
struct ModifierText {
  const char* prefix;
  const char* suffix;
};
// Indexed by the modifier number. parse keeps four bits of it, so 14 and 15 have no entry here and
// src_text must check the range.
constexpr ModifierText kModifiers[] = {
    {"", ""},   {"-", ""},      {"", "_bias"}, {"-", "_bias"}, {"", "_bx2"},
    {"-", "_bx2"}, {"1-", ""},  {"", "_x2"},   {"-", "_x2"},   {"", "_dz"},
    {"", "_dw"},   {"", "_abs"}, {"-", "_abs"}, {"!", ""}};

// Two register types change their name with the program: address prints as t in pixel programs and
// a in vertex programs, and texcoord_out prints as oT below version 3 and o from there on. An
// unlisted type prints its raw number and index, as in ?20_1.
std::string reg_name(const Program& program, Reg type, uint16_t index) {
  switch (type) {
    case Reg::temp: return fmt::format("r{}", index);
    case Reg::input: return fmt::format("v{}", index);
    case Reg::constant: return fmt::format("c{}", index);
    case Reg::address: return fmt::format("{}{}", program.pixel ? 't' : 'a', index);
    case Reg::rast_out: return index == 0 ? "oPos" : index == 1 ? "oFog" : "oPts";
    case Reg::attr_out: return fmt::format("oD{}", index);
    case Reg::texcoord_out: return fmt::format("{}{}", program.major < 3 ? "oT" : "o", index);
    case Reg::const_int: return fmt::format("i{}", index);
    case Reg::color_out: return fmt::format("oC{}", index);
    case Reg::depth_out: return "oDepth";
    case Reg::sampler: return fmt::format("s{}", index);
    case Reg::const_bool: return fmt::format("b{}", index);
    case Reg::loop: return "aL";
    case Reg::misc: return index == 0 ? "vPos" : "vFace";
    case Reg::label: return fmt::format("l{}", index);
    case Reg::predicate: return "p0";
    default: return fmt::format("?{}_{}", static_cast<unsigned>(type), index);
  }
}

// Nothing for the identity; one letter when all four components select the same.
std::string swizzle_text(uint8_t swizzle) {
  // 0xE4 is 11 10 01 00 in binary; read from the low bits up it selects 0, 1, 2, 3, which is xyzw.
  if (swizzle == 0xE4) return "";
  // The lowest two bits choose the first letter, so 0x1B gives .wzyx and 0x55 shrinks to .y. The
  // array has no terminator, hence the explicit length below.
  const char letters[] = {kC[swizzle & 3], kC[(swizzle >> 2) & 3], kC[(swizzle >> 4) & 3],
                          kC[(swizzle >> 6) & 3]};
  const bool same =
      letters[0] == letters[1] && letters[0] == letters[2] && letters[0] == letters[3];
  return "." + std::string(letters, same ? 1 : 4);
}

std::string src_text(const Program& program, const Src& src) {
  std::string text = reg_name(program, src.type, src.index);
  if (src.relative) {
    // Only the register's first letter is kept, because its number moves inside the brackets: c20
    // relative to a0.x becomes c[a0.x + 20].
    text = fmt::format("{}[{}.{} + {}]", text[0], reg_name(program, src.rel_type, src.rel_index),
                       kC[src.rel_component & 3], src.index);
  }
  // The swizzle goes on before the modifier text, so modifier 5 on r0 with swizzle 0 reads
  // -r0.x_bx2.
  text += swizzle_text(src.swizzle);
  if (src.modifier >= std::size(kModifiers)) return text;
  const ModifierText& modifier = kModifiers[src.modifier];
  return modifier.prefix + text + modifier.suffix;
}

// The dcl suffix: the texture type of a sampler, else the usage with its index (none for
// the t and v registers of pixel programs below version 3).
void append_declaration(std::string& out, const Program& program, const Instr& instr) {
  if (instr.dst.type == Reg::sampler) {
    out += '_';
    out += instr.texture_type < std::size(kT) ? kT[instr.texture_type] : "?";
    return;
  }
  // These registers print as a bare dcl, without even the underscore.
  if (program.pixel && program.major < 3) return;
  out += '_';
  out += instr.usage < std::size(kNames) ? kNames[instr.usage] : "usage?";
  if (instr.usage_index != 0) fmt::format_to(std::back_inserter(out), "{}", instr.usage_index);
}

// The shift is a signed power of two: 2 prints _x4 and -1 prints _d2.
void append_modifiers(std::string& out, const Dst& dst) {
  if (dst.saturate) out += "_sat";
  if (dst.partial_precision) out += "_pp";
  if (dst.centroid) out += "_centroid";
  if (dst.shift > 0) fmt::format_to(std::back_inserter(out), "_x{}", 1 << dst.shift);
  if (dst.shift < 0) fmt::format_to(std::back_inserter(out), "_d{}", 1 << -dst.shift);
}

// The values of def (floats in the shortest form that reads back to the same float),
// defi (signed integers) and defb.
void append_literals(std::string& out, const Instr& instr) {
  if (instr.opcode == op::def) {
    for (const uint32_t bits : instr.imm) {
      float value;
      // The token holds the float's bit pattern, so it is copied and not converted: 0x3F800000
      // prints as 1.
      std::memcpy(&value, &bits, sizeof value);
      char text[32];
      const auto result = std::to_chars(std::begin(text), std::end(text), value);
      out += ", ";
      // to_chars writes no terminator; result.ptr marks where the text ends.
      out.append(text, result.ptr);
    }
  } else if (instr.opcode == op::defi) {
    for (const uint32_t value : instr.imm) {
      fmt::format_to(std::back_inserter(out), ", {}", static_cast<int32_t>(value));
    }
  } else if (instr.opcode == op::defb) {
    out += instr.imm[0] != 0 ? ", true" : ", false";
  }
}

void append_instruction(std::string& out, const Program& program, const Instr& instr) {
  if (instr.coissue) out += '+';
  out += opcode_name(instr.opcode);
  if (instr.opcode == op::dcl) append_declaration(out, program, instr);
  if (instr.has_dst) append_modifiers(out, instr.dst);
  // The control bits print as a raw number, for example _ctl2, since their meaning depends on the
  // opcode.
  if (instr.control != 0 && instr.opcode != op::dcl && instr.opcode != op::def) {
    fmt::format_to(std::back_inserter(out), "_ctl{}", instr.control);
  }
  out += ' ';
  if (instr.predicated) out += "(" + src_text(program, instr.pred) + ") ";
  if (instr.has_dst) {
    out += reg_name(program, instr.dst.type, instr.dst.index);
    if (instr.dst.mask != 0xF) {
      out += '.';
      for (int c = 0; c < 4; ++c) {
        if (instr.dst.mask & (1 << c)) out += kC[c];
      }
    }
  }
  // Each literal brings its own leading comma, which works because parse gives every def, defi and
  // defb a destination to follow.
  append_literals(out, instr);
  for (uint8_t k = 0; k < instr.src_count; ++k) {
    // The first source needs a comma only when a destination stands before it.
    if (k > 0 || instr.has_dst) out += ", ";
    out += src_text(program, instr.src[k]);
  }
  out += '\n';
}

}  // namespace

std::string disassemble(const Program& program) {
  std::string out = fmt::format("{}_{}_{}\n", program.pixel ? "ps" : "vs", program.major,
                                program.minor);
  if (!program.error.empty()) out += "; error: " + program.error + "\n";
  // After a parse error this still lists the instructions that were read before it.
  for (const Instr& instr : program.instrs) append_instruction(out, program, instr);
  return out;
}

}  // namespace vl::gfx::sm
