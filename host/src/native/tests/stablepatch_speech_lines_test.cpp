// StablePatch's speech line fixes, through a fake Say that records every line and a fake
// original at the redirected call site: who speaks which line, what the original gets and
// how each handler returns.
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

// These guest addresses lie 0x1000 apart, and the largest field offset the tests write is 0x79C,
// so objects built on them never overlap.
constexpr uint32_t kPed = 0x00940000, kOther = 0x00941000, kVehicle = 0x00942000, kTasks = 0x00943000;
// kTaskType is the address of a fake routine rather than of data: the good citizen test stores it
// in the task's vtable.
constexpr uint32_t kTask = 0x00944000, kTaskVtable = 0x00945000, kTaskType = 0x00946000;
// The handlers widen a signed 16-bit result to 32 bits, so a failing 0xFFFF comes back in eax as
// this value.
constexpr uint32_t kNoLine = 0xFFFFFFFFu;

// A call site's six words: the id, then distinct words.
std::vector<uint32_t> say_words(uint32_t id) { return {id, 1500, word(0.5f), 0x44, 0x55, 0x66}; }

// One recorded Say: who and its six words.
struct Line {
  // Taken from ecx, which carries the speaking ped into Say; the six stack words don't name the
  // speaker.
  uint32_t ped;
  std::vector<uint32_t> words;
  bool operator==(const Line&) const = default;
};
// The probability is stored as its float bits, because the recorded call holds raw stack words.
// The last three words default to zero, as in the lines the handlers build from scratch.
Line line(uint32_t ped, uint32_t id, uint32_t delay, float probability, uint32_t w4 = 0, uint32_t w5 = 0,
          uint32_t w6 = 0) {
  return {ped, {id, delay, word(probability), w4, w5, w6}};
}
// Keeps the order of the calls, so comparing with a list checks the sequence and the count as well
// as the words.
std::vector<Line> lines_of(const GameFake& fake) {
  std::vector<Line> out;
  for (const GameCall& c : fake.calls()) out.push_back({c.ecx(), c.args});
  return out;
}

// A Say routine (the game's or the displaced one) whose result is given per sound id.
GameFake& fake_say(uint32_t address, const std::function<uint32_t(uint32_t id)>& result) {
  // The callee pops the six words itself. The callable is copied into the fake, but whatever it
  // captured by reference must still be alive when the handler runs. Tests that call this again
  // for the same address expect the new fake to start with no recorded calls.
  return fake_game_routine(address, kStdcall, 6).does([result](X86State& s, const GameCall& call) {
    s.gpr.eax.value = result(call.args[0]);
  });
}

// Runs a handler as if the game had reached the redirected call with the given stack words; ecx is
// added last, after the caller's extra registers.
HandlerRun at_site(const char* handler, const std::vector<uint32_t>& words, uint32_t ped = kPed,
                   std::vector<std::pair<Reg, uint32_t>> registers = {}) {
  registers.push_back({Reg::ecx, ped});
  return run_redirected(find_symbol(handler), kSite, kOriginal, {.words = words, .registers = registers});
}

// The ped's type is a 32-bit field at +0x598. In these tests 6 stands for a cop.
void ped_type(uint32_t ped, uint32_t type) { mem::write_u32(ped + 0x598, type); }

class StablePatchSpeechLines : public NativeTest {};

// The message is expected in the first pass of the loop and not in the second, so the handler
// remembers between runs that it has printed. An earlier use of this handler's fallback in the
// same process would break the first expectation.
TEST_F(StablePatchSpeechLines, ACrashLineThatFailsFallsBackToCrashGenericOnce) {
  expect_in_child([] {
    // Id 68 itself failing: one call only, silent.
    GameFake& original = fake_say(kOriginal, [](uint32_t) { return 0x0000FFFF; });
    // The original returns 0x0000FFFF, whose low word is -1; the upper half is ignored, so eax
    // must become 0xFFFFFFFF.
    HandlerRun run = at_site("sp_say_crash_generic_fallback", say_words(68));
    EXPECT_TRUE(run.returned_popping(6));
    EXPECT_EQ(run.eax(), kNoLine);
    EXPECT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(run.log, "");
    // Another id failing: 68 tried once with the site's other words; the line printed once.
    for (const char* log : {"[SP] speech: a crash line falls back to CRASH_GENERIC\n", ""}) {
      // The first failure is 0xFFFE, or -2, so a failing result need not be exactly -1. The retry
      // returns 0x1230007, which loses its upper half and becomes 7.
      GameFake& retried = fake_say(kOriginal, [](uint32_t id) { return id == 68 ? 0x1230007 : 0xFFFE; });
      run = at_site("sp_say_crash_generic_fallback", say_words(70));
      EXPECT_TRUE(run.returned_popping(6));
      EXPECT_EQ(run.eax(), 7u);
      EXPECT_EQ(lines_of(retried), (std::vector<Line>{{kPed, say_words(70)}, {kPed, say_words(68)}}));
      EXPECT_EQ(run.log, log);
    }
  });
}

