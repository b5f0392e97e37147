/*
 * Fills the two meshes from constant tables; the boat table lists no indices, so a vertex takes
 * the vertex count before it as its index.
 */
#include "vl/host/native/panorama_traffic_meshes.hpp"

#include "panorama_traffic_mesh_data.hpp"

namespace vl::host::native::p2 {

DistantCarMesh::Mesh::Mesh() {
  for (const MeshVertex& vertex : mesh_data::kCarVertices) AddVertex(vertex);
  for (const uint16_t index : mesh_data::kCarTriangles) AddIndex(index);
}

DistantBoatMesh::Mesh::Mesh() {
  for (const MeshVertex& vertex : mesh_data::kBoatVertices) {
    AddIndex(uint16_t(vertex_count));
    AddVertex(vertex);
  }
}

}  // namespace vl::host::native::p2
