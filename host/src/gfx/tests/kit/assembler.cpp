/*
 * Turns a shader listing, one instruction per line, into Direct3D 9 shader tokens for the tests.
 * The first line that is not blank gives the version and creates the Assembler, because register
 * names, operand counts and relative addressing all depend on it. Each later line is cut into
 * mnemonic, suffixes, predicate and operands; the operand tokens are collected first, since the
 * instruction token in front of them may need their number. Helpers report bad text by throwing
 * Unencodable, which assemble turns into a failed Result with the line number, so no exception of
 * that type leaves it.
 */
#include "vl/gfx/testkit/assembler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "vl/decimal.hpp"
#include "vl/gfx/sm/opcodes.hpp"
#include "vl/gfx/sm/program.hpp"

namespace vl::gfx::testkit {
namespace {

using sm::Reg;
namespace op = sm::op;

// Set in operand tokens and clear in instruction tokens, which lets a reader tell where the
// operands of an instruction end. The raw values of def, defi and defb are the exception: there
// the bit belongs to the value.
constexpr uint32_t kOperandBit = 1u << 31;
constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kEndToken = 0x0000FFFF;

// What cannot be encoded; caught by assemble, which adds the line number.
struct Unencodable {
  std::string text;
};

// Being noreturn, it can end a function that has to return a value, as in opcode_of and
// register_of.
template <class... Args>
[[noreturn]] void reject(fmt::format_string<Args...> format, Args&&... args) {
  throw Unencodable{fmt::format(format, std::forward<Args>(args)...)};
}

// The carriage return is in the set so that listings with CRLF line ends work too. Text of blanks
// alone gives an empty view.
std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Gives one part more than there are separators, so the result is never empty: "" gives one empty
// part and "a,,b" gives three. The parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

uint32_t decimal(std::string_view text, uint32_t max, std::string_view what) {
  const std::optional<uint64_t> value = parse_decimal(text);
  if (!value || *value > max) reject("bad {} '{}'", what, text);
  return static_cast<uint32_t>(*value);
}

uint16_t opcode_of(std::string_view mnemonic) {
  // Tested on its own because the number of phase lies outside the range searched below.
  if (mnemonic == sm::opcode_name(op::phase)) return op::phase;
  // The other named opcodes are 0-96; every further number is "unknown".
  for (uint16_t opcode = 0; opcode <= op::breakp; ++opcode) {
    // Without the second condition the word "unknown" would itself match the first number that has
    // no name.
    if (mnemonic == sm::opcode_name(opcode) && mnemonic != "unknown") return opcode;
  }
  reject("unknown instruction '{}'", mnemonic);
}

int component_of(char letter) {
  const char* found = std::strchr("xyzw", letter);
  // strchr also finds the terminating null of "xyzw", so a null character has to be refused
  // separately or it would count as a fifth component.
  if (letter == '\0' || found == nullptr) reject("bad component '{}'", letter);
  return static_cast<int>(found - "xyzw");
}

// The five-bit register type is stored in two pieces: its low three bits in 28-30 and its high two
// in 11-12. Type 10, for example, gives 2 << 28 and 8 << 8. The index must fit in bits 0-10, which
// register_of ensures with its limit of 0x7FF.
uint32_t register_bits(Reg type, uint16_t index) {
  const auto number = static_cast<uint32_t>(type);
  return ((number & 7) << 28) | ((number & 0x18) << 8) | index;
}

struct Register {
  Reg type;
  uint16_t index;
};

struct Version {
  bool pixel = false;
  uint8_t major = 0;
  uint8_t minor = 0;
};

// A register as the disassembler names it in a program of this version.
Register register_of(std::string_view name, const Version& version) {
  struct Fixed {
    std::string_view name;
    Register reg;
  };
  static constexpr Fixed kFixed[] = {
      {"oPos", {Reg::rast_out, 0}}, {"oFog", {Reg::rast_out, 1}}, {"oPts", {Reg::rast_out, 2}},
      {"oDepth", {Reg::depth_out, 0}}, {"aL", {Reg::loop, 0}},     {"vPos", {Reg::misc, 0}},
      {"vFace", {Reg::misc, 1}},       {"p0", {Reg::predicate, 0}}};
  for (const Fixed& fixed : kFixed) {
    if (name == fixed.name) return fixed.reg;
  }
  // The validity depends on the version, so unlike kFixed this table is built anew on each call.
  struct Numbered {
    std::string_view prefix;
    Reg type;
    bool valid;
  };
  // Longer prefixes before the shorter ones they start with.
  const Numbered numbered[] = {
      {"oD", Reg::attr_out, true},
      {"oT", Reg::texcoord_out, version.major < 3},
      {"oC", Reg::color_out, true},
      {"o", Reg::texcoord_out, version.major >= 3},
      {"r", Reg::temp, true},
      {"v", Reg::input, true},
      {"c", Reg::constant, true},
      {"t", Reg::texture, version.pixel},
      {"a", Reg::address, !version.pixel},
      {"i", Reg::const_int, true},
      {"s", Reg::sampler, true},
      {"b", Reg::const_bool, true},
      {"l", Reg::label, true},
  };
  for (const Numbered& entry : numbered) {
    // An entry that does not fit is passed over and not reported at once: a later, shorter prefix
    // may still match. "oT3" in version 3 skips "oT", then fails at "o" because "T3" is no number,
    // and ends in the reject below.
    if (!entry.valid || !name.starts_with(entry.prefix)) continue;
    const std::optional<uint64_t> index = parse_decimal(name.substr(entry.prefix.size()));
    if (index && *index <= 0x7FF) return {entry.type, static_cast<uint16_t>(*index)};
  }
  reject("unknown register '{}'", name);
}

// One letter stands for all four components.
uint8_t swizzle_of(std::string_view letters) {
  // Multiplying by 0x55 copies the two-bit component into all four places: z is 2 and gives 0xAA.
  if (letters.size() == 1) return static_cast<uint8_t>(component_of(letters[0]) * 0x55);
  if (letters.size() != 4) reject("bad swizzle '{}'", letters);
  uint8_t swizzle = 0;
  // The first letter goes to the lowest two bits: "xyzw" gives 0xE4 and "wzyx" gives 0x1B.
  for (int c = 0; c < 4; ++c) swizzle |= component_of(letters[c]) << (2 * c);
  return swizzle;
}

// The write mask: letters in the order x, y, z, w.
uint32_t mask_of(std::string_view letters) {
  uint32_t mask = 0;
  int last = -1;
  for (const char letter : letters) {
    const int c = component_of(letter);
    // Components must rise strictly, which refuses both "yx" and "xx"; "xz" gives the mask 5.
    if (c <= last) reject("bad write mask '{}'", letters);
    mask |= 1u << c;
    last = c;
  }
  if (mask == 0) reject("empty write mask");
  return mask;
}

// The source modifiers by number, as prefix and suffix of the operand.
uint32_t modifier_of(std::string_view prefix, std::string_view suffix) {
  struct Modifier {
    std::string_view prefix;
    std::string_view suffix;
  };
  // The position in this table is the number encoded in the token, so entries must not be moved:
  // "-" with "_bx2" is 5 and "!" is 13. Pairs that are not listed, such as "1-" with "_x2", are
  // refused.
  static constexpr Modifier kModifiers[] = {
      {"", ""},      {"-", ""},     {"", "_bias"}, {"-", "_bias"}, {"", "_bx2"},
      {"-", "_bx2"}, {"1-", ""},    {"", "_x2"},   {"-", "_x2"},   {"", "_dz"},
      {"", "_dw"},   {"", "_abs"},  {"-", "_abs"}, {"!", ""}};
  for (uint32_t number = 0; number < std::size(kModifiers); ++number) {
    if (kModifiers[number].prefix == prefix && kModifiers[number].suffix == suffix) return number;
  }
  reject("bad source modifier '{}' ... '{}'", prefix, suffix);
}

class Assembler {
 public:
  explicit Assembler(Version version) : version_(version) {}

