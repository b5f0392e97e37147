// The record one translation of a program into an MSL function works on. The frame
// (translate.cpp) fills its maps and declares the registers, the body (body.cpp) writes
// the statements and the operands (operands.cpp) give the text of each register read and
// the assignment of each result.
#pragma once

#include "vl/gfx/pipeline_key.hpp"
#include "vl/gfx/sm/program.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::gfx::sm {

// The float constant registers a program's bank holds; a direct read past it is zero
// unless a def gives the register.
inline constexpr uint32_t kVertexConstants = 256, kPixelConstants = 224;

// Source modifiers the translation looks at beyond their text.
inline constexpr uint8_t kDivideByZ = 9, kDivideByW = 10, kNot = 13;

struct Translator {
  Translator(const Program& program, const ShaderKey& key) : program(program), key(key) {}

  // The first error; empty while the translation succeeds.
  std::string error;
  const Program& program;
  const ShaderKey& key;
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> inputs;  // vertex dcl of v: usage, usage index
  std::map<uint32_t, std::array<float, 4>> float_defs;     // def
  std::map<uint32_t, std::array<int32_t, 4>> int_defs;     // defi
  std::map<uint32_t, bool> bool_defs;                      // defb
  uint32_t temp_count = 1;
  // The body's blocks: the number of the next loop or rep, the open blocks ('l' loop,
  // 'r' rep, 'i' if), the numbers of the open loops.
  uint32_t next_block_id = 0;
  std::vector<char> blocks;
  std::vector<int> loop_ids;

  // Records `message` unless an error is recorded already.
  void fail(std::string message);

  // Versions: ps_1_0 to ps_1_3, where t registers are texture registers with their own
  // coordinates; any 1.x program of either kind.
  bool pixel_up_to_1_3() const { return program.pixel && program.major * 256 + program.minor <= 0x103; }
  bool model1() const { return program.major < 2; }

  // The frame.
  void collect();
  std::string helpers(const char* name, uint32_t count) const;
  void declare_temps(std::string& out) const;

  // The statements of every instruction; false after an error.
  bool body(std::string& out);

  // The operands. `row` is added to the register number of temporaries, vertex inputs
  // and float constants (the rows of a matrix operand).
  std::string base(const Src& operand, uint32_t row);
  std::string src(const Src& operand, uint32_t row);
  void write(std::string& out, const Instr& instr, std::string_view expression);
  std::string matrix(const Instr& instr, uint32_t width, uint32_t rows);
  // The kind of texture bound to a unit. Units 8-15 are never bound (the key describes
  // stages 0-7), so they read as a stage without a texture.
  uint8_t texture_kind(uint32_t unit) const { return unit < 8 ? key.stages[unit].texture_kind : 0; }
  std::string sample(uint32_t unit, std::string_view coordinate, bool projected, std::string_view bias) const;
  std::string compare(uint8_t code, std::string_view a, std::string_view b);
  std::string bool_const(uint32_t number) const;
  std::string int_const(uint32_t number) const;

 private:
  std::string constant(const Src& operand, uint32_t row) const;
};

// The exact text of a float: its bits, or the named NaN and infinities.
std::string float_lit(float value);

// The four letters of a swizzle, two bits per component, lowest first.
std::string swizzle_letters(uint8_t swizzle);

}  // namespace vl::gfx::sm
