// The key script: a small timed input language (the runtime option --keys) that presses
// and releases keys, mouse buttons and pad buttons, moves and scrolls the mouse, drives
// the pad's sticks, switches focus and saves the game at given game frames, movie frames
// or seconds, so that a run can be driven without a user.
//
// A script is a list of FRAME:ACTION entries separated by ",", without white space.
// FRAME is a decimal number: a game frame, with "m" a movie frame, with "s" whole seconds
// after the script was installed. ACTION is NAME, then "+" (press) or "-" (release), then
// "@X:Y"; a key, mouse button or pad button without + or - is tapped (released
// automatically later). Names: the keys of the key table (and "enter", "esc"),
// lbutton/rbutton/mbutton, move@X:Y, wheelup/wheeldown, focus/blur, look@DX:DY,
// pad.BUTTON, lstick@X:Y/rstick@X:Y (percentages, Y up) and save1 ... save8.
//
// Three timelines deliver the steps: game frames (ticked by Direct3D Present through
// run_key_script), movie frames (ticked by the movie player through run_key_script) and
// wall-clock time (polled by PeekMessageA through poll_key_script). Steps reach the
// Windows layer through the sink it installs; pad and look steps go straight into the
// shared input state.
#pragma once

#include "vl/host/input/input_state.hpp"
#include "vl/host/input/keys.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::input {

// One parsed step.
struct KeyStep {
  bool movie = false;    // on the movie-frame timeline
  bool seconds = false;  // on the wall-clock timeline; `when` is in milliseconds
  uint64_t when = 0;     // game frame, movie frame, or milliseconds after set_key_script
  // 0 key, 1 mouse button, 2 move, 3 wheel, 4 focus, 5 look, 6 pad button, 7 pad stick, 8 save
  uint8_t kind = 0;
  const Key* key = nullptr;  // kind 0
  uint32_t index = 0;        // mouse button (0 left, 1 right, 2 middle), stick (0 left, 1 right), save slot 0-7
  PadButton pad_button = PadButton::a;  // kind 6
  int32_t wheel = 0;                    // kind 3: +120 or -120
  bool has_pos = false;                 // the step carries @X:Y
  // Client position (kinds 0-4, 8), relative motion (kind 5) or stick percentages (kind 7).
  int32_t x = 0;
  int32_t y = 0;
  // Kinds 0, 1, 6: press or release; kind 4: focus or blur; true for every other kind.
  bool down = true;
  bool tap = false;  // released automatically later
};

// Where due steps are delivered; an empty member skips that call.
struct ScriptSink {
  std::function<void(const Key& key, bool down)> key;
  std::function<void(int32_t x, int32_t y)> motion;  // an absolute client cursor position
  std::function<void(uint32_t button, bool down)> button;
  std::function<void(int32_t delta)> wheel;
  std::function<void(bool focused)> focus;
  std::function<void(uint32_t slot)> save;  // 0-based
};

// Parses a script. On success the steps come sorted by `when` (text order kept among
// equal ones) and `error` is untouched; on the first error the result is empty and
// `error` holds the message. An empty text gives an empty result without error.
std::vector<KeyStep> parse_key_script(std::string_view text, std::string& error);

// Installs a step list, replacing the old one: every timeline starts again, the wall
// clock from now, and pending automatic releases are dropped.
void set_key_script(std::vector<KeyStep> steps);

// Installs the sink, replacing any earlier one.
void set_script_sink(ScriptSink sink);
// The installed sink (a copy).
ScriptSink script_sink();

// Counts one PeekMessageA that found no message.
void note_idle_peek();
uint64_t idle_peeks();

// The wall-clock tick and the automatic releases: delivers the releases that are due,
// then the wall-clock steps that are due. Called by PeekMessageA.
void poll_key_script();

// One tick of a frame timeline: the game timeline (movie false) with the frame just
// presented, or the movie timeline with the number of movie images shown so far.
void run_key_script(bool movie, uint64_t frame);

}  // namespace vl::host::input
