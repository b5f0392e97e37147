// The character fixes. Everything runs on the game's main thread.
#include "vl/host/native/stablepatch_peds.hpp"

#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/natives_trace.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/native/stablepatch_shadows.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace vl::host::native {
namespace {

// Ped fields: clump, weapon and muzzle-flash objects, weapon slots and the current one,
// the intelligence (task data), flags, the in-vehicle byte and the vehicle.
constexpr uint32_t kPedClump = 0x18, kPedWeaponObject = 0x4F4, kPedMuzzleFlash = 0x4F8;
constexpr uint32_t kPedWeaponSlots = 0x5A0, kWeaponSlotSize = 28, kPedCurrentSlot = 0x718;
constexpr uint32_t kPedTaskData = 0x47C, kPedFlags = 0x474, kPedInVehicle = 0x46D, kPedVehicle = 0x58C;
constexpr uint32_t kBlipHidden = 0x2000;
constexpr uint32_t kVehicleDriver = 0x460;

// The player records and the remote-controlled vehicle in one.
constexpr uint32_t kPlayerRecordSize = 400, kPlayerRemoteVehicle = 0xB0;

// Bones a weapon is placed at, the parachute's weapon type and the weapon info's flag
// byte (bit 3: also worn on the back).
constexpr uint32_t kHandBone = 24, kParachuteBone = 3, kBackBone = 34;
// Compared with the weapon type in the ped's current slot to choose the bone and the adjustment.
constexpr uint32_t kParachute = 46;
constexpr uint32_t kWeaponInfoFlags = 25;
constexpr uint8_t kWornOnBack = 1u << 3;
constexpr uint32_t kMatrixBytes = 64;

// Render states the one-pass weapon render sets: vertex alpha, z writes (off for the
// muzzle flash) and fog.
constexpr uint32_t kStateVertexAlpha = 12, kStateZWrite = 8, kStateFog = 14;

// Ped virtual functions of the one-pass render: its lighting set-up (gives a byte) and
// the removal of it (takes that byte).
constexpr uint32_t kPedSetupLighting = 76, kPedRemoveLighting = 80;
// An atomic's render callback.
constexpr uint32_t kAtomicRenderCallback = 72;

// Animation associations: the radio-change animation keeps the bones of the right arm
// and head; animations 95 (a running radio change) and 81 (a car phone).
constexpr std::array<int16_t, 8> kRadioAnimBones = {5, 21, 22, 23, 24, 25, 26, 301};
constexpr uint32_t kAnimRadioChange = 95, kAnimCarPhone = 81;
// Offsets in an association: the 16-bit node count, the pointer to an array of 24-byte nodes, and
// the 16-bit flags.
constexpr uint32_t kAssociationNodeCount = 12, kAssociationNodes = 16, kAssociationFlags = 46;
constexpr uint32_t kAnimNodeSize = 24, kNodeSequence = 16, kSequenceFlags = 4;
constexpr uint16_t kSequenceHasBoneId = 1u << 4, kAssociationPartial = 1u << 4;

// Tasks of the biker cop: a drive-by's parent (244) and the drive-by (1022); task
// virtual functions giving the type and making the task abortable.
constexpr uint32_t kTaskDriveByParent = 244, kTaskDriveBy = 1022;
// Byte offsets in a vtable of four-byte entries, so 16 is entry 4 counted from zero.
constexpr uint32_t kTaskType = 16, kTaskMakeAbortable = 24;
// The first 0x10 is an offset in the task data, the second one in the task itself. The subtask
// range includes its last offset and covers eight pointers.
constexpr uint32_t kTaskDataPrimary = 0x10, kSubtasksFirst = 0x10, kSubtasksLast = 0x2C;

// Damage by weapon types up to 46 (the parachute) is checked as usual; 52 is the police
// helicopter's gun.
constexpr int32_t kLastCheckedWeapon = 46, kHeliGun = 52;
// Six argument words, which the replacement has to remove itself when it returns without running
// the original.
constexpr uint32_t kStartFireArgumentBytes = 24;
constexpr uint32_t kCameraWeapon = 43, kCameraViewUp = 2;

// The object's virtual function at the offset of its vtable.
uint32_t vfunc(uint32_t object, uint32_t offset) { return sp::field(sp::dword_at(object), offset); }

// The ped's in-vehicle flag, whether or not a vehicle is recorded.
bool in_vehicle_flag_set(uint32_t ped) { return (sp::byte_at(ped + kPedInVehicle) & 1) != 0; }

// The 64 bytes of the bone's matrix of the hierarchy copied into the matrix at m.
void copy_bone_matrix(X86State& state, uint32_t hierarchy, uint32_t bone, uint32_t m) {
  // Matrices are found by position, not by bone id, so the id is first turned into an index; index
  // 3 lies 192 bytes into the array.
  const uint32_t index = call_game(state, game::kBoneIndex, {hierarchy, bone}, kCdecl);
  const uint32_t matrices = call_game(state, game::kBoneMatrices, {hierarchy}, kCdecl);
  // The bytes pass through a host buffer, because the copy functions move data between guest and
  // host.
  std::array<uint8_t, kMatrixBytes> bytes{};
  mem::copy_out(bytes.data(), matrices + index * kMatrixBytes, bytes.size());
  mem::copy_in(m, bytes.data(), bytes.size());
}

void rotate(X86State& state, uint32_t m, uint32_t axis, float degrees) {
  // Guest arguments are 32-bit words, so the angle is passed as the bits of the float and not
  // converted to an integer.
  call_game(state, game::kMatrixRotate, {m, axis, std::bit_cast<uint32_t>(degrees), 1}, kCdecl);
}

// `vector` is the guest address of the vector, not its value.
void translate(X86State& state, uint32_t m, uint32_t vector) {
  call_game(state, game::kMatrixTranslate, {m, vector, 1}, kCdecl);
}

// The weapon drawn once for the pass, its frame updated first; `hand` tells the muzzle
// flash which hand (0 the right, 1 the left) it is drawn at.
void draw_weapon(X86State& state, uint32_t ped, uint32_t weapon, WeaponPass pass, uint32_t hand) {
  // The caller has just rewritten the frame's matrix. Without this update the weapon's objects
  // would be drawn where they were before.
  call_game(state, game::kFrameUpdateObjects, {sp::field(weapon, 4)}, kCdecl);
  // The shadow and normal passes draw the weapon and return. The one-pass case draws the muzzle
  // flash alone, as the weapon itself has been drawn by the normal pass.
  switch (pass) {
    case WeaponPass::shadow:
      shadow_render_object(state, weapon);
      return;
    case WeaponPass::normal:
      call_game(state, game::kClumpRender, {weapon}, kCdecl);
      return;
    case WeaponPass::one_pass:
      break;
  }
  const uint32_t flash = sp::field(ped, kPedMuzzleFlash);
  if (flash == 0) return;
  // When the current value cannot be read the flash is left out, because z writes could not be set
  // back afterwards.
  const std::optional<uint32_t> z_write = render_state_get(state, kStateZWrite);
  if (!z_write) return;
  render_state_set(state, kStateZWrite, 0);
  // Prepares the flash for the hand before its atomic is drawn. The clump's first atomic is drawn
  // through its own callback, and a clump without one draws nothing.
  call_game_method(state, game::kPedSetGunFlash, ped, {hand});
  if (const uint32_t atomic = call_game(state, game::kClumpFirstAtomic, {flash}, kCdecl); atomic != 0)
    call_game(state, sp::field(atomic, kAtomicRenderCallback), {atomic}, kCdecl);
  render_state_set(state, kStateZWrite, *z_write);
}

}  // namespace

