/*
 * Finds the structs and entry points of a token list by matching brackets, without parsing C++ in
 * full. The Reader first drops the space tokens, then walks what remains at brace depth zero,
 * handing struct bodies to members() and qualified functions to function(), which reads the
 * parameters and looks through the body. Helpers that take an index by reference move it past what
 * they read, and each range leaves out its end. Kept tokens are pointers into the caller's vector,
 * so that body positions can be given in its own numbering; the vector has to stay unchanged
 * meanwhile.
 */
#include "msl_signatures.hpp"

#include "vl/decimal.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace vl::gfx::soft::msl {
namespace {

using Tokens = std::vector<const Token*>;

bool is(const Token* t, std::string_view text) { return t->text == text; }
// Two such tokens side by side would fuse into one if they were written without a space.
bool is_word(const Token* t) { return t->kind == TokenKind::identifier || t->kind == TokenKind::number; }

// Joins tokens as C++ text: a space only between two words.
std::string join(const Tokens& t, size_t begin, size_t end) {
  // Gives one spelling whatever the source's spacing: `const device float4 *` becomes `const
  // device float4*` and `texture2d < float >` becomes `texture2d<float>`, which the type
  // comparisons further down rely on.
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin && is_word(t[i - 1]) && is_word(t[i])) out.push_back(' ');
    out.append(t[i]->text);
  }
  return out;
}

// The index of the token that closes the bracket at `open`, or t.size().
size_t closing(const Tokens& t, size_t open) {
  // The token at `open` must be (, [ or {. Only that kind of bracket is counted, and the opening
  // one itself brings the depth to 1: in `( a ( b ) )` the first closing bracket leaves 1 and the
  // second gives 0.
  const std::string_view o = t[open]->text;
  const std::string_view c = o == "(" ? ")" : o == "[" ? "]" : "}";
  int depth = 0;
  for (size_t i = open; i < t.size(); ++i) {
    if (is(t[i], o)) ++depth;
    if (is(t[i], c) && --depth == 0) return i;
  }
  return t.size();
}

// An attribute starts with two separate [ tokens, so both are tested, and the bound keeps the
// second inside the list.
bool opens_attribute(const Tokens& t, size_t i) { return i + 1 < t.size() && is(t[i], "[") && is(t[i + 1], "["); }

Error located(const Token* at, std::string text) { return fail("program_source:{}: {}", at->line, text); }

// Whether a preprocessor line defines a macro, which could name what the code around it
// does not.
bool defines_macro(std::string_view space) {
  // Every # of the text is tried, and blanks after it are skipped, so `#  define` counts as well.
  // A hit makes stage_in_reads give no answer, so a needless one costs knowledge but not
  // correctness.
  for (size_t at = space.find('#'); at != std::string_view::npos; at = space.find('#', at + 1)) {
    const size_t name = space.find_first_not_of(" \t", at + 1);
    if (name != std::string_view::npos && space.substr(name).starts_with("define")) return true;
  }
  return false;
}

class Reader {
 public:
  explicit Reader(const std::vector<Token>& tokens) : first_(tokens.data()) {
    for (const Token& t : tokens) {
      if (t.kind != TokenKind::space) t_.push_back(&t);
      if (t.kind == TokenKind::space && defines_macro(t.text)) defines_macros_ = true;
    }
  }

