/*
 * Holds the executable's bytes and answers questions about them by guest address. from_bytes
 * parses the headers and records the executable ranges; read_exec and section_offset then turn
 * addresses into file offsets, and the scanners build on these. patch writes into the same bytes,
 * so whatever is scanned afterwards sees the patched code. The scanners match byte patterns
 * instead of decoding from a known start, so their results are candidates for code addresses.
 */
#include "vl/recomp/guest_image.hpp"

#include <algorithm>
#include <cstring>

namespace vl::recomp {

// The sums are done in 64 bits and both ends are cut at kGuestSpaceEnd, so a section that starts
// beyond it comes out empty instead of wrapping to low addresses.
SectionExtent section_extent(const vl::pe::Image& image, const vl::pe::Section& section, uint64_t size) {
  const uint64_t start = std::min(uint64_t{image.image_base} + section.virtual_address, kGuestSpaceEnd);
  return {start, std::min(start + size, kGuestSpaceEnd)};
}

Result<GuestImage> GuestImage::from_bytes(std::vector<uint8_t> bytes, std::string sha256) {
  auto image = vl::pe::parse(bytes);
  if (!image) return Error{image.error()};
  GuestImage guest;
  for (const auto& s : image->sections) {
    // The raw size bounds the range, so each address in it has a byte in the file; a zero-filled
    // tail that exists only in memory is not readable as code.
    const SectionExtent extent = section_extent(*image, s, s.raw_size);
    if ((s.characteristics & kSectionExecutable) && extent.end > extent.start)
      guest.ranges.push_back({static_cast<uint32_t>(extent.start), extent.end, s.raw_offset});
  }
  if (guest.ranges.empty()) return fail("no executable sections");
  guest.bytes = std::move(bytes);
  guest.image = std::move(*image);
  guest.sha256 = std::move(sha256);
  return guest;
}

bool GuestImage::read_exec(uint32_t address, uint8_t& byte) const {
  for (const Range& r : ranges)
    if (r.start <= address && address < r.end) {
      byte = bytes[r.file_offset + (address - r.start)];
      return true;
    }
  return false;
}

bool GuestImage::is_exec(uint32_t address) const {
  uint8_t ignored;
  return read_exec(address, ignored);
}

// The whole span must lie in the file-backed part of one section; a span that crosses into the
// next section gives nothing. Unlike read_exec, this covers data sections too.
std::optional<uint64_t> GuestImage::section_offset(uint32_t address, uint64_t length) const {
  for (const auto& s : image.sections) {
    uint64_t start = uint64_t{image.image_base} + s.virtual_address;
    if (start <= address && address + length <= start + s.raw_size) return s.raw_offset + (address - start);
  }
  return std::nullopt;
}

bool GuestImage::read_u32(uint32_t address, uint32_t& value) const {
  auto offset = section_offset(address, 4);
  if (!offset) return false;
  const uint8_t* p = bytes.data() + *offset;
  value = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return true;
}

bool GuestImage::patch(uint32_t address, std::span<const uint8_t> data) {
  auto offset = section_offset(address, data.size());
  if (!offset) return false;
  if (!data.empty()) std::memcpy(bytes.data() + *offset, data.data(), data.size());
  return true;
}

// Recognises E8, the relative call, and FF with 2 in the middle field of its second byte, the
// indirect call. For FF 15, 0x15 & 0x38 is 0x10, so it counts; FF 25 gives 0x20, a jump, and does
// not.
bool GuestImage::is_call_at(uint32_t address) const {
  uint8_t op = 0, modrm = 0;
  if (!read_exec(address, op)) return false;
  if (op == 0xE8) return true;
  return op == 0xFF && address != 0xFFFFFFFF && read_exec(address + 1, modrm) && (modrm & 0x38) == 0x10;
}

// Looks at each aligned word of the sections that are not executable and keeps those that point at
// code in [low, high). Repeated pointers are reported repeatedly.
std::vector<uint32_t> GuestImage::data_pointers_into(uint32_t low, uint64_t high) const {
  std::vector<uint32_t> found;
  for (const auto& s : image.sections) {
    if ((s.characteristics & kSectionExecutable) || s.raw_size < 4) continue;
    const uint8_t* data = bytes.data() + s.raw_offset;
    for (uint64_t offset = 0; offset + 4 <= s.raw_size; offset += 4) {
      const uint8_t* p = data + offset;
      uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
      if (low <= v && v < high && is_exec(v)) found.push_back(v);
    }
  }
  return found;
}

namespace {

uint32_t load_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// Tries every byte offset as the start of a push imm32, a mov of an imm32 into a register, or a C7
// mov into a register or memory, so it needs no instruction boundaries.
std::vector<uint32_t> GuestImage::code_immediates_into(uint32_t low, uint64_t high) const {
  std::vector<uint32_t> found;
  for (const Range& r : ranges) {
    const uint64_t size = r.end - r.start;
    if (size < 5) continue;
    const uint8_t* code = bytes.data() + r.file_offset;
    for (uint64_t i = 0; i + 5 <= size; ++i) {
      const uint8_t op = code[i];
      uint64_t at;  // offset of the imm32
      if (op == 0x68 || (op >= 0xB8 && op <= 0xBF)) {
        at = i + 1;
      } else if (op == 0xC7 && i + 2 <= size && (code[i + 1] & 0x38) == 0) {
        const uint8_t m = code[i + 1];
        const unsigned mod = m >> 6, rm = m & 7;
        uint64_t k = 0;
        // The immediate follows any SIB byte and displacement, which k counts. C7 44 24 08 has mod
        // 1 and rm 4, so one displacement byte plus the SIB byte put it at i + 4; C7 05 has a
        // 4-byte address, so it is at i + 6.
        if (mod != 3) {
          uint64_t disp = 0;
          if (mod == 1)
            disp = 1;
          else if (mod == 2)
            disp = 4;
          else if (rm == 5 || (rm == 4 && i + 2 < size && (code[i + 2] & 7) == 5))
            disp = 4;
          k = rm == 4 ? disp + 1 : disp;
        }
        at = i + 2 + k;
      } else {
        continue;
      }
      if (at + 4 > size) continue;
      const uint32_t v = load_u32(code + at);
      if (low <= v && v < high && is_exec(v)) found.push_back(v);
    }
  }
  return found;
}

std::vector<uint32_t> GuestImage::scan_jump_table(uint32_t site, uint32_t window) const {
  uint8_t op, modrm, sib;
  if (site > 0xFFFFFFFD || !read_exec(site, op) || !read_exec(site + 1, modrm) || !read_exec(site + 2, sib))
    return {};
  // Only jmp [table + reg*4] passes: a scale of 4, no base register, and an index other than 4,
  // which would mean no index.
  if (op != 0xFF || modrm != 0x24 || (sib & 0xC7) != 0x85 || (sib & 0x38) == 0x20) return {};
  uint32_t table;
  if (!read_u32(site + 3, table)) return {};
  const uint32_t lo = site < window ? 0 : site - window;
  const uint32_t hi = site + window;
  std::vector<uint32_t> targets;
  // The table carries no length, so it ends at the first word that is unreadable, outside the
  // window or not code, or after 1024 entries.
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t entry;
    if (!read_u32(table + 4 * i, entry) || entry < lo || entry >= hi || !is_exec(entry)) break;
    targets.push_back(entry);
  }
  return targets;
}

namespace {

// The abstract machine of the push/ret evaluator: what is known of each register.
struct TransferState {
  uint32_t value[8] = {};
  bool known[8] = {};
  uint32_t saved[4] = {};
  unsigned depth = 0;
  bool flags_saved = false;
  uint32_t carry = 0;
};

uint32_t rotate(uint32_t v, unsigned count, bool left) {
  count &= 31;
  // A shift by 32 is undefined in C++, so a masked count of 0 must return early.
  if (count == 0) return v;
  return left ? (v << count) | (v >> (32 - count)) : (v >> count) | (v << (32 - count));
}

}  // namespace

// Follows a short stub that pushes a register, computes an address in it, swaps it with the top of
// the stack and returns to it. Anything outside the expected instructions gives an empty result.
// With a leading call to the next instruction, the stub also adjusts its return address, which
// becomes a second target.
std::vector<uint32_t> GuestImage::computed_transfer_targets(uint32_t site) const {
  uint32_t cursor = site;
  auto next = [&](uint8_t& byte) { return read_exec(cursor++, byte); };
  auto next_u32 = [&](uint32_t& v) {
    uint8_t b[4];
    for (auto& x : b)
      if (!next(x)) return false;
    v = load_u32(b);
    return true;
  };

  uint8_t op;
  if (!next(op)) return {};
  const bool call_prefix = op == 0xE8;
  if (call_prefix) {
    uint32_t displacement;
    if (!next_u32(displacement) || displacement != 0) return {};
    if (!next(op)) return {};
  }
  if ((op & 0xF8) != 0x50) return {};
  const unsigned carrier = op & 7;

  TransferState st;
  uint32_t target = 0;
  bool exchanged = false;
  for (int count = 0; count < 24 && !exchanged; ++count) {
    if (!next(op)) return {};
    uint8_t m;
    uint32_t disp, word;
    switch (op) {
      case 0x9C:
        if (call_prefix || st.flags_saved) return {};
        st.flags_saved = true;
        break;
      case 0x9D:
        st.flags_saved = false;
        break;
      case 0xF8:
      case 0xF9:
        st.carry = op & 1;
        break;
      case 0xA1:
        if (!next_u32(disp) || !read_u32(disp, word)) return {};
        st.value[0] = word;
        st.known[0] = true;
        break;
      case 0x8B:
      case 0x03:
      case 0x13:
      case 0x1B:
      case 0x2B:
      case 0x33: {
        if (!next(m) || (m & 0xC7) != 5 || !next_u32(disp) || !read_u32(disp, word)) return {};
        const unsigned r = (m >> 3) & 7;
        if (op == 0x8B) {
          st.value[r] = word;
          st.known[r] = true;
          break;
        }
        if (!st.known[r]) return {};
        uint32_t& v = st.value[r];
        if (op == 0x03) v += word;
        if (op == 0x13) v += word + st.carry;
        if (op == 0x1B) v -= word + st.carry;
        if (op == 0x2B) v -= word;
        if (op == 0x33) v ^= word;
        break;
      }
      case 0xF7: {
        if (!next(m) || (m & 0xF0) != 0xD0) return {};
        const unsigned r = m & 7;
        if (!st.known[r]) return {};
        st.value[r] = (m & 0x08) ? 0u - st.value[r] : ~st.value[r];
        break;
      }
      case 0xD3: {
        if (!next(m) || (m & 0xF0) != 0xC0) return {};
        const unsigned r = m & 7;
        if (!st.known[r] || !st.known[1]) return {};
        st.value[r] = rotate(st.value[r], st.value[1], (m & 0x08) == 0);
        break;
      }
      case 0x87: {
        uint8_t s;
        if (!next(m) || (m & 0xC7) != 4 || !next(s) || s != 0x24) return {};
        // With nothing else pushed, the top of the stack is the slot of the carrier's own first
        // push, so the swap restores the register and leaves the target for ret.
        if (((m >> 3) & 7) != carrier || !st.known[carrier] || st.depth != 0) return {};
        target = st.value[carrier];
        exchanged = true;
        break;
      }
      default:
        if ((op & 0xF8) == 0x50) {
          if (st.depth == 4) return {};
          st.saved[st.depth++] = st.value[op & 7];
        } else if ((op & 0xF8) == 0x58) {
          if (st.depth == 0) return {};
          st.value[op & 7] = st.saved[--st.depth];
          // A push does not record whether its value was known, so a popped register cannot be
          // used until it is loaded again.
          st.known[op & 7] = false;
        } else {
          return {};
        }
    }
  }
  if (!exchanged) return {};

  std::vector<uint32_t> targets;
  if (call_prefix) {
    uint8_t b[4];
    for (auto& x : b)
      if (!next(x)) return {};
    // This must be an add to [esp+4], where the leading call left site + 5. With site 0x401000 and
    // an immediate of 0x0a, execution later continues at 0x40100f.
    if ((b[0] != 0x81 && b[0] != 0x83) || b[1] != 0x44 || b[2] != 0x24 || b[3] != 0x04) return {};
    uint32_t imm;
    if (b[0] == 0x81) {
      if (!next_u32(imm)) return {};
    } else {
      uint8_t imm8;
      if (!next(imm8)) return {};
      imm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(imm8)));
    }
    targets.push_back(site + 5 + imm);
  } else if (st.flags_saved) {
    // Flags still on the stack would occupy the slot that the swap is meant to reach.
    return {};
  }
  if (!next(op) || op != 0xC3) return {};
  if (is_exec(target)) targets.push_back(target);
  return targets;
}

}  // namespace vl::recomp
