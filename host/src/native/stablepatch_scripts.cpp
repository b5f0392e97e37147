// The mission script fixes. After the game loads its scripts or starts a mission, known
// instruction sequences are searched in the loaded bytes and rewritten in guest memory;
// a sequence that is not found exactly once leaves the script alone. Every write stays
// inside the area that was searched, so a sequence found near the end of a mission never
// reaches past it.
#include "vl/host/native/stablepatch_scripts.hpp"

#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::native {
namespace {

using sp::ScriptSpace;

// The basketball save point's old and new coordinates, as bit patterns.
struct FloatFix {
  uint32_t old_bits;
  uint32_t new_bits;
};
constexpr FloatFix kFixes[] = {
    {0x449DE19A, 0x44A1799A}, {0xC4416AE1, 0xC4477505}, {0x44886C7B, 0x44883000}, {0x449DF852, 0x44A0D99A},
    {0xC44225C3, 0xC4476C29}, {0x44885C7B, 0x44882333}, {0x43373AE1, 0x42B40000},
};
constexpr int kMaxFloatFixes = 7;

// [begin, end): the bytes one fix searched and may write.
struct Area {
  uint32_t begin;
  uint32_t end;
  bool holds(uint32_t address, uint32_t bytes) const { return address >= begin && uint64_t(address) + bytes <= end; }
};

Area mission_area(const ScriptSpace& space) { return {space.mission_begin(), space.mission_end()}; }

// The one address in the area where the pattern matches; none when it matches zero or
// several times.
std::optional<uint32_t> find_once(const Area& area, std::string_view pattern) {
  const std::vector<uint32_t> found = sp::find_pattern(area.begin, area.end, pattern);
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

// Writes the bytes given as hexadecimal pairs between spaces; the count written.
uint32_t write_hex(uint32_t address, std::string_view bytes) {
  uint32_t n = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint8_t value = 0;
    std::from_chars(bytes.data() + i, bytes.data() + i + 2, value, 16);
    mem::write<uint8_t>(address + n++, value);
  }
  return n;
}

// A mission's jump target: the mission's start minus the target.
uint32_t mission_jump(const ScriptSpace& space, uint32_t target) { return space.mission_begin() - target; }

void basketball_fix(uint32_t start, uint32_t size) {
  int replaced = 0;
  for (uint32_t k = 0; k + 4 <= size && replaced < kMaxFloatFixes; ++k) {
    const uint32_t word = sp::dword_at(start + k);
    for (const FloatFix& fix : kFixes)
      if (word == fix.old_bits) {
        mem::write_u32(start + k, fix.new_bits);
        ++replaced;
        break;
      }
  }
  if (replaced > 0) log_line(Family::stablepatch, "script: basketball save point moved ({} values)", replaced);
}

void quadruple_stunt_bonus(const ScriptSpace& space) {
  const Area main{space.base, space.base + space.main_size};
  if (const auto p = find_once(main, "20 00 02 60 14 06 00 00 80 40")) {
    write_hex(*p, "18 00 02 30 14 01 04 00 00 00");
    log_line(Family::stablepatch, "script: quadruple stunt bonus compares the integer height");
  }
}

// Missions 10 and 73: the float after the pattern's first byte becomes 10.0.
void set_float_ten(const ScriptSpace& space, std::string_view pattern) {
  if (const auto p = find_once(mission_area(space), pattern)) mem::write_u32(*p + 1, 0x41200000);
}

void mission_18(const ScriptSpace& space) {
  const Area area = mission_area(space);
  for (const uint32_t offset : {0x9CEu, 0xA78u}) {
    const uint32_t address = space.mission_begin() + offset;
    if (area.holds(address, 2) && mem::read<uint16_t>(address) == 0x0039) mem::write<uint16_t>(address, 0x0029);
  }
}

void mission_53(const ScriptSpace& space) {
  if (const auto p = find_once(mission_area(space),
                               "D6 00 04 00 39 00 03 EF 00 04 02 4D 00 01 90 F2 FF FF D6 00 04 01"))
    write_hex(*p, "00 00 00 00 D6 00 04 03 39 00 03 2B 00 04 0B 39 00 03 EF 00 04 02");
}

void mission_61(const ScriptSpace& space) {
  if (const auto p = find_once(mission_area(space), "06 B9 A6 27 45"))
    mem::write_u32(*p + 1, sp::dword_at(*p + 1) ^ 0x80000000u);
}

// The rewrite reaches 92 bytes past the second pattern's start; it is skipped when that
// would pass the mission's end.
constexpr uint32_t kMission72Reach = 92;

void mission_72(const ScriptSpace& space) {
  const Area area = mission_area(space);
  const auto p1 = find_once(area, "BD 01 03 65 01 06 00 03 48 01 04 00");
  const auto p2 = find_once(area, "EF 04 0E 06 43 41 53 49 4E 4F EF 04 0E 0A 4F 4E 5F 4C 4F 4F 4B 45 52 53 D8 00 51 00");
  if (!p1 || !p2 || !area.holds(*p2, kMission72Reach)) return;
  const uint32_t m = space.mission_begin();
  mem::write_u32(*p1 + 5 + write_hex(*p1 + 5, "50 00 01"), mission_jump(space, *p2 + 28));
  write_hex(*p2 + 28, "06 00 03 48 01 04 00 B8 04 02 0C 00 04 08 03 72 01 03 73 01 03 74 01 51 00");
  const uint32_t h = sp::dword_at(m + 30);
  mem::write_u32(m + 30, mission_jump(space, *p2 + 53));
  mem::write_u32(*p2 + 53 + write_hex(*p2 + 53, "12 81 4D 00 01"), h);
  mem::write_u32(*p2 + 62 + write_hex(*p2 + 62, "47 02 03 74 01 8B 03 B2 01 02 0C 00 03 72 01 03 73 01 49 02 03 74 01 02 00 01"),
                 h);
}

// Missions 71 (first) and 120: the school's cones course.
void school_cones_fix(const ScriptSpace& space, bool first) {
  const Area area = mission_area(space);
  const auto p = find_once(area, first ? "04 00 02 20 03 04 00 D6 00 04 00 1A 00 04 2E 02 20 03 4D 00 01 60 75 FF FF "
                                         "BE 00 08 01 07 24 03 20 03 2E 80 08 00 02 20 03 04 01"
                                       : "04 00 02 20 03 04 00 D6 00 04 00 1A 00 04 2E 02 20 03 4D 00 01 F8 AD FF FF "
                                         "08 01 07 24 03 20 03 2E 80 08 00 02 20 03 04 01");
  if (!p) return;
  std::optional<uint32_t> q1, q2;
  if (first) {
    q1 = find_once(area, "1A 00 04 17 02 20 03");
    q2 = find_once(area, "1A 00 04 23 02 20 03");
    if (!q1 || !q2) return;
  }
  write_hex(*p, first ? "02 00 01 8B 75 FF FF" : "02 00 01 21 AE FF FF");
  write_hex(*p + 11, "18 00 02 20 03 04 00");
  write_hex(*p + (first ? 0x1B : 0x19), "0C 00 02 20 03 04 01 08 01 07 24 03 20 03 2E 80");
  mem::write_u32(space.base + 0x320, 0);
  if (first) {
    mem::write<uint8_t>(*q1 + 3, 0x1E);
    mem::write<uint8_t>(*q2 + 3, 0x2A);
  }
}

// How many bytes of the running script's name the gym check reads.
constexpr size_t kScriptNameBytes = 8;

}  // namespace

