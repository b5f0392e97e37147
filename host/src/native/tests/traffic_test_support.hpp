// What the distant-traffic tests share: a path area written at the game's per-area tables.
#pragma once

#include <cstdint>
#include <vector>

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"

namespace vl::host::native::testing {

inline constexpr uint32_t kNodes = 0x01000000, kLinks = 0x01001000, kNavIndices = 0x01002000, kNavLinks = 0x01003000;
inline constexpr uint32_t kWaterNode = 0x80, kExcluded = 0x20;

struct Node {
  float x = 0, y = 0, z = 0;
  uint32_t flags = 0;
};

// A link from one node: where the navigation link lies, its direction and its lane byte;
// `attached` names the node the navigation link is attached to.
struct Link {
  uint32_t to = 1;
  float x = 0, y = 20;
  int8_t dx = 0, dy = 100;
  uint32_t attached = 1;
  uint8_t lane_byte = 1 | 1 << 3;
  uint16_t axis = 0;
};

// Area 0 of the paths: the nodes, each with its links.
inline void write_area(const std::vector<Node>& nodes, const std::vector<std::vector<Link>>& links) {
  mem::write_u32(game::kPathNodes, kNodes);
  mem::write_u32(game::kPathLinks, kLinks);
  mem::write_u32(game::kPathNavLinkIndices, kNavIndices);
  mem::write_u32(game::kPathNavLinks, kNavLinks);
  mem::write_u32(game::kPathNodeCounts, uint32_t(nodes.size()));
  uint32_t count = 0;
  for (size_t n = 0; n < nodes.size(); ++n) {
    const uint32_t node = kNodes + 28 * uint32_t(n);
    const std::vector<Link> own = n < links.size() ? links[n] : std::vector<Link>{};
    mem::write<int16_t>(node + 8, int16_t(nodes[n].x * 8));
    mem::write<int16_t>(node + 10, int16_t(nodes[n].y * 8));
    mem::write<int16_t>(node + 12, int16_t(nodes[n].z * 8));
    mem::write<int16_t>(node + 16, int16_t(count));
    mem::write_u32(node + 24, nodes[n].flags | uint32_t(own.size()));
    for (const Link& link : own) {
      mem::write<uint16_t>(kLinks + 4 * count, uint16_t(link.to >> 16));
      mem::write<uint16_t>(kLinks + 4 * count + 2, uint16_t(link.to));
      mem::write<uint16_t>(kNavIndices + 2 * count, uint16_t(count));
      const uint32_t nav = kNavLinks + 14 * count;
      mem::write<int16_t>(nav, int16_t(link.x * 8));
      mem::write<int16_t>(nav + 2, int16_t(link.y * 8));
      mem::write<uint16_t>(nav + 4, uint16_t(link.attached >> 16));
      mem::write<uint16_t>(nav + 6, uint16_t(link.attached));
      mem::write<int8_t>(nav + 8, link.dx);
      mem::write<int8_t>(nav + 9, link.dy);
      mem::write<uint8_t>(nav + 11, link.lane_byte);
      mem::write<uint16_t>(nav + 12, link.axis);
      ++count;
    }
  }
  mem::write_u32(game::kPathLinkCounts, count);
  mem::write_u32(game::kPathNavLinkCounts, count);
}

}  // namespace vl::host::native::testing