// Places the ped's weapon at a bone and draws it for the given pass, and a second time when its
// info flag asks for that. It is shared by the normal, shadow and one-pass renders. A ped without
// a weapon object or skin hierarchy is skipped.
void render_ped_weapon(X86State& state, uint32_t ped, WeaponPass pass) {
  const uint32_t weapon = sp::field(ped, kPedWeaponObject);
  if (weapon == 0) return;
  const uint32_t hierarchy = call_game(state, game::kSkinClumpHierarchy, {sp::field(ped, kPedClump)}, kCdecl);
  if (hierarchy == 0) return;
  // The current slot number is a byte, and each slot takes 28 bytes with the type first: slot 2 is
  // read at 0x5A0 + 56 = 0x5D8.
  const uint32_t type = sp::field(ped, kPedWeaponSlots + kWeaponSlotSize * sp::byte_at(ped + kPedCurrentSlot));
  // The frame is at +4 of the weapon, and its modelling matrix starts 16 bytes into the frame. All
  // placement below writes straight into it.
  const uint32_t m = sp::field(weapon, 4) + 16;
  copy_bone_matrix(state, hierarchy, type == kParachute ? kParachuteBone : kHandBone, m);
  // The parachute is moved first and turned second, while the back weapon below is turned first.
  // Each step works on the matrix the previous one left, so swapping them would shift the object.
  if (type == kParachute) {
    translate(state, m, game::kParachuteTranslation);
    rotate(state, m, game::kParachuteAxis, 90.0f);
  }
  draw_weapon(state, ped, weapon, pass, 0);
  // The function returns a byte, so the upper bits of the register are masked off before the value
  // is used as an argument.
  const uint32_t skill = call_game_method(state, game::kPedWeaponSkill, ped, {}) & 0xFF;
  const uint32_t info = call_game(state, game::kWeaponInfo, {type, skill}, kCdecl);
  // The same object serves for both draws. The first has to be finished before the matrix is
  // replaced with that of the back bone, and the copy discards the earlier placement.
  if (info != 0 && (sp::byte_at(info + kWeaponInfoFlags) & kWornOnBack) != 0) {
    copy_bone_matrix(state, hierarchy, kBackBone, m);
    rotate(state, m, game::kBackWeaponAxis, 180.0f);
    translate(state, m, game::kBackWeaponTranslation);
    draw_weapon(state, ped, weapon, pass, 1);
  }
  // Comes after both draws, since each of them may set up the flash for its hand.
  if (pass == WeaponPass::one_pass) call_game_method(state, game::kPedResetGunFlash, ped, {});
}

