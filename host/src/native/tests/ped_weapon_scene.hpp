// What the ped and shadow tests share: a ped holding a weapon clump, with the game's
// routines that place and draw the weapon faked (the render engine's state functions are
// render_state_fakes').
#pragma once

#include "render_state_fakes.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace vl::host::native::testing {

// The calls of the routine at the address, in order, by their argument words.
inline std::vector<std::vector<uint32_t>> calls_of(uint32_t address) {
  std::vector<std::vector<uint32_t>> calls;
  for (const GameCall& call : game_calls())
    if (call.address == address) calls.push_back(call.args);
  return calls;
}

// The addresses of the calls, in order, among those the test looks at.
inline std::vector<uint32_t> sequence_of(const std::vector<uint32_t>& watched) {
  std::vector<uint32_t> sequence;
  for (const GameCall& call : game_calls())
    for (const uint32_t address : watched)
      if (call.address == address) sequence.push_back(address);
  return sequence;
}

// A ped whose current slot holds `type`; its weapon is a clump with a frame, its skin
// hierarchy's bone of id b has index b + 100, and each bone matrix is 16 words of its
// own (word k of index i: i << 8 | k). The weapon info has the flag byte given.
struct PedWeaponScene {
  static constexpr uint32_t kPed = 0x00900000, kPedClump = 0x00901000, kWeapon = 0x00902000;
  static constexpr uint32_t kWeaponFrame = 0x00903000, kHierarchy = 0x00904000, kMatrices = 0x00910000;
  static constexpr uint32_t kInfo = 0x00905000, kSlot = 2;
  static constexpr uint32_t kMatrix = kWeaponFrame + 16;

  explicit PedWeaponScene(uint32_t type, uint8_t info_flags, bool with_info = true) {
    mem::write_u32(kPed + 0x18, kPedClump);
    mem::write_u32(kPed + 0x4F4, kWeapon);
    mem::write<uint8_t>(kPed + 0x718, kSlot);
    mem::write_u32(kPed + 0x5A0 + 28 * kSlot, type);
    mem::write_u32(kWeapon + 4, kWeaponFrame);
    mem::write<uint8_t>(kInfo + 25, info_flags);
    fake_game_routine(game::kSkinClumpHierarchy, kCdecl, 1).returns(kHierarchy);
    fake_game_routine(game::kBoneIndex, kCdecl, 2).does(
        [](X86State& state, const GameCall& call) { state.gpr.eax.value = call.args[1] + 100; });
    fake_game_routine(game::kBoneMatrices, kCdecl, 1).returns(kMatrices);
    for (uint32_t index = 100; index < 140; ++index)
      for (uint32_t k = 0; k < 16; ++k) mem::write_u32(kMatrices + 64 * index + 4 * k, index << 8 | k);
    // The weapon's matrix as each placement call finds it.
    for (const uint32_t address : {game::kMatrixRotate, game::kMatrixTranslate})
      fake_game_routine(address, kCdecl, address == game::kMatrixRotate ? 4 : 3)
          .does([this](X86State&, const GameCall&) { placed_from.push_back(bone_index_in_matrix()); });
    fake_game_routine(game::kFrameUpdateObjects, kCdecl, 1);
    fake_game_routine(game::kPedWeaponSkill, kStdcall, 0).returns(0xFFFFFF01);  // skill 1 in the low byte
    fake_game_routine(game::kWeaponInfo, kCdecl, 2).returns(with_info ? kInfo : 0);
  }

  // The bone index whose matrix the weapon's matrix holds, or -1 for any other content.
  static int bone_index_in_matrix() {
    const uint32_t index = mem::read_u32(kMatrix) >> 8;
    for (uint32_t k = 0; k < 16; ++k)
      if (mem::read_u32(kMatrix + 4 * k) != (index << 8 | k)) return -1;
    return int(index);
  }

  std::vector<int> placed_from;
};

}  // namespace vl::host::native::testing
