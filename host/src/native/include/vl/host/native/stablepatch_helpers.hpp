// What the StablePatch fixes share: their one-time messages, guest strings, the random
// generators, the byte-pattern search over guest memory, the frame helpers and the views
// of the game's script memory and of its text IPL lines. The engine's render states are
// natives_render_state's.
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/natives_log.hpp"
#include "vl/x86_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::native::sp {

// "[SP] text" the first time the flag is reached in the process, from any thread.
void log_once(OnceFlag& flag, std::string_view text);

// The text, NUL-terminated, in a guest block of its own: its address, or 0 (nothing
// copied) when the guest heap has no block left. Callers keep it in a function-local
// static for the process's life.
uint32_t guest_literal(std::string_view text);
// At most 511 bytes of the line and a NUL in one shared 512-byte guest buffer, which the
// next call overwrites: its address, or 0 when the buffer could not be allocated.
uint32_t guest_line(std::string_view line);
// The line without its leading and trailing spaces (tabs stay); a line of spaces only
// comes back unchanged.
std::string_view trim_spaces(std::string_view line);

// A 64-bit linear congruential generator seeded from the time seam on first use: bits 32
// to 62 of each new state (0 to 0x7FFFFFFF). next_rand31 is shared by every thread under
// one mutex; ps2_random keeps a state of its own for the main thread and takes no lock.
uint32_t next_rand31();
uint32_t ps2_random();

// Every guest address a in [start, end] with a + the pattern's length <= end at which
// the pattern matches, in order; matches may overlap. The pattern is hexadecimal bytes of
// up to two digits, "?" for any byte, spaces between them skipped; one without bytes
// matches nowhere.
std::vector<uint32_t> find_pattern(uint32_t start, uint32_t end, std::string_view pattern);

// The first frame below `frame` (depth first, children before the next sibling) whose
// node id, by the game's routine, is `id`; 0 when none is.
uint32_t frame_from_id(X86State& state, uint32_t frame, uint32_t id);
// At most 32 bytes of the name of the atomic's frame (the frame at atomic + 4), by the
// game's routine, kept without allocating; empty when the game has none.
class FrameName {
 public:
  FrameName(X86State& state, uint32_t atomic);
  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, 32> bytes_{};
  size_t size_ = 0;
};
// Rotates the frame's rotation rows by `angle` radians about X (axis 0) or Z (any other
// axis), replacing them or multiplying them; the position stays and the flags lose
// 0x20003. Nothing for a null frame.
void set_component_rotation(uint32_t frame, int axis, float angle, bool replace);
// The rotation rows of the vehicle's component `from` copied into component `to` (the
// position stays, the flags lose 0x20003), when both components have frames.
void copy_frame_rotation(uint32_t vehicle, uint32_t from, uint32_t to);
// The whole modelling matrix (the 64 bytes from +16: rotation rows, flags and position)
// of one frame copied onto another, whose flags then lose 0x20003.
void copy_frame_matrix(uint32_t from, uint32_t to);
// The rotation rows of the frame reset to the identity; the position stays and the flags
// lose 0x20003.
void reset_frame_rotation(uint32_t frame);
// The frame's attached objects, in the order of its object list (the list's head at
// frame + 0x90, each object 8 bytes before its link); none for a null frame. An object is
// rendered while bit 2 of its flags byte (object + 2) is set.
template <class Fn>
void for_each_frame_object(uint32_t frame, Fn fn);
uint32_t first_frame_object(uint32_t frame);
uint32_t first_rendered_object(uint32_t frame);
// The frame of the model's own clump (model info -> clump at +28 -> frame at clump + 4),
// or 0 when any of them is missing.
uint32_t model_clump_frame(uint32_t model);

// The game's script memory once its scripts are loaded, from operand words of its code.
// The mission area is [base + main_size, base + main_size + mission_size).
struct ScriptSpace {
  uint32_t base = 0;
  uint32_t mission_variable = 0;  // the address of the number of the mission being started
  uint32_t main_size = 0;
  uint32_t mission_size = 0;

  static ScriptSpace read();
  uint32_t mission_begin() const { return base + main_size; }
  uint32_t mission_end() const { return base + main_size + mission_size; }
};

// The text IPL lines the save-game fixes keep, process-wide, created on first use.
struct TextIplLines {
  std::vector<std::string> pickups;
  std::vector<std::string> car_generators;
  std::vector<std::string> stunt_jumps;
};
TextIplLines& text_ipl_lines();

template <class Fn>
void for_each_frame_object(uint32_t frame, Fn fn) {
  constexpr uint32_t kObjectList = 0x90, kObjectLink = 8;
  if (frame == 0) return;
  const uint32_t head = frame + kObjectList;
  for (uint32_t link = mem::read_u32(head); link != head && link != 0; link = mem::read_u32(link))
    fn(link - kObjectLink);
}

}  // namespace vl::host::native::sp