// Prefers the remote-controlled vehicle, then the vehicle the ped sits in, then the ped, which can
// be 0. A negative number means the current player.
uint32_t find_player_entity_with_rc(int32_t player) {
  const uint32_t number = player < 0 ? sp::byte_at(game::kCurrentPlayer) : uint32_t(player);
  // Records are 400 bytes apart and begin with the ped pointer, so player 1 is at the base plus
  // 400.
  const uint32_t record = game::kPlayerPed + kPlayerRecordSize * number;
  if (const uint32_t remote = sp::field(record, kPlayerRemoteVehicle); remote != 0) return remote;
  const uint32_t ped = sp::field(record, 0);
  // Both the flag and the pointer are needed: a ped not marked as inside can still have a vehicle
  // recorded, and a marked one can have none.
  if (ped != 0 && in_vehicle_flag_set(ped))
    if (const uint32_t vehicle = sp::field(ped, kPedVehicle); vehicle != 0) return vehicle;
  return ped;
}

// Draws the weapon together with its ped and then lets the original run. The muzzle flash is left
// to sp_render_weapon_peds_for_pc.
Memory* sp_render_weapon_with_ped(X86State& state, uint32_t, Memory* memory) {
  const uint32_t ped = arg_word(state, 1);
  static OnceFlag logged;
  if (sp::field(ped, kPedWeaponObject) != 0)
    sp::log_once(logged, "weapons: rendered with the ped, muzzle flash deferred");
  render_ped_weapon(state, ped, WeaponPass::normal);
  // The original's result goes back to the caller, replacing what the weapon's draw calls left in
  // eax.
  state.gpr.eax.value = call_original(state, {ped}, kCdecl);
  return_popping(state, 0);
  return memory;
}