  // Appends the tokens of one instruction line.
  void instruction(std::string_view line, std::vector<uint32_t>& out) {
    // Suffixes belong to the head, so the first space separates them from the operands. A line
    // without a space is all head.
    const size_t space = line.find(' ');
    std::string_view head = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? "" : trim(line.substr(space + 1));
    const bool coissue = head.starts_with('+');
    if (coissue) head.remove_prefix(1);
    std::vector<std::string_view> suffixes = split(head, '_');
    const uint16_t opcode = opcode_of(suffixes.front());
    suffixes.erase(suffixes.begin());

    std::vector<uint32_t> predicate;
    if (rest.starts_with('(')) {
      const size_t close = rest.find(')');
      if (close == std::string_view::npos) reject("unclosed predicate");
      // The predicate has the syntax of a source operand, so "!p0.x" works through the same code.
      // It is kept aside because its token goes after the destination, although the text has it in
      // front.
      source(rest.substr(1, close - 1), predicate);
      rest = trim(rest.substr(close + 1));
    }
    std::vector<std::string_view> texts;
    // Splitting an empty rest would give one empty operand, and an instruction without operands
    // would then fail.
    if (!rest.empty()) {
      for (const std::string_view text : split(rest, ',')) texts.push_back(trim(text));
    }
    const bool has_dst = sm::has_destination(opcode);
    if (has_dst && texts.empty()) reject("missing destination");
    // The token is not stored yet: result_modifiers still adds bits to it, and for dcl another
    // token has to go before it.
    uint32_t dst = has_dst ? destination(texts[0]) : 0;
    size_t next = has_dst ? 1 : 0;

    std::vector<uint32_t> args;
    // Counts the suffixes used so far. The declaration takes the texture type or usage, and
    // result_modifiers goes on from there: in "dcl_texcoord2_centroid v0" it sees only "centroid".
    size_t suffix = 0;
    if (opcode == op::dcl) args.push_back(declaration(dst, suffixes, suffix));
    const uint32_t control = result_modifiers(suffixes, suffix, has_dst ? &dst : nullptr);
    if (has_dst) args.push_back(dst);
    const bool literal = opcode == op::def || opcode == op::defi || opcode == op::defb;
    if ((opcode == op::dcl || literal) && !predicate.empty()) {
      reject("{} takes no predicate", sm::opcode_name(opcode));
    }
    if (literal) next = literals(opcode, texts, next, args);
    args.insert(args.end(), predicate.begin(), predicate.end());
    for (size_t sources = 0; next < texts.size(); ++next, ++sources) {
      // dcl takes nothing beyond its destination, and the literal instructions nothing beyond
      // their values; others may have up to four sources.
      if (opcode == op::dcl || literal || sources == 4) reject("too many operands");
      source(texts[next], args);
    }

    uint32_t token = opcode | control << 16;
    if (!predicate.empty()) token |= 1u << 28;
    if (coissue) token |= 1u << 30;
    // From shader model 2 on, bits 24-27 hold the number of tokens that follow, which is why 15 is
    // the limit. Relative-address and predicate tokens count as well: two plain sources and a
    // destination make 3. Shader model 1 tokens carry no count.
    if (model2()) {
      if (args.size() > 15) reject("more than 15 operand tokens");
      token |= static_cast<uint32_t>(args.size()) << 24;
    }
    out.push_back(token);
    out.insert(out.end(), args.begin(), args.end());
  }

