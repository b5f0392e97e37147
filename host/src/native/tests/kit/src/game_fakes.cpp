/*
 * Stands in for the game's own routines, so that handlers calling into the game can be tested
 * without its code. One entry function, game_entry, is registered at the trapped addresses and
 * looks up the script for the address it was entered at. A script found there records the call,
 * sets the results and performs the guest return; an address without one fails the test. Scripts
 * and the common call list are shared by all threads under one mutex. Clearing them leaves the
 * registrations in place, so a later call becomes a failure again.
 */
#include "vl/host/native/testkit/game_fakes.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace vl::host::native::testing {
namespace {

// The scripts by address; a map keeps the references that fake_game_routine hands out.
std::mutex g_mutex;
std::map<uint32_t, GameFake> g_fakes;
std::vector<GameCall> g_calls;

Memory* game_entry(X86State& state, uint32_t pc, Memory* memory) {
  GameFake* fake = nullptr;
  {
    // The lock covers the lookup alone: serve takes the same mutex, which is not recursive, so
    // holding it across that call would deadlock.
    std::lock_guard lock(g_mutex);
    if (const auto it = g_fakes.find(pc); it != g_fakes.end()) fake = &it->second;
  }
  if (fake == nullptr) {
    ADD_FAILURE() << fmt::format("unscripted call of the game routine at 0x{:08x}", pc);
    // Returns to the caller as a plain ret would, so the test can run on after the failure. Stack
    // arguments stay in place, since without a script their number is unknown.
    state.gpr.eip = mem::read_u32(state.gpr.esp.value);
    state.gpr.esp.value += 4;
    return memory;
  }
  fake->serve(state);
  return memory;
}

}  // namespace

Registers Registers::of(const X86State& state) {
  const auto& g = state.gpr;
  return {g.eax.value, g.ecx.value, g.edx.value, g.ebx.value, g.esp.value, g.ebp.value, g.esi.value, g.edi.value};
}

GameFake& GameFake::returns(uint32_t eax) {
  eax_ = eax;
  return *this;
}

// The high half goes to edx and the low half to eax: 0x0000000100000002 gives edx 1 and eax 2. It
// wins over returns() for eax when both are set.
GameFake& GameFake::returns64(uint64_t edx_eax) {
  edx_eax_ = edx_eax;
  return *this;
}

GameFake& GameFake::returns_x87(double value) {
  x87_ = value;
  return *this;
}

GameFake& GameFake::does(std::function<void(X86State&, const GameCall&)> action) {
  action_ = std::move(action);
  return *this;
}

GameFake& GameFake::leaves_esp_off(int32_t bytes) {
  esp_off_ = bytes;
  return *this;
}

void GameFake::serve(X86State& state) {
  const uint32_t esp = state.gpr.esp.value;
  GameCall call{address_, Registers::of(state), {}};
  // Arguments start above the return address: with two words they are read from esp + 4 and esp +
  // 8.
  for (uint32_t i = 0; i < words_; ++i) call.args.push_back(mem::read_u32(esp + 4 + 4 * i));
  {
    // Recorded before the action runs, and the lock is released by then, so an action may call
    // game_calls() or reach another fake.
    std::lock_guard lock(g_mutex);
    calls_.push_back(call);
    g_calls.push_back(call);
  }
  if (eax_) state.gpr.eax.value = *eax_;
  if (edx_eax_) {
    state.gpr.eax.value = uint32_t(*edx_eax_);
    state.gpr.edx.value = uint32_t(*edx_eax_ >> 32);
  }
  if (x87_) x87_push(state, *x87_);
  // Runs after the scripted results, so it can replace them, but before the return, which
  // overwrites whatever it did to eip and esp.
  if (action_) action_(state, call);
  state.gpr.eip = mem::read_u32(esp);
  // Counted from esp at entry: two words move it by 12 under kStdcall and by 4 otherwise. A
  // negative esp_off_ works through unsigned wraparound, so -4 turns the 12 into 8.
  state.gpr.esp.value = esp + 4 + (conv_ == kStdcall ? 4 * words_ : 0) + uint32_t(esp_off_);
}

