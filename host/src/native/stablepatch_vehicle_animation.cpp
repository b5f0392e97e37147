// The vehicle animation fixes. Everything runs on the game's main thread.
#include "vl/host/native/stablepatch_vehicle_animation.hpp"

#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/host/native/natives_render_state.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace vl::host::native {
namespace {

// Vehicle fields: the flags byte whose bit 4 says the engine runs, the throttle, the
// helicopter's rotor speed, the plane's propeller speed, the Newsvan's antenna angle, the
// Phoenix's hood scoop angle, the kind, and the four rotor frames.
constexpr uint32_t kVehicleFlags = 0x428, kThrottle = 0x49C, kHeliRotorSpeed = 0x84C, kPlanePropSpeed = 0x9C4;
// Byte offsets from the start of the vehicle. The two angles are floats kept in the vehicle's own
// memory, so two vehicles of one model turn independently.
constexpr uint32_t kAntennaAngle = 0x94C, kScoopAngle = 0x958, kVehicleKind = 0x594;
// Four consecutive words, each rotor followed by its blurred version. A blurred word of 0 means
// that the vehicle has none, and its rotor then stays opaque.
constexpr uint32_t kRotor1 = 0x678, kBlurredRotor1 = 0x67C, kRotor2 = 0x680, kBlurredRotor2 = 0x684;
constexpr uint8_t kEngineRunning = 0x10;
constexpr uint32_t kQuadKind = 2;
// The component that the Sweeper's brushes, the Newsvan's antenna and the Phoenix's scoops
// are (misc_a), and the Sweeper's second brush (misc_b).
constexpr uint32_t kMiscA = 20, kMiscB = 21;

// Model indices, compared with the result of sp::model_index, which is why they are signed 16-bit.
constexpr int16_t kSweeper = 574, kNewsvan = 582, kPhoenix = 603, kFirela = 544;
constexpr int16_t kStuntplane = 513, kBeagle = 511;
// Models whose rotors never fade: the Skimmer and the Maverick.
constexpr int16_t kSkimmer = 460, kMaverick = 487;

// Two pi: the angles here are in radians.
constexpr float kFullTurn = 6.2831855f;
// The resting height of the raised scoops and the swing around it, so the wobble runs from 1.17 to
// 1.43.
constexpr float kScoopTop = 1.3f, kScoopWobble = 0.13f;

// The constants of the blurred-rotor fade: the helicopter's and the plane's.
constexpr double kHeliRotorScale = 0.22, kPlanePropScale = 0.31;

// Render states of the blended rotors: the alpha test's reference and vertex alpha.
constexpr uint32_t kStateAlphaRef = 30, kStateVertexAlpha = 12;
// An atomic's frame and its render callback.
constexpr uint32_t kAtomicRenderCallback = 72;
// The vehicle's virtual function that says whether it is open-topped.
constexpr uint32_t kIsOpenTopSlot = 156;
// A multiplied matrix's flags.
constexpr uint32_t kMatrixFlags = 12;

// Holds the value for the vehicle whose pre-render ran last. sp_automobile_pre_render must write
// it before the displaced routine runs.
float g_engine_comp_speed = 0;

// The setting is read at the first call and kept, so a later change to it has no effect until the
// program restarts.
bool rotor_fix_enabled() {
  static const bool enabled = setting_flag(Family::stablepatch, "stablepatch.rotor_fix");
  return enabled;
}

bool engine_running(uint32_t vehicle) { return (sp::byte_at(vehicle + kVehicleFlags) & kEngineRunning) != 0; }
// Accepts the status values 0, 2 and 3; 1 and everything from 4 up stop the animation.
bool status_ok(uint32_t vehicle) {
  const uint8_t status = sp::entity_status(vehicle);
  return status < 4 && status != 1;
}
float time_step() { return sp::float_at(game::kTimeStep); }

// The alpha of the frame's first rendered object, when it has one.
void set_frame_alpha(X86State& state, uint32_t frame, int32_t alpha) {
  if (const uint32_t object = sp::first_rendered_object(frame); object != 0)
    call_game(state, game::kSetAtomicAlpha, {object, uint32_t(alpha)}, kCdecl);
}

// Rotors fade out and their blurred versions in as the speed rises, where a blurred
// version exists; otherwise the rotors stay opaque and the blurred ones invisible.
void set_rotor_alphas(X86State& state, uint32_t vehicle, float speed, double k) {
  // d is the speed scaled to the range 0 to 1.5. For a helicopter (k = 0.22) at speed 0.1, d is
  // about 0.77, which gives the rotor an alpha near 185 and the blurred one near 65.
  const int16_t model = sp::model_index(vehicle);
  const bool enabled = rotor_fix_enabled() && model != kSkimmer && model != kMaverick;
  // Zero and negative speeds count as standing still. The cap of 1.5 is reached at a speed of
  // about 0.194 for helicopters and 0.274 for planes.
  const double d = speed <= 0 ? 0.0 : std::min(1.5, (1.0 / k) * 1.7 * double(speed));
  // Stays at 255 until d passes 0.5, then falls to exactly 0 at 1.5; without the cap on d it would
  // go negative.
  const int32_t normal = float_to_int(std::min(255.0, (1.5 - d) * 255.0));
  // Starts at d = 0.4, before the plain rotor begins to fade, so there is no gap between the two.
  // It stops at 175 from d = 1.4, so the blur never becomes fully opaque.
  const int32_t blurred = float_to_int(std::min(175.0, std::max(0.0, d - 0.4) * 175.0));
  const uint32_t blurred1 = sp::field(vehicle, kBlurredRotor1), blurred2 = sp::field(vehicle, kBlurredRotor2);
  // Each rotor is decided by its own blurred frame, so one can fade while the other stays solid.
  const bool fade1 = enabled && blurred1 != 0, fade2 = enabled && blurred2 != 0;
  set_frame_alpha(state, sp::field(vehicle, kRotor1), fade1 ? normal : 255);
  set_frame_alpha(state, sp::field(vehicle, kRotor2), fade2 ? normal : 255);
  set_frame_alpha(state, blurred1, fade1 ? blurred : 0);
  set_frame_alpha(state, blurred2, fade2 ? blurred : 0);
}

// Matches "_prop" anywhere in the frame's name, with case significant.
bool is_propeller(X86State& state, uint32_t atomic) {
  return sp::FrameName(state, atomic).view().find("_prop") != std::string_view::npos;
}

// The atomic's render callback becomes the one the game's code holds in the operand word,
// or the default atomic render callback when the word is 0.
void set_render_callback(uint32_t atomic, uint32_t operand) {
  // Two reads deep: operand is the address of a word, and that word holds the callback's address.
  const uint32_t callback = sp::dword_at(operand);
  mem::write_u32(atomic + kAtomicRenderCallback, callback != 0 ? callback : game::kShadowAtomicRender);
}

// The displaced render routine on the atomic, with blending on when asked; the two states
// are set back afterwards either way. Without the states' values the states are left alone.
uint32_t render_with_rotor_states(X86State& state, uint32_t atomic, bool blend) {
  // Both values are read before either is changed, because they are what the end of the function
  // puts back.
  const std::optional<uint32_t> alpha_ref = render_state_get(state, kStateAlphaRef);
  const std::optional<uint32_t> vertex_alpha = render_state_get(state, kStateVertexAlpha);
  if (!alpha_ref || !vertex_alpha) return call_original(state, {atomic}, kCdecl);
  if (blend) {
    // A reference of 0 keeps faint pixels that a higher one could reject, which matters while a
    // rotor's alpha is close to 0.
    render_state_set(state, kStateAlphaRef, 0);
    render_state_set(state, kStateVertexAlpha, 1);
  }
  // Must stay between setting and restoring the states, or the blending would miss this atomic or
  // leak into whatever is drawn next.
  const uint32_t result = call_original(state, {atomic}, kCdecl);
  render_state_set(state, kStateAlphaRef, *alpha_ref);
  render_state_set(state, kStateVertexAlpha, *vertex_alpha);
  return result;
}

// Ends a handler for a cdecl routine: the result goes in eax, and 0 bytes of arguments are popped
// because the caller removes them.
Memory* return_result(X86State& state, uint32_t result, Memory* memory) {
  state.gpr.eax.value = result;
  return_popping(state, 0);
  return memory;
}

void animate_sweeper(uint32_t vehicle) {
  if (!engine_running(vehicle) || !status_ok(vehicle)) return;
  // One frame's share of the turn, not a total, hence the false below where the Newsvan passes its
  // stored total with true. The opposite signs make the brushes turn against each other.
  const float e = time_step() * 0.3f;
  sp::set_component_rotation(sp::component_frame(vehicle, kMiscA), 2, e, false);
  sp::set_component_rotation(sp::component_frame(vehicle, kMiscB), 2, -e, false);
  static OnceFlag sweeper;
  sp::log_once(sweeper, "vehicle animations: Sweeper brushes animated");
}

void animate_newsvan(uint32_t vehicle) {
  // The engine is not checked, so the antenna also turns on a parked van with a fitting status.
  if (!status_ok(vehicle)) return;
  float angle = sp::float_at(vehicle + kAntennaAngle) + time_step() * 0.05f;
  // One subtraction is enough for ordinary steps: 6.30 becomes about 0.017. Without it the stored
  // angle would grow and lose precision.
  if (angle > kFullTurn) angle -= kFullTurn;
  // Stored even when the van has no antenna component.
  mem::write<float>(vehicle + kAntennaAngle, angle);
  if (const uint32_t antenna = sp::component_frame(vehicle, kMiscA); antenna != 0) {
    sp::set_component_rotation(antenna, 2, angle, true);
    static OnceFlag newsvan;
    sp::log_once(newsvan, "vehicle animations: Newsvan antenna animated");
  }
}

// The scoops rise with the throttle to 1.3 and wobble there, and sink without it; each
// frame starts from the model's own matrix.
void animate_phoenix(X86State& state, uint32_t vehicle) {
  static OnceFlag phoenix;
  // Logged before the checks below, so the line says that a Phoenix was seen, not that its scoops
  // moved.
  sp::log_once(phoenix, "vehicle animations: Phoenix hood scoops animated");
  const uint32_t scoops = sp::component_frame(vehicle, kMiscA);
  // With the engine off nothing is written, so the scoops stay where they are and the stored angle
  // waits for the next start.
  if (scoops == 0 || !engine_running(vehicle)) return;
  if (const uint32_t model_frame = sp::model_clump_frame(uint32_t(kPhoenix)); model_frame != 0)
    if (const uint32_t original = sp::frame_from_id(state, model_frame, kMiscA); original != 0)
      sp::copy_frame_matrix(original, scoops);
  // angle is what gets stored and rotation is what gets shown; they differ only while the scoops
  // wobble.
  const float a = sp::float_at(vehicle + kScoopAngle), throttle = sp::float_at(vehicle + kThrottle);
  float angle = a, rotation = 0;
  // NaN is treated as no throttle. A negative throttle is not zero, so reversing raises the scoops
  // too.
  if (throttle == 0 || std::isnan(throttle)) {
    if (a > 0) angle = rotation = std::max(0.0f, a - time_step() * 0.05f);
  } else if (a >= kScoopTop) {
    // The wobble goes into rotation alone; if it were stored, a could drop below 1.3 and restart
    // the rise. The remainder keeps the sine's argument below 143.
    rotation = a + std::sin(float(sp::dword_at(game::kGameClockMs) % 10000) / 70.0f) * kScoopWobble;
  } else {
    // With a time step of 1 the rise from 0 takes about 13 frames, and sinking at half the rate
    // about 26. The cap lands exactly on kScoopTop, so the next frame takes the wobble branch.
    angle = rotation = std::min(kScoopTop, a + time_step() * 0.1f);
  }
  mem::write<float>(vehicle + kScoopAngle, angle);
  sp::set_component_rotation(scoops, 0, rotation, false);
}

}  // namespace