 private:
  bool model2() const { return version_.major >= 2; }

  uint32_t destination(std::string_view text) {
    const size_t dot = text.find('.');
    const Register reg = register_of(text.substr(0, dot), version_);
    // A missing mask means all four components.
    const uint32_t mask = dot == std::string_view::npos ? 0xF : mask_of(text.substr(dot + 1));
    return kOperandBit | register_bits(reg.type, reg.index) | mask << 16;
  }

  // The dcl token: a sampler's texture type, or the usage and its index (absent for the
  // t and v registers of pixel programs below version 3).
  uint32_t declaration(uint32_t dst, const std::vector<std::string_view>& suffixes,
                       size_t& suffix) {
    // Reverses register_bits: bits 28-30 return to the low three bits of the type and bits 11-12
    // to the values 8 and 16.
    const auto type = static_cast<Reg>(((dst >> 28) & 7) | ((dst >> 8) & 0x18));
    if (type == Reg::sampler) {
      if (suffixes.empty()) reject("dcl of a sampler needs its texture type");
      // The position is the code stored from bit 27 up, so the two empty entries keep "2d" at 2,
      // "cube" at 3 and "volume" at 4.
      static constexpr std::string_view kTextures[] = {"", "", "2d", "cube", "volume"};
      const std::string_view name = suffixes[suffix++];
      const auto* found = std::find(std::begin(kTextures), std::end(kTextures), name);
      if (found == std::end(kTextures)) reject("unknown texture type '{}'", name);
      return kOperandBit | static_cast<uint32_t>(found - std::begin(kTextures)) << 27;
    }
    // Returns without taking a suffix, so whatever follows dcl here is read as a result modifier.
    if (version_.pixel && version_.major < 3) return kOperandBit;
    if (suffixes.empty()) reject("dcl needs its usage");
    static constexpr std::string_view kUsages[] = {
        "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
        "binormal", "tessfactor",  "positiont",    "color",  "fog",   "depth",    "sample"};
    const std::string_view text = suffixes[suffix++];
    // Separates the usage from its index: "texcoord2" splits after eight letters and gives 5 | 2
    // << 16. Without digits the whole text is the usage and the index is 0.
    const size_t digits = std::min(text.find_first_of("0123456789"), text.size());
    const auto* found = std::find(std::begin(kUsages), std::end(kUsages), text.substr(0, digits));
    if (found == std::end(kUsages)) reject("unknown usage '{}'", text);
    const uint32_t index =
        digits == text.size() ? 0 : decimal(text.substr(digits), 15, "usage index");
    return kOperandBit | static_cast<uint32_t>(found - std::begin(kUsages)) | index << 16;
  }