  Result<Signatures> run() {
    Signatures out;
    // Counts the braces of function bodies, namespaces and the like, so what is declared inside
    // them is ignored. Struct bodies are jumped over whole and never change it.
    int depth = 0;
    for (size_t i = 0; i < t_.size(); ++i) {
      const Token* t = t_[i];
      if (is(t, "{")) ++depth;
      if (is(t, "}")) --depth;
      if (depth != 0 || t->kind != TokenKind::identifier) continue;
      // Requires a name and then a brace: a forward declaration, or `struct V v` in a declaration,
      // is passed over.
      if (is(t, "struct") && i + 2 < t_.size() && t_[i + 1]->kind == TokenKind::identifier && is(t_[i + 2], "{")) {
        const size_t end = closing(t_, i + 2);
        // An unclosed body ends the source: it cannot compile, and nothing is copied of it.
        const size_t body_end = end < t_.size() ? source_index(end) : source_index(i + 2);
        out.structs.push_back({std::string(t_[i + 1]->text), members(i + 3, end), source_index(i + 2), body_end});
        // Leaves i on the closing brace, which the loop's own step then skips, so it cannot lower
        // the depth.
        i = end;
      } else if (is(t, "kernel")) {
        return located(t, "kernel functions are not supported");
      } else if (is(t, "vertex") || is(t, "fragment")) {
        // Moves i to the closing parenthesis. A body that follows is then walked here and counted
        // by depth like any other.
        auto f = function(i);
        if (!f) return Error{f.error()};
        if (f->has_value()) {
          // The generated namespace and symbol are made from the name alone, so overloads are
          // refused too. A declaration without body is not recorded and does not clash with its
          // definition.
          for (const Function& other : out.functions)
            if (other.name == (*f)->name) return located(t, fmt::format("{} is defined twice", other.name));
          out.functions.push_back(std::move(**f));
        }
      }
    }
    return out;
  }

 private:
  // Attributes from the "[[" at i to its "]]"; i moves past them.
  std::vector<Attribute> attributes(size_t& i) {
    std::vector<Attribute> out;
    // Matches the outer bracket, so the inner ] stands at end - 1 and the loop stops before it. In
    // `[[buffer(0)]]` read from index 0, end is 7; the name is at 2, the argument at 4, j stops at
    // 6 and i becomes 8.
    const size_t end = closing(t_, i);
    for (size_t j = i + 2; j + 1 < end;) {
      Attribute a{std::string(t_[j]->text), {}};
      ++j;
      if (j < end && is(t_[j], "(")) {
        const size_t close = closing(t_, j);
        a.argument = join(t_, j + 1, close);
        j = close + 1;
      }
      out.push_back(std::move(a));
      while (j + 1 < end && is(t_[j], ",")) ++j;
    }
    i = end + 1;
    return out;
  }

  // The data members of a struct body [begin, end): each declarator's name and
  // attributes. Member functions, initialisers and nested bodies are passed over.
  std::vector<Member> members(size_t begin, size_t end) {
    std::vector<Member> out;
    // The latest identifier of the declaration so far. The type's name lands here first and the
    // declarator's name replaces it, so what stands at the , or ; is the member.
    std::optional<Member> current;
    bool function = false, initialiser = false;
    int angle = 0;
    for (size_t i = begin; i < end;) {
      const Token* t = t_[i];
      if (opens_attribute(t_, i)) {
        const std::vector<Attribute> a = attributes(i);
        // Belongs to the identifier just read; an attribute before the first identifier of a
        // declaration is dropped.
        if (current) current->attributes.insert(current->attributes.end(), a.begin(), a.end());
        continue;
      }
      if (is(t, "(") || is(t, "[") || is(t, "{")) {
        // A parenthesis outside an initialiser marks a function declaration, which yields no
        // member.
        if (is(t, "(") && !initialiser) function = true;
        // No semicolon need follow a function body, so the state is cleared here; otherwise the
        // next member would be taken for part of the function.
        if (is(t, "{") && function) {  // a member function's body ends its declaration
          current.reset();
          function = initialiser = false;
        }
        // Skipping the bracket whole hides the commas and semicolons inside it, and `float4 c[2]`
        // still gives c. An unclosed bracket puts i past end, which stops the loop.
        i = closing(t_, i) + 1;
        continue;
      }
      if (is(t, "<")) ++angle;
      if (is(t, ">")) --angle;
      // A comma between template arguments does not end a declarator: `array<float4, 2> c;` is one
      // member, c.
      if (is(t, ";") || (is(t, ",") && angle == 0)) {
        if (current && !function) out.push_back(std::move(*current));
        current.reset();
        // A comma ends the initialiser but not the function mark, which lasts until the semicolon.
        initialiser = false;
        if (is(t, ";")) function = false;
      } else if (is(t, "=")) {
        initialiser = true;
      } else if (t->kind == TokenKind::identifier && !function && !initialiser && angle == 0) {
        // Attributes move from the type's name to the declarator's, so `float4 [[position]] p`
        // gives p its position. In `float2 uv [[user(a)]], st;` the comma has cleared current, and
        // st starts without any.
        current = Member{std::string(t->text), current ? std::move(current->attributes) : std::vector<Attribute>{}};
      }
      ++i;
    }
    return out;
  }

