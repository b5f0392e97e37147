// Scripted guest calls (--call) and the grammar of camera pins (--pin-camera): at a
// chosen frame, call a guest function on the game's main thread and log its result, or
// fix the game's camera at a position looking at a target (or give it back to the
// game). The frame tick (frame_tick.hpp) runs both once per frame, the pins first.
#pragma once

#include "vl/host/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::calls {

// One --call value FRAME:ADDR:CONV[:ARG,...].
struct ScriptedCall {
  uint64_t frame = 0;
  uint32_t address = 0;
  std::string convention;         // "cdecl", "stdcall" or "thiscall"
  std::vector<std::string> args;  // argument words, evaluated when the call runs
  std::string text;               // the whole value, for the log lines
};

// Nothing for a malformed value.
std::optional<ScriptedCall> parse_call(std::string_view text);

// One argument word: an integer (decimal or lower-case 0x hex, optional "-"), a float
// with an "f" suffix, @ or @+N (the last result plus N), *A (the u32 at guest address
// A), $TEXT (a new guest string). With `now` off the forms that need the running game
// give fixed values (@+N: N, *A: A, $TEXT: 0) and nothing is read or allocated.
std::optional<uint32_t> parse_word(std::string_view word, bool now);

// Appends to the process's list of scripted calls.
void add_call(ScriptedCall call);

// Runs the calls of the frame, in list order, on the current guest thread.
void apply_calls(uint64_t frame);

}  // namespace vl::host::calls

namespace vl::host::camera {

// FRAME:X,Y,Z:TX,TY,TZ or FRAME:restore; nothing for a malformed value. The pins are
// applied by the native layer (camera_pins.hpp).
std::optional<Settings::CameraPin> parse_pin(std::string_view text);

}  // namespace vl::host::camera
