// The world bookkeeping fixes. The CD stream's two hooks share one lock; everything else
// runs on the game's main thread.
#include "vl/host/native/stablepatch_world.hpp"

#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vl::host::native {
namespace {

// The CD stream channel's busy count, "waiting" byte, status byte, result and semaphore.
constexpr uint32_t kChannelBusy = 4, kChannelWaiting = 13, kChannelStatus = 14, kChannelResult = 16;
constexpr uint32_t kChannelSemaphore = 20;
// The timeout value with which WaitForSingleObject waits until the object is signalled, however
// long that takes.
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// The temporary objects' kind in an object record.
constexpr uint32_t kObjectKind = 316;
constexpr uint8_t kTemporaryObject = 3;

// An escalator's active byte, its three step counts and its step objects.
constexpr uint32_t kEscalatorActive = 121;
constexpr uint32_t kEscalatorStepCounts[] = {124, 128, 132};
constexpr uint32_t kEscalatorSteps = 168;
// Upper bound on the step slots visited, whatever the three counts add up to.
constexpr uint32_t kEscalatorMaxSteps = 42;

// Vehicle fields: class, kind, area code, bomb byte and owner, train flags.
constexpr uint32_t kVehicleClass = 0x590, kVehicleKind = 0x594, kVehicleArea = 0x2F;
constexpr uint32_t kVehicleBomb = 0x4A8, kVehicleBombOwner = 0x4CC;
constexpr uint32_t kTrainFlags = 1465, kVehicleFlags = 64;
constexpr uint32_t kClassAutomobile = 0, kClassBike = 9;
// An offset in the stored car's record, unlike the vehicle offsets above it.
constexpr uint32_t kStoredCarBomb = 57;
constexpr uint8_t kInteriorArea = 13;
constexpr float kInteriorHeight = 950.0f;

// Bound on how much of a line is read from guest memory when it is kept.
constexpr uint32_t kSaveLineBytes = 512;

// The car generator record of the Beagle at Fort Carson (position, heading, model 511)
// and the BMX it becomes.
constexpr std::array<uint32_t, 5> kBeagle = {0xC21AD3DE, 0x44876666, 0x41997F63, 0x3DB2B8D5, 511};
constexpr uint32_t kBmxModel = 481;

// A function-local static is made on first use and its initialisation is thread-safe, so whichever
// of the two stream hooks comes first, both get the same mutex.
std::mutex& cdstream_lock() {
  static std::mutex lock;
  return lock;
}

// Objects of switched-off escalators, removed before the next update.
std::vector<uint32_t>& pending_escalator_steps() {
  static std::vector<uint32_t> steps;
  return steps;
}

// Removes the object from the world and deletes it through its virtual destructor.
void delete_object(X86State& state, uint32_t object) {
  // The removal comes first because it needs a live object; after the destructor call the address
  // must not be used again.
  call_game(state, game::kWorldRemove, {object}, kCdecl);
  call_game_method(state, sp::dword_at(sp::dword_at(object)), object, {1});
}

// The outcome of one scan. `freed` is at most `found`, and `found` covers the whole pool only when
// the scan did not stop early at the wanted number.
struct FreedObjects {
  uint32_t freed = 0, found = 0;
};

// Frees up to `wanted` temporary objects of the pool, those on screen only when
// visible_ok is set; counts the temporary objects found on the way.
FreedObjects free_temp_objects(X86State& state, uint32_t wanted, bool visible_ok) {
  // The pool starts with the address of its objects, then the address of one status byte per slot,
  // then the slot count.
  const uint32_t pool = sp::dword_at(game::kObjectPool);
  const uint32_t objects = sp::field(pool, 0), status = sp::field(pool, 4);
  const auto size = int32_t(sp::field(pool, 8));
  FreedObjects result;
  for (int32_t slot = 0; slot < size && result.freed < wanted; ++slot) {
    // A status byte with its top bit set is negative as a signed byte and marks a slot with no
    // live object, which must not be touched.
    if (int8_t(sp::byte_at(status + uint32_t(slot))) < 0) continue;
    const uint32_t object = objects + uint32_t(slot) * game::kObjectSize;
    if (sp::byte_at(object + kObjectKind) != kTemporaryObject) continue;
    ++result.found;
    // With visible_ok set the game's visibility method is not called at all. Its answer is a byte,
    // so the upper bits of the result are dropped before the test.
    if (visible_ok || uint8_t(call_game_method(state, game::kObjectIsVisible, object, {})) == 0) {
      delete_object(state, object);
      ++result.freed;
    }
  }
  return result;
}

// Hands each kept line to the game's loader (with a zero second word when it takes two)
// through the shared guest line; how many it was given, none without the guest line.
size_t reload_lines(X86State& state, const std::vector<std::string>& lines, uint32_t loader, uint32_t words) {
  size_t given = 0;
  for (const std::string& text : lines) {
    const uint32_t line = sp::guest_line(text);
    // A line that cannot be placed ends the loop, so the returned count is also the index of the
    // first line not handed over.
    if (line == 0) break;
    if (words == 1)
      call_game(state, loader, {line}, kCdecl);
    else
      call_game(state, loader, {line, 0}, kCdecl);
    ++given;
  }
  return given;
}

// The original loader of a text IPL line, then the trimmed line kept for the next new game.
Memory* load_save_line(X86State& state, Memory* memory, uint32_t words, std::vector<std::string>& list) {
  // The address is taken from the stack before the original loader runs, while the text behind it
  // is copied only after the loader has returned.
  const uint32_t line = arg_word(state, 1);
  call_original_passing(state, words);
  list.emplace_back(sp::trim_spaces(mem::read_cstr(line, kSaveLineBytes)));
  return_popping(state, 0);
  return memory;
}

}  // namespace

