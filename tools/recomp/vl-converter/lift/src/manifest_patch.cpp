/*
 * Applies a manifest of patches to a 32-bit x86 guest image before it is lifted. The manifest is
 * loaded, checked against the analysis data and the image, then walked entry by entry; an entry
 * either rewrites bytes in the image or adds addresses to the caller's lists. Problems gather in
 * one error string instead of stopping the walk, so a single run reports them together, and a
 * non-empty string turns the whole result into an error. The checks run before the first patch, so
 * instruction boundaries are judged on the bytes as they were passed in.
 */
#include "vl/recomp/manifest_patch.hpp"

#include "vl/manifest/ranges.hpp"

#include <Zydis/Zydis.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <string>

namespace vl::recomp {

using vl::manifest::Entry;
using vl::manifest::Kind;

// The ordered map lets is_instruction_start find the function at or below an address. If two
// functions share an entry, the later one's end wins. An end of 0 means the end is not known.
FunctionMap function_map(const Analysis& analysis) {
  FunctionMap map;
  for (const FunctionEntry& f : analysis.functions) map[f.entry] = f.end;
  return map;
}

std::optional<uint32_t> instruction_length(const GuestImage& image, uint32_t address) {
  std::array<uint8_t, ZYDIS_MAX_INSTRUCTION_LENGTH> buffer;
  size_t n = 0;
  // Mostly the bytes lie inside one range; byte by byte only near a range's end.
  for (const GuestImage::Range& r : image.ranges)
    if (r.start <= address && address < r.end) {
      // The fast path needs a full buffer's worth of bytes left in the range. With fewer, n stays
      // 0 and the loop below gathers what it can.
      if (r.end - address >= buffer.size()) {
        std::memcpy(buffer.data(), image.bytes.data() + r.file_offset + (address - r.start), buffer.size());
        n = buffer.size();
      }
      break;
    }
  // The sum is taken in 64 bits so that it cannot wrap to address 0 at the top of the guest's
  // space. The loop also stops at the first byte that is not executable, so n may end below the
  // buffer size.
  while (n < buffer.size() && uint64_t{address} + n <= 0xFFFFFFFF &&
         image.read_exec(static_cast<uint32_t>(address + n), buffer[n]))
    ++n;
  ZydisDecoder decoder;
  if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)))
    return std::nullopt;
  ZydisDecodedInstruction instruction;
  // The null context skips operand decoding, as only the length is wanted. An instruction cut off
  // by the end of the readable bytes fails to decode and gives no length.
  if (n == 0 || !ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, buffer.data(), n, &instruction)) ||
      instruction.length == 0)
    return std::nullopt;
  return instruction.length;
}

// Decodes from the function's entry onwards and sees whether a boundary falls on the address. It
// answers false only when decoding steps over the address; where nothing can be told (before the
// first function, past the end, undecodable bytes) it answers true. With a five-byte call at entry
// 0x401000, asking about 0x401003 moves p from 0x401000 to 0x401005, so the answer is false.
bool is_instruction_start(const GuestImage& image, const FunctionMap& functions, uint32_t address) {
  auto it = functions.upper_bound(address);
  if (it == functions.begin()) return true;
  --it;
  const auto [entry, end] = *it;
  // A function with the unknown end 0 also leaves here, since no address is below 0.
  if (address >= end) return true;
  uint64_t p = entry;
  while (p < address) {
    auto length = instruction_length(image, static_cast<uint32_t>(p));
    if (!length) return true;
    p += *length;
  }
  return p == address;
}

// The callbacks hold references to the image and the map, so both must outlive the returned
// context.
vl::manifest::CheckContext check_context(const GuestImage& image, const FunctionMap& functions) {
  vl::manifest::CheckContext context;
  context.is_instruction_start = [&image, &functions](uint32_t a) { return is_instruction_start(image, functions, a); };
  context.is_function_entry = [&functions](uint32_t a) { return functions.contains(a); };
  context.function_end = [&functions](uint32_t a) -> std::optional<uint32_t> {
    auto it = functions.find(a);
    if (it == functions.end() || it->second == 0) return std::nullopt;
    return it->second;
  };
  context.is_call = [&image](uint32_t a) { return image.is_call_at(a); };
  return context;
}

