// The tokens of Metal Shading Language source, as far as the compiler's passes need
// them: everything is kept, so joining the tokens' texts gives the source back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vl::gfx::soft::msl {

enum class TokenKind : uint8_t {
  space,         // white space, comments, and preprocessor lines
  identifier,    // names and keywords
  number,        // preprocessing numbers: 1, 1.0, 1e-6f, 0x1F
  literal,       // string and character literals
  punctuator,
};

struct Token {
  TokenKind kind;
  std::string_view text;
  uint32_t line;
};

std::vector<Token> tokenize(std::string_view source);

// Whether a number token is a floating literal without a suffix (1.0, .5, 1e-6, 0x1p3).
bool is_unsuffixed_float(std::string_view number);

// The source as C++ for the software GPU's metal_stdlib: unsuffixed float literals get
// the suffix f, as in MSL they are float, and the keyword casts int(x), short(x) and
// char(x) go through the header's conversions, which are defined for every input.
std::string to_cpp(const std::vector<Token>& tokens);

}  // namespace vl::gfx::soft::msl
