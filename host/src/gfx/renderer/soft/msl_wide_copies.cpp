/*
 * Prints chosen fragment functions a second time, as C++ that works on lanes. wide_candidates
 * picks the functions that qualify, and wide_copies writes each into its own namespace, sending
 * the struct and function bodies through copied, which swaps tokens and hands the result to
 * to_cpp. The #line markers written on the way are what wide_copies_in later looks for in compiler
 * messages. The body positions in the signatures are indices, so they must come from the same
 * token list that is passed along.
 */
#include "msl_wide_copies.hpp"

#include <fmt/format.h>

namespace vl::gfx::soft::msl {
namespace {

constexpr std::string_view kLaneFloat = "vl_float";
constexpr std::string_view kDiscardWhere = "vl_discard_where";

bool is(const Token& t, std::string_view text) { return t.kind != TokenKind::space && t.text == text; }

// The significant tokens of [begin, end], by their indices.
class Significant {
 public:
  // Both ends are included. Positions here count significant tokens only, and indexing with one
  // gives the token's index in the full list.
  Significant(const std::vector<Token>& tokens, size_t begin, size_t end) {
    for (size_t i = begin; i <= end && i < tokens.size(); ++i)
      if (tokens[i].kind != TokenKind::space) at_.push_back(i);
  }
  size_t size() const { return at_.size(); }
  size_t operator[](size_t k) const { return at_[k]; }
  // The position of the token that closes the bracket at position k, or size().
  size_t closing(const std::vector<Token>& tokens, size_t k) const {
    // Only round brackets are counted: in `((a) < b)` the depth goes 1, 2, 1, 0, and the last ")"
    // is the answer.
    int depth = 0;
    for (size_t j = k; j < at_.size(); ++j) {
      if (is(tokens[at_[j]], "(")) ++depth;
      if (is(tokens[at_[j]], ")") && --depth == 0) return j;
    }
    return at_.size();
  }

 private:
  std::vector<size_t> at_;
};

// Whether the significant tokens from position k on spell `words`.
bool spells(const std::vector<Token>& tokens, const Significant& s, size_t k,
            std::initializer_list<std::string_view> words) {
  // This check keeps every lookup below within the list, also when k is already past its end.
  if (k + words.size() > s.size()) return false;
  for (std::string_view w : words)
    if (!is(tokens[s[k++]], w)) return false;
  return true;
}

// Tokens [begin, end] as the copy has them.
std::string copied(const std::vector<Token>& tokens, size_t begin, size_t end, bool discards) {
  const Significant s(tokens, begin, end);
  std::vector<Token> out;
  // It has to advance with each significant token consumed, or the looks back and ahead from it
  // would read the wrong neighbours.
  size_t k = 0;  // the next significant token
  for (size_t i = begin; i <= end; ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::space) {
      out.push_back(t);
      continue;
    }
    if (t.kind == TokenKind::identifier && t.text == "float" && (k == 0 || !is(tokens[s[k - 1]], "<"))) {
      out.push_back({t.kind, kLaneFloat, t.line});
      ++k;
      continue;
    }
    // if ( c ) discard_fragment ( ) ;   or   if ( c ) { discard_fragment ( ) ; }
    if (discards && t.kind == TokenKind::identifier && t.text == "if" && k + 1 < s.size() &&
        is(tokens[s[k + 1]], "(")) {
      const size_t close = s.closing(tokens, k + 1);
      const bool plain = spells(tokens, s, close + 1, {"discard_fragment", "(", ")", ";"});
      const bool braced = spells(tokens, s, close + 1, {"{", "discard_fragment", "(", ")", ";", "}"});
      // The plain form has 4 tokens after the condition and the braced one 6. For `if (c)
      // discard_fragment();` at k = 0, close is 3 and after is 8, the position following the ";".
      const size_t after = close + 1 + (plain ? 4 : 6);
      // With an else the statement is kept as it is, since replacing the if would leave the else
      // without one.
      if (close < s.size() && (plain || braced) && !(after < s.size() && is(tokens[s[after]], "else"))) {
        out.push_back({TokenKind::identifier, kDiscardWhere, t.line});
        out.insert(out.end(), tokens.begin() + ptrdiff_t(s[k + 1]), tokens.begin() + ptrdiff_t(s[close]) + 1);
        out.push_back({TokenKind::punctuator, ";", t.line});
        // The last token replaced; the loop's increment moves past it, and k is set to match.
        i = s[after - 1];
        k = after;
        continue;
      }
    }
    out.push_back(t);
    ++k;
  }
  return to_cpp(out);
}

// The directive numbers the line that follows it, so the text printed next counts from the given
// source line. It must start a line itself, hence the leading newline.
std::string marker(const std::string& name, uint32_t line) {
  return fmt::format("\n#line {} \"vl_wide_{}\"\n", line, name);
}

}  // namespace

std::set<std::string> wide_candidates(const Signatures& signatures) {
  std::set<std::string> names;
  for (const Function& f : signatures.functions) {
    if (f.stage != Stage::fragment) continue;
    const Parameter* in = stage_in_of(f);
    if (in == nullptr || signatures.find_struct(in->type) != nullptr) names.insert(f.name);
  }
  return names;
}

// The names should come from wide_candidates: the stage_in struct is looked up and dereferenced
// without a check. Names that match no function are passed over.
std::string wide_copies(const Signatures& signatures, const std::vector<Token>& tokens,
                        const std::set<std::string>& names) {
  std::string out;
  for (const Function& f : signatures.functions) {
    if (!names.contains(f.name)) continue;
    out += fmt::format("\nnamespace vl_quad {{\nnamespace vl_{} {{", f.name);
    if (const Parameter* in = stage_in_of(f)) {
      const StructType& s = *signatures.find_struct(in->type);
      out += marker(f.name, tokens[s.body_begin].line);
      out += fmt::format("struct {} {};", s.name, copied(tokens, s.body_begin, s.body_end, false));
    }
    std::string parameters;
    // Only type and name are printed, which leaves the attributes out of the copy's parameters.
    for (const Parameter& p : f.parameters)
      parameters += fmt::format("{}{} {}", parameters.empty() ? "" : ", ", p.type, p.name);
    out += marker(f.name, tokens[f.body_begin].line);
    // The return type does not go through copied, so its float is replaced here. Text appended
    // after a copy still counts as that copy's lines until another #line.
    out += fmt::format("static {} {}({}) {}\n}}\n}}\n", f.return_type == "float" ? kLaneFloat : f.return_type, f.name,
                       parameters, copied(tokens, f.body_begin, f.body_end, true));
  }
  return out;
}

std::set<std::string> wide_copies_in(std::string_view message, const std::set<std::string>& names) {
  std::set<std::string> found;
  // The colon ends the name, so a message about "vl_wide_blur2:" is not taken for one about blur.
  for (const std::string& name : names)
    if (message.find(fmt::format("vl_wide_{}:", name)) != std::string_view::npos) found.insert(name);
  return found;
}

// For a function tint this gives "::vl_quad::vl_tint::tint".
std::string wide_name(const std::string& name) { return fmt::format("::vl_quad::vl_{0}::{0}", name); }

std::string wide_name(const std::string& function, const std::string& type) {
  return fmt::format("::vl_quad::vl_{}::{}", function, type);
}

}  // namespace vl::gfx::soft::msl