TEST_F(StablePatchSpeechLines, AnArrestOrderGetsCJsChasedReplyOnlyFromATargetOnFoot) {
  constexpr uint32_t kArrest = 0x00947000;
  // The handler finds the arrest target through this pointer, starting from the object in esi.
  mem::write_u32(kArrest + 16, kOther);
  struct Case {
    // Stored as the byte at +0x46D. The reply is held back only when this is 1 and the vehicle
    // pointer is set too, which is why the cases clear them one at a time.
    uint8_t in_vehicle_bit;
    uint32_t vehicle;
    uint32_t original_result;
    bool replies;
  } cases[] = {
      {1, kVehicle, 3, false},  // in a car
      {0, kVehicle, 3, true},   // the flag clear
      {1, 0, 3, true},          // no vehicle
      {0, 0, 0xFFFF, false},    // the order itself was not said
  };
  for (const Case& c : cases) {
    mem::write<uint8_t>(kOther + 0x46D, c.in_vehicle_bit);
    mem::write_u32(kOther + 0x58C, c.vehicle);
    fake_say(kOriginal, [&](uint32_t) { return c.original_result; });
    GameFake& say = fake_say(game::kSay, [](uint32_t) { return 0; });
    const HandlerRun run = at_site("sp_arrest_cj_chased_reply", say_words(50), kPed, {{Reg::esi, kArrest}});
    EXPECT_TRUE(run.returned_popping(6));
    // The caller gets the arrest order's own result, sign-extended: 3 stays 3 and 0xFFFF becomes
    // 0xFFFFFFFF. The reply's result, 0 here, must not replace it.
    EXPECT_EQ(run.eax(), uint32_t(int32_t(int16_t(c.original_result))));
    // The target speaks, not the arresting ped. Id, delay and probability are the reply's own,
    // while the last three words are carried over from the call site.
    EXPECT_EQ(lines_of(say), c.replies ? std::vector<Line>{line(kOther, 44, 3500, 0.6f, 0x44, 0x55, 0x66)}
                                       : std::vector<Line>{})
        << int(c.in_vehicle_bit) << " " << c.vehicle;
  }
}

TEST_F(StablePatchSpeechLines, ThePassengerCommentsOnlyInThePlayersCarAndTheOriginalAlwaysRuns) {
  struct Case {
    uint32_t player_vehicle;
    // The value 8 matches none of the indexes 0 to 7 in the loop below, so all the seats are
    // written as empty.
    uint32_t passenger_seat;  // 8: none
    // Returned for both ids. With 0xFFFF the second comment fails as well, and the expected list
    // shows that no third one is tried.
    uint32_t first_result;
    std::vector<uint32_t> ids;
  } cases[] = {
      {kVehicle, 8, 0, {}},             // the player alone
      {kOther, 3, 0, {}},               // another vehicle
      {kVehicle, 5, 1, {36}},           // CAR_HIT_PED played
      {kVehicle, 0, 0xFFFF, {36, 223}}, // it failed: the other comment
  };
  for (const Case& c : cases) {
    // Eight passenger pointers start at +0x464, four bytes apart: seat 5 is at 0x464 + 20 = 0x478.
    // Empty seats are rewritten too, so the ped from the previous case does not linger.
    for (uint32_t k = 0; k < 8; ++k) mem::write_u32(kVehicle + 0x464 + 4 * k, k == c.passenger_seat ? kPed : 0);
    fake_game_routine(game::kPlayerVehicle, kCdecl, 2).returns(c.player_vehicle);
    GameFake& say = fake_say(game::kSay, [&](uint32_t) { return c.first_result; });
    GameFake& original = fake_game_routine(kOriginal, kStdcall, 1).returns(0x77);
    const HandlerRun run = run_redirected(find_symbol("sp_ped_hit_passenger_line"), kSite, kOriginal,
                                          {.words = {0x99}, .registers = {{Reg::ecx, kVehicle}}});
    EXPECT_TRUE(run.returned_popping(1));
    // The original's result is passed through whatever Say returned, so the added comment stays
    // invisible to the caller.
    EXPECT_EQ(run.eax(), 0x77u);
    ASSERT_EQ(original.calls().size(), 1u);
    EXPECT_EQ(original.calls()[0].ecx(), kVehicle);
    std::vector<Line> expected;
    for (const uint32_t id : c.ids) expected.push_back(line(kPed, id, 0, 1.0f));
    EXPECT_EQ(lines_of(say), expected) << c.passenger_seat;
  }
}

