// The speech line fixes. Say(p: id, d, prob) is the game's speech routine on ped p with
// the words (id, d, prob, 0, 0, 0); "the original" at a Say call site is that routine with
// the site's own six words, and the handlers there return as it does: its 24 bytes removed
// and its 16-bit result sign-extended in eax.
#include "vl/host/native/stablepatch_speech_lines.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

#include <bit>

namespace vl::host::native {
namespace {

constexpr uint32_t kSayWords = 6;
// Read as a signed result this is -1, the negative value that the handlers here take as "no line
// said". The same word is also passed as the player argument of the game's player lookups.
constexpr uint32_t kNoLine = 0xFFFFFFFFu;

// The sound ids these fixes use.
constexpr int16_t kCrashGeneric = 68, kCarHitPed = 36, kChased = 44, kWhereYouFromPos = 253;
constexpr int16_t kWeatherDislReply = 233, kWeatherLikeReply = 234, kPainSprayed = 348, kGoodCitizen = 113;
constexpr int16_t kGangTaunt = 2, kGangAttackTaunt = 20, kPassengerComment = 223;

// Ped fields: the ped type (6 a cop, 7 to 16 gang members, 0 and 1 players), the
// in-vehicle flag (bit 0), the vehicle, the task data, the target entity, the flags and
// the ped's state.
constexpr uint32_t kPedType = 0x598, kPedInVehicle = 0x46D, kPedVehicle = 0x58C, kPedTasks = 0x47C;
constexpr uint32_t kPedTarget = 0x79C, kPedFlags = 0x46C, kPedState = 0x530;
constexpr uint32_t kCopPedType = 6, kVagosPedType = 9;
// Bit 23 of the flags word. sp_good_citizen_check sets it, so that a ped earns the bonus once.
constexpr uint32_t kGoodCitizenPaid = 0x800000;
constexpr uint8_t kPedEntity = 3;

// Only the low 16 bits of the first word are the id; the upper half is dropped before any
// comparison.
int16_t p1_id(const X86State& state) { return int16_t(uint16_t(arg_word(state, 1))); }

// The id is passed zero-extended and the probability as its bit pattern, so 1.0f travels as
// 0x3F800000. A negative result means that no line was said.
int32_t say(X86State& state, uint32_t ped, int16_t id, uint32_t delay, float probability, uint32_t w4 = 0,
            uint32_t w5 = 0, uint32_t w6 = 0) {
  return sp::sign_extended(call_game_method(state, game::kSay, ped,
                                        {uint32_t(uint16_t(id)), delay, std::bit_cast<uint32_t>(probability), w4, w5,
                                         w6}));
}

// The original Say with the site's words, the first replaced when `id` is given.
int32_t say_original(X86State& state, uint32_t ped, int32_t id = -1) {
  // A negative id means "keep the site's word", and that word is then passed on whole, upper half
  // included.
  const uint32_t p1 = id < 0 ? arg_word(state, 1) : uint32_t(id);
  return sp::sign_extended(call_original_method(state, ped,
                                            {p1, arg_word(state, 2), arg_word(state, 3), arg_word(state, 4),
                                             arg_word(state, 5), arg_word(state, 6)}));
}

Memory* return_say(X86State& state, int32_t result, Memory* memory) {
  state.gpr.eax.value = uint32_t(result);
  return_popping(state, kSayWords);
  return memory;
}

// Changes the argument in place on the guest stack, where +0 holds the return address and +4 the
// first word. It therefore has to come before jump_to_original, which lets the original read the
// new id.
void set_p1_id(X86State& state, int16_t id) { mem::write<int16_t>(state.gpr.esp.value + 4, id); }

uint32_t ped_type(uint32_t ped) { return sp::dword_at(ped + kPedType); }
bool is_gang_member(uint32_t ped) { return ped_type(ped) >= 7 && ped_type(ped) <= 16; }
// The in-vehicle flag set and a vehicle recorded.
bool seated_in_vehicle(uint32_t ped) {
  // The flag is tested as well as the pointer, so a recorded vehicle alone does not count as
  // sitting in it.
  return (sp::byte_at(ped + kPedInVehicle) & 1) != 0 && sp::dword_at(ped + kPedVehicle) != 0;
}
uint32_t conversation_state() { return sp::dword_at(game::kConversationState); }

// True only during the second lookup in sp_sound_bank_weather_fallback; sp_cj_mood_override reads
// it.
bool g_force_cd_mood = false;
// Filled by sp_cj_mood_store and replayed by sp_say_solicit_then_mood, so the store has to run
// first; until then the five words are zero.
uint32_t g_cj_mood_args[5] = {};
// Passed from sp_shoot_store_target to the next sp_shoot_context_check_target, which clears it; 0
// means none is waiting.
uint32_t g_shoot_target = 0;
uint32_t g_chasing_cop = 0;

// The group that a cop reports when the player is wanted: 724 zero bytes, made once; 0
// when the guest heap has no block left.
uint32_t cop_group_dummy() {
  constexpr uint32_t kGroupBytes = 724;
  // The result is kept even when it is 0, so a failed allocation is not tried again and later
  // callers get no group.
  static const uint32_t group = [] {
    const uint32_t block = allocator().alloc(kGroupBytes);
    for (uint32_t k = 0; block != 0 && k < kGroupBytes; ++k) mem::write<uint8_t>(block + k, 0);
    return block;
  }();
  return group;
}

// A gang member's taunt of a target that `fits`, said instead of the original's line.
template <typename Fits>
Memory* gang_taunt(X86State& state, Memory* memory, int16_t id, Fits fits, OnceFlag& reached, const char* text) {
  const uint32_t speaker = arg_word(state, 1), target = arg_word(state, 2);
  // The null tests come first because the type tests read guest memory through both pointers. A
  // pair that doesn't qualify goes to the original with its arguments untouched.
  if (speaker == 0 || target == 0 || !is_gang_member(speaker) || !fits(ped_type(target))) {
    jump_to_original(state);
    return memory;
  }
  sp::log_once(reached, text);
  state.gpr.eax.value = uint32_t(say(state, speaker, id, 0, 1.0f));
  return_popping(state, 0);
  return memory;
}

}  // namespace

// The mood change that sp_cj_mood_store held back is made here, after the line, so the line is
// still chosen under the old mood. It is made whether or not a line was said, and the caller gets
// the line's result, not the mood call's.
Memory* sp_say_solicit_then_mood(X86State& state, uint32_t, Memory* memory) {
  const int32_t r = say_original(state, state.gpr.ecx.value);
  const uint32_t* a = g_cj_mood_args;
  call_game(state, game::kCjMoodChange, {a[0], a[1], a[2], a[3], a[4]}, kCdecl);
  static OnceFlag reached;
  sp::log_once(reached, "speech: CJ's mood changes to WR after the solicit line");
  return return_say(state, r, memory);
}

Memory* sp_say_crash_generic_fallback(X86State& state, uint32_t, Memory* memory) {
  const uint32_t ped = state.gpr.ecx.value;
  int32_t r = say_original(state, ped);
  // A site that already asked for the generic line gets no second try, since that would only
  // repeat the same request. The other five words are the same in both attempts.
  if (p1_id(state) != kCrashGeneric && r < 0) {
    static OnceFlag reached;
    sp::log_once(reached, "speech: a crash line falls back to CRASH_GENERIC");
    r = say_original(state, ped, kCrashGeneric);
  }
  return return_say(state, r, memory);
}

Memory* sp_arrest_cj_chased_reply(X86State& state, uint32_t, Memory* memory) {
  // Read before the original runs, while esi still holds what the call site put there.
  const uint32_t target = sp::dword_at(state.gpr.esi.value + 16);
  const int32_t r = say_original(state, state.gpr.ecx.value);
  // CJ answers only when the order was really spoken and he is not sitting in a vehicle.
  if (r >= 0 && target != 0 && !seated_in_vehicle(target)) {
    static OnceFlag reached;
    sp::log_once(reached, "speech: CJ answers an arrest order with a CHASED line");
    // The reply waits 3500 and has a probability of 0.6; the site's last three words are passed on
    // with it. Its result is dropped, since the caller asked about the order.
    say(state, target, kChased, 3500, 0.6f, arg_word(state, 4), arg_word(state, 5), arg_word(state, 6));
  }
  return return_say(state, r, memory);
}

Memory* sp_shoot_context_check_target(X86State& state, uint32_t, Memory* memory) {
  uint32_t target = g_shoot_target;
  // Cleared as soon as it is taken, so that an old target cannot decide a later call that stored
  // none.
  g_shoot_target = 0;
  if (target == 0) target = sp::dword_at(state.gpr.ecx.value + kPedTarget);
  // With no target, or one that is not a ped, the original is skipped: the caller sees -1 and its
  // six words are removed just as if Say had run.
  if (target == 0 || sp::entity_type(target) != kPedEntity) return return_say(state, int32_t(kNoLine), memory);
  static OnceFlag reached;
  sp::log_once(reached, "speech: CJ's SHOOT line plays for a ped target");
  jump_to_original(state);
  return memory;
}

Memory* sp_say_without_car_hit_ped(X86State& state, uint32_t, Memory* memory) {
  if (p1_id(state) != kCarHitPed) {
    jump_to_original(state);
    return memory;
  }
  static OnceFlag reached;
  sp::log_once(reached, "speech: pushing a ped with a car no longer plays CAR_HIT_PED");
  return return_say(state, int32_t(kNoLine), memory);
}

Memory* sp_dismiss_reply_where_you_from(X86State& state, uint32_t, Memory* memory) {
  const uint32_t conversation = conversation_state();
  // In state 9 nothing is said. State 8 swaps the id and goes on to the original, and other states
  // reach it unchanged.
  if (conversation == 9) return return_say(state, int32_t(kNoLine), memory);
  if (conversation == 8) {
    set_p1_id(state, kWhereYouFromPos);
    static OnceFlag reached;
    sp::log_once(reached, "speech: WHERE_YOU_FROM_POS gets its positive reply");
  }
  jump_to_original(state);
  return memory;
}

Memory* sp_say_weather_reply(X86State& state, uint32_t, Memory* memory) {
  const int16_t id = p1_id(state);
  // Both the id and the conversation state must match, so ids 131 and 132 keep their ordinary
  // lines outside state 7.
  if ((id == 131 || id == 132) && conversation_state() == 7) {
    set_p1_id(state, kWeatherDislReply);
    static OnceFlag reached;
    sp::log_once(reached, "speech: a positive reply to a weather complaint uses WEATHER_DISL_REPLY");
  }
  jump_to_original(state);
  return memory;
}

Memory* sp_sound_bank_weather_fallback(X86State& state, uint32_t, Memory* memory) {
  const uint32_t object = state.gpr.ecx.value, p1 = arg_word(state, 1), p2 = arg_word(state, 2);
  int32_t r = sp::sign_extended(call_original_method(state, object, {p1, p2}));
  const int16_t id = int16_t(uint16_t(p1));
  // The second lookup is limited to the two weather replies, and to objects whose 16-bit field at
  // +146 is 2. Other failed lookups return their negative result as it is.
  if (r < 0 && mem::read<uint16_t>(object + 146) == 2 && (id == kWeatherDislReply || id == kWeatherLikeReply)) {
    static OnceFlag reached;
    sp::log_once(reached, "speech: CJ's weather reply falls back to the CD mood");
    g_force_cd_mood = true;
    // The same lookup with the same arguments; only the mood differs, because sp_cj_mood_override
    // answers 2 while the flag is up. The flag must come down straight after, or later mood
    // queries would get 2 as well.
    r = sp::sign_extended(call_original_method(state, object, {p1, p2}));
    g_force_cd_mood = false;
  }
  state.gpr.eax.value = uint32_t(r);
  return_popping(state, 2);
  return memory;
}

// Outside the forced lookup this steps aside for the original; inside it the original isn't run at
// all.
Memory* sp_cj_mood_override(X86State& state, uint32_t, Memory* memory) {
  if (!g_force_cd_mood) {
    jump_to_original(state);
    return memory;
  }
  state.gpr.eax.value = 2;
  return_popping(state, 0);
  return memory;
}

// Takes the place of the mood call: the arguments are only saved, and the original is not run
// here. sp_say_solicit_then_mood makes the call later. A second store before that overwrites the
// first.
Memory* sp_cj_mood_store(X86State& state, uint32_t, Memory* memory) {
  for (uint32_t n = 0; n < 5; ++n) g_cj_mood_args[n] = arg_word(state, n + 1);
  return_popping(state, 0);
  return memory;
}

Memory* sp_turf_text_label_stricmp(X86State& state, uint32_t, Memory* memory) {
  // Moves the first string pointer on by 8 bytes, so that the comparison starts at the text and
  // not at the start of the structure holding it.
  mem::write_u32(state.gpr.esp.value + 4, arg_word(state, 1) + 8);
  static OnceFlag reached;
  sp::log_once(reached, "speech: turf takeover cheers compare the text label");
  jump_to_original(state);
  return memory;
}

Memory* sp_gang_abuse_lsv(X86State& state, uint32_t, Memory* memory) {
  static OnceFlag reached;
  return gang_taunt(state, memory, kGangTaunt, [](uint32_t type) { return type == kVagosPedType; }, reached,
                    "speech: a gang member taunts the Vagos");
}

Memory* sp_gang_attack_player(X86State& state, uint32_t, Memory* memory) {
  static OnceFlag reached;
  // Types 0 and 1 are the players; the type is unsigned, so no negative value can slip under 2.
  return gang_taunt(state, memory, kGangAttackTaunt, [](uint32_t type) { return type < 2; }, reached,
                    "speech: a gang member taunts CJ when attacking him");
}

Memory* sp_peds_group_for_cops(X86State& state, uint32_t, Memory* memory) {
  const uint32_t ped = arg_word(state, 1);
  // For a cop the original is never asked: the answer is the dummy group or 0. Everyone else gets
  // the original's answer.
  if (ped == 0 || ped_type(ped) != kCopPedType) {
    jump_to_original(state);
    return memory;
  }
  const uint32_t wanted = call_game(state, game::kPlayerWanted, {kNoLine}, kCdecl);
  uint32_t group = 0;
  // The byte at +24 must be at least 2; below that, or without a wanted record, the cop is
  // reported as having no group.
  if (wanted != 0 && sp::byte_at(wanted + 24) >= 2) {
    group = cop_group_dummy();
    static OnceFlag reached;
    sp::log_once(reached, "speech: cops chasing CJ in a group can say SURROUNDED and COVER ME");
  }
  state.gpr.eax.value = group;
  return_popping(state, 0);
  return memory;
}

Memory* sp_drugged_ignore_on_homie(X86State& state, uint32_t, Memory* memory) {
  // Only the object pointer changes: the original runs on the ped in edi, with the stack arguments
  // as they were.
  state.gpr.ecx.value = state.gpr.edi.value;
  jump_to_original(state);
  return memory;
}

Memory* sp_ped_hit_passenger_line(X86State& state, uint32_t, Memory* memory) {
  constexpr uint32_t kPassengers = 0x464, kSeats = 8;
  const uint32_t vehicle = state.gpr.ecx.value;
  if (call_game(state, game::kPlayerVehicle, {kNoLine, 0}, kCdecl) == vehicle) {
    // Scales the draw to a starting seat: 1073741823 gives 3.99…, cut to 3. The top value
    // 2147483647 gives exactly 8, which the modulo below brings back to seat 0.
    const auto s = uint32_t(double(sp::next_rand31()) / 2147483647.0 * kSeats);
    uint32_t passenger = 0;
    // Starting at seat 6, the search goes 6, 7, 0, 1 and so on, and stops at the first occupied
    // seat; after eight empty ones passenger stays 0.
    for (uint32_t k = 0; k < kSeats && passenger == 0; ++k)
      passenger = sp::dword_at(vehicle + kPassengers + 4 * ((s + k) % kSeats));
    if (passenger != 0) {
      static OnceFlag reached;
      sp::log_once(reached, "speech: a passenger comments on the player running over a ped");
      // The second id is tried only when the first line could not be said.
      if (say(state, passenger, kCarHitPed, 0, 1.0f) < 0) say(state, passenger, kPassengerComment, 0, 1.0f);
    }
  }
  // The original runs for every vehicle, whether or not a passenger spoke, and its result is the
  // one returned.
  state.gpr.eax.value = call_original_method(state, vehicle, {arg_word(state, 1)});
  return_popping(state, 1);
  return memory;
}

uint32_t sp_shoot_store_target(X86State& state, uint32_t) {
  g_shoot_target = state.gpr.ebp.value;
  return game::kResumeShootTarget;
}

uint32_t sp_pain_sprayed(X86State& state, uint32_t address) {
  // The hook sits in the middle of a game function, and the guest calls below may change registers
  // that the function still needs when it resumes.
  const SavedRegisters saved(state, SavedRegisters::all_general);
  const uint32_t event = state.gpr.ebp.value, victim = state.gpr.esi.value;
  const uint32_t weapon = sp::dword_at(event + 12);
  if (weapon != 17 && weapon != 41 && weapon != 42) return address;
  const uint32_t attacker = sp::dword_at(event);
  if (attacker != 0 && sp::entity_type(attacker) == kPedEntity) {
    const uint32_t task = call_game_method(state, game::kActiveTask, sp::dword_at(attacker + kPedTasks), {});
    // An attacker whose active task has 5 at +16 leaves the game's usual path in force. With no
    // attacker, or one that is not a ped, this test is skipped and the line is still said.
    if (task != 0 && sp::byte_at(task + 16) == 5) return address;
  }
  static OnceFlag reached;
  sp::log_once(reached, "speech: a sprayed ped says PAIN_SPRAYED");
  say(state, victim, kPainSprayed, 0, 1.0f);
  // Resumes somewhere other than the address passed in, so the usual path is taken only on the
  // early returns above.
  return game::kResumePainSprayedLine;
}

// Sorts the ped into one of three resume points: not a stop that counts, counted but unpaid, or
// paid. Only the last sets the flag and has the cop speak.
uint32_t sp_good_citizen_check(X86State& state, uint32_t) {
  constexpr uint32_t kFleeTaskType = 26;
  const SavedRegisters saved(state, SavedRegisters::all_general);
  const uint32_t ped = state.gpr.edi.value;
  const uint32_t flags = sp::dword_at(ped + kPedFlags);
  const bool paid = (flags & kGoodCitizenPaid) != 0;
  uint32_t cop = 0;
  // A ped already paid for skips the task checks, so cop stays 0 and g_chasing_cop is cleared
  // below.
  if (!paid) {
    const uint32_t tasks = sp::dword_at(ped + kPedTasks);
    // The task at +64 takes precedence; the one at +60 is used only when that is empty.
    uint32_t task = sp::dword_at(tasks + 64);
    if (task == 0) task = sp::dword_at(tasks + 60);
    if (task == 0) return game::kResumeGoodCitizenNoStop;
    // The task's first word points to its method table, and the entry at +4 is the method that
    // returns the task's type.
    const uint32_t type_of = sp::dword_at(sp::dword_at(task) + 4);
    if (call_game_method(state, type_of, task, {}) != kFleeTaskType) return game::kResumeGoodCitizenNoStop;
    // The field at +12 is read as the cop only once the type is known to be 26; another kind of
    // task may keep something else there.
    cop = sp::dword_at(task + 12);
    if (cop == 0 || ped_type(cop) != kCopPedType) return game::kResumeGoodCitizenNoStop;
  }
  g_chasing_cop = cop;
  // The subtraction is unsigned, so only states 54 and 55 pass: they give 0 and 1, while 53 wraps
  // round to 0xFFFFFFFF.
  if (paid || sp::dword_at(ped + kPedState) - 54 < 2) return game::kResumeGoodCitizenUnpaid;
  // Set before the bonus path resumes, so the next check on this ped finds it paid.
  mem::write_u32(ped + kPedFlags, flags | kGoodCitizenPaid);
  if (cop != 0) say(state, cop, kGoodCitizen, 0, 1.0f);
  log_line(Family::stablepatch, "good citizen: bonus for stopping ped 0x{:08x} fleeing from cop 0x{:08x}", ped,
           g_chasing_cop);
  return game::kResumeGoodCitizenPaid;
}

}  // namespace vl::host::native
