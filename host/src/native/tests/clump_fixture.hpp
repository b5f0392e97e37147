// The engine's model records as the vehicle tests build them in guest memory, each in a
// block of its own cut from a region the test names: textures with a name, materials
// with a texture, geometries with a material array, atomics with a geometry and a frame,
// and clumps whose atomic list is the engine's ring of links.
#pragma once

#include "vl/host/guest_memory.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vl::host::native::testing {

class ClumpFixture {
 public:
  explicit ClumpFixture(uint32_t region) : next_(region) {}

  // The name at +16.
  uint32_t texture(std::string_view name) {
    const uint32_t t = take(48);
    mem::write_cstr(t + 16, name);
    return t;
  }
  // The texture at +0; no name makes a material without a texture.
  uint32_t material(std::string_view texture_name) {
    const uint32_t m = take(16);
    mem::write_u32(m, texture_name.empty() ? 0 : texture(texture_name));
    return m;
  }
  // The material array's address at +32 and its count at +36.
  uint32_t geometry(const std::vector<uint32_t>& materials) {
    const uint32_t g = take(48), array = take(4 * uint32_t(materials.size()) + 4);
    for (size_t k = 0; k < materials.size(); ++k) mem::write_u32(array + 4 * uint32_t(k), materials[k]);
    mem::write_u32(g + 32, array);
    mem::write_u32(g + 36, uint32_t(materials.size()));
    return g;
  }
  uint32_t geometry_of(const std::vector<std::string_view>& texture_names) {
    std::vector<uint32_t> materials;
    for (const std::string_view name : texture_names) materials.push_back(material(name));
    return geometry(materials);
  }
  // The frame at +4, the geometry at +24.
  uint32_t atomic(uint32_t geometry, uint32_t frame = 0) {
    const uint32_t a = take(80);
    mem::write_u32(a + 4, frame);
    mem::write_u32(a + 24, geometry);
    return a;
  }
  // The list head at +8 and each atomic's link at +64, in a ring through the head.
  uint32_t clump(const std::vector<uint32_t>& atomics) {
    const uint32_t c = take(32), head = c + 8;
    uint32_t previous = head;
    for (const uint32_t a : atomics) {
      mem::write_u32(previous, a + 64);
      previous = a + 64;
    }
    mem::write_u32(previous, head);
    return c;
  }

 private:
  uint32_t take(uint32_t bytes) {
    const uint32_t block = next_;
    next_ += (bytes + 15) & ~15u;
    return block;
  }

  uint32_t next_;
};

}  // namespace vl::host::native::testing