// The outcome shows in the resume address: 0x5320B6 pays, 0x532226 pays nothing, and 0x532102
// means the ped was not stopped while fleeing from a cop. Bit 0x800000 of the ped's word at +0x46C
// marks a bonus already paid.
TEST_F(StablePatchSpeechLines, TheGoodCitizenBonusIsPaidOncePerPedStoppedFleeingFromACop) {
  constexpr uint32_t kCop = kOther;
  mem::write_u32(kPed + 0x47C, kTasks);
  mem::write_u32(kTasks + 64, 0);
  mem::write_u32(kTasks + 60, kTask);  // the second slot, the first being empty
  mem::write_u32(kTask, kTaskVtable);
  // The task's type is not a stored number: the handler calls the routine at vtable +4, and the
  // fake there answers 26 for the type that counts.
  mem::write_u32(kTaskVtable + 4, kTaskType);
  mem::write_u32(kTask + 12, kCop);
  ped_type(kCop, 6);
  // Bits that are already set, so the later check for 0x800011 proves that the mark is added with
  // an OR and the other flags survive.
  mem::write_u32(kPed + 0x46C, 0x11);
  mem::write_u32(kPed + 0x530, 50);
  fake_game_routine(kTaskType, kStdcall, 0).returns(26);
  GameFake& say = fake_say(game::kSay, [](uint32_t) { return 0; });
  const auto check = [] {
    return run_hook(find_mid_hook("sp_good_citizen_check"), 0x5320A0, {.registers = {{Reg::edi, kPed}}});
  };
  const HandlerRun first = check();
  EXPECT_EQ(first.resume, 0x5320B6u);
  // A mid hook returns into the middle of a game function, which still relies on its registers, so
  // the Say call made on the way must leave none of them changed.
  EXPECT_TRUE(first.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
  EXPECT_EQ(mem::read_u32(kPed + 0x46C), 0x800011u);
  EXPECT_EQ(lines_of(say), std::vector<Line>{line(kCop, 113, 0, 1.0f)});
  EXPECT_EQ(first.log, "[SP] good citizen: bonus for stopping ped 0x00940000 fleeing from cop 0x00941000\n");
  const HandlerRun second = check();
  // Nothing was reset between the two checks; the mark set by the first one alone turns the second
  // away.
  EXPECT_EQ(second.resume, 0x532226u);
  EXPECT_EQ(second.log, "");
  EXPECT_EQ(say.calls().size(), 1u);

  // Not a stop: another task type, or a chaser that is not a cop.
  mem::write_u32(kPed + 0x46C, 0);
  // The paid mark has just been cleared, so the different resume address comes from the task type
  // and not from an earlier payment.
  fake_game_routine(kTaskType, kStdcall, 0).returns(25);
  EXPECT_EQ(check().resume, 0x532102u);
  // Type 26 is put back so that the chaser's ped type is the one condition that fails.
  fake_game_routine(kTaskType, kStdcall, 0).returns(26);
  ped_type(kCop, 7);
  EXPECT_EQ(check().resume, 0x532102u);
  // A ped in one of the two states that pay nothing.
  ped_type(kCop, 6);
  mem::write_u32(kPed + 0x530, 55);
  EXPECT_EQ(check().resume, 0x532226u);
  // A ped turned away for its state is not marked as paid.
  EXPECT_EQ(mem::read_u32(kPed + 0x46C), 0u);
}

TEST_F(StablePatchSpeechLines, TheShootLineUsesTheStoredTargetOnceThenThePedsOwn) {
  constexpr uint32_t kTarget = 0x00948000;
  mem::write<uint8_t>(kTarget + 0x36, 3);  // a ped
  mem::write<uint8_t>(kOther + 0x36, 2);   // a vehicle
  mem::write_u32(kPed + 0x79C, kOther);
  // The store hook keeps the target from ebp for the next check at the Say site, so it has to run
  // before the first at_site call below.
  const HandlerRun stored =
      run_hook(find_mid_hook("sp_shoot_store_target"), 0x7427F0, {.registers = {{Reg::ebp, kTarget}}});
  EXPECT_EQ(stored.resume, 0x7427F6u);
  GameFake& original = fake_say(kOriginal, [](uint32_t) { return 9; });
  // The ped's own target is a vehicle, so reaching the original here proves that the stored target
  // was the one checked.
  HandlerRun run = at_site("sp_shoot_context_check_target", say_words(12));
  EXPECT_TRUE(run.returned_popping(6));
  EXPECT_EQ(run.eax(), 9u);
  EXPECT_EQ(original.calls().size(), 1u);
  // The first check used up the stored target. With the ped's own target, a vehicle, the line is
  // suppressed: eax is -1 and the original's count, running since the same fake, stays at 1.
  run = at_site("sp_shoot_context_check_target", say_words(12));  // the ped's target: not a ped
  EXPECT_TRUE(run.returned_popping(6));
  EXPECT_EQ(run.eax(), kNoLine);
  EXPECT_EQ(original.calls().size(), 1u);
}

TEST_F(StablePatchSpeechLines, RepliesAreRedirectedBySoundIdAndConversationState) {
  struct Case {
    const char* handler;
    uint32_t id;
    // Written to the game's global conversation state. Id 40 shows its effect: state 8 turns it
    // into 253, state 9 drops the line, and state 7 lets it through as 40.
    uint32_t conversation;
    int32_t id_said;  // -1: no line, eax -1
  } cases[] = {
      {"sp_say_without_car_hit_ped", 36, 0, -1},       {"sp_say_without_car_hit_ped", 37, 0, 37},
      {"sp_dismiss_reply_where_you_from", 40, 8, 253}, {"sp_dismiss_reply_where_you_from", 40, 9, -1},
      {"sp_dismiss_reply_where_you_from", 40, 7, 40},  {"sp_say_weather_reply", 131, 7, 233},
      {"sp_say_weather_reply", 132, 7, 233},           {"sp_say_weather_reply", 132, 8, 132},
      {"sp_say_weather_reply", 133, 7, 133},
  };
  for (const Case& c : cases) {
    mem::write_u32(game::kConversationState, c.conversation);
    GameFake& original = fake_say(kOriginal, [](uint32_t) { return 4; });
    const HandlerRun run = at_site(c.handler, say_words(c.id));
    EXPECT_TRUE(run.returned_popping(6)) << c.handler << " " << c.id;
    EXPECT_EQ(run.eax(), c.id_said < 0 ? kNoLine : 4u) << c.handler << " " << c.id;
    std::vector<Line> expected;
    // Only the id may change; the other five words must reach the original as the site pushed
    // them.
    if (c.id_said >= 0) expected.push_back({kPed, say_words(uint32_t(c.id_said))});
    EXPECT_EQ(lines_of(original), expected) << c.handler << " " << c.id;
  }
}

TEST_F(StablePatchSpeechLines, ASprayedPedSaysPainSprayedUnlessItsAttackerIsInTheExemptTask) {
  constexpr uint32_t kEvent = 0x00949000, kActive = 0x0094A000;
  // The event's first word points to the attacker, whose tasks decide whether the line is exempt.
  mem::write_u32(kEvent, kOther);
  mem::write<uint8_t>(kOther + 0x36, 3);
  mem::write_u32(kOther + 0x47C, kTasks);
  struct Case {
    // Weapons 17, 41 and 42 can trigger the line, while 22 leaves the event to the game.
    uint32_t weapon;
    uint32_t active;       // the attacker's active task
    uint8_t active_kind;   // its byte at +16
    bool says;
  } cases[] = {{17, 0, 0, true}, {41, kActive, 4, true}, {42, kActive, 5, false}, {22, 0, 0, false}};
  for (const Case& c : cases) {
    mem::write_u32(kEvent + 12, c.weapon);
    mem::write<uint8_t>(kActive + 16, c.active_kind);
    fake_game_routine(game::kActiveTask, kStdcall, 0).returns(c.active);
    GameFake& say = fake_say(game::kSay, [](uint32_t) { return 0; });
    const HandlerRun run = run_hook(find_mid_hook("sp_pain_sprayed"), 0x4B3300,
                                    {.registers = {{Reg::ebp, kEvent}, {Reg::esi, kPed}}});
    // When the line is said, execution skips ahead to 0x4B3342; otherwise it resumes at the hooked
    // address and the game's own code runs.
    EXPECT_EQ(run.resume, c.says ? 0x4B3342u : 0x4B3300u) << c.weapon;
    EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
    EXPECT_EQ(lines_of(say), c.says ? std::vector<Line>{line(kPed, 348, 0, 1.0f)} : std::vector<Line>{});
  }
}

TEST_F(StablePatchSpeechLines, GangMembersTauntTheVagosAndCJInsteadOfTheOriginal) {
  struct Case {
    const char* handler;
    // For the first handler, speakers 7 and 16 taunt target type 9, and 17 does not. For the
    // second, speaker 8 taunts target types 0 and 1 but not 2.
    uint32_t speaker_type, target_type;
    int32_t id;  // -1: the original runs
  } cases[] = {
      {"sp_gang_abuse_lsv", 7, 9, 2},       {"sp_gang_abuse_lsv", 16, 9, 2},  {"sp_gang_abuse_lsv", 17, 9, -1},
      {"sp_gang_abuse_lsv", 8, 10, -1},     {"sp_gang_attack_player", 8, 1, 20}, {"sp_gang_attack_player", 8, 0, 20},
      {"sp_gang_attack_player", 6, 0, -1},  {"sp_gang_attack_player", 8, 2, -1},
  };
  for (const Case& c : cases) {
    ped_type(kPed, c.speaker_type);
    ped_type(kOther, c.target_type);
    GameFake& say = fake_say(game::kSay, [](uint32_t) { return 0; });
    GameFake& original = fake_game_routine(kOriginal, kCdecl, 2);
    const HandlerRun run = run_redirected(find_symbol(c.handler), kSite, kOriginal, {.words = {kPed, kOther}});
    EXPECT_TRUE(run.returned_popping(0));
    // The taunt replaces the original call rather than adding to it, so exactly one of the two
    // routines runs.
    EXPECT_EQ(original.calls().size(), c.id < 0 ? 1u : 0u) << c.handler << c.speaker_type << c.target_type;
    EXPECT_EQ(lines_of(say), c.id < 0 ? std::vector<Line>{} : std::vector<Line>{line(kPed, uint32_t(c.id), 0, 1.0f)});
  }
}

TEST_F(StablePatchSpeechLines, CopsChasingAWantedPlayerShareOneDummyGroup) {
  constexpr uint32_t kWanted = 0x0094B000;
  ped_type(kPed, 6);
  fake_game_routine(game::kPlayerWanted, kCdecl, 1).returns(kWanted);
  // Registers the original afresh on every call, so a result of 0x5555 shows that the handler
  // passed the ped on to it.
  const auto group = [] {
    fake_game_routine(kOriginal, kCdecl, 1).returns(0x5555);
    return run_redirected(find_symbol("sp_peds_group_for_cops"), kSite, kOriginal, {.words = {kPed}});
  };
  // A byte of 2 at +24 of the wanted record gives the dummy group, while 1 gives a null group for
  // the same cop.
  mem::write<uint8_t>(kWanted + 24, 2);
  const uint32_t dummy = group().eax();
  EXPECT_NE(dummy, 0u);
  // All 724 bytes, or 181 words, must read as zero, so code that walks the group finds no members
  // or pointers in it.
  for (uint32_t k = 0; k < 724; k += 4) EXPECT_EQ(mem::read_u32(dummy + k), 0u) << k;
  // The same address again: the block is reused, not allocated per call.
  EXPECT_EQ(group().eax(), dummy);
  mem::write<uint8_t>(kWanted + 24, 1);
  EXPECT_EQ(group().eax(), 0u);
  ped_type(kPed, 7);
  EXPECT_EQ(group().eax(), 0x5555u);  // not a cop: the original's group
}

TEST_F(StablePatchSpeechLines, TheWeatherReplyIsRetriedOnceWhenItsBankHasNoLine) {
  constexpr uint32_t kBank = 0x0094C000;
  struct Case {
    uint16_t bank_mood;
    // The case 0x10000 + 233 is retried like 233, so only the low 16 bits of the id are compared,
    // yet the whole word is still passed on to the original.
    uint32_t id;
    size_t calls;
  } cases[] = {{2, 233, 2}, {2, 234, 2}, {2, 0x10000 + 233, 2}, {2, 235, 1}, {3, 233, 1}};
  for (const Case& c : cases) {
    mem::write<uint16_t>(kBank + 146, c.bank_mood);
    // Declared inside the loop so that the first call of every case fails; the fake holds it by
    // reference.
    int n = 0;  // the first call finds no line
    GameFake& original = fake_game_routine(kOriginal, kStdcall, 2).does([&n](X86State& s, const GameCall&) {
      s.gpr.eax.value = n++ == 0 ? 0xFFFF : 0x21;
    });
    const HandlerRun run = run_redirected(find_symbol("sp_sound_bank_weather_fallback"), kSite, kOriginal,
                                          {.words = {c.id, 5}, .registers = {{Reg::ecx, kBank}}});
    EXPECT_TRUE(run.returned_popping(2));
    ASSERT_EQ(original.calls().size(), c.calls) << c.id << " " << c.bank_mood;
    EXPECT_EQ(run.eax(), c.calls == 2 ? 0x21u : kNoLine);
    // The retry repeats the same two words, so whatever makes it succeed must come from somewhere
    // other than the arguments.
    for (const GameCall& call : original.calls()) EXPECT_EQ(call.args, (std::vector<uint32_t>{c.id, 5}));
  }
  // Outside the retry the mood routine is the game's own.
  fake_game_routine(kOriginal, kCdecl, 0).returns(7);
  EXPECT_EQ(run_redirected(find_symbol("sp_cj_mood_override"), kSite, kOriginal).eax(), 7u);
}

TEST_F(StablePatchSpeechLines, TheStoredMoodChangeRunsAfterTheSolicitLine) {
  fake_game_routine(kOriginal, kCdecl, 5);
  const HandlerRun stored =
      run_redirected(find_symbol("sp_cj_mood_store"), kSite, kOriginal, {.words = {1, 2, 3, 4, 5}});
  EXPECT_TRUE(stored.returned_popping(0));
  // The store handler swallows the call: it keeps the five words and calls neither the original
  // nor the mood routine.
  EXPECT_TRUE(game_calls().empty());
  GameFake& original = fake_say(kOriginal, [](uint32_t) { return 0xFFFF0003; });
  GameFake& mood = fake_game_routine(game::kCjMoodChange, kCdecl, 5);
  // Depends on the store run above, whose words 1 to 5 are replayed into the mood routine here.
  // The result is still the line's own: 0xFFFF0003 is cut to its low word, 3.
  const HandlerRun run = at_site("sp_say_solicit_then_mood", say_words(90));
  EXPECT_TRUE(run.returned_popping(6));
  EXPECT_EQ(run.eax(), 3u);
  EXPECT_EQ(original.calls().size(), 1u);
  ASSERT_EQ(mood.calls().size(), 1u);
  EXPECT_EQ(mood.calls()[0].args, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(StablePatchSpeechLines, TheOriginalGetsTheRecordsTextLabelOrTheHomieAsItsObject) {
  GameFake& stricmp = fake_game_routine(kOriginal, kCdecl, 2);
  EXPECT_TRUE(run_redirected(find_symbol("sp_turf_text_label_stricmp"), kSite, kOriginal, {.words = {0x1000, 0x2000}})
                  .returned_popping(0));
  ASSERT_EQ(stricmp.calls().size(), 1u);
  // The first pointer is moved 8 bytes into the record, from 0x1000 to 0x1008, and the second is
  // passed unchanged.
  EXPECT_EQ(stricmp.calls()[0].args, (std::vector<uint32_t>{0x1008, 0x2000}));
  GameFake& ignore = fake_game_routine(kOriginal, kStdcall, 0);
  EXPECT_TRUE(run_redirected(find_symbol("sp_drugged_ignore_on_homie"), kSite, kOriginal,
                             {.registers = {{Reg::ecx, kPed}, {Reg::edi, kOther}}})
                  .returned_popping(0));
  ASSERT_EQ(ignore.calls().size(), 1u);
  // The site had kPed in ecx; the handler swaps in the ped from edi before calling the original.
  EXPECT_EQ(ignore.calls()[0].ecx(), kOther);
}

}  // namespace
}  // namespace vl::host::native