Memory* sp_scripts_load_basketball_fix(X86State& state, uint32_t, Memory* memory) {
  call_original(state, {}, kCdecl);
  const ScriptSpace space = ScriptSpace::read();
  // The main script's global variables, which its first jump skips.
  const auto variables = int32_t(sp::dword_at(space.base + 3));
  if (variables >= 1) basketball_fix(space.base + 8, uint32_t(variables));
  quadruple_stunt_bonus(space);
  return_popping(state, 0);
  return memory;
}

Memory* sp_start_mission_script_fixes(X86State& state, uint32_t, Memory* memory) {
  call_original(state, {}, kCdecl);
  const ScriptSpace space = ScriptSpace::read();
  const auto id = int32_t(sp::dword_at(space.mission_variable));
  switch (id) {
    case 0:
      basketball_fix(space.mission_begin(), space.mission_size);
      quadruple_stunt_bonus(space);
      break;
    case 10:
      set_float_ten(space, "06 B8 9E 3A 44");
      break;
    case 18:
      mission_18(space);
      break;
    case 53:
      mission_53(space);
      break;
    case 61:
      mission_61(space);
      break;
    case 71:
      school_cones_fix(space, true);
      break;
    case 72:
      mission_72(space);
      break;
    case 73:
      set_float_ten(space, "06 B8 1E 2F 44");
      break;
    case 120:
      school_cones_fix(space, false);
      break;
    default:
      break;
  }
  log_line(Family::stablepatch, "script: mission {} started with script fixes", id);
  return_popping(state, 0);
  return memory;
}

Memory* sp_give_weapon_min_ammo(X86State& state, uint32_t, Memory* memory) {
  const uint32_t ammo = state.gpr.esp.value + 8;
  if (mem::read_u32(ammo) == 0) {
    mem::write_u32(ammo, 1);
    static OnceFlag reached;
    sp::log_once(reached, "script: GIVE_WEAPON_TO_CHAR with 0 ammo gives 1");
  }
  jump_to_original(state);
  return memory;
}

uint32_t sp_gym_glitch_get_date(X86State& state, uint32_t) {
  const std::string name = mem::read_cstr(state.gpr.ebp.value + 8, kScriptNameBytes);
  if (name == "gymbike" || name == "gymbenc" || name == "gymtrea" || name == "gymdumb") {
    state.gpr.edx.value = 1 + sp::field(sp::dword_at(game::kStatsRecordOperand), 56);
    state.gpr.eax.value = 0xFFFFFFFFu;
    static OnceFlag reached;
    sp::log_once(reached, "script: gym scripts read the workout day stat instead of the calendar");
  } else {
    state.gpr.edx.value = sp::byte_at(game::kCalendarDay);
    state.gpr.eax.value = sp::byte_at(game::kCalendarMonth);
  }
  return game::kResumeScriptDate;
}

uint32_t sp_biker_cop_model(X86State& state, uint32_t address) {
  constexpr uint32_t kCopPedType = 6;
  if (state.gpr.ecx.value != 4 || sp::dword_at(state.gpr.esp.value + 4) != kCopPedType) return address;
  mem::write_u32(state.gpr.eax.value, 1);
  static OnceFlag reached;
  sp::log_once(reached, "script: PEDTYPE_COP with lapdm1 spawns a biker cop");
  return game::kResumeBikerCop;
}

}  // namespace vl::host::native
