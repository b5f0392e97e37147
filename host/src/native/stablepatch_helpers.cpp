/*
 * Gives the stablepatch fixes their shared tools: text placed in guest memory, random draws, a
 * byte-pattern search, and reads and edits of the game's frames. Addresses are guest addresses,
 * and 0 stands for no object or no memory. The functions that change a frame's matrix finish by
 * clearing the same flag bits, so a new one has to do that too. Functions that take an X86State
 * call into the game, while the others work on guest memory or host data directly.
 */
#include "vl/host/native/stablepatch_helpers.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_time.hpp"
#include "vl/host/native/stablepatch_guest.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>

namespace vl::host::native::sp {
namespace {

// Includes the terminating zero, so the longest line that fits whole is 511 characters.
constexpr uint32_t kLineBufferSize = 512;

// The generators' recurrence: the new state, and its bits 32 to 62 as the draw.
uint32_t advance(uint64_t& state) {
  // The product wraps modulo 2^64. From state 0 the new state is 1 and the draw 0; the next state
  // is 0x5851F42D4C957F2E and the draw 0x5851F42D.
  state = state * 0x5851F42D4C957F2DULL + 1;
  return uint32_t(state >> 32) & 0x7FFFFFFF;
}

// A frame record's modelling matrix: the rotation rows (right, up, at) at +16, +32 and
// +48, the flags after the first row, the position at +64.
constexpr uint32_t kRotationRows[] = {16, 32, 48};
constexpr uint32_t kMatrixFlags = 28;
constexpr uint32_t kMatrixFlagsCleared = 0x20003;
// Children form a singly linked list: the parent points to the first, and each child to its next
// sibling, 0 at the end.
constexpr uint32_t kFirstChild = 152;
constexpr uint32_t kNextSibling = 156;
constexpr uint32_t kComponentFrames = 0x648;
constexpr uint32_t kMatrix = 16, kMatrixBytes = 64;
// An object's flags byte and its "rendered" bit; a model info's clump and a clump's frame.
constexpr uint32_t kObjectFlags = 2;
constexpr uint8_t kObjectRendered = 0x04;
constexpr uint32_t kModelClump = 28, kClumpFrame = 4;

using Row = std::array<float, 3>;

Row read_row(uint32_t address) {
  return {float_at(address), float_at(address + 4), float_at(address + 8)};
}

// Writes 12 bytes and leaves the fourth word of the row alone. After the first row that word is
// the flags (16 + 12 = 28).
void write_row(uint32_t address, const Row& row) {
  for (uint32_t i = 0; i < 3; ++i) mem::write<float>(address + 4 * i, row[i]);
}

void clear_matrix_flags(uint32_t frame) {
  mem::write_u32(frame + kMatrixFlags, dword_at(frame + kMatrixFlags) & ~kMatrixFlagsCleared);
}

// One bit of the pattern: a byte to compare, or any byte.
using PatternByte = std::optional<uint8_t>;

// Blanks are skipped, "?" is a wildcard, anything else starts a token of up to two
// characters read as a hexadecimal byte (its leading digits; none read as 0).
std::vector<PatternByte> parse_pattern(std::string_view pattern) {
  std::vector<PatternByte> bytes;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] == ' ') {
      ++i;
    } else if (pattern[i] == '?') {
      bytes.emplace_back(std::nullopt);
      ++i;
    } else {
      // With no blank or wildcard ahead, find_first_of gives npos, and npos - i is so large that
      // the other two limits decide.
      const size_t length = std::min({size_t(2), pattern.size() - i, pattern.find_first_of(" ?", i) - i});
      unsigned value = 0;
      std::from_chars(pattern.data() + i, pattern.data() + i + length, value, 16);
      bytes.emplace_back(uint8_t(value));
      i += length;
    }
  }
  return bytes;
}

}  // namespace

void log_once(OnceFlag& flag, std::string_view text) {
  if (flag.first()) log_line(Family::stablepatch, text);
}

// Each call takes a new block that is not freed here, so callers keep the address, usually in a
// static, instead of calling again. The result is 0 when the heap has no room.
uint32_t guest_literal(std::string_view text) {
  const uint32_t address = allocator().alloc(uint32_t(text.size()) + 1);
  if (address != 0) mem::write_cstr(address, text);
  return address;
}

// The one buffer is shared by all calls: a line has to be used before the next call overwrites it.
// If the first allocation fails, every later call returns 0 too.
uint32_t guest_line(std::string_view line) {
  static const uint32_t buffer = allocator().alloc(kLineBufferSize);
  if (buffer != 0) mem::write_cstr(buffer, line.substr(0, kLineBufferSize - 1));
  return buffer;
}

