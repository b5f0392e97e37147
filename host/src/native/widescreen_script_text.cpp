// What mission scripts put on the screen: each text and rectangle record is attributed to
// the script that made it, and when the game draws them they are anchored to the left,
// the centre or the right of the screen by that script's layout and by where they sit;
// lines that would run into their right-aligned neighbours are shrunk to fit. The game's
// own records are put back after each draw. Main thread only.
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/widescreen.hpp"
#include "vl/host/native/widescreen_hud.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace vl::host::native {
namespace {


// A script text record: horizontal scale, two alignment flags, wrap limit (640-unit x),
// draw layer, the flag of texts that extend leftwards from their x, x (640 units), y
// (448-unit space), the 8-character key (used when its first byte is non-zero) and the
// two numbers inserted into the text.
constexpr uint32_t kTextSize = 68;
constexpr uint32_t kTextScale = 0;
constexpr uint32_t kTextAlignA = 12;
constexpr uint32_t kTextAlignB = 13;
constexpr uint32_t kTextWrap = 16;
constexpr uint32_t kTextLayer = 35;
constexpr uint32_t kTextLeftwards = 36;
constexpr uint32_t kTextX = 44;
constexpr uint32_t kTextY = 48;
constexpr uint32_t kTextKey = 52;
constexpr uint32_t kTextNumbers = 60;

// A script rectangle record: kind, draw layer, x0, y0, x1, y1 (pixels).
constexpr uint32_t kRectSize = 60;
constexpr uint32_t kRectKind = 0;
constexpr uint32_t kRectLayer = 4;
constexpr uint32_t kRectX0 = 8;
constexpr uint32_t kRectY0 = 12;
constexpr uint32_t kRectX1 = 16;
constexpr uint32_t kRectY1 = 20;
enum RectKind : uint32_t { kEmpty = 0, kSingleX = 1, kBox = 2 };

constexpr uint32_t kTextBytes = kScriptTextSlots * kTextSize;  // 6,528
constexpr uint32_t kRectBytes = kScriptRectSlots * kRectSize;  // 7,680

// The running script object's name: 8 characters.
constexpr uint32_t kScriptName = 8;

struct NamedLayout {
  std::string_view name;
  ScriptLayout layout;
};
constexpr NamedLayout kLayouts[] = {
    {"wof", kLeft},         {"lowr", kLeft},         {"pool2", kLeft},       {"sweet6", kLeft},
    {"tria", kRight},       {"cprace", kRight},      {"toreno1", kRight},    {"mtbiker", kRight},
    {"blackj", kByPosition}, {"roulete", kByPosition}, {"otb", kShrunk},
};

uint32_t text_record(uint32_t i) { return game::kScriptTexts + kTextSize * i; }
uint32_t rect_record(uint32_t j) { return game::kScriptRects + kRectSize * j; }


// The game's records as they were before a draw moved them.
struct SavedTexts {
  std::array<uint8_t, kTextBytes> bytes;

  template <class T>
  T field(uint32_t i, uint32_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + kTextSize * i + offset, sizeof value);
    return value;
  }
  bool used(uint32_t i) const { return field<uint8_t>(i, kTextKey) != 0; }
};

bool within(float v, float a, float b) { return v >= std::min(a, b) && v <= std::max(a, b); }

// Shrinks text i so that it ends before its right-aligned neighbours on the same line
// (layout 4), or before its wrap limit (the two player-stat lines beside the radar). The
// neighbours are measured where the game put them, whichever of them this draw has moved.
void fit_text(X86State& state, uint32_t i, const SavedTexts& saved) {
  const uint32_t text = text_record(i);
  if (mem::read<uint8_t>(text + kTextAlignA) != 0 || mem::read<uint8_t>(text + kTextAlignB) != 0 ||
      mem::read<uint8_t>(text + kTextLeftwards) != 0)
    return;
  const uint8_t layout = g_text_layouts[i], layer = mem::read<uint8_t>(text + kTextLayer);
  const float x = mem::read<float>(text + kTextX), y = mem::read<float>(text + kTextY);
  const float wrap = mem::read<float>(text + kTextWrap);
  float avail = 0;
  if (layout == kShrunk) {
    float limit = wrap;
    for (uint32_t j = 0; j < kScriptTextSlots; ++j) {
      if (j == i || !saved.used(j) || saved.field<uint8_t>(j, kTextLeftwards) == 0 ||
          saved.field<uint8_t>(j, kTextLayer) != layer || g_text_owners[j] != g_text_owners[i] ||
          saved.field<float>(j, kTextY) != y)
        continue;
      const float xj = saved.field<float>(j, kTextX);
      if (xj > x) limit = std::min(limit, xj - script_text_width(state, j) - 8.0f);
    }
    if (limit < wrap) avail = limit - x;
  } else if (layout == kLeft) {
    const std::string key = mem::read_cstr(text + kTextKey, 8);
    if (key == "PL_05" || key == "PL_06") avail = wrap - x - 0.5f;
  }
  if (avail > 0) {
    const float w = script_text_width(state, i);
    if (w > avail) mem::write<float>(text + kTextScale, avail * mem::read<float>(text + kTextScale) / w);
  }
}

