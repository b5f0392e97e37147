// The distant traffic's two built-in meshes: a low-poly car (indexed, the palette's
// materials 0 to 5) and a low-poly boat (a plain triangle list of grey vertices), in a
// fixed-capacity container. Model space: x right, y forward, z up, the origin on the
// ground below the vehicle's centre.
#pragma once

#include <cstdint>

#include "vl/host/native/panorama_traffic_paths.hpp"

namespace vl::host::native::p2 {

// Materials 0 body, 1 glass, 2 dark parts, 3 grey parts, 4 head lights, 5 tail lights;
// 6 uses `colour`.
struct MeshVertex {
  CVector position;
  CVector normal;
  uint32_t material = 0;
  uint32_t colour = 0xFFFFFF;  // 0x00RRGGBB
};

// Appends past either capacity are dropped.
struct TrafficMesh {
  static constexpr uint64_t kMaxVertices = 1024, kMaxIndices = 1536;

  MeshVertex vertex_data[kMaxVertices];
  uint64_t vertex_count = 0;
  uint16_t index_data[kMaxIndices] = {};
  uint64_t index_count = 0;

  void AddVertex(const MeshVertex& vertex) {
    if (vertex_count < kMaxVertices) vertex_data[vertex_count++] = vertex;
  }
  void AddIndex(uint16_t index) {
    if (index_count < kMaxIndices) index_data[index_count++] = index;
  }
};

namespace DistantCarMesh {
struct Mesh : TrafficMesh {
  Mesh();
};
}  // namespace DistantCarMesh

namespace DistantBoatMesh {
// Index i is i.
struct Mesh : TrafficMesh {
  Mesh();
};
}  // namespace DistantBoatMesh

}  // namespace vl::host::native::p2
