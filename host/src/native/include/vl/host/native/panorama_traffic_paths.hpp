// The geometry the distant traffic drives on: the game's road and water paths read from
// guest memory as directed edges with lanes, and the curve from a lane of one edge to a
// lane of the next. Plain computation on the guest thread; nothing is kept between calls.
#pragma once

#include "vl/host/native/panorama_vector.hpp"

#include <cstdint>

namespace vl::host::native::p2 {

using CVector = panorama::Vec3;

namespace DistantTraffic {

// One directed connection between two path nodes.
struct Edge {
  uint32_t from = 0xFFFFFFFF;
  uint32_t to = 0xFFFFFFFF;
  CVector point;               // the navigation link's point, z between the two nodes
  CVector direction{0, 1, 0};  // unit direction of travel
  float lane_offset = 0.5f;    // lane 0's centre, in lane widths right of `point`
  float lane_width = 5.0f;
  float speed = 16;            // world units per second
  uint32_t lanes = 0;          // in the direction of travel
  uint32_t spawn_chance = 15;  // 0 ... 15
  uint32_t signal = 0;         // traffic-light axis, 0 for none
  uint8_t water = 0;
};

// The drivable curve from a lane of one edge to a lane of the next: a straight lead-in,
// a Hermite arc and a straight lead-out.
struct Curve {
  static constexpr int kSamples = 32;

  CVector start;
  CVector end;
  CVector arc_start;
  CVector arc_end;
  CVector start_tangent{0, 1, 0};
  CVector end_tangent{0, 1, 0};
  float arc_lengths[kSamples + 1] = {};  // cumulative arc length at i / 32
  float length = 0;
  float lead_in = 0;
  float lead_out = 0;

  // False when no usable curve exists (the fields are then unspecified).
  bool Build(const Edge& a, uint32_t lane_a, const Edge& b, uint32_t lane_b);
  // Position and unit direction at t in [0, 1] (clamped), t x length being the distance
  // along the pieces as laid out.
  CVector Point(float t) const;
  CVector Direction(float t) const;
  // The parameter t at which Point and Direction give the position `distance` along the
  // curve by true arc length.
  float ParameterAt(float distance) const;
};

}  // namespace DistantTraffic

// The game's per-area path tables, read only.
namespace Graph {

inline constexpr int kMaxOutgoing = 16;

// The usable edges leaving the node, in link order; how many were written.
int Outgoing(uint32_t node, DistantTraffic::Edge (&out)[kMaxOutgoing]);
// Both end nodes are usable, and a water edge needs a traffic mode other than 0.
bool Valid(const DistantTraffic::Edge& edge);

}  // namespace Graph

}  // namespace vl::host::native::p2
