// The effects fixes; all of them run on the game's main thread.
#include "vl/host/native/stablepatch_effects.hpp"

#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

namespace vl::host::native {
namespace {

// An atomic's pipeline and a pipeline's plugin id; the skin plugin's id.
constexpr uint32_t kAtomicPipeline = 108, kPipelinePluginId = 44;
// The value compared with a pipeline's plugin id to recognise skinned atomics.
constexpr uint32_t kSkinPluginId = 278;

// The Direct3D 9 surface's methods, by their offsets in its vtable.
constexpr uint32_t kSurfaceRelease = 8, kSurfaceUnlockRect = 56;

}  // namespace

// Steps in only for an atomic whose pipeline is the skin plugin's, and leaves that pipeline in
// place. All others, including those without a pipeline, go on to the original function.
Memory* sp_building_pipeline_skip_skinned(X86State& state, uint32_t, Memory* memory) {
  const uint32_t atomic = arg_word(state, 1);
  const uint32_t pipeline = sp::field(atomic, kAtomicPipeline);
  if (pipeline == 0 || sp::field(pipeline, kPipelinePluginId) != kSkinPluginId) {
    jump_to_original(state);
    return memory;
  }
  static OnceFlag logged;
  sp::log_once(logged, "pipelines: a skinned atomic keeps its skin pipeline");
  // Answers in place of the original by returning the atomic itself. No argument bytes are popped,
  // so they are left to the caller.
  state.gpr.eax.value = atomic;
  return_popping(state, 0);
  return memory;
}

uint32_t sp_video_mode_post_fx(X86State& state, uint32_t address) {
  // Covers the guest call below, so that the code continuing at `address` finds its registers as
  // they were.
  const SavedRegisters saved(state, SavedRegisters::all_general);
  mem::write_u32(game::kHeatHazeState, uint32_t(-1));
  call_game(state, game::kPostFxBackBufferVertices, {}, kCdecl);
  static OnceFlag logged;
  if (logged.first())
    log_line(Family::stablepatch,
             "post effects: back buffer vertices set up after the mode change ({}x{}), heat haze reinitialises",
             screen_width(), screen_height());
  return address;
}

uint32_t sp_grab_screen_release_surface(X86State& state, uint32_t address) {
  const uint32_t surface = sp::dword_at(state.gpr.esp.value + 4);
  // Without a surface there is nothing to unlock or release.
  if (surface == 0) return address;
  static OnceFlag logged;
  sp::log_once(logged, "photo: psGrabScreen unlocks and releases the back buffer surface");
  // Both calls below leave their results in eax, so the interrupted code's value is put aside and
  // restored at the end.
  const uint32_t eax = state.gpr.eax.value;
  // A COM object begins with the pointer to its vtable, and its methods take the object as first
  // argument.
  const uint32_t vtable = sp::dword_at(surface);
  // Unlocking comes first, because the release may give up the last reference and destroy the
  // surface.
  call_game(state, sp::field(vtable, kSurfaceUnlockRect), {surface}, kStdcall);
  const uint32_t references = call_game(state, sp::field(vtable, kSurfaceRelease), {surface}, kStdcall);
  log_line(Family::stablepatch, "photo: back buffer surface 0x{:08x} released, {} references left", surface,
           references);
  state.gpr.eax.value = eax;
  return address;
}

}  // namespace vl::host::native
