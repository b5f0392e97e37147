/*
 * Parses scripted guest calls and camera pins from text and makes the calls when their frame
 * comes. parse_call checks the argument words but keeps them as text; apply_calls evaluates them
 * just before the call, since @ (the last result), * (a guest cell) and $ (a new guest string)
 * depend on the moment. Calls run in the order they were added, so a later one can use an earlier
 * one's result.
 */
#include "vl/host/scripted_calls.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/decimal.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vl::host {
namespace {

// The pieces between separators, empty ones included.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  // "1,,2" gives "1", "" and "2"; empty text gives one empty piece.
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const size_t next = text.find(separator, pos);
    out.push_back(text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) return out;
    pos = next + 1;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An integer word: optional "-", then "0x" and hex digits or decimal digits, filling the
// word; the magnitude must fit in 32 bits and a negative number gives its two's complement.
std::optional<uint32_t> integer_word(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (base == 16 ? !is_hex_digit(c) : !is_digit(c)) return std::nullopt;
    // Setting bit 0x20 lowers a letter: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
    const uint64_t digit = is_digit(c) ? uint64_t(c - '0') : uint64_t((c | 0x20) - 'a' + 10);
    value = value * base + digit;
    // Checked after each digit, so value stays below 2^36 and cannot wrap in 64 bits however long
    // the word is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
}

// A decimal floating-point number (scientific notation allowed) filling the text, within
// the single-precision range.
std::optional<float> decimal_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Shuts out forms strtof would accept: leading blanks, hex floats, "inf" and "nan".
  for (char c : text)
    if (!is_digit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(copy.c_str(), &end);
  // Leftover characters, as in "1.5-2", are refused, and so is overflow, which strtof returns as
  // infinity.
  if (end != copy.c_str() + copy.size() || std::isinf(value)) return std::nullopt;
  return value;
}

// eax of the latest scripted call, 0 before the first.
uint32_t g_last_result = 0;

std::vector<calls::ScriptedCall>& call_list() {
  static std::vector<calls::ScriptedCall> list;
  return list;
}

uint32_t float_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Bits 11 to 13 of the status word; a push lowers the number by one modulo 8.
uint32_t x87_top(const X86State& state) { return (state.fpu.sw >> 11) & 7u; }

}  // namespace

