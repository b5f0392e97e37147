/*
 * Cuts Metal source into tokens and joins tokens back into C++ text. A Lexer moves one position
 * through the source: its run loop notes where a token starts, lets next move past it, and stores
 * the stretch between as a view. The tokens hold no text of their own, so the source has to
 * outlive them. to_cpp joins such a list again, changing unsuffixed floats and keyword casts, and
 * looks past space tokens to recognise the casts.
 */
#include "msl_tokens.hpp"

#include <algorithm>
#include <array>

namespace vl::gfx::soft::msl {
namespace {

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) { return is_ident_start(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first match is taken, so longer spellings come before their prefixes: with "<<" ahead of
// "<<=", the latter would split into "<<" and "=".
constexpr std::array<std::string_view, 22> kPunctuators = {
    "<<=", ">>=", "...", "->", "::", "++", "--", "<<", ">>", "<=", ">=", "==",
    "!=",  "&&",  "||",  "+=", "-=", "*=", "/=", "%=", "&=", "|="};

class Lexer {
 public:
  explicit Lexer(std::string_view source) : s_(source) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    bool line_start = true;
    while (at_ < s_.size()) {
      const size_t start = at_;
      // Taken before next moves on, so a comment that spans lines carries the line it starts on.
      const uint32_t line = line_;
      const TokenKind kind = next(line_start);
      const std::string_view text = s_.substr(start, at_ - start);
      for (char c : text) {
        if (c == '\n') {
          ++line_;
          line_start = true;
        }
      }
      // Space leaves the flag alone, so an indented "#" still counts as the first thing on its
      // line.
      if (kind != TokenKind::space) line_start = false;
      tokens.push_back({kind, text, line});
    }
    return tokens;
  }

 private:
  // Past the end this gives '\0', which is in none of the character classes, so the loops over a
  // class stop there without a bounds check.
  char peek(size_t ahead = 0) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }

  TokenKind next(bool line_start) {
    const char c = peek();
    if (is_space(c)) {
      while (is_space(peek())) ++at_;
      return TokenKind::space;
    }
    if (c == '/' && peek(1) == '/') {
      while (at_ < s_.size() && peek() != '\n') ++at_;
      return TokenKind::space;
    }
    if (c == '/' && peek(1) == '*') {
      const size_t end = s_.find("*/", at_ + 2);
      at_ = end == std::string_view::npos ? s_.size() : end + 2;
      return TokenKind::space;
    }
    // A backslash before the newline continues the directive, so both characters are stepped over
    // and the next line joins the same token.
    if (c == '#' && line_start) {
      while (at_ < s_.size() && peek() != '\n') at_ += peek() == '\\' && peek(1) == '\n' ? 2 : 1;
      return TokenKind::space;
    }
    if (is_ident_start(c)) {
      while (is_ident(peek())) ++at_;
      return TokenKind::identifier;
    }
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
      ++at_;
      for (;;) {
        const char d = peek();
        // A sign belongs to the number only right after an exponent letter: 1e-6 is one token,
        // while 1.0-x ends at the minus.
        if ((d == '+' || d == '-') && (s_[at_ - 1] == 'e' || s_[at_ - 1] == 'E' || s_[at_ - 1] == 'p' ||
                                       s_[at_ - 1] == 'P'))
          ++at_;
        else if (is_ident(d) || d == '.' || (d == '\'' && is_ident(peek(1))))
          ++at_;
        else
          break;
      }
      return TokenKind::number;
    }
    if (c == '"' || c == '\'') {
      ++at_;
      while (at_ < s_.size() && peek() != c && peek() != '\n') at_ += peek() == '\\' ? 2 : 1;
      if (peek() == c) ++at_;
      // An escape steps over two characters, so a backslash at the very end of the source would
      // leave the position one too far.
      at_ = std::min(at_, s_.size());
      return TokenKind::literal;
    }
    for (std::string_view p : kPunctuators) {
      if (s_.substr(at_, p.size()) == p) {
        at_ += p.size();
        return TokenKind::punctuator;
      }
    }
    // Any other character is a token by itself, so each call moves on and run comes to an end.
    ++at_;
    return TokenKind::punctuator;
  }

  std::string_view s_;
  size_t at_ = 0;
  uint32_t line_ = 1;
};

// The index of the next token after i that is not space, or tokens.size().
size_t next_significant(const std::vector<Token>& tokens, size_t i) {
  for (++i; i < tokens.size(); ++i)
    if (tokens[i].kind != TokenKind::space) return i;
  return tokens.size();
}

bool is_keyword_cast(const std::vector<Token>& tokens, size_t i) {
  const std::string_view t = tokens[i].text;
  if (tokens[i].kind != TokenKind::identifier || (t != "int" && t != "short" && t != "char")) return false;
  const size_t open = next_significant(tokens, i);
  if (open == tokens.size() || tokens[open].text != "(") return false;
  const size_t first = next_significant(tokens, open);
  // int() is a zero, and int (*f)(...) or int (&r)[4] are declarators, not casts.
  return first != tokens.size() && tokens[first].text != ")" && tokens[first].text != "*" &&
         tokens[first].text != "&";
}

}  // namespace

std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

// In hexadecimal, e is a digit and only a point or p makes a float: 0x1E is an integer, 0x1p3 a
// float. An empty view returns before back() is reached, as is_float is still false.
bool is_unsuffixed_float(std::string_view n) {
  const bool hex = n.size() > 1 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X');
  bool is_float = false;
  for (char c : n) {
    if (c == '.' || (hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E'))) is_float = true;
  }
  // A suffix (f, h, l, or a user-defined one) ends in a letter or an underscore.
  return is_float && (is_digit(n.back()) || n.back() == '.');
}

std::string to_cpp(const std::vector<Token>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::number && is_unsuffixed_float(t.text)) {
      out.append(t.text);
      out.push_back('f');
    } else if (is_keyword_cast(tokens, i)) {
      out.append("::metal::vl_detail::construct<");
      out.append(t.text);
      out.append(">");
      // The loop's own increment then lands on "(", so `int (x)` becomes
      // `::metal::vl_detail::construct<int>(x)`.
      i = next_significant(tokens, i) - 1;  // the spaces before "(" go
    } else {
      out.append(t.text);
    }
  }
  return out;
}

}  // namespace vl::gfx::soft::msl