  // Applies _sat, _pp, _centroid and the result shift to the destination token (null for
  // an instruction without one); gives the control value of a _ctl suffix.
  uint32_t result_modifiers(const std::vector<std::string_view>& suffixes, size_t suffix,
                            uint32_t* dst) {
    uint32_t control = 0;
    for (; suffix < suffixes.size(); ++suffix) {
      const std::string_view name = suffixes[suffix];
      // Handled before the check for a destination, since instructions that have none may carry a
      // control value. The limit of 255 keeps it within bits 16-23 of the instruction token.
      if (name.starts_with("ctl")) {
        control = decimal(name.substr(3), 255, "control");
        continue;
      }
      if (dst == nullptr) reject("suffix '{}' without a destination", name);
      if (name == "sat") {
        *dst |= 1u << 20;
      } else if (name == "pp") {
        *dst |= 1u << 21;
      } else if (name == "centroid") {
        *dst |= 1u << 22;
      } else if (name.starts_with('x') || name.starts_with('d')) {
        const uint32_t factor = decimal(name.substr(1), 256, "result shift");
        const int shift = std::countr_zero(factor);
        const bool up = name[0] == 'x';
        // The shift is a signed four-bit field, -8 to 7, so the largest factors are x128 and d256.
        // Only powers of two from 2 up qualify: "x4" stores 2 and "d2" stores -1 as 0xF.
        if (factor < 2 || (factor & (factor - 1)) != 0 || shift > (up ? 7 : 8)) {
          reject("bad result shift '{}'", name);
        }
        *dst |= static_cast<uint32_t>((up ? shift : -shift) & 0xF) << 24;
      } else {
        reject("unknown suffix '{}'", name);
      }
    }
    return control;
  }

  // The values of def (floats), defi (signed integers) and defb (true or false) after the
  // destination; gives the index of the first text after them.
  size_t literals(uint16_t opcode, const std::vector<std::string_view>& texts, size_t next,
                  std::vector<uint32_t>& args) {
    const size_t count = opcode == op::defb ? 1 : 4;
    // Only def exists in shader model 1.
    if (opcode != op::def && !model2()) reject("{} needs shader model 2", sm::opcode_name(opcode));
    if (texts.size() < next + count) reject("{} needs {} values", sm::opcode_name(opcode), count);
    for (size_t k = 0; k < count; ++k) {
      const std::string_view text = texts[next + k];
      const char* end = text.data() + text.size();
      uint32_t bits = 0;
      if (opcode == op::def) {
        float value = 0;
        const auto result = std::from_chars(text.data(), end, value);
        // The pointer check requires the whole text to be used, so "1.0f" is refused instead of
        // being read as 1.0.
        if (result.ec != std::errc() || result.ptr != end) reject("bad float '{}'", text);
        // The bit pattern is stored, not a converted number: 1.0 becomes 0x3F800000.
        std::memcpy(&bits, &value, sizeof bits);
      } else if (opcode == op::defi) {
        int32_t value = 0;
        const auto result = std::from_chars(text.data(), end, value);
        if (result.ec != std::errc() || result.ptr != end) reject("bad integer '{}'", text);
        bits = static_cast<uint32_t>(value);
      } else if (text == "true" || text == "false") {
        bits = text == "true";
      } else {
        reject("bad boolean '{}'", text);
      }
      args.push_back(bits);
    }
    return next + count;
  }