Memory* sp_automobile_pre_render(X86State& state, uint32_t, Memory* memory) {
  // Taken from ecx before the displaced routine runs, since that call may change the register.
  const uint32_t vehicle = state.gpr.ecx.value;
  const int16_t model = sp::model_index(vehicle);
  static OnceFlag logged;
  if (logged.first())
    log_line(Family::stablepatch, "vehicle animations: CAutomobile::PreRender wrapped (site 0x{:08x}, model {})",
             redirect_site(), model);
  // Has to come before the displaced routine, which is then run with the new speed; a stopped
  // engine gives 0.
  g_engine_comp_speed = engine_running(vehicle) ? time_step() : 0.0f;
  for (const uint32_t operand : game::kEngineCompSpeedOperands)
    if (const uint32_t cell = sp::dword_at(operand); cell != 0) mem::write<float>(cell, g_engine_comp_speed);
  call_original_method(state, vehicle, {});
  // Runs after the displaced routine, so the fix has the last word on the component frames.
  if (model == kSweeper) animate_sweeper(vehicle);
  if (model == kNewsvan) animate_newsvan(vehicle);
  if (model == kPhoenix) animate_phoenix(state, vehicle);
  return_popping(state, 0);
  return memory;
}

// The incoming value is ignored; the one stored by the latest automobile pre-render replaces it.
float sp_engine_comp_speed(float) { return g_engine_comp_speed; }

