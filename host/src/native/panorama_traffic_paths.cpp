/*
 * Turns the game's path nodes and navigation links, read from guest memory, into edges a distant
 * car can follow, and joins two edges into a curve. Graph::Outgoing builds the edges that leave a
 * node, and Graph::Valid tells later whether both nodes of an edge are still usable. Curve::Build
 * must return true before Point, Direction or ParameterAt is called, since these rely on the
 * lengths and tangents it fills in. ParameterAt turns a distance into the parameter that Point and
 * Direction take.
 */
#include "vl/host/native/panorama_traffic_paths.hpp"

#include <algorithm>
#include <cmath>

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/panorama.hpp"

namespace vl::host::native::p2 {
namespace {

using DistantTraffic::Curve;
using DistantTraffic::Edge;

float norm(CVector a) { return std::sqrt(dot(a, a)); }

// ---- the path data ----

constexpr uint32_t kNodeSize = 28, kNavLinkSize = 14;
constexpr uint32_t kExcluded = 0x20, kWater = 0x80, kFastRoad = 0x2000;

uint32_t area_word(uint32_t table, uint32_t area) { return mem::read_u32(table + 4 * area); }

// The node's record, or 0 when the node is not usable.
uint32_t usable_node(uint32_t node) {
  // The upper 16 bits are the area and the lower 16 the index, so this limit admits areas 0 to 63:
  // node 0x00030005 is index 5 of area 3.
  if (node >= 0x400000) return 0;
  const uint32_t area = node >> 16, index = node & 0xFFFF;
  const uint32_t nodes = area_word(game::kPathNodes, area);
  if (nodes == 0 || index >= area_word(game::kPathNodeCounts, area)) return 0;
  const uint32_t record = nodes + kNodeSize * index;
  if ((mem::read_u32(record + 24) & kExcluded) != 0) return 0;
  if (mem::read<int16_t>(record + 12) / 8.0f >= 500) return 0;
  return record;
}

CVector node_position(uint32_t record) {
  return {mem::read<int16_t>(record + 8) / 8.0f, mem::read<int16_t>(record + 10) / 8.0f,
          mem::read<int16_t>(record + 12) / 8.0f};
}

uint32_t spawn_chance(uint32_t flags) { return (flags >> 16) & 15; }

// The navigation link of link i of the area, or 0 when it cannot be read.
uint32_t navigation_link(uint32_t area, int32_t i) {
  const uint32_t indices = area_word(game::kPathNavLinkIndices, area);
  if (indices == 0) return 0;
  const uint16_t entry = mem::read<uint16_t>(indices + 2 * uint32_t(i));
  const uint32_t nav_area = entry >> 10, nav_index = entry & 0x3FF;
  const uint32_t links = area_word(game::kPathNavLinks, nav_area);
  if (nav_index >= area_word(game::kPathNavLinkCounts, nav_area) || links == 0) return 0;
  return links + kNavLinkSize * nav_index;
}

// The right-hand normal of the edge in the xy plane.
CVector right_of(const Edge& edge) {
  const float d = std::sqrt(edge.direction.x * edge.direction.x + edge.direction.y * edge.direction.y);
  if (d == 0) return {1, 0, 0};
  return {edge.direction.y / d, -edge.direction.x / d, 0};
}

CVector lane_position(const Edge& edge, uint32_t lane) {
  // Lanes count outwards to the right: with offset 0.5 and width 5.4, lanes 0 and 1 lie 2.7 and
  // 8.1 units right of the edge's point.
  return edge.point + right_of(edge) * ((edge.lane_offset + float(lane)) * edge.lane_width);
}

// The Hermite arc and its derivative at s.
CVector hermite(const Curve& c, float s) {
  const float s2 = s * s, s3 = s2 * s;
  return c.arc_start * (2 * s3 - 3 * s2 + 1) + c.start_tangent * (s3 - 2 * s2 + s) + c.arc_end * (-2 * s3 + 3 * s2) +
         c.end_tangent * (s3 - s2);
}

CVector hermite_derivative(const Curve& c, float s) {
  const float s2 = s * s;
  return c.arc_start * (6 * s2 - 6 * s) + c.start_tangent * (3 * s2 - 4 * s + 1) + c.arc_end * (-6 * s2 + 6 * s) +
         c.end_tangent * (3 * s2 - 2 * s);
}

// The share of the arc's length is used directly as the Hermite parameter, so equal steps of d are
// not equal distances along the arc; ParameterAt makes up for that.
float arc_parameter(const Curve& c, float d) { return std::clamp((d - c.lead_in) / c.arc_lengths[32], 0.0f, 1.0f); }

}  // namespace

// ---- the graph ----

int Graph::Outgoing(uint32_t from, Edge (&out)[kMaxOutgoing]) {
  const uint32_t record = usable_node(from);
  if (record == 0) return 0;
  const uint32_t area = from >> 16;
  const uint32_t links = area_word(game::kPathLinks, area);
  const uint32_t flags = mem::read_u32(record + 24);
  const uint32_t link_count = flags & 15;
  if (links == 0 || link_count == 0) return 0;
  const bool water = (flags & kWater) != 0;
  const CVector origin = node_position(record);
  const int32_t first = mem::read<int16_t>(record + 16);
  const int32_t area_links = int32_t(area_word(game::kPathLinkCounts, area));

  int count = 0;
  for (uint32_t k = 0; k < link_count && count < kMaxOutgoing; ++k) {
    const int32_t i = first + int32_t(k);
    if (i < 0 || i >= area_links) continue;
    const uint32_t entry = links + 4 * uint32_t(i);
    const uint32_t target_area = mem::read<uint16_t>(entry), target_index = mem::read<uint16_t>(entry + 2);
    if (target_area > 63) continue;
    const uint32_t to = target_area << 16 | target_index;
    const uint32_t target = usable_node(to);
    if (target == 0 || to == from) continue;
    const uint32_t target_flags = mem::read_u32(target + 24);
    if (((target_flags & kWater) != 0) != water) continue;
    if (water && distant_traffic() == 0) continue;
    const uint32_t nav = navigation_link(area, i);
    if (nav == 0) continue;

    // A navigation link serves both directions of travel. Its lane counts are relative to the node
    // it is attached to: travel towards that node takes the low three bits, travel away from it
    // the next three, and no lanes means no edge this way.
    const bool attached = mem::read<uint16_t>(nav + 4) == target_area && mem::read<uint16_t>(nav + 6) == target_index;
    const uint8_t lane_byte = mem::read<uint8_t>(nav + 11);
    const uint32_t towards = lane_byte & 7, opposite = (lane_byte >> 3) & 7;
    const uint32_t lanes = attached ? towards : opposite;
    if (lanes == 0) continue;

    const CVector end = node_position(target);
    const float dx = end.x - origin.x, dy = end.y - origin.y, dz = end.z - origin.z;
    const float d2 = dx * dx + dy * dy, d = std::sqrt(d2);
    if (d < 1) continue;

    Edge& edge = out[count++];
    edge = Edge{};
    edge.from = from;
    edge.to = to;
    const float nx = mem::read<int8_t>(nav + 8) / 100.0f, ny = mem::read<int8_t>(nav + 9) / 100.0f;
    // The stored direction may point either way along the link, so it is flipped to agree with the
    // travel from this node to the target.
    const float sign = nx * dx + ny * dy >= 0 ? 1.0f : -1.0f;
    const CVector v{sign * nx, sign * ny, dz / d};
    const float v_length = norm(v);
    edge.direction = v_length == 0 ? CVector{1, 0, 0} : v * (1 / v_length);
    const float px = mem::read<int16_t>(nav) / 8.0f, py = mem::read<int16_t>(nav + 2) / 8.0f;
    // The link's point has no height of its own; its projection on the line between the nodes,
    // held to 0 to 1, gives a height between theirs.
    const float t = std::clamp(((px - origin.x) * dx + (py - origin.y) * dy) / d2, 0.0f, 1.0f);
    edge.point = {px, py, origin.z + dz * t};
    // With traffic both ways the lanes start half a lane right of the middle. One-way lanes are
    // centred on it: two lanes get -0.5, hence 2.7 units left and right.
    edge.lane_offset = towards != 0 && opposite != 0 ? 0.5f : 0.5f - 0.5f * float(lanes);
    edge.lane_width = 5.4f;
    edge.speed = water ? 8.0f : (flags & kFastRoad) != 0 ? 23.0f : 16.0f;
    edge.lanes = lanes;
    edge.spawn_chance = std::min(spawn_chance(flags), spawn_chance(target_flags));
    const bool signal_side = (lane_byte & 0x40) != 0;
    edge.signal = !water && attached == signal_side ? mem::read<uint16_t>(nav + 12) & 3u : 0u;
    edge.water = water ? 1 : 0;
  }
  return count;
}

bool Graph::Valid(const Edge& edge) {
  if (usable_node(edge.from) == 0 || usable_node(edge.to) == 0) return false;
  return edge.water == 0 || distant_traffic() != 0;
}

// ---- curves ----

bool Curve::Build(const Edge& a, uint32_t lane_a, const Edge& b, uint32_t lane_b) {
  start = lane_position(a, lane_a);
  end = lane_position(b, lane_b);
  const float span = norm(end - start);
  // A false from here leaves only start and end changed. The finite test is needed because a NaN
  // would pass both comparisons.
  if (!std::isfinite(span) || span > 600 || span < 1) return false;

  arc_start = start;
  arc_end = end;
  lead_in = lead_out = 0;
  const float m = dot(a.direction, b.direction);
  const float n = a.direction.x * b.direction.y - a.direction.y * b.direction.x;
  // Nearly straight or parallel joins, such as a lane change, keep one arc over the full span; n
  // is also the divisor below.
  if (m < 0.95f && std::fabs(n) > 0.05f) {
    // Where the two lanes meet in the xy plane, K along a and L back along b.
    const CVector e = end - start;
    // Solves start + k*a = end - l*b by cross products. With a = (1,0), b = (0,1) and e = (30,20),
    // n is 1, k is 30 and l is 20.
    const float k = (e.x * b.direction.y - e.y * b.direction.x) / n;
    const float l = (a.direction.x * e.y - a.direction.y * e.x) / n;
    if (k > 0 && l > 0 && k + l < 3 * span) {
      // With those numbers and a start at (0,0), a road's r is min(10, 10) = 10: 20 units
      // straight, an arc from (20,0) to (30,10), then 10 units straight.
      const float r = std::min(0.5f * std::min(k, l), a.water != 0 ? 35.0f : 10.0f);
      arc_start = start + a.direction * (k - r);
      arc_end = end - b.direction * (l - r);
      lead_in = norm(arc_start - start);
      lead_out = norm(end - arc_end);
    }
  }

  const float tangent = (1 + 0.2f * (1 - m)) * norm(arc_end - arc_start);
  start_tangent = a.direction * tangent;
  end_tangent = b.direction * tangent;
  arc_lengths[0] = 0;
  CVector previous = hermite(*this, 0);
  for (int i = 1; i <= kSamples; ++i) {
    const CVector point = hermite(*this, float(i) / kSamples);
    arc_lengths[i] = arc_lengths[i - 1] + norm(point - previous);
    previous = point;
  }
  length = lead_in + arc_lengths[kSamples] + lead_out;
  return std::isfinite(length) && arc_lengths[kSamples] > 0.01f;
}

CVector Curve::Point(float t) const {
  const float d = std::clamp(t, 0.0f, 1.0f) * length;
  if (lead_in > 0 && d < lead_in) return start + (arc_start - start) * (d / lead_in);
  if (lead_out > 0 && d > length - lead_out) return arc_end + (end - arc_end) * ((d - length + lead_out) / lead_out);
  return hermite(*this, arc_parameter(*this, d));
}

CVector Curve::Direction(float t) const {
  const float d = std::clamp(t, 0.0f, 1.0f) * length;
  CVector v = d < lead_in             ? arc_start - start
              : d > length - lead_out ? end - arc_end
                                      : hermite_derivative(*this, arc_parameter(*this, d));
  if (dot(v, v) < 1e-4f) v = start_tangent;
  const float v_length = norm(v);
  if (v_length == 0) return {1, v.y, v.z};
  return v * (1 / v_length);
}

float Curve::ParameterAt(float distance) const {
  const float d = std::max(std::min(distance, length), 0.0f);
  float along = d;
  if (d > lead_in && d < length - lead_out) {
    const float r = d - lead_in;
    // The search starts at sample 1, so that i - 1 below is a valid index. If r falls halfway
    // between samples 7 and 8, i is 8, f is 0.5 and the arc parameter is 7.5 / 32.
    const float* first = std::lower_bound(arc_lengths + 1, arc_lengths + kSamples + 1, r);
    if (first == arc_lengths + kSamples + 1) {
      along = length - lead_out;
    } else {
      const int i = int(first - arc_lengths);
      const float step = arc_lengths[i] - arc_lengths[i - 1];
      const float f = step > 1e-5f ? (r - arc_lengths[i - 1]) / step : 0.0f;
      // Scaled by the arc's length and shifted by the lead-in, the parameter becomes the d that
      // arc_parameter turns back into the same value.
      along = ((float(i - 1) + f) / kSamples) * arc_lengths[kSamples] + lead_in;
    }
  }
  return along / length;
}

}  // namespace vl::host::native::p2
