// What the vehicle tests share: a vehicle and its frames in guest memory (the frames'
// object lists, modelling matrices and node ids, a model's own clump frame) and the
// render engine's state functions.
#pragma once

#include "render_state_fakes.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vl::host::native::testing {

inline constexpr uint32_t kVehicle = 0x00960000, kFrames = 0x00961000, kObjects = 0x00968000;

inline uint32_t frame(uint32_t n) { return kFrames + 0x100 * n; }
inline uint32_t object(uint32_t n) { return kObjects + 0x40 * n; }

// The frame's object list (head at +0x90, links 8 bytes into the objects) holding the
// objects in order, each rendered or not.
inline void attach(uint32_t f, const std::vector<std::pair<uint32_t, bool>>& objects) {
  const uint32_t head = f + 0x90;
  uint32_t previous = head;
  for (const auto& [o, rendered] : objects) {
    mem::write<uint8_t>(o + 2, rendered ? 0x04 : 0);
    mem::write_u32(previous, o + 8);
    mem::write_u32(o + 12, previous);
    previous = o + 8;
  }
  mem::write_u32(previous, head);
  mem::write_u32(head + 4, previous);
}
inline bool rendered(uint32_t o) { return (mem::read<uint8_t>(o + 2) & 0x04) != 0; }

inline void set_model(uint32_t vehicle, int16_t model) { mem::write<int16_t>(vehicle + 0x22, model); }
inline void set_status(uint32_t vehicle, uint8_t status) {
  mem::write<uint8_t>(vehicle + 0x36, uint8_t(status << 3));
}
inline void set_component(uint32_t vehicle, uint32_t index, uint32_t f) {
  mem::write_u32(vehicle + 0x648 + 4 * index, f);
}

using Row = std::array<float, 3>;
inline Row row(uint32_t address) {
  return {mem::read<float>(address), mem::read<float>(address + 4), mem::read<float>(address + 8)};
}
inline void set_row(uint32_t address, const Row& r) {
  for (uint32_t i = 0; i < 3; ++i) mem::write<float>(address + 4 * i, r[i]);
}
// A modelling matrix: rotation rows at +16, +32, +48, flags at +28, position at +64.
inline void set_matrix(uint32_t f, const Row& right, const Row& up, const Row& at, const Row& position,
                       uint32_t flags) {
  set_row(f + 16, right);
  set_row(f + 32, up);
  set_row(f + 48, at);
  set_row(f + 64, position);
  mem::write_u32(f + 28, flags);
}
inline void set_identity(uint32_t f, const Row& position = {}, uint32_t flags = 0x20003) {
  set_matrix(f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, position, flags);
}
inline void expect_rows(uint32_t f, const Row& right, const Row& up, const Row& at) {
  for (const auto& [offset, expected] : {std::pair{16u, right}, {32u, up}, {48u, at}})
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(row(f + offset)[i], expected[i], 1e-6) << "row +" << offset;
}

// The model's own clump frame, frame(root), with the children given as {frame, node id}
// in sibling order; the node id routine answers the dword at frame + 0xF0.
inline void model_frames(int16_t model, uint32_t root, const std::vector<std::pair<uint32_t, uint32_t>>& children) {
  constexpr uint32_t kInfo = 0x0096A000, kClump = 0x0096A100;
  mem::write_u32(game::kModelInfos + 4 * uint32_t(model), kInfo);
  mem::write_u32(kInfo + 28, kClump);
  mem::write_u32(kClump + 4, root);
  uint32_t link = root + 152;  // the first child, then each child's next sibling
  for (const auto& [child, id] : children) {
    mem::write_u32(link, child);
    mem::write_u32(child + 0xF0, id);
    link = child + 156;
  }
  fake_game_routine(game::kFrameNodeId, kCdecl, 1).does([](X86State& s, const GameCall& call) {
    s.gpr.eax.value = mem::read_u32(call.args[0] + 0xF0);
  });
}

}  // namespace vl::host::native::testing
