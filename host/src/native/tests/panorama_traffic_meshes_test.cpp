// The distant car and boat: their extents, indices, normals, materials and where the car's
// lights lie, which the renderer's light coronas rely on.
#include "vl/host/native/panorama_traffic_meshes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace vl::host::native {
namespace {

using namespace p2;

// Checks the distant car and boat meshes as plain data, without a fixture or any game function.
// Each test builds a mesh on the heap and walks its vertex and index arrays up to their counts.
// The shared helpers reduce the positions to a bounding box, which starts inside out so that the
// first vertex replaces both corners, and measure the normals. The last test fills an empty mesh
// to find out what happens at capacity.
struct Extent {
  CVector low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
};

// Takes in each stored vertex, whether or not an index uses it. An empty mesh returns the inverted
// box and so fails any sensible expected extent.
Extent extent_of(const TrafficMesh& mesh) {
  Extent e;
  for (uint64_t i = 0; i < mesh.vertex_count; ++i) {
    const CVector& p = mesh.vertex_data[i].position;
    e.low = {std::min(e.low.x, p.x), std::min(e.low.y, p.y), std::min(e.low.z, p.z)};
    e.high = {std::max(e.high.x, p.x), std::max(e.high.y, p.y), std::max(e.high.z, p.z)};
  }
  return e;
}

void expect_extent(const TrafficMesh& mesh, CVector low, CVector high) {
  const Extent e = extent_of(mesh);
  EXPECT_FLOAT_EQ(e.low.x, low.x);
  EXPECT_FLOAT_EQ(e.low.y, low.y);
  EXPECT_FLOAT_EQ(e.low.z, low.z);
  EXPECT_FLOAT_EQ(e.high.x, high.x);
  EXPECT_FLOAT_EQ(e.high.y, high.y);
  EXPECT_FLOAT_EQ(e.high.z, high.z);
}

void expect_unit_normals(const TrafficMesh& mesh) {
  for (uint64_t i = 0; i < mesh.vertex_count; ++i) {
    const CVector& n = mesh.vertex_data[i].normal;
    EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-5) << "vertex " << i;
  }
}

// The vertex count is asserted before the loops, since an empty mesh would let them pass without
// checking anything.
TEST(TrafficMeshes, CarIsIndexedWithinItsExtentAndAllSixMaterials) {
  const auto car = std::make_unique<DistantCarMesh::Mesh>();
  ASSERT_GT(car->vertex_count, 0u);
  ASSERT_LE(car->vertex_count, TrafficMesh::kMaxVertices);
  ASSERT_LE(car->index_count, TrafficMesh::kMaxIndices);
  EXPECT_EQ(car->index_count % 3, 0u);
  expect_extent(*car, {-0.97f, -2.34f, 0}, {0.97f, 2.34f, 1.46f});
  expect_unit_normals(*car);
  for (uint64_t i = 0; i < car->index_count; ++i) EXPECT_LT(car->index_data[i], car->vertex_count);

  // Comparing whole sets catches both a material that no vertex uses and one outside 0 to 5.
  std::set<uint32_t> materials;
  for (uint64_t i = 0; i < car->vertex_count; ++i) materials.insert(car->vertex_data[i].material);
  EXPECT_EQ(materials, (std::set<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(TrafficMeshes, CarLightsSitOnTheFrontAndRearFaces) {
  const auto car = std::make_unique<DistantCarMesh::Mesh>();
  int head = 0, tail = 0;
  for (uint64_t i = 0; i < car->vertex_count; ++i) {
    const MeshVertex& v = car->vertex_data[i];
    if (v.material != 4 && v.material != 5) continue;
    SCOPED_TRACE(i);
    (v.material == 4 ? head : tail)++;
    // The car faces +y, so head lights lie between y 2.25 and 2.35 and tail lights mirror them,
    // close to the body's ends at 2.34 and -2.34.
    EXPECT_NEAR(v.position.y, v.material == 4 ? 2.3f : -2.3f, 0.05f);
    EXPECT_FLOAT_EQ(v.normal.y, v.material == 4 ? 1.0f : -1.0f);
    EXPECT_LE(std::fabs(v.position.x), 0.89f);
    EXPECT_GE(v.position.z, 0.64f);
    EXPECT_LE(v.position.z, 0.82f);
  }
  // Without these counts a mesh with no lamp vertices would pass, as the loop would skip
  // everything.
  EXPECT_GT(head, 0);
  EXPECT_GT(tail, 0);
}

TEST(TrafficMeshes, BoatIsAGreyTriangleListWithinItsExtent) {
  const auto boat = std::make_unique<DistantBoatMesh::Mesh>();
  ASSERT_GT(boat->vertex_count, 0u);
  ASSERT_LE(boat->vertex_count, TrafficMesh::kMaxVertices);
  // The boat shares no vertices: index i names vertex i, and three in a row make a triangle.
  EXPECT_EQ(boat->index_count, boat->vertex_count);
  EXPECT_EQ(boat->vertex_count % 3, 0u);
  expect_extent(*boat, {-1.945f, -6.412f, -0.99f}, {1.945f, 6.412f, 1.449f});
  expect_unit_normals(*boat);
  for (uint64_t i = 0; i < boat->index_count; ++i) EXPECT_EQ(boat->index_data[i], i);
  for (uint64_t i = 0; i < boat->vertex_count; ++i) {
    const MeshVertex& v = boat->vertex_data[i];
    EXPECT_EQ(v.material, 6u);
    // Grey means three equal channels, such as 0x808080; the upper limit also requires the top
    // byte to be zero.
    const uint32_t r = v.colour >> 16 & 0xFF, g = v.colour >> 8 & 0xFF, b = v.colour & 0xFF;
    EXPECT_TRUE(r == g && g == b && v.colour <= 0xFFFFFF) << "vertex " << i;
  }
}

TEST(TrafficMeshes, AppendsPastCapacityAreDropped) {
  const auto mesh = std::make_unique<TrafficMesh>();
  // Five appends too many: the counts must stop at capacity, and the last slot must still hold the
  // last value that fitted, not a later one.
  for (uint32_t i = 0; i < TrafficMesh::kMaxVertices + 5; ++i) mesh->AddVertex({{float(i), 0, 0}, {0, 0, 1}, 0});
  for (uint32_t i = 0; i < TrafficMesh::kMaxIndices + 5; ++i) mesh->AddIndex(uint16_t(i));
  EXPECT_EQ(mesh->vertex_count, TrafficMesh::kMaxVertices);
  EXPECT_EQ(mesh->index_count, TrafficMesh::kMaxIndices);
  EXPECT_EQ(mesh->vertex_data[TrafficMesh::kMaxVertices - 1].position.x, float(TrafficMesh::kMaxVertices - 1));
  EXPECT_EQ(mesh->index_data[TrafficMesh::kMaxIndices - 1], TrafficMesh::kMaxIndices - 1);
}

}  // namespace
}  // namespace vl::host::native
