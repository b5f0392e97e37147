// The manifest's YAML subset: a list of entries, one "key: value" field per line.
#include "vl/manifest/manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <utility>

namespace vl::manifest {

// A value outside kKinds gives "?" instead of failing, so a message can still be formatted for a
// bad cast.
std::string_view to_string(Kind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

std::string_view to_string(Source source) {
  for (const auto& s : kSources)
    if (s.source == source) return s.name;
  return "?";
}

// Counts the guest bytes an entry covers from its addr. The switch has no default, so a value
// outside the enum falls through to the final 1.
uint32_t Entry::span() const {
  switch (kind) {
    case Kind::byte_patch:
    case Kind::data_poke:
      return static_cast<uint32_t>(bytes.size());
    case Kind::nop:
      return len;
    case Kind::call_redirect:
    case Kind::mid_hook:
      // Zero stands for a len that was not given, since finish() rejects an explicit 0. A
      // call_redirect without len covers 5 bytes, one with len 6 covers 6.
      return len == 0 ? 5 : len;
    case Kind::func_replace:
      // Only the first byte of the replaced function counts, so another entry further inside its
      // body shares no bytes with it.
      return 1;
    case Kind::operand_slot:
      return 6;
    case Kind::data_slot:
    case Kind::vtable_redirect:
    case Kind::imm_redirect:
      return 4;
    case Kind::marker:
      return 0;
  }
  return 1;
}

bool Entry::lift_time() const {
  switch (kind) {
    case Kind::byte_patch:
    case Kind::nop:
    case Kind::call_redirect:
    case Kind::mid_hook:
    case Kind::operand_slot:
    case Kind::imm_redirect:
      return true;
    // data_poke, func_replace, data_slot, vtable_redirect and marker land here, as does a value
    // outside the enum.
    default:
      return false;
  }
}

std::string Diagnostic::text() const { return fmt::format("{}:{}: {}", file, line, message); }

namespace {

// Keys match exactly, case included. A new field needs its name here as well as its reading in
// finish(). Keep the array size equal to the list: a spare slot would be an empty view and make an
// empty key count as known.
constexpr std::array<std::string_view, 12> kKeys = {
    "addr", "kind", "source", "group", "target", "bytes",
    "len",  "tso",  "setting", "resume", "site", "notes"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

// The result is a view into the same text. A '\r' is dropped only at the end, which is what lets
// files with CRLF line ends parse like the others.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned decimal number, or hexadecimal after "0x"/"0X"; the whole text, nothing else.
// Values past 32 bits are reported as such rather than wrapped.
std::optional<uint64_t> parse_number(std::string_view s) {
  // Clamping at 2^33 keeps the next step (at most 2^33 * 16 + 15) far from 64-bit overflow. Once
  // clamped, further digits cannot bring the value back under 2^32, so a long number cannot pass
  // as a small one.
  constexpr uint64_t kTooBig = uint64_t{1} << 33;
  uint64_t value = 0;
  // The size test leaves "0x" alone to the decimal loop, which rejects it at the 'x'. A leading
  // zero does not mean octal: "010" is 10.
  if (s.size() >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (char c : s.substr(2)) {
      int d = hex_digit(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(d);
      if (value > kTooBig) value = kTooBig;
    }
    return value;
  }
  // Without this an empty item would read as 0.
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  auto n = parse_number(s);
  if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Items between commas, each trimmed; nothing after a final comma is not an item.
std::vector<std::string_view> split_list(std::string_view s) {
  // "1,,x" gives "1", "" and "x", so the caller can reject the gap; "1, 2," gives two items and an
  // empty text gives none. The items are views into s and live only as long as it does.
  std::vector<std::string_view> items;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      std::string_view last = trim(s.substr(start));
      if (!last.empty()) items.push_back(last);
      return items;
    }
    items.push_back(trim(s.substr(start, comma - start)));
    start = comma + 1;
  }
}

// Cuts a comment: a "#" outside quotes that follows a blank, or a "#" in the first column.
std::string_view strip_comment(std::string_view line) {
  if (line.empty()) return line;
  if (line[0] == '#') return {};
  // The first character is handled ahead of the loop, because the loop looks back at line[i - 1].
  char quote = is_quote(line[0]) ? line[0] : 0;
  for (size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      // Only the same quote character closes; the other kind inside is plain text.
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '#' && is_blank(line[i - 1])) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Reads one file as a state machine. line() must get the lines in order; it collects raw field
// text in pending_, and the next dash or done() makes finish() check that text and turn it into
// entries. Problems gather in diagnostics_ rather than stopping the parse, so one run reports
// many. The file name is held as a view and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view file) : file_(file) {}

  void line(std::string_view raw, int32_t number) {
    std::string_view cut = strip_comment(raw);
    std::string_view content = trim(cut);
    if (content.empty()) return;
    // Tested on cut, since trim() has already removed the indentation from content. Content is not
    // empty here, so cut[0] exists.
    bool column1 = !is_blank(cut[0]);
    // These two are skipped wherever they stand and leave an open entry open.
    if (content == "[]" || content == "---") return;

    // "-addr: 1" does not match, because the dash must stand alone or be followed by a space.
    if (content == "-" || content.starts_with("- ")) {
      if (!column1) {
        // The entry before stays open, so the fields that follow this line still go into it.
        diagnose(number, "entries must start at column 1 with \"- \"");
        return;
      }
      // Has to run before pending_ is replaced, as it reads the fields of the entry that ends
      // here.
      finish();
      pending_ = Pending{};
      pending_->line = number;
      last_key_.clear();
      std::string_view rest = trim(content.substr(1));
      if (!rest.empty()) field(rest, number);
      return;
    }
    // No entry is opened on this path, so each further field line is reported too until a proper
    // dash comes.
    if (!pending_) {
      diagnose(number, "expected a list entry starting with \"- \"");
      return;
    }
    if (column1) {
      diagnose(number, "entry fields must be indented");
      return;
    }
    // A value ending in a comma goes on in the next indented line: "0x10, 0x20," followed by
    // "0x30" becomes "0x10, 0x20, 0x30". This comes before the split into key and value, so a line
    // like "kind: nop" after such a comma is taken as value text. It holds for each key, notes
    // included.
    if (!last_key_.empty()) {
      auto it = pending_->values.find(last_key_);
      if (it != pending_->values.end() && it->second.ends_with(',')) {
        it->second += ' ';
        it->second += content;
        return;
      }
    }
    field(content, number);
  }

  // Closes the last entry, which no dash follows. A single diagnostic drops the entries of the
  // whole text, so a caller gets entries or diagnostics but not both. The members are moved out,
  // so call this once, at the end.
  Loaded done() {
    finish();
    Loaded result;
    if (diagnostics_.empty())
      result.manifest.entries = std::move(entries_);
    else
      result.diagnostics = std::move(diagnostics_);
    return result;
  }

 private:
  // The raw text of the open entry, with the line of its dash. std::less<> allows lookups by
  // string_view without building a string.
  struct Pending {
    int32_t line = 0;
    std::map<std::string, std::string, std::less<>> values;
  };

  void diagnose(int32_t line, std::string message) {
    diagnostics_.push_back({std::string(file_), line, std::move(message)});
  }

  void field(std::string_view content, int32_t number) {
    // The first colon splits, so a value may hold colons itself, as in "site: CHud::Draw".
    size_t colon = content.find(':');
    if (colon == std::string_view::npos) {
      diagnose(number, fmt::format("expected \"key: value\", got \"{}\"", content));
      return;
    }
    std::string_view key = trim(content.substr(0, colon));
    std::string_view value = trim(content.substr(colon + 1));
    bool known = false;
    // The key is checked before the quotes, so an unknown key with an open quote gives one
    // message, about the key.
    for (auto k : kKeys) known = known || k == key;
    if (!known) {
      diagnose(number, fmt::format("unknown key \"{}\"", key));
      return;
    }
    if (!value.empty() && is_quote(value[0])) {
      // The size test catches a lone quote, which would otherwise count as its own closing one.
      // Only the outer pair is removed and there are no escapes: "x"y" in quotes yields x"y.
      if (value.size() < 2 || value.back() != value[0]) {
        diagnose(number, fmt::format("unterminated quote in \"{}\"", key));
        return;
      }
      value = value.substr(1, value.size() - 2);
    }
    // On a duplicate the first value stays, and the entry's later checks run on that one.
    if (pending_->values.contains(key))
      diagnose(number, fmt::format("duplicate key \"{}\"", key));
    else
      pending_->values.emplace(std::string(key), std::string(value));
    // The error paths above return early, so after a bad line this still names the last key that
    // was accepted.
    last_key_ = key;
  }

  // Null means the key is absent, while a key without text gives a pointer to an empty string. The
  // pointer is valid only while pending_ holds the entry.
  const std::string* value(std::string_view key) const {
    auto it = pending_->values.find(key);
    return it == pending_->values.end() ? nullptr : &it->second;
  }

  // Works in three stages: read each field, check the rules between fields, then store one entry
  // per address. Each later stage runs only if the earlier ones added no diagnostic. All messages
  // carry the line of the dash, not that of the field.
  void finish() {
    if (!pending_) return;
    const int32_t line = pending_->line;
    // Separates this entry's problems from earlier ones, so a bad line elsewhere does not switch
    // off the checks here.
    const size_t before = diagnostics_.size();
    Entry entry;
    entry.file = std::string(file_);
    entry.line = line;

    std::vector<uint32_t> addrs;
    if (const std::string* v = value("addr")) {
      bool bad = false;
      for (std::string_view item : split_list(*v)) {
        auto a = parse_u32(item);
        if (!a) {
          diagnose(line, fmt::format("addr \"{}\" is not a 32-bit address", item));
          bad = true;
          // Stops at the first bad item: "1,,x" reports the empty item but not the x.
          break;
        }
        addrs.push_back(*a);
      }
      // The flag avoids a second message when the very first item was bad and the list is empty
      // for that reason.
      if (!bad && addrs.empty()) diagnose(line, "entry has no addr");
    } else {
      diagnose(line, "entry has no addr");
    }

    bool have_kind = false;
    if (const std::string* v = value("kind")) {
      for (const auto& k : kKinds)
        if (k.name == *v) {
          entry.kind = k.kind;
          have_kind = true;
        }
      if (!have_kind) diagnose(line, fmt::format("unknown kind \"{}\"", *v));
    } else {
      diagnose(line, "entry has no kind");
    }

    if (const std::string* v = value("source")) {
      bool found = false;
      for (const auto& s : kSources)
        if (s.name == *v) {
          entry.source = s.source;
          found = true;
        }
      if (!found) diagnose(line, fmt::format("unknown source \"{}\"", *v));
    } else {
      diagnose(line, "entry has no source");
    }

    if (const std::string* v = value("group"); v && !v->empty())
      entry.group = *v;
    else
      diagnose(line, "entry has no group");

    if (const std::string* v = value("target")) entry.target = *v;

    bool have_bytes = false;
    if (const std::string* v = value("bytes")) {
      std::string digits;
      // Blanks may fall anywhere, even between the two digits of a byte: "9 0" is 0x90.
      for (char c : *v)
        if (!is_blank(c)) digits += c;
      bool hex = digits.size() >= 2 && digits.size() % 2 == 0;
      for (char c : digits) hex = hex && hex_digit(c) >= 0;
      if (hex) {
        for (size_t i = 0; i < digits.size(); i += 2)
          entry.bytes.push_back(static_cast<uint8_t>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1])));
        have_bytes = true;
      } else {
        diagnose(line, fmt::format("bytes \"{}\" is not an even-length hex string", *v));
      }
    }

    if (const std::string* v = value("len")) {
      auto n = parse_number(*v);
      // Zero is refused because Entry uses it for "not given"; 65536 itself is accepted.
      if (n && *n >= 1 && *n <= 65536)
        entry.len = static_cast<uint32_t>(*n);
      else
        diagnose(line, fmt::format("len \"{}\" is not a positive length", *v));
    }

    if (const std::string* v = value("tso")) {
      if (*v == "true")
        entry.tso = true;
      else if (*v != "false")
        diagnose(line, fmt::format("tso \"{}\" is not true or false", *v));
    }

    if (const std::string* v = value("setting")) entry.setting = *v;

    // Offsets are kept apart from absolute addresses, as their value depends on each addr they are
    // added to.
    std::vector<uint32_t> offsets;
    if (const std::string* v = value("resume")) {
      for (std::string_view item : split_list(*v)) {
        if (!item.empty() && item[0] == '+') {
          auto n = parse_number(item.substr(1));
          if (n && *n >= 1 && *n <= 15) {
            offsets.push_back(static_cast<uint32_t>(*n));
            continue;
          }
        } else if (auto a = parse_u32(item)) {
          entry.resume.push_back(*a);
          continue;
        }
        // Reached by an offset outside 1 to 15 and by an item that is no address. The good items
        // continue the loop before this point.
        diagnose(line, fmt::format("resume \"{}\" is not a 32-bit address or an offset +1 to +15", item));
        break;
      }
    }

    if (const std::string* v = value("site")) entry.site = *v;
    if (const std::string* v = value("notes")) entry.notes = *v;

    // Skipped after a field problem, so a bad kind or len does not cause follow-on messages.
    if (diagnostics_.size() == before) structure(entry, addrs, offsets, have_bytes);

    if (diagnostics_.size() == before) {
      const size_t absolute = entry.resume.size();
      for (uint32_t addr : addrs) {
        Entry copy = entry;
        copy.addr = addr;
        copy.resume.resize(absolute);
        // Offsets come after the absolute addresses, whatever their order in the field. The sum
        // wraps at 32 bits: 0xFFFFFFFE with +3 gives 1.
        for (uint32_t offset : offsets) copy.resume.push_back(addr + offset);
        entries_.push_back(std::move(copy));
      }
    }
    pending_.reset();
  }

  // The rules between fields, once every field read cleanly.
  void structure(const Entry& e, const std::vector<uint32_t>& addrs, const std::vector<uint32_t>& offsets,
                 bool have_bytes) {
    const int32_t line = e.line;
    const std::string_view kind = to_string(e.kind);
    const bool have_target = !e.target.empty();
    if ((!e.resume.empty() || !offsets.empty()) && e.kind != Kind::mid_hook)
      diagnose(line, fmt::format("{} takes no resume addresses", kind));
    // An absolute address would be the same in each copy; offsets are allowed here because they
    // move with the addr.
    if (addrs.size() > 1 && !e.resume.empty())
      diagnose(line, "an entry with several addresses takes no resume addresses");
    if (addrs.size() > 1 && !e.site.empty()) diagnose(line, "an entry with several addresses takes no site");

    switch (e.kind) {
      case Kind::byte_patch:
      case Kind::data_poke:
        if (!have_bytes) diagnose(line, fmt::format("{} needs bytes", kind));
        // Here len is optional, but if given it must agree with the number of bytes.
        if (e.len != 0 && e.len != e.bytes.size())
          diagnose(line, fmt::format("len {} does not match {} bytes", e.len, e.bytes.size()));
        if (have_target) diagnose(line, fmt::format("{} takes no target", kind));
        break;
      case Kind::nop:
        if (e.len == 0) diagnose(line, "nop needs len");
        if (have_bytes || have_target) diagnose(line, "nop takes only len");
        break;
      case Kind::call_redirect:
      case Kind::mid_hook:
      case Kind::func_replace:
        if (!have_target) diagnose(line, fmt::format("{} needs a target symbol", kind));
        if (have_bytes) diagnose(line, fmt::format("{} takes no bytes", kind));
        // Zero passes as "not given", and span() then uses 5.
        if (e.kind == Kind::call_redirect && e.len != 0 && e.len != 5 && e.len != 6)
          diagnose(line, "call_redirect len must be 5 (call rel32) or 6 (call [mem])");
        break;
      case Kind::operand_slot:
      case Kind::data_slot:
        if (!have_target) diagnose(line, fmt::format("{} needs a target slot", kind));
        if (have_bytes || e.len != 0) diagnose(line, fmt::format("{} takes no bytes or len", kind));
        // Each address at or past the limit gets its own message, so one entry can add several.
        if (e.kind == Kind::operand_slot)
          for (uint32_t addr : addrs)
            if (addr >= kOperandSlotLimit)
              diagnose(line, fmt::format("operand_slot 0x{:08x} is above 0x{:08x}", addr, kOperandSlotLimit));
        break;
      case Kind::vtable_redirect:
      case Kind::imm_redirect:
        if (!have_target) diagnose(line, fmt::format("{} needs a target symbol", kind));
        if (have_bytes || e.len != 0) diagnose(line, fmt::format("{} takes no bytes or len", kind));
        break;
      case Kind::marker:
        if (have_bytes || have_target || e.len != 0) diagnose(line, "marker takes no bytes, target or len");
        if (!e.tso) diagnose(line, "marker needs tso: true");
        break;
    }
  }

  std::string_view file_;
  // Empty before the first dash and after finish().
  std::optional<Pending> pending_;
  std::string last_key_;
  std::vector<Entry> entries_;
  std::vector<Diagnostic> diagnostics_;
};

}  // namespace

// Lines count from 1, blank ones and comments included. A newline at the very end adds no further
// line, and a last line without one is still read.
Loaded parse(std::string_view text, std::string_view file) {
  Parser parser(file);
  int32_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    parser.line(text.substr(start, end - start), ++number);
    start = end + 1;
  }
  return parser.done();
}

}  // namespace vl::manifest