// Draws the muzzle flashes of the listed peds under one set of render states, each with its own
// ped's lighting.
Memory* sp_render_weapon_peds_for_pc(X86State& state, uint32_t, Memory* memory) {
  constexpr uint32_t kStates[] = {kStateVertexAlpha, kStateZWrite, kStateFog};
  // The states are read as a group. If that fails, the pass is skipped before anything is changed.
  const std::optional<std::array<uint32_t, std::size(kStates)>> saved = render_states_get(state, kStates);
  if (!saved) {
    return_popping(state, 0);
    return memory;
  }
  for (const uint32_t id : kStates) render_state_set(state, id, 1);
  // A null link ends the walk too, so that a list not set up yet cannot hold the game.
  for (uint32_t node = sp::dword_at(game::kOnePassPedsFirst); node != game::kOnePassPedsEnd && node != 0;
       node = sp::field(node, 4)) {
    // A node holds the ped at +0 and the next node at +4. An empty node is passed over, and the
    // walk goes on from its link.
    const uint32_t ped = sp::field(node, 0);
    if (ped == 0) continue;
    // The byte returned by the set-up is handed to the removal for the same ped, so the two calls
    // have to stay paired around the draw.
    const uint32_t lighting = call_game_method(state, vfunc(ped, kPedSetupLighting), ped, {}) & 0xFF;
    render_ped_weapon(state, ped, WeaponPass::one_pass);
    call_game_method(state, vfunc(ped, kPedRemoveLighting), ped, {lighting});
  }
  // The saved values are in the order of kStates, so the same index serves both arrays.
  for (size_t i = 0; i < std::size(kStates); ++i) render_state_set(state, kStates[i], (*saved)[i]);
  return_popping(state, 0);
  return memory;
}

// Fills in the interpolator for a new animation starting at time 0, and initialises each node's
// frame from its first two key frames.
Memory* sp_anim_set_current_anim(X86State& state, uint32_t, Memory* memory) {
  const SavedRegisters kept(state);
  const uint32_t interpolator = arg_word(state, 1), animation = arg_word(state, 2);
  mem::write_u32(interpolator, animation);
  mem::write_u32(interpolator + 4, 0);
  const uint32_t header = sp::dword_at(animation);
  // The header's two sizes go to +36 and +40 and its four callbacks to +60 to +72. This has to
  // precede the reads below, which take the stride, the key frame size and the callback at +68
  // back from the interpolator.
  mem::write_u32(interpolator + 36, sp::field(header, 4));
  mem::write_u32(interpolator + 40, sp::field(header, 8));
  for (uint32_t k = 0; k < 4; ++k) mem::write_u32(interpolator + 60 + 4 * k, sp::field(header, 12 + 4 * k));
  const uint32_t frames = sp::field(interpolator, 44), stride = sp::field(interpolator, 36);
  const uint32_t size = sp::field(interpolator, 40), first = sp::field(animation, 16);
  const uint32_t callback = sp::field(interpolator, 68), custom = sp::field(animation, 20);
  // The key frames hold the first one of every node, then the second one of every node. With 32
  // nodes of 20 bytes, node 1 uses the offsets 20 and 660. A count of 0 makes no calls.
  for (uint32_t k = 0; k < frames; ++k)
    call_game(state, callback,
              {interpolator + 76 + k * stride, first + k * size, first + (frames + k) * size, 0, custom}, kCdecl);
  // Points at the first key frame not used yet, after the two per node: offset 1280 in the example
  // with 32 nodes of 20 bytes.
  mem::write_u32(interpolator + 8, first + size * frames * 2);
  static OnceFlag logged;
  sp::log_once(logged, "anim: interpolator set up without writing key frame pointers past its frames");
  state.gpr.eax.value = 1;
  return_popping(state, 0);
  return memory;
}