GameFake& fake_game_routine(uint32_t address, Conv conv, uint32_t words) {
  register_trace(address, game_entry);
  std::lock_guard lock(g_mutex);
  // Scripting an address again starts a new fake with no calls, and references to the earlier one
  // become invalid. The calls in g_calls are kept.
  g_fakes.erase(address);
  return g_fakes.try_emplace(address, address, conv, words).first->second;
}

std::vector<GameCall> game_calls() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}

// Every game routine the handlers call: a trap for unscripted calls is set at each.
namespace routines {
using namespace game;
constexpr uint32_t kTrappedRoutines[] = {
    kSaveRoutine, kRestoreCamera, kFixCamera, kLookAt, kVideoModeCount, kVideoModeInfo, kApplyDefaultJoypad,
    kTrafficLightPhase1, kTrafficLightPhase2, kClockWithinHours, kDraw2dPrimitive, kPointOnScreen, kIm3dTransform,
    kIm3dDrawIndexed, kIm3dEnd,
    kFramePacingCheck, kFrameNodeId,
    // Widescreen
    kTextLineCount, kDrawFilledRect, kMapZoomReference, kFlush2d, kTextLookup, kInsertNumbers, kTextWidth,
    kScriptMenuDrawA, kScriptMenuDrawB, kMenuDraw,
    // StablePatch: 2D scaling
    kFontSetCentreSize,
    // Trainer
    kApplyCheat, kFontSetColour, kFontPrint, kFontSetAlphaFade, kFontSetBackground, kFontSetProportional,
    kFontSetJustify, kFontSetWrapX, kFontSetRightWrap, kFontSetEdge, kFontSetDropColour, kFontSetStyle, kFontSetScale,
    kFontSetAlignment,
    // Panorama: distant lamps
    kModelIndexByName,
    // StablePatch: streaming, saves, replays and world objects
    kObjectIsVisible, kWorldRemove, kFindPlayerPed, kRebuildPlayer, kAnimBlockIndex, kStreamingRequest,
    kStreamingLoadAll, kIsTrainModel, kTrainConstructor, kForgetInterestingVehicle, kLoadPickupLine,
    kLoadCarGeneratorLine, kLoadStuntJumpLine,
    // StablePatch: lights, sky and effects
    kRasterCreate,
    // StablePatch: speech
    kSay, kCjMoodChange, kPlayerVehicle, kPlayerWanted, kActiveTask,
    // StablePatch: peds, weapons and animations
    kSkinClumpHierarchy, kBoneIndex, kBoneMatrices, kMatrixTranslate, kMatrixRotate, kFrameUpdateObjects,
    kClumpRender, kClumpFirstAtomic, kPedWeaponSkill, kWeaponInfo, kPedSetGunFlash, kPedResetGunFlash,
    kClumpAnimAssociation, kJetpackHoverTest, kPlayerOnMission, kPedInPlayersGroup,
    // StablePatch: shadows
    kShadowAtomicRender, kCameraClear, kCameraBeginUpdate, kCameraEndUpdate, kShadowCameraInvert, kPedJetpackTask,
    kJetpackRender,
    // StablePatch: vehicle models, dirt and number plates
    kMaterialSetTexture, kRandomPlateText, kPlateTextureCreate, kPlateBackSetDesign, kVehicleKeepsTownPlate,
    kFrameNodeName, kClearAtomicFlag,
    // Panorama: distant lamps
    kTrafficLightAngle, kAddPointLight,
    // StablePatch: rotors and vehicle animations
    kSetAtomicAlpha,
    // StablePatch: vehicle damage, repair and trailers
    kRenderObject, kSetVehicleColours, kClumpForAllAtomics, kFrameWorldMatrix,
    // Panorama: distant traffic
    kPathAreaRequest, kGroundHeight, kWaterLevel,
    // StablePatch: sky, lens flare and effects
    kRasterLock, kRasterUnlock, kDeviceRenderState, kSpriteFlush, kPostFxBackBufferVertices,
};
}  // namespace routines

void install_game_traps() {
  for (const uint32_t address : routines::kTrappedRoutines) register_trace(address, game_entry);
}

void clear_game_fakes() {
  std::lock_guard lock(g_mutex);
  // Destroys the fakes, so references from fake_game_routine must not be used after this.
  g_fakes.clear();
  g_calls.clear();
}

}  // namespace vl::host::native::testing