// Waits for a busy channel, then clears its status and returns its result in eax. The check for
// busy and the setting of the waiting byte form one locked step, so the thread's completion in
// sp_cdstream_thread_done falls either before both or after both.
uint32_t sp_cdstream_sync(X86State& state, uint32_t) {
  const SavedRegisters saved(state);
  const uint32_t channel = state.gpr.esi.value;
  std::unique_lock lock(cdstream_lock());
  if (sp::field(channel, kChannelBusy) != 0) {
    mem::write<uint8_t>(channel + kChannelWaiting, 1);
    // The completion hook needs this lock to release the semaphore, so waiting while holding it
    // would deadlock. A release that lands between the unlock and the wait is not lost, since the
    // semaphore keeps its count.
    lock.unlock();
    static OnceFlag waited;
    sp::log_once(waited, "cdstream: sync waits under the channel lock");
    call_game(state, sp::dword_at(game::kImportWaitForSingleObject),
              {sp::field(channel, kChannelSemaphore), kInfinite}, kStdcall);
    // Taken again so that the status write and the result read are one step with respect to the
    // completion hook.
    lock.lock();
  }
  mem::write<uint8_t>(channel + kChannelStatus, 0);
  const uint32_t result = sp::field(channel, kChannelResult);
  lock.unlock();
  state.gpr.eax.value = result;
  return game::kResumeCdStreamSync;
}

// The other half of sp_cdstream_sync: marks the channel idle and wakes a waiter if one has
// announced itself. A sync that arrives later finds the busy count at 0 and does not wait.
uint32_t sp_cdstream_thread_done(X86State& state, uint32_t) {
  const SavedRegisters saved(state);
  const uint32_t channel = state.gpr.esi.value;
  const std::lock_guard lock(cdstream_lock());
  mem::write_u32(channel + kChannelBusy, 0);
  // Without a waiter the semaphore is left alone; an unclaimed release would let a later wait
  // return before its read is done. The arguments add one to the count and ask for no previous
  // count.
  if (sp::byte_at(channel + kChannelWaiting) != 0)
    call_game(state, sp::dword_at(game::kImportReleaseSemaphore), {sp::field(channel, kChannelSemaphore), 1, 0},
              kStdcall);
  mem::write<uint8_t>(channel + kChannelStatus, 0);
  return game::kResumeCdStreamThreadDone;
}

// Frees temporary objects in two passes, first those out of view, then visible ones if too few
// were freed. It may still free fewer than wanted when the pool holds too few.
Memory* sp_try_to_free_up_temp_objects(X86State& state, uint32_t, Memory* memory) {
  const SavedRegisters saved(state);
  const uint32_t wanted = arg_word(state, 1);
  const FreedObjects first = free_temp_objects(state, wanted, false);
  if (first.freed < wanted) {
    // The first pass fell short, so it scanned the whole pool and `found` is complete. With 10
    // wanted, 7 found and 4 freed, this asks for min(6, 7) = 6 and gets the 3 that remain; with
    // none found it asks for 0 and the scan ends at once.
    const FreedObjects forced = free_temp_objects(state, std::min(wanted - first.freed, first.found), true);
    static OnceFlag logged;
    if (forced.freed > 0) sp::log_once(logged, "temp objects: visible temp objects freed to make room");
  }
  return_popping(state, 0);
  return memory;
}