  // The function whose qualifier is at i; none for a declaration without body.
  Result<std::optional<Function>> function(size_t& i) {
    const Token* qualifier = t_[i];
    Function f{is(qualifier, "vertex") ? Stage::vertex : Stage::fragment, {}, {}, {}, qualifier->line, {}};
    Tokens type;
    size_t j = i + 1;
    while (j < t_.size() && !is(t_[j], "(")) {
      if (opens_attribute(t_, j)) {
        // Called just to move j past them; attributes ahead of the name are not kept.
        attributes(j);
        continue;
      }
      type.push_back(t_[j++]);
    }
    // At least one token of return type and a name are needed; the last token before the
    // parenthesis is the name and the rest is the type.
    if (j == t_.size() || type.size() < 2 || type.back()->kind != TokenKind::identifier)
      return located(qualifier, "an entry point's signature could not be read");
    f.name = std::string(type.back()->text);
    f.return_type = join(type, 0, type.size() - 1);
    const size_t close = closing(t_, j);
    if (close == t_.size()) return located(qualifier, fmt::format("the parameters of {} are not closed", f.name));
    for (size_t begin = j + 1; begin < close;) {
      size_t end = begin;
      // Finds the comma that ends this parameter, passing those inside brackets or template
      // arguments: `constant array<float4, 2>& a [[buffer(0)]]` stays whole. The token >> closes
      // two levels at once.
      for (int nesting = 0; end < close; ++end) {
        const std::string_view s = t_[end]->text;
        if (s == "(" || s == "[" || s == "<" || s == "{") ++nesting;
        if (s == ")" || s == "]" || s == ">" || s == "}") --nesting;
        if (s == ">>") nesting -= 2;
        if (s == "," && nesting == 0) break;
      }
      auto p = parameter(f, begin, end);
      if (!p) return Error{p.error()};
      f.parameters.push_back(std::move(*p));
      begin = end + 1;
    }
    // Stops on the parenthesis and not on the brace, because run() has to see both braces of the
    // body to keep its depth even.
    i = close;
    if (close + 1 < t_.size() && is(t_[close + 1], ";")) return std::optional<Function>();
    if (close + 1 == t_.size() || !is(t_[close + 1], "{"))
      return located(qualifier, fmt::format("{} has no body", f.name));
    if (f.stage == Stage::fragment) f.returns_sample = sampled_input(f, close + 2);
    const size_t body_end = closing(t_, close + 1);
    if (body_end == t_.size()) return located(qualifier, fmt::format("the body of {} is not closed", f.name));
    // close + 2 is the first token inside the body, and the closing brace is left out of the
    // range.
    f.stage_in_reads = stage_in_reads(f, close + 2, body_end);
    f.body_begin = source_index(close + 1);
    f.body_end = source_index(body_end);
    return std::optional<Function>(std::move(f));
  }