// The offset in pixels of text i: that of the script's box it sits in, or by its own
// position and layout.
float text_offset(uint32_t i, float t) {
  const uint32_t text = text_record(i);
  const uint8_t layout = g_text_layouts[i], layer = mem::read<uint8_t>(text + kTextLayer);
  const float x = mem::read<float>(text + kTextX);
  if (layout != kCentred) {
    const float px = t * x, py = mem::read<float>(text + kTextY) * height() / 448.0f;
    for (uint32_t j = 0; j < kScriptRectSlots; ++j) {
      const uint32_t rect = rect_record(j);
      if (mem::read_u32(rect + kRectKind) == kBox && mem::read<uint8_t>(rect + kRectLayer) == layer &&
          g_rect_owners[j] == g_text_owners[i] &&
          within(px, mem::read<float>(rect + kRectX0), mem::read<float>(rect + kRectX1)) &&
          within(py, mem::read<float>(rect + kRectY0), mem::read<float>(rect + kRectY1)))
        return rect_offset(j, t);
    }
  }
  if (x < 240 && layout == kLeft) return left_anchor();
  if (x > 400 && layout == kRight) return right_anchor();
  return centre_anchor();
}

void place_texts(X86State& state, uint8_t layer, const SavedTexts& saved) {
  const float t = pixels_per_unit();
  for (uint32_t i = 0; i < kScriptTextSlots; ++i) {
    const uint32_t text = text_record(i);
    if (mem::read<uint8_t>(text + kTextKey) == 0 || mem::read<uint8_t>(text + kTextLayer) != layer) continue;
    fit_text(state, i, saved);
    const float shift = text_offset(i, t) / t;
    mem::write<float>(text + kTextX, mem::read<float>(text + kTextX) + shift);
    if (mem::read<uint8_t>(text + kTextAlignB) == 0 && mem::read<uint8_t>(text + kTextLeftwards) == 0)
      mem::write<float>(text + kTextWrap, mem::read<float>(text + kTextWrap) + shift);
  }
}

void place_rects(uint8_t layer) {
  const float t = pixels_per_unit();
  for (uint32_t j = 0; j < kScriptRectSlots; ++j) {
    const uint32_t rect = rect_record(j);
    const uint32_t kind = mem::read_u32(rect + kRectKind);
    if (kind == kEmpty || mem::read<uint8_t>(rect + kRectLayer) != layer) continue;
    const float off = rect_offset(j, t);
    mem::write<float>(rect + kRectX0, mem::read<float>(rect + kRectX0) + off);
    if (kind != kSingleX) mem::write<float>(rect + kRectX1, mem::read<float>(rect + kRectX1) + off);
  }
}

}  // namespace

uint32_t g_last_script = 0;
uint32_t g_text_mark = 0, g_rect_mark = 0;
uint8_t g_text_layouts[kScriptTextSlots];
uint32_t g_text_owners[kScriptTextSlots];
uint8_t g_rect_layouts[kScriptRectSlots];
uint32_t g_rect_owners[kScriptRectSlots];

float centre_anchor() { return std::fmaf(height(), kFourThirds, -width()) * -0.5f; }

float left_anchor() {
  const float f = mem::read<float>(mem::read_u32(game::kHudScaleXOperand));
  return std::fmaf(f * width(), 34.0f, -5.0f) - hud_offset() +
         width() * -29.0f / 640.0f * kFourThirds / scaling_aspect();
}

float right_anchor() { return std::fmaf((height() * kFourThirds - width()) * 0.5f, -2.0f, hud_offset()); }