// Takes the step objects off the escalator and queues them; sp_escalators_update deletes them
// later. An escalator that is already inactive is left as it is.
Memory* sp_escalator_switch_off(X86State& state, uint32_t, Memory* memory) {
  const uint32_t escalator = state.gpr.ecx.value;
  if (sp::byte_at(escalator + kEscalatorActive) != 0) {
    int32_t steps = 0;
    for (const uint32_t count : kEscalatorStepCounts) steps += int32_t(sp::field(escalator, count));
    // The counts are summed as signed numbers, so a negative or zero sum visits no slot. A sum of
    // 50 is cut to 42, which keeps the loop inside the bound of the step array.
    const uint32_t slots = steps > 0 ? std::min(uint32_t(steps), kEscalatorMaxSteps) : 0;
    for (uint32_t i = 0; i < slots; ++i) {
      const uint32_t slot = escalator + kEscalatorSteps + 4 * i;
      if (const uint32_t object = sp::dword_at(slot); object != 0) {
        pending_escalator_steps().push_back(object);
        // Emptying the slot keeps the escalator from pointing at an object that is about to be
        // deleted, and keeps the object from being queued twice.
        mem::write_u32(slot, 0);
      }
    }
    mem::write<uint8_t>(escalator + kEscalatorActive, 0);
  }
  return_popping(state, 0);
  return memory;
}

// Deletes the queued steps, then returns the address it was given so that the game carries on
// there. With nothing queued it leaves before saving registers.
uint32_t sp_escalators_update(X86State& state, uint32_t address) {
  if (pending_escalator_steps().empty()) return address;
  const SavedRegisters saved(state);
  static OnceFlag logged;
  sp::log_once(logged, "escalators: removing switched-off steps before the update");
  // The list is emptied before the first deletion, so anything queued while objects are being
  // deleted goes into the fresh list and does not disturb this loop.
  for (const uint32_t object : std::exchange(pending_escalator_steps(), {})) delete_object(state, object);
  return address;
}

Memory* sp_coldata_malloc_init(X86State& state, uint32_t, Memory* memory) {
  if (const uint32_t record = call_original_passing(state, 2); record != 0) {
    mem::write<uint8_t>(record + 7, 0);
    // Four dwords, at offsets 32, 36, 40 and 44.
    for (uint32_t k = 32; k < 48; k += 4) mem::write_u32(record + k, 0);
    static OnceFlag logged;
    sp::log_once(logged, "collision data: new CColData flags and shadow mesh cleared");
  }
  return_popping(state, 0);
  return memory;
}

Memory* sp_coldata_new_init(X86State& state, uint32_t, Memory* memory) {
  // Here just the byte at offset 7 is cleared; the dwords from 32 on are not touched. A null
  // record is passed over.
  if (const uint32_t record = call_original_passing(state, 1); record != 0) mem::write<uint8_t>(record + 7, 0);
  return_popping(state, 0);
  return memory;
}

Memory* sp_restore_replay_rebuild_player(X86State& state, uint32_t, Memory* memory) {
  call_original_passing(state, 0);
  // The ped is looked up after the original has restored the state, so the rebuild works on the
  // restored player; without a ped there is nothing to rebuild.
  if (const uint32_t ped = call_game(state, game::kFindPlayerPed, {uint32_t(-1)}, kCdecl); ped != 0) {
    call_game(state, game::kRebuildPlayer, {ped, 0}, kCdecl);
    static OnceFlag logged;
    sp::log_once(logged, "replay: player rebuilt after restoring the game state");
  }
  return_popping(state, 0);
  return memory;
}

Memory* sp_rebuild_player_load_motion_groups(X86State& state, uint32_t, Memory* memory) {
  call_original_passing(state, 2);
  // Both names are placed once for the life of the process, and a failure is remembered too: later
  // calls then return early as well.
  static const std::array<uint32_t, 2> names = {sp::guest_literal("fat"), sp::guest_literal("muscular")};
  if (names[0] == 0 || names[1] == 0) {  // no guest room for the names: the player is as the game built it
    return_popping(state, 0);
    return memory;
  }
  // The game's animation block indices start at 0, while streaming requests number all models
  // together; adding this base turns one into the other.
  const uint32_t base = sp::dword_at(game::kAnimBlockBaseOperand);
  for (const uint32_t name : names) {
    const uint32_t block = call_game(state, game::kAnimBlockIndex, {name}, kCdecl);
    call_game(state, game::kStreamingRequest, {block + base, 0x12}, kCdecl);
  }
  // Both requests are made before this call, so one load serves them both.
  call_game(state, game::kStreamingLoadAll, {1}, kCdecl);
  static OnceFlag logged;
  sp::log_once(logged, "replay: fat and muscular motion groups loaded with the player");
  return_popping(state, 0);
  return memory;
}