  // The members of the stage_in that the tokens [begin, end) of f's body name, where they
  // only read members of it: none is assigned, stepped or has its address taken.
  std::optional<std::set<std::string>> stage_in_reads(const Function& f, size_t begin, size_t end) const {
    // Tokens are compared whole, so == and <= do not count as writes.
    static constexpr std::string_view kWrites[] = {"=",  "+=", "-=", "*=",  "/=",  "%=", "&=",
                                                   "|=", "^=", "<<=", ">>=", "++", "--"};
    const auto writes = [&](size_t at) {
      return at < end && std::any_of(std::begin(kWrites), std::end(kWrites), [&](auto w) { return is(t_[at], w); });
    };
    const Parameter* stage_in = stage_in_of(f);
    // No result means that nothing is known about the reads, whereas an empty set means that the
    // body names no member.
    if (stage_in == nullptr || defines_macros_) return std::nullopt;
    std::set<std::string> read;
    for (size_t i = begin; i < end; ++i) {
      // After . or -> the same word is a member of some other object and not the parameter.
      if (t_[i]->text != stage_in->name || (i > begin && (is(t_[i - 1], ".") || is(t_[i - 1], "->")))) continue;
      // Any use other than name.member, such as passing on or copying the whole struct, ends the
      // search without an answer.
      if (i + 2 >= end || !is(t_[i + 1], ".") || t_[i + 2]->kind != TokenKind::identifier) return std::nullopt;
      if (i > begin && (is(t_[i - 1], "&") || is(t_[i - 1], "++") || is(t_[i - 1], "--"))) return std::nullopt;
      // Past the member's own members and elements to what is done with it.
      size_t after = i + 3;
      // For `in.uv.x += 1` this walks over .x and finds the +=, so a write to a part counts as a
      // write to the member.
      while (after < end) {
        if (is(t_[after], ".") && after + 1 < end && t_[after + 1]->kind == TokenKind::identifier)
          after += 2;
        else if (is(t_[after], "["))
          after = closing(t_, after) + 1;
        else
          break;
      }
      if (writes(after)) return std::nullopt;
      // Records the outermost member: `in.uv.x` gives uv. The loop goes on from the next token, so
      // in `in.a[in.b]` the b inside the brackets is found as well.
      read.emplace(t_[i + 2]->text);
    }
    return read;
  }

  // Whether the body from `begin` on is `return t.sample(s, in.member); }`: the empty
  // texts of the shape stand for names.
  std::optional<SampledInput> sampled_input(const Function& f, size_t begin) const {
    // Thirteen tokens, with the texture at 1, the sampler at 5, the stage_in at 7 and its member
    // at 9. The final brace belongs to the shape, so a body with a further statement does not
    // match.
    static constexpr std::string_view kShape[] = {"return", "", ".", "sample", "(", "", ",", "", ".", "", ")", ";", "}"};
    constexpr size_t kCount = std::size(kShape);
    if (begin + kCount > t_.size()) return std::nullopt;
    for (size_t i = 0; i < kCount; ++i)
      if (kShape[i].empty() ? t_[begin + i]->kind != TokenKind::identifier : !is(t_[begin + i], kShape[i]))
        return std::nullopt;
    // The first parameter with that name decides; if its binding is a different one, the shape
    // does not apply.
    const auto find = [&](size_t at, Binding binding) -> const Parameter* {
      for (const Parameter& p : f.parameters)
        if (p.name == t_[begin + at]->text) return p.binding == binding ? &p : nullptr;
      return nullptr;
    };
    const Parameter* texture = find(1, Binding::texture);
    const Parameter* sampler = find(5, Binding::sampler);
    // The texture is tested by prefix, which also admits `texture2d<float,access::sample>`, while
    // the sampler's type must match exactly.
    if (texture == nullptr || sampler == nullptr || find(7, Binding::stage_in) == nullptr ||
        !texture->type.starts_with("texture2d<float") || sampler->type != "sampler")
      return std::nullopt;
    return SampledInput{texture->index, sampler->index, std::string(t_[begin + 9]->text)};
  }

