// The tables of the distant car and boat (written by data/traffic_meshes.py).
#pragma once

#include "vl/host/native/panorama_traffic_meshes.hpp"

#include <cstdint>

namespace vl::host::native::p2::mesh_data {

extern const MeshVertex kCarVertices[284];
extern const uint16_t kCarTriangles[426];
extern const MeshVertex kBoatVertices[252];

}  // namespace vl::host::native::p2::mesh_data