// Stands in for the automobile constructor: a train model is built with the train constructor on
// the same memory, any other model goes to the original with its arguments unchanged.
Memory* sp_automobile_ctor_or_train(X86State& state, uint32_t, Memory* memory) {
  const uint32_t object = state.gpr.ecx.value, model = arg_word(state, 1);
  if (uint8_t(call_game(state, game::kIsTrainModel, {model}, kCdecl)) == 0) {
    // The model check is a game call and may change ecx, which the original constructor reads as
    // its object.
    state.gpr.ecx.value = object;
    jump_to_original(state);
    return memory;
  }
  call_game_method(state, game::kTrainConstructor, object, {model, arg_word(state, 2) & 0xFF});
  mem::write<uint8_t>(object + kTrainFlags, sp::byte_at(object + kTrainFlags) | 1);
  // Clears bits 2 and 17 and keeps the others.
  mem::write_u32(object + kVehicleFlags, sp::field(object, kVehicleFlags) & ~0x20004u);
  static OnceFlag logged;
  sp::log_once(logged, "garage: stored train restored as a derailed train");
  state.gpr.eax.value = object;
  // The constructor replaced here takes three argument words and removes them itself, so all three
  // are popped although the train constructor used two.
  return_popping(state, 3);
  return memory;
}

Memory* sp_restore_car_bomb_owner(X86State& state, uint32_t, Memory* memory) {
  const uint32_t record = state.gpr.ecx.value;
  const uint32_t vehicle = call_original_method(state, record, {});
  const uint8_t bomb = sp::byte_at(record + kStoredCarBomb);
  // A null vehicle gives class 0, which is also the automobile class, so the test below has to
  // check the vehicle as well.
  const uint32_t vehicle_class = vehicle != 0 ? sp::field(vehicle, kVehicleClass) : 0;
  if (vehicle != 0 && bomb != 0 && (vehicle_class == kClassAutomobile || vehicle_class == kClassBike)) {
    // The bomb type is the low three bits and the other five are kept: 0xA8 with a stored bomb of
    // 3 becomes 0xAB.
    mem::write<uint8_t>(vehicle + kVehicleBomb, uint8_t((sp::byte_at(vehicle + kVehicleBomb) & ~7) | (bomb & 7)));
    mem::write_u32(vehicle + kVehicleBombOwner, call_game(state, game::kFindPlayerPed, {uint32_t(-1)}, kCdecl));
    static OnceFlag logged;
    sp::log_once(logged, "garages: a stored car's bomb is restored with CJ as its owner");
  }
  state.gpr.eax.value = vehicle;
  return_popping(state, 0);
  return memory;
}

Memory* sp_record_vehicle_deleted(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = arg_word(state, 1);
  call_original_passing(state, 1);
  call_game(state, game::kForgetInterestingVehicle, {vehicle}, kCdecl);
  static OnceFlag logged;
  sp::log_once(logged, "impound: deleted vehicle removed from the interesting vehicle list");
  return_popping(state, 0);
  return memory;
}

Memory* sp_interesting_and_impoundable(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = arg_word(state, 1);
  const uint32_t vehicle_class = sp::field(vehicle, kVehicleClass), kind = sp::field(vehicle, kVehicleKind);
  // Bikes pass whatever their kind; automobiles pass unless their kind is 3, 4 or 11. Passing does
  // not grant anything by itself, as the original function still decides.
  if (vehicle_class == kClassBike || (vehicle_class == kClassAutomobile && kind != 3 && kind != 4 && kind != 11)) {
    jump_to_original(state);
    return memory;
  }
  static OnceFlag refused;
  sp::log_once(refused, "impound: helicopters, planes, boats, trains and trailers are not impounded");
  state.gpr.eax.value = 0;
  return_popping(state, 0);
  return memory;
}

Memory* sp_set_position_and_area_code(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = state.gpr.ecx.value;
  const float z = arg_float(state, 3);
  // The coordinates are passed on as raw words, so their float bits stay exact. The area code is
  // written after this call so that the call cannot overwrite it.
  call_original_method(state, vehicle, {arg_word(state, 1), arg_word(state, 2), arg_word(state, 3)});
  // The limit is inclusive: a z of exactly 950 gets the interior area.
  if (z >= kInteriorHeight) {
    mem::write<uint8_t>(vehicle + kVehicleArea, kInteriorArea);
    static OnceFlag logged;
    sp::log_once(logged, "car generator: vehicle above z 950 placed in interior area 13");
  }
  return_popping(state, 3);
  return memory;
}