  Result<Parameter> parameter(const Function& f, size_t begin, size_t end) {
    const Token* first = t_[begin];
    // Stops at the first attribute, so the token before it is the name and what precedes that is
    // the type. `float a[2]` is refused, since its last token is no identifier.
    size_t name_end = begin;
    while (name_end < end && !opens_attribute(t_, name_end)) ++name_end;
    if (name_end - begin < 2 || t_[name_end - 1]->kind != TokenKind::identifier)
      return located(first, fmt::format("a parameter of {} could not be read", f.name));
    // The binding and index are provisional: the table below sets the binding before the parameter
    // is returned, and index 0 stays for bindings without slots.
    Parameter p{join(t_, begin, name_end - 1), std::string(t_[name_end - 1]->text), Binding::stage_in, 0};
    std::vector<Attribute> found;
    // Several [[...]] groups in a row are gathered, so the count of one below covers them
    // together.
    for (size_t i = name_end; i < end && opens_attribute(t_, i);) {
      const std::vector<Attribute> a = attributes(i);
      found.insert(found.end(), a.begin(), a.end());
    }
    const std::string where = fmt::format("parameter {} of {}", p.name, f.name);
    if (found.size() != 1) return located(first, where + " needs exactly one attribute");
    const Attribute& a = found[0];
    struct Known {
      std::string_view name;
      Binding binding;
      uint32_t slots;  // of an indexed binding; 0 for the others
      // The stage that may use the attribute; none where both may.
      std::optional<Stage> only;
    };
    static constexpr Known kKnown[] = {
        {"stage_in", Binding::stage_in, 0, {}},
        {"buffer", Binding::buffer, 31, {}},
        {"texture", Binding::texture, 31, {}},
        {"sampler", Binding::sampler, 16, {}},
        {"vertex_id", Binding::vertex_id, 0, Stage::vertex},
        {"instance_id", Binding::instance_id, 0, Stage::vertex},
        {"position", Binding::position, 0, Stage::fragment},
        {"front_facing", Binding::front_facing, 0, Stage::fragment},
    };
    for (const Known& k : kKnown) {
      if (a.name != k.name) continue;
      // Leaves for the message at the end, so vertex_id on a fragment function is reported as not
      // supported.
      if (k.only && *k.only != f.stage) break;
      p.binding = k.binding;
      if (k.slots != 0) {
        const std::optional<uint64_t> index = parse_decimal(a.argument);
        // The slots are an exclusive bound: buffer(30) is accepted and buffer(31) is not, and
        // samplers end at 15.
        if (!index || *index >= k.slots)
          return located(first, fmt::format("{}: [[{}({})]] is out of range", where, a.name, a.argument));
        p.index = uint32_t(*index);
      }
      return p;
    }
    return located(first, fmt::format("{}: [[{}]] is not supported", where, a.name));
  }

  // Where the significant token i is in the source's tokens.
  size_t source_index(size_t i) const { return size_t(t_[i] - first_); }

  // Start of the caller's array. Subtracting it from a kept pointer gives the index in the full
  // list, spaces included.
  const Token* first_;
  Tokens t_;
  // Covers the whole source, wherever the definition stands, and is complete before run() starts.
  bool defines_macros_ = false;
};

}  // namespace

// The pointer leads into structs, so it is lost when that vector grows or goes away; null when no
// struct has the name.
const StructType* Signatures::find_struct(const std::string& name) const {
  for (const StructType& s : structs)
    if (s.name == name) return &s;
  return nullptr;
}

// Gives the first stage_in, or null for a function without one; the pointer lives as long as f's
// parameters.
const Parameter* stage_in_of(const Function& f) {
  for (const Parameter& p : f.parameters)
    if (p.binding == Binding::stage_in) return &p;
  return nullptr;
}

// The Reader lasts for this call alone, so its pointers into tokens do not outlive it.
Result<Signatures> read_signatures(const std::vector<Token>& tokens) { return Reader(tokens).run(); }

}  // namespace vl::gfx::soft::msl
