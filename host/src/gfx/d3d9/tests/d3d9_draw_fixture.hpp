// What the draw tests share: a device with a recording renderer, vertex and index buffers
// filled from the test, and the draw methods called through their vtable slots.
#pragma once

#include "d3d9_device_fixture.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace vl::host::d3d9::testing {

inline constexpr uint32_t kFvfXyz = 0x002;              // 12 bytes a vertex
inline constexpr uint32_t kFvfXyzRhw = 0x004;           // 16 bytes
inline constexpr uint32_t kFvfXyzRhwDiffuse = 0x044;    // 20 bytes: x, y, z, rhw, colour
// Primitive type numbers as the API passes them; the line list and line strip, 2 and 3, are not
// named here.
inline constexpr uint32_t kPointList = 1, kTriangleList = 4, kTriangleStrip = 5,
                          kTriangleFan = 6;
// The format numbers that tell a 16-bit index buffer from a 32-bit one.
inline constexpr uint32_t kIndex16 = 101, kIndex32 = 102;
inline constexpr uint32_t kUsageDynamic = 0x200;
// Slots 0 to 2 belong to IUnknown and 3 to 10 to the eight resource methods, which puts Lock at
// 11.
inline constexpr uint32_t kBufferLock = 11;             // the buffers' Lock slot
inline constexpr uint32_t kLockNoOverwrite = 0x1000;

// One pre-transformed vertex of kFvfXyzRhwDiffuse.
struct ScreenVertex {
  // Four floats and a word pack into 20 bytes without padding. The vertices are copied byte for
  // byte, so field order and size must stay equal to the vertex format's.
  float x, y, z, rhw;
  uint32_t colour;
};

// Tests build buffers, bind them with set_stream, draw through a vtable slot and then inspect what
// the recording renderer kept. The setup helpers check their own status, while the draw helpers
// return the whole result so that a test can also expect a refusal.
class DrawTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The device must exist before the format can be set on it. Position-only vertices are the
    // starting format, matching numbered(); a test with another layout sets its own.
    device_ = make_device();
    call(device_, kSetFVF, {kFvfXyz});
  }

  // Finds the host object behind the guest address, giving tests direct access to device state
  // without a guest call.
  Device& device() { return *find_object<Device>(device_); }

  // A managed buffer of the bytes (or `length` zero bytes past them).
  uint32_t buffer(uint32_t slot, std::span<const uint8_t> bytes, uint32_t length,
                  uint32_t usage, uint32_t format) {
    // Creation returns the new object through this guest word, not in eax.
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, slot, {length, usage, format, 1, out, 0}), kD3dOk);
    const uint32_t made = mem::read_u32(out);
    // Writes straight into the buffer's guest storage without a Lock call. `bytes` must not be
    // longer than `length`, since nothing here checks it.
    mem::copy_in(find_object<Buffer>(made)->data, bytes.data(), bytes.size());
    return made;
  }
  template <class T>
  uint32_t vertex_buffer(const std::vector<T>& vertices, uint32_t usage = 0) {
    const auto bytes = std::as_bytes(std::span(vertices));
    // std::as_bytes yields std::byte, hence the cast to the byte type buffer() takes. The final 0
    // is the vertex format argument, which leaves the layout to SetFVF.
    return buffer(kCreateVertexBuffer, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                  uint32_t(bytes.size()), usage, 0);
  }
  template <class Index>
  uint32_t index_buffer(const std::vector<Index>& indices) {
    const auto bytes = std::as_bytes(std::span(indices));
    // The element size picks the index format: 4 bytes gives 32-bit indices and anything else
    // 16-bit.
    return buffer(kCreateIndexBuffer, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                  uint32_t(bytes.size()), 0, sizeof(Index) == 4 ? kIndex32 : kIndex16);
  }
  // Vertices 0..count-1 of kFvfXyz, vertex i at (i, 0, 0).
  static std::vector<float> numbered(uint32_t count) {
    // All coordinates start at 0 and only x is set, so a recorded x tells directly which vertex
    // was fetched.
    std::vector<float> v(3 * count, 0.0f);
    for (uint32_t i = 0; i < count; ++i) v[3 * i] = float(i);
    return v;
  }

  void set_stream(uint32_t stream, uint32_t buffer, uint32_t offset, uint32_t stride) {
    EXPECT_EQ(call(device_, kSetStreamSource, {stream, buffer, offset, stride}), kD3dOk);
  }
  void set_render_state(uint32_t state, uint32_t value) {
    EXPECT_EQ(call(device_, kSetRenderState, {state, value}), kD3dOk);
  }

  win32::testing::ImportResult draw(uint32_t type, uint32_t start, uint32_t count) {
    return win32::testing::call_method(device_, kDrawPrimitive, {type, start, count});
  }
  win32::testing::ImportResult draw_indexed(uint32_t type, int32_t base, uint32_t min_index,
                                            uint32_t vertices, uint32_t start, uint32_t count) {
    // The base vertex may be negative; the cast keeps its bit pattern, so -1 travels as
    // 0xFFFFFFFF.
    return win32::testing::call_method(
        device_, kDrawIndexedPrimitive,
        {type, uint32_t(base), min_index, vertices, start, count});
  }
  win32::testing::ImportResult draw_up(uint32_t type, uint32_t count, uint32_t data,
                                       uint32_t stride) {
    return win32::testing::call_method(device_, kDrawPrimitiveUP, {type, count, data, stride});
  }
  win32::testing::ImportResult draw_indexed_up(uint32_t type, uint32_t count, uint32_t indices,
                                               uint32_t format, uint32_t data, uint32_t stride) {
    // The two zeros are the minimum index and the vertex count, so tests through this helper draw
    // without giving a vertex range.
    return win32::testing::call_method(device_, kDrawIndexedPrimitiveUP,
                                       {type, 0, 0, count, indices, format, data, stride});
  }

  // Needs at least one recorded draw. Where a draw may have been refused, compare draws() before
  // and after instead.
  const gfx::testkit::RecordingRenderer::Draw& last_draw() { return renderer().draws.back(); }
  size_t draws() { return renderer().draws.size(); }

  uint32_t device_ = 0;
};

template <class T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
  // Copies the raw object bytes, so T must be trivially copyable and any padding would be
  // included.
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

template <class T>
uint32_t guest_array(const std::vector<T>& values) {
  // Places the values in scratch guest memory and returns their address, for methods that read an
  // array through a pointer.
  const uint32_t at = win32::testing::scratch(uint32_t(values.size() * sizeof(T)));
  mem::copy_in(at, values.data(), values.size() * sizeof(T));
  return at;
}

}  // namespace vl::host::d3d9::testing
