// The cutscene bars, computed for the real screen in place of the game's 4:3 ones:
// letterbox bars on screens narrower than the cutscene picture, pillarbox bars on wider
// ones, optionally faded, and the zoom that the cutscene field of view follows.
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_conversion.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/widescreen.hpp"
#include "vl/host/native/widescreen_hud.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace vl::host::native {
namespace {

// The camera object's fields the bars read and write.
constexpr uint32_t kBordersWanted = 0x3D;  // byte
constexpr uint32_t kSuppress = 0x51;       // byte
constexpr uint32_t kBorderF = 0xBFC;       // float; above 50 the bars are reset
constexpr uint32_t kBorderC04 = 0xC04;     // float
constexpr uint32_t kMode90 = 0x90;         // u32
constexpr uint32_t kFieldA4 = 0xA4;        // u32

constexpr float kPictureAspect = std::bit_cast<float>(0x3FEE23BAu);  // 1.8604653
constexpr float kFadeSeconds = 0.35f;

enum BorderMode : uint8_t { kOff = 0, kLetterbox = 1, kPillarbox = 2, kWhicheverFits = 3 };

uint8_t border_mode() {
  static const uint8_t mode = [] {
    const std::string& v = setting_choice(Family::widescreen, "widescreen.cutscene_borders");
    if (v == "off") return kOff;
    if (v == "letterbox") return kLetterbox;
    if (v == "pillarbox") return kPillarbox;
    return kWhicheverFits;
  }();
  return mode;
}

bool animated_borders() {
  static const bool on = setting_flag(Family::widescreen, "widescreen.cutscene_border_animation");
  return on;
}

// An opaque black bar.
void draw_rect(X86State& state, float x0, float y0, float x1, float y1) { draw_black(state, {x0, y0, x1, y1}, 255); }

void animate(bool wanted, bool suppressed, float f) {
  CutsceneBorders& b = g_borders;
  const uint32_t now = mem::read_u32(game::kGameClockMs);
  if (!animated_borders()) {
    b.amount = wanted ? 1.0f : 0.0f;
    return;
  }
  if (b.last_ms == 0) {
    b.last_ms = now;
    return;
  }
  const float dt = std::min(float(now - b.last_ms) / 1000.0f, 0.1f);
  b.last_ms = now;
  const float step = dt / kFadeSeconds;
  if (wanted && !suppressed && f <= 50.0f)
    b.amount = std::min(b.amount + step, 1.0f);
  else
    b.amount = std::max(b.amount - step, 0.0f);
}

// The bars and zoom for the screen's aspect. A screen without a height keeps the last.
void compute_geometry(uint32_t camera) {
  CutsceneBorders& b = g_borders;
  const int32_t w = screen_width(), h = screen_height();
  if (h < 1) return;
  const float wf = float(w), hf = float(h), a = wf / hf;
  b.pillarbox = b.letterbox = 0;
  b.top = b.bottom = b.side = 0;
  if (a > kPictureAspect) {
    b.pillarbox = 1;
    b.side = std::fmaf(-kPictureAspect, hf, wf) * 0.5f;
    b.zoom = a * 0.71666664f / 1.3333334f;
  } else {
    b.letterbox = 1;
    const float r = a / kPictureAspect;
    b.zoom = std::fmax(r + a * 27.0f / 480.0f * 1.2f / 0.8f, 1.0f);
    // The picture's centre sits 13.5 * A / (480 * zoom) of the height above the middle.
    const float c = a * -13.5f / (b.zoom * 480.0f) + 0.5f;
    const float q = -r / b.zoom;
    b.top = std::fmax(std::fmaf(q, 0.5f, c), 0.0f) * hf;
    b.bottom = std::fmax(std::fmaf(q, 0.5f, 1.0f - c), 0.0f) * hf;
  }
  if ((mem::read_u32(camera + kMode90) & ~2u) == 0) mem::write_u32(camera + kFieldA4, 80);
}

void draw_bars(X86State& state, bool wanted) {
  const CutsceneBorders& b = g_borders;
  const uint8_t mode = border_mode();
  const bool visible = b.amount > 0.01f && (wanted || animated_borders());
  const bool fits = mode == kWhicheverFits || (mode == kLetterbox && b.letterbox) || (mode == kPillarbox && b.pillarbox);
  if (mode == kOff || !visible || !fits) return;
  const float wf = float(screen_width()), hf = float(screen_height()), a = b.amount;
  if (b.letterbox) {
    draw_rect(state, 0, a * b.top, wf, 0);
    draw_rect(state, 0, hf, wf, hf - b.bottom * a);
  }
  if (b.pillarbox == 1) {
    const float s = a * b.side;
    draw_rect(state, 0, 0, s, hf);
    draw_rect(state, wf - s, 0, wf, hf);
  }
}

}  // namespace

CutsceneBorders g_borders;

Memory* ws_draw_borders(X86State& state, uint32_t, Memory* memory) {
  SavedRegisters saved(state);
  CutsceneBorders& b = g_borders;
  const uint32_t camera = state.gpr.ecx.value;
  const bool wanted = mem::read<uint8_t>(camera + kBordersWanted) != 0;
  const bool suppressed = mem::read<uint8_t>(camera + kSuppress) != 0;
  const float f = mem::read<float>(camera + kBorderF);
  if (b.was_suppressed || !suppressed) {
    if (f > 50.0f && !suppressed) b.amount = 0;
  } else if (f > 50.0f || mem::read<float>(camera + kBorderC04) == 0.0f) {
    b.amount = 0;  // suppression has just begun
  }
  animate(wanted, suppressed, f);
  if (wanted) compute_geometry(camera);  // otherwise the bars fade out with their last size
  draw_bars(state, wanted);
  b.was_suppressed = suppressed;
  g_cutscene_zoom = b.zoom;
  return_popping(state, 0);
  return memory;
}

// The help text keeps clear of the top bar: al = its height in pixels, at most 127.
uint32_t ws_help_text_border(X86State& state, uint32_t) {
  const CutsceneBorders& b = g_borders;
  const uint8_t mode = border_mode();
  uint8_t al = 0;
  if ((mode == kLetterbox || mode == kWhicheverFits) && b.letterbox && b.amount > 0.01f) {
    const float v = b.amount * b.top;
    if (v > 0) al = uint8_t(std::min(float_to_int(v + 0.5f), 127));
  }
  state.gpr.eax.value = (state.gpr.eax.value & ~0xFFu) | al;
  return game::kResumeHelpTextBorder;
}

uint32_t ws_skip_border_condition_a(X86State&, uint32_t) { return game::kResumeSkipBorderConditionA; }
uint32_t ws_skip_border_condition_b(X86State&, uint32_t) { return game::kResumeSkipBorderConditionB; }

}  // namespace vl::host::native