// Only the space character is trimmed, not tabs. A line of nothing but spaces, or an empty one,
// comes back unchanged. The result points into the caller's text and lives no longer than it.
std::string_view trim_spaces(std::string_view line) {
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return line;
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

uint32_t next_rand31() {
  static std::mutex lock;
  static uint64_t state = random_seed();
  // The lock covers the read and the update of the state, so two threads cannot receive the same
  // step of the sequence.
  const std::lock_guard hold(lock);
  return advance(state);
}

// Has its own seed and state, so its draws do not disturb next_rand31. It takes no lock: calls
// have to come from one thread.
uint32_t ps2_random() {
  static uint64_t state = random_seed();
  return advance(state);
}

// Gives the matches in ascending order, overlapping ones included. `end` is exclusive, and a match
// has to lie wholly before it. An empty pattern matches nothing.
std::vector<uint32_t> find_pattern(uint32_t start, uint32_t end, std::string_view pattern) {
  const std::vector<PatternByte> bytes = parse_pattern(pattern);
  std::vector<uint32_t> found;
  if (bytes.empty()) return found;
  // The 64-bit address keeps a + size from wrapping to a small number when the range ends near the
  // top of the guest's 32-bit space.
  for (uint64_t a = start; a + bytes.size() <= end; ++a) {
    bool match = true;
    for (size_t i = 0; i < bytes.size() && match; ++i)
      match = !bytes[i] || byte_at(uint32_t(a + i)) == *bytes[i];
    if (match) found.push_back(uint32_t(a));
  }
  return found;
}

// The copy stops at the name's zero byte or when the array is full, so a long name is cut and then
// has no terminator; size_ gives its length.
FrameName::FrameName(X86State& state, uint32_t atomic) {
  const uint32_t name = call_game(state, game::kFrameNodeName, {field(atomic, 4)}, kCdecl);
  while (name != 0 && size_ < bytes_.size() && (bytes_[size_] = char(byte_at(name + size_))) != 0) ++size_;
}

// Searches depth first: a child is tested, then everything below it, then its next sibling. The
// starting frame itself is not tested, and 0 means that no descendant has the id.
uint32_t frame_from_id(X86State& state, uint32_t frame, uint32_t id) {
  for (uint32_t child = field(frame, kFirstChild); child != 0; child = field(child, kNextSibling)) {
    if (call_game(state, game::kFrameNodeId, {child}, kCdecl) == id) return child;
    if (const uint32_t below = frame_from_id(state, child, id); below != 0) return below;
  }
  return 0;
}

// The angle is in radians. Axis 0 turns about x, any other value about z. With `replace` the old
// rotation is dropped; otherwise the turn is added after it, in the parent's axes. The position is
// not touched.
void set_component_rotation(uint32_t frame, int axis, float angle, bool replace) {
  if (frame == 0) return;
  const float c = std::cos(angle), s = std::sin(angle);
  const std::array<Row, 3> r = axis == 0 ? std::array<Row, 3>{Row{1, 0, 0}, Row{0, c, s}, Row{0, -s, c}}
                                         : std::array<Row, 3>{Row{c, s, 0}, Row{-s, c, 0}, Row{0, 0, 1}};
  for (size_t k = 0; k < 3; ++k) {
    const uint32_t address = frame + kRotationRows[k];
    if (replace) {
      write_row(address, r[k]);
      continue;
    }
    const Row row = read_row(address);
    Row rotated{};
    for (size_t j = 0; j < 3; ++j) rotated[j] = row[0] * r[0][j] + row[1] * r[1][j] + row[2] * r[2][j];
    write_row(address, rotated);
  }
  clear_matrix_flags(frame);
}

// `from` and `to` are indexes into the vehicle's table of component frames, not addresses. A
// component the model lacks makes the call do nothing, and the target keeps its own position.
void copy_frame_rotation(uint32_t vehicle, uint32_t from, uint32_t to) {
  const uint32_t source = field(vehicle + kComponentFrames, 4 * from);
  const uint32_t target = field(vehicle + kComponentFrames, 4 * to);
  if (source == 0 || target == 0) return;
  for (const uint32_t row : kRotationRows) write_row(target + row, read_row(source + row));
  clear_matrix_flags(target);
}

// Unlike copy_frame_rotation this takes frame addresses, copies the position too, and does not
// test for 0.
void copy_frame_matrix(uint32_t from, uint32_t to) {
  for (uint32_t k = 0; k < kMatrixBytes; k += 4) mem::write_u32(to + kMatrix + k, dword_at(from + kMatrix + k));
  clear_matrix_flags(to);
}

void reset_frame_rotation(uint32_t frame) {
  write_row(frame + kRotationRows[0], {1, 0, 0});
  write_row(frame + kRotationRows[1], {0, 1, 0});
  write_row(frame + kRotationRows[2], {0, 0, 1});
  clear_matrix_flags(frame);
}

// The walk runs to its end; the test against 0 makes later objects leave the result alone.
uint32_t first_frame_object(uint32_t frame) {
  uint32_t first = 0;
  for_each_frame_object(frame, [&](uint32_t object) {
    if (first == 0) first = object;
  });
  return first;
}

uint32_t first_rendered_object(uint32_t frame) {
  uint32_t first = 0;
  for_each_frame_object(frame, [&](uint32_t object) {
    if (first == 0 && (byte_at(object + kObjectFlags) & kObjectRendered) != 0) first = object;
  });
  return first;
}

// Follows model info, clump and frame, and gives 0 as soon as a link is 0, as for a model that is
// not loaded.
uint32_t model_clump_frame(uint32_t model) {
  const uint32_t info = model_info(model);
  const uint32_t clump = info != 0 ? field(info, kModelClump) : 0;
  return clump != 0 ? field(clump, kClumpFrame) : 0;
}

// The four values are fetched from the game's operands at each call, not cached.
ScriptSpace ScriptSpace::read() {
  return {dword_at(game::kScriptBaseOperand), dword_at(game::kMissionVariableOperand),
          dword_at(game::kMainScriptSizeOperand), dword_at(game::kMissionSizeOperand)};
}

TextIplLines& text_ipl_lines() {
  static TextIplLines lines;
  return lines;
}

}  // namespace vl::host::native::sp