// Starts the station-change animation through the original and then detaches the nodes of bones
// outside kRadioAnimBones.
Memory* sp_radio_change_anim(X86State& state, uint32_t, Memory* memory) {
  const uint32_t clump = arg_word(state, 1);
  // One already running is not started again; the caller receives 0, as when no association was
  // made.
  if (call_game(state, game::kClumpAnimAssociation, {clump, kAnimRadioChange}, kCdecl) != 0) {
    state.gpr.eax.value = 0;
    return_popping(state, 0);
    return memory;
  }
  // Looked up before the original runs, so that the answer describes the ped before the new
  // animation is added.
  const uint32_t phone = call_game(state, game::kClumpAnimAssociation, {clump, kAnimCarPhone}, kCdecl);
  const uint32_t association =
      call_original(state, {clump, arg_word(state, 2), arg_word(state, 3), arg_word(state, 4)}, kCdecl);
  if (association != 0) {
    const auto count = sp::i16_at(association + kAssociationNodeCount);
    const uint32_t nodes = sp::field(association, kAssociationNodes);
    // The count is a signed 16-bit number; zero or a negative value leaves the nodes alone.
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t node = nodes + uint32_t(i) * kAnimNodeSize;
      const uint32_t sequence = sp::field(node, kNodeSequence);
      // Without this flag the sequence's first field cannot be read as a bone id, so such a node
      // stays as it is. The same holds for a node with no sequence.
      if (sequence == 0 || (mem::read<uint16_t>(sequence + kSequenceFlags) & kSequenceHasBoneId) == 0) continue;
      // Only this association's pointer is cleared. The sequence belongs to the animation and is
      // not changed for other users.
      if (std::find(kRadioAnimBones.begin(), kRadioAnimBones.end(), sp::i16_at(sequence)) == kRadioAnimBones.end())
        mem::write_u32(node + kNodeSequence, 0);
    }
    // With the car phone animation running, the association also loses its partial bit; the other
    // flag bits are kept.
    if (phone != 0) {
      const uint32_t flags = association + kAssociationFlags;
      mem::write<uint16_t>(flags, uint16_t(mem::read<uint16_t>(flags) & ~kAssociationPartial));
    }
    static OnceFlag logged;
    sp::log_once(logged, "radio: the station change animation moves only the right arm and head");
  }
  state.gpr.eax.value = association;
  return_popping(state, 0);
  return memory;
}

Memory* sp_find_player_entity_with_rc(X86State& state, uint32_t pc, Memory* memory) {
  return native_trace<kCdecl, find_player_entity_with_rc>(state, pc, memory);
}

Memory* sp_find_player_vehicle_with_rc(X86State& state, uint32_t, Memory* memory) {
  // Overwrites the second argument in its stack slot (the return address is at esp, the first
  // argument at +4), so the original runs as if the caller had passed 1.
  mem::write_u32(state.gpr.esp.value + 8, 1);
  jump_to_original(state);
  return memory;
}

Memory* sp_bicycle_fire_noop(X86State& state, uint32_t, Memory* memory) {
  return_popping(state, 0);
  return memory;
}

// Lets the original run when its first argument is set. For 0 it returns at once and removes the
// six argument words, which the caller leaves to the function.
Memory* sp_start_fire_null_check(X86State& state, uint32_t, Memory* memory) {
  if (arg_word(state, 1) != 0) {
    jump_to_original(state);
    return memory;
  }
  static OnceFlag logged;
  sp::log_once(logged, "fire: bicycle without a driver starts no fire on CJ");
  return_popping(state, kStartFireArgumentBytes / 4);
  return memory;
}

Memory* sp_weapon_info_or_camera(X86State& state, uint32_t, Memory* memory) {
  // Replaces the weapon type in the first argument's stack slot while the view mode is 2. In other
  // modes the caller's type reaches the original unchanged.
  if (sp::dword_at(game::kCameraViewMode) == kCameraViewUp) mem::write_u32(state.gpr.esp.value + 4, kCameraWeapon);
  jump_to_original(state);
  return memory;
}