Memory* sp_fort_carson_beagle(X86State& state, uint32_t, Memory* memory) {
  const uint32_t record = arg_word(state, 1);
  bool beagle = true;
  // The floats are compared as bit patterns, so a generator that differs in the slightest from the
  // known record keeps its model.
  for (uint32_t i = 0; i < kBeagle.size(); ++i) beagle = beagle && sp::field(record, 4 * i) == kBeagle[i];
  if (beagle) {
    // Offset 16 is the fifth word compared above, the model. It is changed in the record itself
    // before the original reads it.
    mem::write_u32(record + 16, kBmxModel);
    log_line(Family::stablepatch, "car generator: the Fort Carson Beagle is a BMX");
  }
  jump_to_original(state);
  return memory;
}

Memory* sp_plane_sector_numbers(X86State& state, uint32_t, Memory* memory) {
  const auto x = int32_t(arg_word(state, 1)), y = int32_t(arg_word(state, 2));
  const int32_t sx = float_to_int(std::fmaf(float(x), sp::operand_constant(game::kPlaneSectorScaleXOperand),
                                            sp::operand_constant(game::kPlaneSectorOffsetXOperand)));
  const int32_t sy = float_to_int(std::fmaf(float(y), sp::operand_constant(game::kPlaneSectorScaleYOperand),
                                            sp::operand_constant(game::kPlaneSectorOffsetYOperand)));
  // At entry esp points to the return address, so these are the first and second arguments. The
  // original then runs with sector numbers in place of the world coordinates.
  mem::write_u32(state.gpr.esp.value + 4, uint32_t(sx));
  mem::write_u32(state.gpr.esp.value + 8, uint32_t(sy));
  static OnceFlag logged;
  if (logged.first())
    log_line(Family::stablepatch, "planes: spawn check at {},{} uses sector {},{}", x, y, sx, sy);
  jump_to_original(state);
  return memory;
}

Memory* sp_load_pickup_save_line(X86State& state, uint32_t, Memory* memory) {
  return load_save_line(state, memory, 1, sp::text_ipl_lines().pickups);
}

Memory* sp_load_car_generator_save_line(X86State& state, uint32_t, Memory* memory) {
  // This loader takes two words where the other two take one; the number must agree with the one
  // used for the same loader in sp_reinit_game_object_variables.
  return load_save_line(state, memory, 2, sp::text_ipl_lines().car_generators);
}

Memory* sp_load_stunt_jump_save_line(X86State& state, uint32_t, Memory* memory) {
  return load_save_line(state, memory, 1, sp::text_ipl_lines().stunt_jumps);
}

// Resets the game's variables, lets the original do its own work, then replays the kept text IPL
// lines. The replay comes last so that the original's reinitialisation cannot wipe what the lines
// add.
Memory* sp_reinit_game_object_variables(X86State& state, uint32_t, Memory* memory) {
  // Each operand is a place that holds a variable's address, so it is read once to find the
  // variable that is written.
  for (const uint32_t operand : game::kNewGameFlagOperands) mem::write<uint8_t>(sp::dword_at(operand), 0);
  for (const uint32_t operand : game::kNewGameCounterOperands) mem::write_u32(sp::dword_at(operand), 0);
  // A random value from 600 up to about 1200: a draw of 1073741824, half of 2147483648, gives 900.
  mem::write<float>(sp::dword_at(game::kNewGameTimerOperand),
                    float(600.0 + 600.0 * (double(sp::next_rand31()) / 2147483648.0)));
  for (const uint32_t operand : game::kNewGameSetFlagOperands) mem::write<uint8_t>(sp::dword_at(operand), 1);
  call_original_passing(state, 0);
  const sp::TextIplLines& lines = sp::text_ipl_lines();
  const size_t pickups = reload_lines(state, lines.pickups, game::kLoadPickupLine, 1);
  const size_t car_generators = reload_lines(state, lines.car_generators, game::kLoadCarGeneratorLine, 2);
  const size_t stunt_jumps = reload_lines(state, lines.stunt_jumps, game::kLoadStuntJumpLine, 1);
  log_line(Family::stablepatch,
           "new game: {} bool, {} counter and 3 other variables reset; {} pickups, {} car generators and {} stunt "
           "jumps reloaded from text IPLs",
           std::size(game::kNewGameFlagOperands), std::size(game::kNewGameCounterOperands), pickups, car_generators,
           stunt_jumps);
  return_popping(state, 0);
  return memory;
}

}  // namespace vl::host::native
