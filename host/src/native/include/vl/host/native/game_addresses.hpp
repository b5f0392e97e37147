// Where the game keeps the data, the routines, the resume points and the operand words
// that the runtime and the native handlers use: every fixed game address is named here
// once. Offsets inside the game's records stay beside the code that reads them.
#pragma once

#include <cstdint>

namespace vl::host::native::game {

// ---- Data ----

// The index of the running mission (0: none) and, per index, the running flag.
inline constexpr uint32_t kMissionIndex = 0xA476AC;
inline constexpr uint32_t kMissionFlags = 0xA49960;

// The object the save routine runs on.
inline constexpr uint32_t kSaveObject = 0xC17034;

// The camera object.
inline constexpr uint32_t kCamera = 0xB6F028;

// The object pool's pointer (the pool: objects base at +0, count at +8), the size of
// one object and where an object keeps its 16-bit model index.
inline constexpr uint32_t kObjectPool = 0xB7449C;
inline constexpr uint32_t kObjectSize = 412;
inline constexpr uint32_t kModelIndexOffset = 0x22;

// The game's pointer to its list of video-mode texts (u32).
inline constexpr uint32_t kVideoModeList = 0xC920D0;

// A flag byte of the controller settings (the joypad bindings are examined only while it
// is non-zero) and the joypad bindings: kJoypadBindingCount words, kJoypadBindingStride
// bytes apart.
inline constexpr uint32_t kJoypadBindingsFlag = 0xC92148;
inline constexpr uint32_t kJoypadBindings = 0xB70D20;
inline constexpr uint32_t kJoypadBindingStride = 32;
inline constexpr uint32_t kJoypadBindingCount = 59;

// The render engine instance (u32).
inline constexpr uint32_t kRenderEngine = 0xC97B24;

// ---- Widescreen ----

// The screen size in pixels (signed 32-bit), the game's aspect ratio (float), the camera's
// last field of view (float), the font's vertical scale (float), and the two bytes that
// select cutscene framing.
inline constexpr uint32_t kScreenWidth = 0xC17044;
inline constexpr uint32_t kScreenHeight = 0xC17048;
inline constexpr uint32_t kAspectRatio = 0xC3EFA4;
inline constexpr uint32_t kCameraFov = 0x8D5038;
inline constexpr uint32_t kFontScaleY = 0xC71A68;
inline constexpr uint32_t kCutsceneFramingA = 0xB5F851;
inline constexpr uint32_t kCutsceneFramingB = 0xB6F065;

// The number of lines a text occupies when printed (cdecl: p, y, text).
inline constexpr uint32_t kTextLineCount = 0x71A5E0;

// Where the widescreen mid hooks resume.
inline constexpr uint32_t kResumeFrustumFov = 0x514D70;
inline constexpr uint32_t kResumeAimWidthA = 0x50AD5F;
inline constexpr uint32_t kResumeAimWidthB = 0x514993;
inline constexpr uint32_t kResumeAimAfterAspectDivide = 0x50AD7F;
inline constexpr uint32_t kResumeSkySpreadA = 0x714847;
inline constexpr uint32_t kResumeSkySpreadB = 0x714864;
inline constexpr uint32_t kResumeSpriteWidthA = 0x70CEDE;
inline constexpr uint32_t kResumeSpriteWidthB = 0x71DA73;
inline constexpr uint32_t kResumeWheelCamFov = 0x51212C;

// The game's millisecond clock (u32), its filled-rectangle routine (cdecl: rectangle,
// colour), and where the cutscene-border hooks resume.
inline constexpr uint32_t kGameClockMs = 0xB7CB84;
inline constexpr uint32_t kDrawFilledRect = 0x727B60;
inline constexpr uint32_t kResumeHelpTextBorder = 0x58BB94;
inline constexpr uint32_t kResumeSkipBorderConditionA = 0x53E2AF;
inline constexpr uint32_t kResumeSkipBorderConditionB = 0x5AF8BB;

// The menu map: its centre x (float, 640-unit space), the flag byte that moves it with
// the canvas, the flag byte that keeps full-screen sprites as they are; the loading
// screen's index (u32) and its seven texture pointers; the factor ws_stretch_x applies.
inline constexpr uint32_t kMapCentreX = 0xBA67B0;
inline constexpr uint32_t kMapFollowsCanvas = 0xBA67C0;
inline constexpr uint32_t kMapSpritesKept = 0xBA67A1;
inline constexpr uint32_t kLoadingScreenIndex = 0x8D093C;
inline constexpr uint32_t kLoadingScreenTextures = 0xBAB35C;
inline constexpr uint32_t kStretchXFactor = 0x859520;
inline constexpr uint32_t kResumeMapInitOrigin = 0x5751AB;
inline constexpr uint32_t kResumeMapClampOrigin = 0x578821;
// Works out the map's zoom reference point (cdecl: the point, the map's + 0x70).
inline constexpr uint32_t kMapZoomReference = 0x583530;

// ---- Routines ----

// The save routine (thiscall, the 0-based slot).
inline constexpr uint32_t kSaveRoutine = 0x619060;

// The camera's routines, called with the camera as `this`.
inline constexpr uint32_t kRestoreCamera = 0x50B930;  // no stack arguments
inline constexpr uint32_t kFixCamera = 0x50BEC0;      // position, zero vector
inline constexpr uint32_t kLookAt = 0x50C8B0;         // target, 2, 1

// The number of video modes (cdecl, no arguments), and a mode's information (cdecl: a
// 24-byte block, the mode index).
inline constexpr uint32_t kVideoModeCount = 0x7F2CC0;
inline constexpr uint32_t kVideoModeInfo = 0x7F2CF0;

// Applies the default joypad layout to the controls object (thiscall, one argument).
inline constexpr uint32_t kApplyDefaultJoypad = 0x530B00;

// Every routine above: the test kit sets a trap for unscripted calls at each.
inline constexpr uint32_t kRoutines[] = {
    kSaveRoutine, kRestoreCamera, kFixCamera, kLookAt, kVideoModeCount, kVideoModeInfo, kApplyDefaultJoypad,
    // Widescreen
    kTextLineCount, kDrawFilledRect, kMapZoomReference,
};

}  // namespace vl::host::native::game