  // A source operand: [-|1-|!] register [.swizzle] [_modifier], where the register may be
  // relative, "c[a0.x + 5]".
  void source(std::string_view text, std::vector<uint32_t>& args) {
    std::string_view prefix;
    for (const std::string_view candidate : {"1-", "-", "!"}) {
      if (text.starts_with(candidate)) {
        prefix = candidate;
        break;
      }
    }
    text.remove_prefix(prefix.size());
    std::string_view suffix;
    // The suffix keeps its underscore, as the modifier table spells it. It comes after the
    // swizzle, as in "-r0.xyzw_bx2", so it is cut off first.
    if (const size_t underscore = text.rfind('_'); underscore != std::string_view::npos) {
      suffix = text.substr(underscore);
      text = text.substr(0, underscore);
    }
    const uint32_t modifier = modifier_of(prefix, suffix);

    const size_t close = text.find(']');
    // In "c[a0.x + 5].w" the first dot belongs to the address register, so the search for the
    // swizzle starts at the bracket.
    const size_t dot = text.find('.', close == std::string_view::npos ? 0 : close);
    const std::string_view name = text.substr(0, dot);
    Register reg{};
    std::optional<uint32_t> address;
    if (close == std::string_view::npos) {
      reg = register_of(name, version_);
    } else {
      address = relative(name, reg);
    }
    // 0xE4 is the swizzle "xyzw", which leaves the components in place.
    const uint8_t swizzle =
        dot == std::string_view::npos ? 0xE4 : swizzle_of(text.substr(dot + 1));
    args.push_back(kOperandBit | register_bits(reg.type, reg.index) | swizzle << 16 |
                   modifier << 24 | (address ? kRelativeBit : 0));
    // From shader model 2 on the relative-address token follows.
    if (address && model2()) args.push_back(*address);
  }

  // A relative register "c[a0.x + 5]" into `reg`; gives its relative-address token.
  uint32_t relative(std::string_view text, Register& reg) {
    const size_t open = text.find('[');
    // Runs before the checks below, so it must cope with bad text: if there is no '[', open + 1
    // wraps round to 0 and substr still gets a valid start.
    const std::vector<std::string_view> sum =
        split(text.substr(open + 1, text.size() - open - 2), '+');
    // Exactly one '+' is required, so a zero offset has to be written out, "c[a0.x + 0]". In any
    // other case base stays empty, finds no dot and is refused below before sum[1] is read.
    const std::string_view base = sum.size() == 2 ? trim(sum[0]) : "";
    const size_t dot = base.find('.');
    if (open != 1 || !text.ends_with(']') || dot == std::string_view::npos ||
        dot + 2 != base.size()) {
      reject("bad relative operand '{}'", text);
    }
    // Puts the letter and the offset together again, "c" and "5" to "c5", so that the name and
    // index limit are checked as for a plain register.
    reg = register_of(fmt::format("{}{}", text[0], trim(sum[1])), version_);
    const Register address = register_of(base.substr(0, dot), version_);
    const int component = component_of(base[dot + 1]);
    // Shader model 1 has no relative-address token: the register is always a0.x.
    if (!model2() && (address.type != Reg::address || address.index != 0 || component != 0)) {
      reject("shader model 1 reads relative to a0.x only");
    }
    return kOperandBit | register_bits(address.type, address.index) |
           static_cast<uint32_t>(component * 0x55) << 16;
  }

  Version version_;
};

Version version_of(std::string_view line) {
  const std::vector<std::string_view> parts = split(line, '_');
  // "vs_2_0" splits into exactly three parts; the limit of 255 lets each number fit its byte of
  // the version token.
  if (parts.size() != 3 || (parts[0] != "vs" && parts[0] != "ps")) reject("bad version '{}'", line);
  return {parts[0] == "ps", static_cast<uint8_t>(decimal(parts[1], 255, "major version")),
          static_cast<uint8_t>(decimal(parts[2], 255, "minor version"))};
}

}  // namespace

Result<std::vector<uint32_t>> assemble(std::string_view listing) {
  std::vector<uint32_t> tokens;
  std::optional<Assembler> assembler;
  size_t number = 0;
  for (const std::string_view raw : split(listing, '\n')) {
    // Blank lines are counted as well, so the number in an error message matches the listing.
    ++number;
    const std::string_view line = trim(raw);
    if (line.empty()) continue;
    try {
      if (!assembler) {
        const Version version = version_of(line);
        // The upper half tells pixel from vertex programs and the lower half holds major and
        // minor: "ps_3_0" gives 0xFFFF0300.
        tokens.push_back((version.pixel ? 0xFFFF0000u : 0xFFFE0000u) | version.major << 8 |
                         version.minor);
        assembler.emplace(version);
      } else {
        assembler->instruction(line, tokens);
      }
    } catch (const Unencodable& error) {
      // The first bad line ends the work, and the tokens gathered so far are discarded.
      return fail("line {}: {}", number, error.text);
    }
  }
  // Reached when the listing is empty or holds only blank lines.
  if (!assembler) return fail("no version line");
  tokens.push_back(kEndToken);
  return tokens;
}

}  // namespace vl::gfx::testkit