Memory* sp_plane_pre_render(X86State& state, uint32_t, Memory* memory) {
  const uint32_t plane = state.gpr.ecx.value;
  // Runs first so that the copies below work with the rotations of this frame, not of the previous
  // one.
  call_original_method(state, plane, {});
  const int16_t model = sp::model_index(plane);
  if (model == kStuntplane) {
    sp::copy_frame_rotation(plane, 19, 23);
    sp::copy_frame_rotation(plane, 20, 24);
  } else if (model == kBeagle) {
    sp::copy_frame_rotation(plane, 18, 21);
  }
  static OnceFlag logged;
  if (model == kStuntplane || model == kBeagle)
    sp::log_once(logged, "vehicle animations: extra plane flaps follow the ailerons");
  return_popping(state, 0);
  return memory;
}

Memory* sp_heli_render_rotors(X86State& state, uint32_t, Memory* memory) {
  const uint32_t heli = state.gpr.ecx.value;
  // The alphas must be set before the displaced render, which draws the rotors with them.
  set_rotor_alphas(state, heli, sp::float_at(heli + kHeliRotorSpeed), kHeliRotorScale);
  static OnceFlag logged;
  sp::log_once(logged, "rotors: helicopter rotor alphas set before CEntity::Render");
  call_original_method(state, heli, {});
  return_popping(state, 0);
  return memory;
}