namespace {

std::array<uint8_t, 4> little_endian(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Takes a 64-bit address so that a caller's addr + 1 cannot wrap. Unreadable bytes come back as 0,
// which matches none of the opcodes tested in apply.
uint8_t exec_byte(const GuestImage& image, uint64_t address) {
  uint8_t byte = 0;
  if (address > 0xFFFFFFFF || !image.read_exec(static_cast<uint32_t>(address), byte)) return 0;
  return byte;
}

class Applier {
 public:
  Applier(GuestImage& image, std::string& errors) : image_(image), errors_(errors) {}

  uint64_t applied = 0;

  // Appends one line and returns, so the caller must itself leave the entry alone after a report.
  template <class... Args>
  void report(const Entry& e, fmt::format_string<Args...> format, Args&&... args) {
    errors_ += fmt::format("{}:{}: ", e.file, e.line);
    errors_ += fmt::format(format, std::forward<Args>(args)...);
    errors_ += '\n';
  }

  // Counts the entry only if the patch took hold. The message names the entry's own address even
  // when the bytes start further on, as they do for operand_slot.
  void write(const Entry& e, uint32_t address, std::span<const uint8_t> bytes) {
    if (image_.patch(address, bytes))
      ++applied;
    else
      report(e, "0x{:08x} is not backed by file data", e.addr);
  }

  // Aliases of sites at or above the limit would land among the operand slots.
  bool below_site_limit(const Entry& e) {
    if (e.addr < kRedirectSiteLimit) return true;
    report(e, "{} 0x{:08x} is at or above 0x{:08x}, where its redirect alias would collide with the operand slots",
           vl::manifest::to_string(e.kind), e.addr, kRedirectSiteLimit);
    return false;
  }

  void apply(const Entry& e, std::vector<uint32_t>& mid_hooks, std::vector<uint32_t>& resumes) {
    switch (e.kind) {
      case Kind::byte_patch:
        write(e, e.addr, e.bytes);
        break;
      case Kind::nop: {
        std::vector<uint8_t> nops(e.len, 0x90);
        write(e, e.addr, nops);
        break;
      }
      case Kind::call_redirect: {
        if (!below_site_limit(e)) break;
        const uint8_t first = exec_byte(image_, e.addr), second = exec_byte(image_, uint64_t{e.addr} + 1);
        const bool rel32 = first == 0xE8, memory = first == 0xFF && second == 0x15;
        if (!rel32 && !memory) {
          report(e, "call_redirect 0x{:08x} is not a call rel32 or call [mem]", e.addr);
          break;
        }
        std::vector<uint8_t> call(std::begin(kRedirectedCall), std::end(kRedirectedCall));
        // FF 15 with its 32-bit address is six bytes, one more than E8 rel32, so a nop fills the
        // last byte and the next instruction keeps its place.
        if (memory) call.push_back(0x90);
        write(e, e.addr, call);
        break;
      }
      case Kind::mid_hook:
        if (!image_.is_exec(e.addr)) {
          report(e, "mid_hook 0x{:08x} is not in executable code", e.addr);
          break;
        }
        // No bytes change for a hook; the address is handed to the caller. The entry counts once,
        // however many resume addresses it has.
        mid_hooks.push_back(e.addr);
        for (uint32_t r : e.resume) {
          if (image_.is_exec(r))
            resumes.push_back(r);
          else
            report(e, "resume 0x{:08x} is not in executable code", r);
        }
        ++applied;
        break;
      case Kind::operand_slot: {
        const uint8_t op = exec_byte(image_, e.addr), modrm = exec_byte(image_, uint64_t{e.addr} + 1);
        // The mask keeps mod and rm: 00 and 101 mean a bare 32-bit address, whatever the reg field
        // holds. D8 takes any reg, as all its memory forms are m32 arithmetic. D9 needs reg 0, the
        // load: D9 05 passes, while the store D9 1D fails because 0x1D is not below 8.
        if ((modrm & 0xC7) != 0x05 || !(op == 0xD8 || (op == 0xD9 && modrm < 8))) {
          report(e, "operand_slot 0x{:08x} is not an x87 load or arithmetic from an absolute m32 operand", e.addr);
          break;
        }
        // The address operand follows the opcode and ModRM bytes, hence + 2. Slots are four bytes
        // per code address, so sites 0x401000 and 0x401001 get slots that touch but do not
        // overlap.
        write(e, e.addr + 2, little_endian(kOperandSlotBase + 4 * e.addr));
        break;
      }
      case Kind::imm_redirect:
        if (!below_site_limit(e)) break;
        if (!image_.is_exec(e.addr)) {
          report(e, "imm_redirect 0x{:08x} is not in executable code", e.addr);
          break;
        }
        // Here e.addr is the place of the four-byte immediate itself, and the new value is derived
        // from that place, not from the old immediate.
        write(e, e.addr, little_endian(e.addr + kRedirectAliasBias));
        break;
      case Kind::data_poke:
      case Kind::func_replace:
      case Kind::data_slot:
      case Kind::vtable_redirect:
      case Kind::marker:
        break;  // the runtime applies these; a marker only names its tso address
    }
  }

 private:
  GuestImage& image_;
  std::string& errors_;
};

}  // namespace

// On an error the image and the three lists may already hold changes from entries that went
// through, so the caller must not go on with them.
Result<uint64_t> apply_manifest(const std::filesystem::path& directory, GuestImage& image, const Analysis& analysis,
                                std::vector<uint32_t>& tso, std::vector<uint32_t>& mid_hooks,
                                std::vector<uint32_t>& resumes) {
  std::string errors;
  vl::manifest::Loaded loaded = vl::manifest::load_directory(directory);
  if (!loaded) {
    for (const auto& d : loaded.diagnostics) errors += d.text() + "\n";
    return Error{errors};
  }
  const FunctionMap functions = function_map(analysis);
  for (const auto& d : vl::manifest::check(loaded.manifest, check_context(image, functions)))
    errors += d.text() + "\n";

  // The applier appends to the same string that holds the check messages; errors must therefore
  // stay alive and in place until the loop ends.
  Applier applier(image, errors);
  const std::vector<vl::manifest::FileData> file_data = vl::manifest::file_data(image.image);
  for (const Entry& e : loaded.manifest.entries) {
    if (e.tso) tso.push_back(e.addr);
    // The problem text goes in as an argument, not as the format, so braces in it are harmless.
    if (const std::optional<std::string> problem = vl::manifest::range_problem(e, file_data))
      applier.report(e, "{}", *problem);
    else
      applier.apply(e, mid_hooks, resumes);
  }
  if (!errors.empty()) return Error{errors};
  return applier.applied;
}

}  // namespace vl::recomp
