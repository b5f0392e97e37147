// The lights and effects fixes. The light beam's saved states and the timecycle's carried
// ambient values live for the process; all of it runs on the game's main thread.
#include "vl/host/native/stablepatch_lights.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <array>
#include <cmath>
#include <map>
#include <string_view>

namespace vl::host::native {
namespace {

constexpr uint32_t kFewDirectionals = 4, kManyDirectionals = 6;
constexpr float kSunFarClipLimit = 600.0f;

// Render states restored together with the head light beam's and the texture's.
constexpr uint32_t kStateCullMode = 20, kStateAlphaTest = 29, kStateAlphaRef = 30;
constexpr uint32_t kStateTextureAddress = 11, kStateTextureFilter = 7;

// The timecycle line: its three ambient outputs, the count of fields a whole line has,
// and the format of the RAINY_COUNTRYSIDE lines that a short line is read again with.
constexpr uint32_t kTimecycArgs = 54, kTimecycFields = 52, kTimecycWholeLine = 49;
// The leading %*d reads a number without storing it, so the conversions after it fill the 49
// outputs that follow the ambient ones.
constexpr std::string_view kFallbackFormat =
    "%*d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %f %f %f %d %d %d %f %f %f %d %d %d %d %d %d %f %f "
    "%f %f %f %f %f %f %f %f %f %f %f %d %d %f";

// Maps a render state's id to the value it had before the latest push. Entries are not removed by
// a pop, so the next push of that id overwrites them.
std::map<uint32_t, uint32_t>& lightbeam_saved_states() {
  static std::map<uint32_t, uint32_t> saved;
  return saved;
}

// An id that was never recorded is left as it is, since there is no earlier value to return to.
void restore_lightbeam_state(X86State& state, uint32_t id) {
  const auto& saved = lightbeam_saved_states();
  if (const auto it = saved.find(id); it != saved.end()) render_state_set(state, id, it->second);
}

struct Timecycle {
  uint32_t ambient = 0;  // 12 guest bytes the three ambient outputs are read into
  uint32_t fallback_format = 0;
  // Taken from the latest whole line and used for short ones. It starts at zero, which is what a
  // short line before any whole one would get.
  std::array<uint32_t, 3> last_ambient{};
  int fallbacks = 0;
};

Timecycle& timecycle() {
  // The guest blocks are taken once, at the first call; either can be 0, which sp_timecyc_line
  // tests before using them.
  static Timecycle t{allocator().alloc(12), sp::guest_literal(kFallbackFormat)};
  return t;
}

}  // namespace

uint32_t sp_extra_directionals(X86State& state, uint32_t) {
  // The quality is compared as a signed number. With eax at 0 and quality 0 the limit is 4; a
  // nonzero eax or a quality of 1 or more gives 6.
  const bool many = state.gpr.eax.value != 0 || int32_t(sp::dword_at(game::kVisualFxQuality)) > 0;
  state.gpr.ebx.value = many ? kManyDirectionals : kFewDirectionals;
  static OnceFlag logged;
  if (many) sp::log_once(logged, "lights: up to 6 extra directionals on Medium and higher Visual FX");
  return game::kResumeExtraDirectionals;
}

uint32_t sp_directional_from_sun(X86State& state, uint32_t) {
  // The table holds 12 bytes per direction (three words), so index 2 starts 24 bytes in. The index
  // is read through a pointer that the operand names.
  const uint32_t direction = sp::dword_at(game::kSunDirectionsOperand) +
                             12 * sp::dword_at(sp::dword_at(game::kSunDirectionIndexOperand));
  state.gpr.ecx.value = sp::field(direction, 0);
  state.gpr.edx.value = sp::field(direction, 4);
  state.gpr.eax.value = sp::field(direction, 8);
  static OnceFlag logged;
  sp::log_once(logged, "lights: the directional light follows the sun");
  return game::kResumeDirectionalFromSun;
}

uint32_t sp_light_materials_save(X86State& state, uint32_t) {
  const uint32_t colours = state.gpr.edx.value, cursor_cell = state.gpr.ecx.value;
  // This store needs the values esi and edi have on entry, so it comes before both are overwritten
  // below.
  mem::write_u32(state.gpr.esi.value, state.gpr.edi.value);
  const uint32_t cursor = sp::dword_at(cursor_cell);
  // Two pairs are appended, each an address and the value found there, so that the restore can put
  // the values back. With the cursor at 0x1000 they fill 0x1004 to 0x1013, and the new cursor is
  // 0x1014.
  mem::write_u32(cursor + 4, colours + 4);
  mem::write_u32(cursor + 8, sp::field(colours, 4));
  mem::write_u32(cursor + 12, colours + 8);
  mem::write_u32(cursor + 16, sp::field(colours, 8));
  mem::write_u32(cursor_cell, cursor + 20);
  // The code at the resume address continues from these registers: ebx has the new cursor, esi and
  // edi the address and value of the last pair.
  state.gpr.ebx.value = cursor + 20;
  state.gpr.esi.value = colours + 8;
  state.gpr.edi.value = sp::field(colours, 8);
  static OnceFlag logged;
  sp::log_once(logged, "lights: the material's ambient and diffuse values are saved for restore too");
  return game::kResumeLightMaterialsSave;
}

// Sets a render state after noting its old value for sp_lightbeam_pop_state.
uint32_t sp_lightbeam_push_state(X86State& state, uint32_t address) {
  // The hook sits at the call itself, so no return address has been pushed and the first argument
  // is at esp, not esp + 4.
  const uint32_t id = sp::dword_at(state.gpr.esp.value), value = sp::dword_at(state.gpr.esp.value + 4);
  // A state whose value could not be read is set but not restored later.
  if (const std::optional<uint32_t> previous = render_state_get(state, id)) lightbeam_saved_states()[id] = *previous;
  render_state_set(state, id, value);
  // Stands for the success result of the replaced call.
  state.gpr.eax.value = 1;
  // Execution continues three bytes past the hooked address. The two argument words stay on the
  // stack, as this hook does not move esp.
  return address + 3;
}

// Puts back the value noted by sp_lightbeam_push_state; the value on the stack is not used.
uint32_t sp_lightbeam_pop_state(X86State& state, uint32_t address) {
  const uint32_t id = sp::dword_at(state.gpr.esp.value);
  restore_lightbeam_state(state, id);
  // Two ids bring others with them: culling also restores the alpha test and its reference, and
  // the texture address also restores the filter. Each of these returns only if a push recorded
  // it.
  if (id == kStateCullMode) {
    restore_lightbeam_state(state, kStateAlphaTest);
    restore_lightbeam_state(state, kStateAlphaRef);
    static OnceFlag logged;
    sp::log_once(logged, "light beam: render states restored after the head light beam, culling included");
  } else if (id == kStateTextureAddress) {
    restore_lightbeam_state(state, kStateTextureFilter);
  }
  state.gpr.eax.value = 1;
  return address + 3;
}

uint32_t sp_sun_size_far_clip(X86State& state, uint32_t) {
  const float far_clip = sp::operand_constant(game::kSunFarClipOperand);
  // fmin returns the other operand when one is NaN, which would turn a NaN far clip into 600; the
  // separate case passes it on unchanged. Otherwise 800 becomes 600 and 450 stays 450.
  x87_push(state, std::isnan(far_clip) ? double(far_clip) : double(std::fmin(kSunFarClipLimit, far_clip)));
  static OnceFlag logged;
  sp::log_once(logged, "sun: drawn at a far clip of at most 600");
  return game::kResumeSunFarClip;
}

uint32_t sp_road_reflection_depth(X86State& state, uint32_t) {
  // The value is left on the x87 stack, where the code at the resume address expects it.
  x87_push(state, 1.0);
  static OnceFlag logged;
  sp::log_once(logged, "road reflections: the reflection quad uses depth 1.0");
  return game::kResumeRoadReflectionDepth;
}

float sp_light_status_randomness(float) { return 4.0e-5f; }

Memory* sp_create_mirror_buffers(X86State& state, uint32_t, Memory* memory) {
  // Runs only while there is no mirror raster, so later calls neither replace nor leak the pair.
  if (sp::dword_at(game::kMirrorRaster) == 0) {
    const auto quality = int32_t(sp::dword_at(game::kVisualFxQuality));
    // Quality 3 and above gives 2048x1024, 1 and 2 give 1024x512, and 0 gives 512x256. Both
    // rasters get the same size, as a colour buffer and its depth buffer have to match.
    const uint32_t size = quality > 2 ? 2048 : quality > 0 ? 1024 : 512;
    const uint64_t multisampling = mem::read<uint64_t>(game::kRasterMultisampling);
    // The setting is global and read by raster creation, so it is zeroed for these two calls only
    // and put back for the rasters made later.
    mem::write<uint64_t>(game::kRasterMultisampling, 0);
    mem::write_u32(game::kMirrorRaster, call_game(state, game::kRasterCreate, {size, size / 2, 0, 5}, kCdecl));
    mem::write_u32(game::kMirrorDepthRaster, call_game(state, game::kRasterCreate, {size, size / 2, 0, 1}, kCdecl));
    mem::write<uint64_t>(game::kRasterMultisampling, multisampling);
    log_line(Family::stablepatch, "mirrors: {}x{} mirror buffer with its own z-buffer and no MSAA (visual FX quality {})",
             size, size / 2, quality);
  }
  return_popping(state, 0);
  return memory;
}

// Parses the line with the three ambient outputs sent to scratch memory. A short line is then read
// again with the fallback format, and the ambient values come from the last whole line.
Memory* sp_timecyc_line(X86State& state, uint32_t, Memory* memory) {
  Timecycle& t = timecycle();
  if (t.ambient == 0 || t.fallback_format == 0) {  // no guest room for the fix: the game reads the line
    jump_to_original(state);
    return memory;
  }
  const SavedRegisters saved(state);
  std::array<uint32_t, kTimecycArgs> args{};
  for (uint32_t i = 0; i < kTimecycArgs; ++i) args[i] = arg_word(state, i + 1);
  // The caller's ambient addresses are kept before the argument list is pointed at the scratch
  // block.
  const std::array<uint32_t, 3> ambient_outputs = {args[2], args[3], args[4]};
  // Presets the last output, so a line that ends before its final field leaves 1.0 there.
  mem::write<float>(args[kTimecycArgs - 1], 1.0f);
  for (uint32_t i = 0; i < 3; ++i) {
    args[2 + i] = t.ambient + 4 * i;
    mem::write_u32(args[2 + i], 0);
  }
  const auto fields = int32_t(call_guest(state, redirect_original(), args, false));
  // 50 fields or more make a whole line, whose ambient values are remembered; 49 or fewer go to
  // the second parse.
  if (fields > int32_t(kTimecycWholeLine)) {
    for (uint32_t i = 0; i < 3; ++i) t.last_ambient[i] = sp::field(t.ambient, 4 * i);
  } else {
    // The line, the fallback format and the outputs from the fourth field on.
    std::array<uint32_t, kTimecycArgs - 3> reparse{};
    reparse[0] = args[0];
    reparse[1] = t.fallback_format;
    // Slot 2 takes args[5], the first output after the three ambient ones. The second parse writes
    // to the same addresses as the first and so overwrites what that one put there.
    for (uint32_t i = 2; i < reparse.size(); ++i) reparse[i] = args[i + 3];
    call_guest(state, redirect_original(), reparse, false);
    log_line(Family::stablepatch, "timecyc: line with {} of {} values reparsed with the RAINY_COUNTRYSIDE format ({} so far)",
             fields, kTimecycFields, ++t.fallbacks);
  }
  for (uint32_t i = 0; i < 3; ++i) mem::write_u32(ambient_outputs[i], t.last_ambient[i]);
  // The caller gets the count of the first parse, also when the line was read a second time.
  state.gpr.eax.value = uint32_t(fields);
  return_popping(state, 0);
  return memory;
}

}  // namespace vl::host::native