uint32_t sp_plane_render_rotors(X86State& state, uint32_t) {
  // Setting the alphas calls into the game, which may overwrite registers that the interrupted
  // routine still uses.
  const SavedRegisters saved(state, SavedRegisters::all_general);
  const uint32_t plane = state.gpr.ecx.value;
  set_rotor_alphas(state, plane, sp::float_at(plane + kPlanePropSpeed), kPlanePropScale);
  static OnceFlag logged;
  sp::log_once(logged, "rotors: plane propeller alphas set before CVehicle::Render");
  return game::kResumePlaneRenderRotors;
}

Memory* sp_heli_rotor_alpha_render(X86State& state, uint32_t, Memory* memory) {
  const uint32_t result = render_with_rotor_states(state, arg_word(state, 1), true);
  static OnceFlag logged;
  sp::log_once(logged, "rotors: helicopter rotor drawn with blending");
  return return_result(state, result, memory);
}

Memory* sp_plane_prop_alpha_render(X86State& state, uint32_t, Memory* memory) {
  const uint32_t atomic = arg_word(state, 1);
  // For other atomics the two states are read and written back unchanged.
  const bool blend = is_propeller(state, atomic);
  const uint32_t result = render_with_rotor_states(state, atomic, blend);
  static OnceFlag logged;
  if (blend) sp::log_once(logged, "rotors: plane propeller drawn with blending");
  return return_result(state, result, memory);
}

Memory* sp_set_renderer_plane_or_big_vehicle(X86State& state, uint32_t, Memory* memory) {
  const uint32_t atomic = arg_word(state, 1);
  // Runs first, so that the callback set below replaces whatever the displaced routine stored.
  const uint32_t result = call_original(state, {atomic, arg_word(state, 2)}, kCdecl);
  if (is_propeller(state, atomic)) {
    set_render_callback(atomic, game::kBigVehicleAlphaCallbackOperand);
    static OnceFlag logged;
    sp::log_once(logged, "rotors: a _prop atomic gets the big vehicle alpha callback");
  }
  return return_result(state, result, memory);
}

