// What the distant-traffic tests and figures share: path areas written at the game's
// per-area tables, and a synthetic town of them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"

namespace vl::host::native::testing {

inline constexpr uint32_t kWaterNode = 0x80, kExcluded = 0x20;
inline constexpr uint32_t kSpawnAlways = 15u << 16;
// Lane byte bit 6: the signal belongs to the direction towards the attached node.
inline constexpr uint8_t kSignalTowardsAttached = 0x40;

// Where area n's tables lie.
inline uint32_t area_base(uint32_t area) { return 0x01000000 + 0x100000 * area; }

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

// One area of the paths (0 unless named), its tables from `base`: the nodes, each with
// its links (fewer than 1024 in all).
inline void write_area(const std::vector<Node>& nodes, const std::vector<std::vector<Link>>& links, uint32_t area = 0,
                       uint32_t base = 0) {
  if (base == 0) base = area_base(area);
  const uint32_t node_table = base, link_table = base + 0x40000, nav_indices = base + 0x60000,
                 nav_links = base + 0x80000;
  mem::write_u32(game::kPathNodes + 4 * area, node_table);
  mem::write_u32(game::kPathLinks + 4 * area, link_table);
  mem::write_u32(game::kPathNavLinkIndices + 4 * area, nav_indices);
  mem::write_u32(game::kPathNavLinks + 4 * area, nav_links);
  mem::write_u32(game::kPathNodeCounts + 4 * area, uint32_t(nodes.size()));
  uint32_t count = 0;
  for (size_t n = 0; n < nodes.size(); ++n) {
    const uint32_t node = node_table + 28 * uint32_t(n);
    const std::vector<Link> own = n < links.size() ? links[n] : std::vector<Link>{};
    mem::write<int16_t>(node + 8, int16_t(nodes[n].x * 8));
    mem::write<int16_t>(node + 10, int16_t(nodes[n].y * 8));
    mem::write<int16_t>(node + 12, int16_t(nodes[n].z * 8));
    mem::write<int16_t>(node + 16, int16_t(count));
    mem::write_u32(node + 24, nodes[n].flags | uint32_t(own.size()));
    for (const Link& link : own) {
      mem::write<uint16_t>(link_table + 4 * count, uint16_t(link.to >> 16));
      mem::write<uint16_t>(link_table + 4 * count + 2, uint16_t(link.to));
      mem::write<uint16_t>(nav_indices + 2 * count, uint16_t(area << 10 | count));
      const uint32_t nav = nav_links + 14 * count;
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
  mem::write_u32(game::kPathLinkCounts + 4 * area, count);
  mem::write_u32(game::kPathNavLinkCounts + 4 * area, count);
}

// A link of a two-way road with one lane each way from node `from` at a to node `to` at
// b; its navigation link lies half way and is attached to the node with the higher id,
// and, with a signal axis, the direction towards that node is signalled.
inline Link two_way(uint32_t from, const Node& a, uint32_t to, const Node& b, uint16_t axis) {
  const uint32_t attached = from > to ? from : to;
  const Node& at = from > to ? a : b;
  const Node& other = from > to ? b : a;
  const float dx = at.x - other.x, dy = at.y - other.y;
  const float length = dx > 0 ? dx : dx < 0 ? -dx : dy > 0 ? dy : -dy;
  return {.to = to,
          .x = (a.x + b.x) / 2,
          .y = (a.y + b.y) / 2,
          .dx = int8_t(100 * dx / length),
          .dy = int8_t(100 * dy / length),
          .attached = attached,
          .lane_byte = uint8_t(1 | 1 << 3 | (axis != 0 ? kSignalTowardsAttached : 0)),
          .axis = axis};
}

// A link of a one-way path with one lane from node a to node `to` at b; its navigation
// link lies half way and is attached to `to`.
inline Link one_way(uint32_t to, const Node& a, const Node& b) {
  const float dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
  return Link{.to = to,
              .x = (a.x + b.x) / 2,
              .y = (a.y + b.y) / 2,
              .dx = int8_t(100 * dx / l),
              .dy = int8_t(100 * dy / l),
              .attached = to,
              .lane_byte = 1};
}

// A town: in each of `areas` areas (side by side along x) a grid of `side` x `side`
// crossings `spacing` apart joined by two-way roads, the roads along x signalled by
// axis 1 and those along y by axis 2; in area 0 also a one-way water loop of four
// nodes around the square from `water_at` of side `spacing`. The grid of area a starts
// at x = a x side x spacing, and the areas' grids are joined.
inline void write_town(uint32_t side, float spacing, uint32_t areas = 1, float water_at = -1000) {
  const auto id = [&](uint32_t area, uint32_t i, uint32_t j) { return area << 16 | (j * side + i); };
  const auto place = [&](uint32_t area, uint32_t i, uint32_t j) {
    return Node{float(area * side + i) * spacing, float(j) * spacing, 0, kSpawnAlways};
  };
  for (uint32_t area = 0; area < areas; ++area) {
    std::vector<Node> nodes;
    std::vector<std::vector<Link>> links;
    for (uint32_t j = 0; j < side; ++j) {
      for (uint32_t i = 0; i < side; ++i) {
        const Node here = place(area, i, j);
        nodes.push_back(here);
        std::vector<Link> own;
        const auto join = [&](uint32_t to_area, uint32_t ti, uint32_t tj, uint16_t axis) {
          own.push_back(two_way(id(area, i, j), here, id(to_area, ti, tj), place(to_area, ti, tj), axis));
        };
        if (i + 1 < side)
          join(area, i + 1, j, 1);
        else if (area + 1 < areas)
          join(area + 1, 0, j, 1);
        if (i > 0)
          join(area, i - 1, j, 1);
        else if (area > 0)
          join(area - 1, side - 1, j, 1);
        if (j + 1 < side) join(area, i, j + 1, 2);
        if (j > 0) join(area, i, j - 1, 2);
        links.push_back(own);
      }
    }
    if (area == 0) {
      const float corners[4][2] = {{0, 0}, {spacing, 0}, {spacing, spacing}, {0, spacing}};
      const uint32_t first = side * side;
      for (uint32_t k = 0; k < 4; ++k) {
        nodes.push_back({water_at + corners[k][0], water_at + corners[k][1], 0, kWaterNode | kSpawnAlways});
      }
      for (uint32_t k = 0; k < 4; ++k) {
        const Node& a = nodes[first + k];
        const Node& b = nodes[first + (k + 1) % 4];
        Link link = two_way(first + k, a, first + (k + 1) % 4, b, 0);
        link.attached = first + (k + 1) % 4;
        link.dx = int8_t((b.x - a.x) / spacing * 100);
        link.dy = int8_t((b.y - a.y) / spacing * 100);
        link.lane_byte = 1;
        links.push_back({link});
      }
    }
    write_area(nodes, links, area);
  }
}

// What the traffic update reads of one game frame.
struct TrafficFrame {
  float x = 0, y = 0, z = 0;  // the camera
  float view = 500;
  float density = 1;
  uint8_t hour = 12, minute = 0;
  float step = 1;  // in fiftieths of a second
};

inline void write_frame(const TrafficFrame& f) {
  mem::write_u32(game::kCameraMatrix, 0);
  mem::write<float>(game::kCameraPlacement, f.x);
  mem::write<float>(game::kCameraPlacement + 4, f.y);
  mem::write<float>(game::kCameraPlacement + 8, f.z);
  mem::write<float>(game::kTimecycleFarClip, f.view);
  mem::write<float>(game::kTrafficDensity, f.density);
  mem::write<uint8_t>(game::kClockHours, f.hour);
  mem::write<uint8_t>(game::kClockMinutes, f.minute);
  mem::write<float>(game::kTimeStep, f.step);
}

}  // namespace vl::host::native::testing