namespace calls {

// With now false the word is checked without touching guest memory or the heap: * yields its
// address and $ yields 0. With now true it is evaluated: after a result of 0x1000, "@+0x10" gives
// 0x1010. Numbers are the same either way, and "1.5f" gives the bits 0x3FC00000.
std::optional<uint32_t> parse_word(std::string_view word, bool now) {
  if (word.empty()) return std::nullopt;
  if (word[0] == '@') {
    uint32_t offset = 0;
    if (word.size() > 1) {
      if (word[1] != '+') return std::nullopt;
      const auto n = integer_word(word.substr(2));
      if (!n) return std::nullopt;
      offset = *n;
    }
    return now ? g_last_result + offset : offset;
  }
  if (word[0] == '*') {
    const auto address = integer_word(word.substr(1));
    if (!address) return std::nullopt;
    if (!now) return address;
    uint32_t value = 0;
    if (!mem::copy_out(&value, *address, 4)) return std::nullopt;  // outside the guest space
    return value;
  }
  if (word[0] == '$') {
    if (!now) return 0u;
    const std::string_view text = word.substr(1);
    // One byte more for the terminator; a failed allocation passes 0 on as the argument.
    const uint32_t block = allocator().alloc(uint32_t(text.size() + 1));
    if (block != 0) mem::write_cstr(block, text);
    return block;
  }
  if (word.back() == 'f') {
    const auto value = decimal_float(word.substr(0, word.size() - 1));
    if (!value) return std::nullopt;
    return float_bits(*value);
  }
  return integer_word(word);
}

// "12:0x401000:cdecl:1,2.5f" gives frame 12 and the arguments "1" and "2.5f". The text is cut at
// colons and commas first, so a $ string cannot contain either.
std::optional<ScriptedCall> parse_call(std::string_view text) {
  const std::vector<std::string_view> parts = pieces(text, ':');
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  ScriptedCall call;
  const auto frame = vl::parse_decimal(parts[0]);
  const auto address = parse_word(parts[1], false);
  if (!frame || !address) return std::nullopt;
  if (parts[2] != "cdecl" && parts[2] != "stdcall" && parts[2] != "thiscall") return std::nullopt;
  if (parts.size() == 4 && !parts[3].empty()) {
    for (std::string_view arg : pieces(parts[3], ',')) {
      if (!parse_word(arg, false)) return std::nullopt;
      call.args.emplace_back(arg);
    }
  }
  if (parts[2] == "thiscall" && call.args.empty()) return std::nullopt;  // no `this`
  call.frame = *frame;
  call.address = *address;
  call.convention = std::string(parts[2]);
  call.text = std::string(text);
  return call;
}

void add_call(ScriptedCall call) { call_list().push_back(std::move(call)); }

// Frames are compared for equality, so a call whose frame number is skipped is not made up later.
void apply_calls(uint64_t frame) {
  for (const ScriptedCall& call : call_list()) {
    if (call.frame != frame) continue;
    const unsigned long long f = frame;
    GuestThread* thread = current_thread();
    if (thread == nullptr) {
      std::fprintf(stderr, "[CALL] frame %llu: no guest thread for %s\n", f, call.text.c_str());
      continue;
    }
    // The address and *A words are checked here, so a bad one is refused instead of
    // faulting on the host.
    if (!mem::range_ok(call.address, 1)) {
      std::fprintf(stderr, "[CALL] frame %llu: %s refused: 0x%08x is outside the guest space\n", f,
                   call.text.c_str(), call.address);
      continue;
    }
    X86State& state = thread->state;
    SavedScratch saved(state);
    std::vector<uint32_t> values;
    bool readable = true;
    for (const std::string& arg : call.args) {
      const auto value = parse_word(arg, true);
      if (!value) {
        std::fprintf(stderr, "[CALL] frame %llu: %s refused: %s reads outside the guest space\n", f,
                     call.text.c_str(), arg.c_str());
        readable = false;
        break;
      }
      values.push_back(*value);
    }
    if (!readable) continue;
    const uint32_t top = x87_top(state);
    std::span<const uint32_t> stack_args(values);
    if (call.convention == "thiscall") {
      // parse_call refuses a thiscall without arguments, so values[0] exists. It is `this` and
      // goes in ecx, not on the stack.
      state.gpr.ecx.value = values[0];
      stack_args = stack_args.subspan(1);
    }
    // A cdecl callee leaves its stack arguments for the caller to remove; under the other two
    // conventions the callee pops them.
    const uint32_t eax = call_guest(state, call.address, stack_args, call.convention != "cdecl");
    g_last_result = eax;
    // A moved x87 top means the callee left a floating-point result, which has to come off the
    // register stack again.
    if (x87_top(state) != top) {
      const double st0 = x87_pop(state);
      std::fprintf(stderr, "[CALL] frame %llu: %s = 0x%08x (st0 %g)\n", f, call.text.c_str(), eax, st0);
    } else {
      std::fprintf(stderr, "[CALL] frame %llu: %s = 0x%08x (%d)\n", f, call.text.c_str(), eax, int32_t(eax));
    }
  }
}

}  // namespace calls

namespace camera {

// "100:1,2,3:4,5,6" pins position (1,2,3) and target (4,5,6) at frame 100; "100:restore" sets
// restore and no vectors. The numbers take no f suffix.
std::optional<Settings::CameraPin> parse_pin(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto frame = vl::parse_decimal(text.substr(0, colon));
  if (!frame) return std::nullopt;
  Settings::CameraPin pin;
  pin.frame = *frame;
  const std::string_view rest = text.substr(colon + 1);
  if (rest == "restore") {
    pin.restore = true;
    return pin;
  }
  const std::vector<std::string_view> vectors = pieces(rest, ':');
  if (vectors.size() != 2) return std::nullopt;
  std::array<float, 3>* out[2] = {&pin.position, &pin.target};
  for (size_t v = 0; v < 2; ++v) {
    const std::vector<std::string_view> numbers = pieces(vectors[v], ',');
    if (numbers.size() != 3) return std::nullopt;
    for (size_t i = 0; i < 3; ++i) {
      const auto value = decimal_float(numbers[i]);
      if (!value) return std::nullopt;
      (*out[v])[i] = *value;
    }
  }
  return pin;
}

}  // namespace camera
}  // namespace vl::host