// Runs the original first, then looks for a drive-by among the driver's tasks and aborts it.
Memory* sp_biker_cop_abort_drive_by(X86State& state, uint32_t, Memory* memory) {
  const uint32_t vehicle = arg_word(state, 1);
  // The result is held in a local, because the calls below would overwrite eax.
  const uint32_t result = call_original(state, {vehicle}, kCdecl);
  const uint32_t driver = sp::field(vehicle, kVehicleDriver);
  // Each link is followed only when the one before it is set: a vehicle without a driver, or a
  // driver without a primary task, ends with primary = 0 and the original's result.
  const uint32_t tasks = driver != 0 ? sp::field(driver, kPedTaskData) : 0;
  const uint32_t primary = tasks != 0 ? sp::field(tasks, kTaskDataPrimary) : 0;
  if (primary != 0 && call_game_method(state, vfunc(primary, kTaskType), primary, {}) == kTaskDriveByParent) {
    for (uint32_t offset = kSubtasksFirst; offset <= kSubtasksLast; offset += 4) {
      const uint32_t task = sp::field(primary, offset);
      if (task == 0 || call_game_method(state, vfunc(task, kTaskType), task, {}) != kTaskDriveBy) continue;
      // The abort is requested from the parent task, not from the subtask found. The first match
      // is enough, so the loop ends after it.
      call_game_method(state, vfunc(primary, kTaskMakeAbortable), primary, {driver, 1, 0});
      static OnceFlag logged;
      sp::log_once(logged, "biker cops: the drive-by is aborted when the wanted level is lost");
      break;
    }
  }
  state.gpr.eax.value = result;
  return_popping(state, 0);
  return memory;
}

// Asks the game's hover test and either goes on at the hooked address or jumps to the hover code.
uint32_t sp_jetpack_keyboard_hover(X86State& state, uint32_t address) {
  static OnceFlag reached;
  sp::log_once(reached, "jetpack: keyboard controls reach the hover hook");
  // A called function may change these three registers, while the interrupted code can still be
  // using them. They are put back before either path continues.
  const uint32_t eax = state.gpr.eax.value, ecx = state.gpr.ecx.value, edx = state.gpr.edx.value;
  // Only the low byte is the answer, so the rest of the register is cut off before the test.
  const uint8_t hovers = uint8_t(call_game_method(state, game::kJetpackHoverTest, state.gpr.ebp.value, {}));
  state.gpr.eax.value = eax;
  state.gpr.ecx.value = ecx;
  state.gpr.edx.value = edx;
  if (hovers == 0) return address;
  static OnceFlag logged;
  if (logged.first())
    log_line(Family::stablepatch, "jetpack: look-behind hovers (task 0x{:08x})", state.gpr.esi.value);
  return game::kResumeJetpackHover;
}

uint32_t sp_player_ped_data_assignment(X86State& state, uint32_t address) {
  const uint32_t destination = state.gpr.eax.value + 52, source = state.gpr.ecx.value + 52;
  const uint32_t s = sp::dword_at(source);
  uint32_t f = sp::dword_at(destination);
  // Bit 0 becomes the old bit xor edx xor the source's. When edx holds the destination's old
  // flags, the first two cancel and the source's bit is left.
  f ^= (state.gpr.edx.value ^ s) & 1;
  // Bits 1 to 8 come from the source, and bits 9 and up stay the destination's: 0x600 with a
  // source of 0x1FE gives 0x7FE.
  f = (f & ~0x1FEu) | (s & 0x1FEu);
  mem::write_u32(destination, f);
  // The code that follows continues with the source's flags in edx and the merged ones in esi.
  state.gpr.edx.value = s;
  state.gpr.esi.value = f;
  static OnceFlag logged;
  sp::log_once(logged, "replay: CPlayerPedData copy keeps all flag bits");
  return address;
}