ScriptLayout script_layout(std::string_view name) {
  for (const NamedLayout& n : kLayouts)
    if (n.name == name) return n.layout;
  return kCentred;
}

void attribute_new_records() {
  const uint32_t nt = std::min<uint32_t>(mem::read<uint16_t>(game::kScriptTextCount), kScriptTextSlots);
  const uint32_t nr = std::min<uint32_t>(mem::read<uint16_t>(game::kScriptRectCount), kScriptRectSlots);
  if (g_text_mark > nt) g_text_mark = 0;
  if (g_rect_mark > nr) g_rect_mark = 0;
  if (g_last_script != 0 && (g_text_mark < nt || g_rect_mark < nr)) {
    std::string name = mem::read_cstr(g_last_script + kScriptName, 8);
    for (char& c : name) c = char(std::tolower(uint8_t(c)));
    const ScriptLayout layout = script_layout(name);
    for (uint32_t i = g_text_mark; i < nt; ++i) {
      g_text_layouts[i] = layout;
      g_text_owners[i] = g_last_script;
    }
    for (uint32_t j = g_rect_mark; j < nr; ++j) {
      g_rect_layouts[j] = layout;
      g_rect_owners[j] = g_last_script;
    }
  }
  g_text_mark = nt;
  g_rect_mark = nr;
}

float rect_offset(uint32_t j, float t) {
  const uint32_t rect = rect_record(j);
  const uint32_t kind = mem::read_u32(rect + kRectKind);
  const float xa = mem::read<float>(rect + kRectX0);
  const float xb = kind == kSingleX ? xa : mem::read<float>(rect + kRectX1);
  const float lo = std::min(xa, xb) / t, hi = std::max(xa, xb) / t;
  uint8_t layout = g_rect_layouts[j];
  if (kind == kBox && layout == kByPosition) layout = hi < 240 ? kLeft : lo <= 400 ? kByPosition : kRight;
  if (hi < 240 && layout == kLeft) return left_anchor();
  if (lo > 400 && layout == kRight) return right_anchor();
  return centre_anchor();
}

float script_text_width(X86State& state, uint32_t i) {
  static uint32_t key_buffer = 0, formatted = 0;
  if (kept_block(key_buffer, 16) == 0 || kept_block(formatted, 400) == 0) return 0;
  const uint32_t text = text_record(i);
  uint8_t key[16] = {};
  mem::copy_out(key, text + kTextKey, 8);
  mem::copy_in(key_buffer, key, sizeof key);
  const uint32_t found = call_game_method(state, game::kTextLookup, game::kGameText, {key_buffer});
  call_game(state, game::kInsertNumbers,
            {found, mem::read_u32(text + kTextNumbers), mem::read_u32(text + kTextNumbers + 4), ~0u, ~0u, ~0u, ~0u,
             formatted},
            kCdecl);
  const uint16_t count = mem::read<uint16_t>(game::kScriptTextCount);
  const OnExit put_back{[&] { mem::write<uint16_t>(game::kScriptTextCount, count); }};
  mem::write<uint16_t>(game::kScriptTextCount, uint16_t(i));
  call_game(state, game::kTextWidth, {formatted, 1, 1}, kCdecl);
  return float(x87_pop(state));
}

// ---- Function handlers ----

Memory* ws_draw_script_text(X86State& state, uint32_t, Memory* memory) {
  static SavedTexts texts;
  static std::array<uint8_t, kRectBytes> rects;
  const auto layer = uint8_t(arg_word(state, 1));
  attribute_new_records();
  flush_2d(state);
  mem::copy_out(texts.bytes.data(), game::kScriptTexts, kTextBytes);
  mem::copy_out(rects.data(), game::kScriptRects, kRectBytes);
  {
    const OnExit put_back{[&] {
      mem::copy_in(game::kScriptTexts, texts.bytes.data(), kTextBytes);
      mem::copy_in(game::kScriptRects, rects.data(), kRectBytes);
    }};
    place_texts(state, layer, texts);
    place_rects(layer);
    call_original(state, {layer}, kCdecl);
    flush_2d(state);
  }
  return_popping(state, 0);
  return memory;
}

// ---- Mid hooks ----

uint32_t ws_script_command(X86State& state, uint32_t address) {
  attribute_new_records();
  g_last_script = state.gpr.ecx.value;
  return address;
}

}  // namespace vl::host::native