Memory* sp_set_renderer_heli_static_rotor(X86State& state, uint32_t, Memory* memory) {
  const uint32_t atomic = arg_word(state, 1);
  const uint32_t result = call_original(state, {atomic, arg_word(state, 2)}, kCdecl);
  const sp::FrameName name(state, atomic);
  // The names must match in full, unlike the substring test for propellers, and 0 stands for
  // neither of them.
  const uint32_t operand = name.view() == "static_rotor"    ? game::kStaticRotorCallbackOperand
                           : name.view() == "static_rotor2" ? game::kStaticRotor2CallbackOperand
                                                            : 0;
  if (operand != 0) {
    set_render_callback(atomic, operand);
    static OnceFlag logged;
    sp::log_once(logged, "rotors: static_rotor gets the rotor alpha callback");
  }
  return return_result(state, result, memory);
}

Memory* sp_jet_matrix_flags(X86State& state, uint32_t, Memory* memory) {
  // Passes three argument words through; a null result is returned without touching any flags.
  const uint32_t matrix = call_original_passing(state, 3);
  if (matrix != 0) {
    mem::write_u32(matrix + kMatrixFlags, 0);
    static OnceFlag logged;
    sp::log_once(logged, "jet thrusters: the multiplied matrix's flags are cleared");
  }
  return return_result(state, matrix, memory);
}

uint32_t sp_quad_handlebar_interp(X86State& state, uint32_t) {
  // The offsets below are relative to esp at this exact hook point, so they hold for no other
  // address in the routine.
  const uint32_t esp = state.gpr.esp.value;
  // The value at esp + 20 is zeroed when either word is set or the float lies inside a dead zone:
  // 0.019 is dropped, 0.02 is kept.
  if (sp::dword_at(esp + 44) != 0 || sp::dword_at(esp + 52) != 0 || std::fabs(sp::float_at(esp + 36)) < 0.02f)
    mem::write<float>(esp + 20, 0.0f);
  // Pushed on both paths, since the resumed code expects one more value on the x87 stack.
  x87_push(state, double(0.86f));
  return game::kResumeQuadHandlebar;
}

uint32_t sp_open_top_or_quad(X86State& state, uint32_t) {
  const uint32_t vehicle = state.gpr.ecx.value;
  const uint32_t open_top =
      call_game_method(state, sp::field(sp::dword_at(vehicle), kIsOpenTopSlot), vehicle, {});
  // Only the low byte holds the routine's yes or no, so stray upper bits must not count as a yes.
  const bool answer = (open_top & 0xFF) != 0 || sp::field(vehicle, kVehicleKind) == kQuadKind;
  // Replaces the low byte and keeps the rest: 0x12345600 for a quad becomes 0x12345601.
  state.gpr.eax.value = (open_top & ~0xFFu) | (answer ? 1 : 0);
  return game::kResumeOpenTopOrQuad;
}

uint32_t sp_firela_hydraulics_test(X86State& state, uint32_t address) {
  // The vehicle is in esi here, whereas the camera hook below finds it in edi. Other models go on
  // at the address passed in.
  if (sp::model_index(state.gpr.esi.value) != kFirela) return address;
  static OnceFlag logged;
  sp::log_once(logged, "firela: the ladder takes the hydraulics controls");
  return game::kFirelaHydraulics;
}

uint32_t sp_firela_camera_control(X86State& state, uint32_t address) {
  return sp::model_index(state.gpr.edi.value) == kFirela ? game::kFirelaCameraControl : address;
}

uint32_t sp_nitrous_reverse(X86State& state, uint32_t) {
  const float throttle = sp::float_at(state.gpr.esi.value + kThrottle);
  if (throttle < 0) {
    static OnceFlag reversing;
    sp::log_once(reversing, "nitrous: no faster recharge while reversing");
  } else {
    // Changes the top of the x87 stack in place, so its depth stays the same: 1.0 with a throttle
    // of 0.25 becomes 0.75. A negative throttle would have raised the value instead.
    x87_write(state, 0, x87_read(state, 0) - double(throttle));
  }
  return game::kResumeNitrousReverse;
}

}  // namespace vl::host::native