uint32_t sp_weapon_range_vehicle_check(X86State& state, uint32_t) {
  const uint32_t ped = state.gpr.edx.value;
  // The vehicle pointer counts only while the ped is marked as inside; otherwise eax is 0, even if
  // a vehicle is still recorded.
  state.gpr.eax.value = in_vehicle_flag_set(ped) ? sp::field(ped, kPedVehicle) : 0;
  return game::kResumeWeaponRangeVehicle;
}

uint32_t sp_bicycle_fire_driver(X86State& state, uint32_t) {
  const uint32_t bicycle = state.gpr.edi.value;
  // Does the work of a push: esp is lowered first, then the bicycle is stored at the new top,
  // where the code at the resume address finds it.
  state.gpr.esp.value -= 4;
  mem::write_u32(state.gpr.esp.value, bicycle);
  // Can be 0 for a bicycle nobody rides, the case that sp_start_fire_null_check answers by
  // starting no fire.
  state.gpr.eax.value = sp::field(bicycle, kVehicleDriver);
  return game::kResumeBicycleFireDriver;
}

uint32_t sp_follow_car_mouse_forward(X86State& state, uint32_t) {
  const bool steered = sp::byte_at(game::kMouseSteering) != 0 && sp::dword_at(game::kFollowCarMode) == 3;
  // Only the low byte is the result. The upper 24 bits keep what the interrupted code had there:
  // 0x12345678 becomes 0x12345601 or 0x12345600.
  state.gpr.eax.value = (state.gpr.eax.value & ~0xFFu) | (steered ? 1u : 0u);
  return game::kResumeFollowCarMouse;
}

uint32_t sp_riot_skip_player_group(X86State& state, uint32_t address) {
  // This cheap test comes first, so the game is asked about a mission only for a value of 1.
  if (sp::byte_at(state.gpr.ebp.value + 720) != 1) return address;
  uint8_t on_mission = 0;
  {
    // The call may change any register. The inner scope ends the save before control returns to
    // the game, and the answer is kept in a host variable outside it.
    const SavedRegisters kept(state, SavedRegisters::all_general);
    on_mission = uint8_t(call_game(state, game::kPlayerOnMission, {}, kCdecl));
  }
  if (on_mission == 0) return address;
  static OnceFlag logged;
  sp::log_once(logged, "riot: the player's group is not targeted during a mission");
  return game::kResumeRiotSkipTarget;
}

// Gives the ped's flags in eax with the hidden bit cleared for members of the player's group. The
// flags in the ped's memory are not written.
uint32_t sp_gang_war_friendly_blips(X86State& state, uint32_t) {
  const uint32_t ped = state.gpr.esi.value;
  uint32_t flags = sp::field(ped, kPedFlags);
  // The group test is needed only when the bit is set, so other peds cost no call into the game.
  if ((flags & kBlipHidden) != 0) {
    uint8_t in_group = 0;
    {
      const SavedRegisters saved(state, SavedRegisters::all_general);
      in_group = uint8_t(call_game(state, game::kPedInPlayersGroup, {ped}, kCdecl));
    }
    if (in_group != 0) {
      flags &= ~kBlipHidden;
      static OnceFlag kept;
      sp::log_once(kept, "gang war: a player's group member keeps its blip");
    }
  }
  state.gpr.eax.value = flags;
  return game::kResumeGangWarBlip;
}

uint32_t sp_true_invincibility(X86State& state, uint32_t) {
  // Read as signed, so a negative type counts as at most 46 and takes the checked path.
  const auto weapon = int32_t(sp::field(state.gpr.ebp.value, 12));
  if (weapon <= kLastCheckedWeapon) return game::kResumeDamageChecked;
  // Types 47 to 51 and those above 52 go to the other path; 52 falls through and joins the types
  // up to 46.
  if (weapon != kHeliGun) return game::kResumeDamageOther;
  static OnceFlag logged;
  sp::log_once(logged, "invincibility: police helicopter bullets don't hurt CJ");
  return game::kResumeDamageChecked;
}

}  // namespace vl::host::native
