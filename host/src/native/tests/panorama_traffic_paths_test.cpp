// The distant traffic's geometry: the edges read from a small path area written at the
// game's per-area tables, the lanes, the curves between edges and the car overlap test.
#include "vl/host/native/panorama_traffic_paths.hpp"
#include "vl/host/native/panorama_traffic_simulation.hpp"

#include <cmath>

#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/testkit/native_test.hpp"
#include "traffic_test_support.hpp"

namespace vl::host::native {
namespace {

using namespace testing;
using namespace p2;
using DistantTraffic::Curve;
using DistantTraffic::Edge;

// Checks how path nodes and links become edges, how two edges are joined by a curve, and when two
// cars overlap. The edge tests write a tiny path area into guest memory, read it with
// Graph::Outgoing and ask Graph::Valid about edges kept from an earlier read. The curve tests
// mostly build their edges by hand, and the overlap test needs only positions and headings. The
// graph also depends on the shared distant_traffic setting, so the fixture puts it to 2 before and
// after each test; one test switches it off halfway.
class TrafficPaths : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    panorama::state().distant_traffic = 2;
  }
  void TearDown() override {
    panorama::state().distant_traffic = 2;
    NativeTest::TearDown();
  }
};

// Node 0 stands at the origin and holds the one link under test, so each case expects either one
// edge or none. The lane byte carries two counts: the low bits for travel towards the attached
// node, the bits from 3 up for travel away from it. A link's target has its area in the upper 16
// bits and its node in the lower ones.
TEST_F(TrafficPaths, EdgesLeaveOnlyUsableNodesTowardsLanesOfTravel) {
  struct Case {
    const char* name;
    Node target;
    Link link;
    uint32_t mode;
    int edges;
  };
  const Node road{0, 40, 0, 0};
  // Pairs of cases pin the limits from both sides: a target at z 500 is refused and one at 499.875
  // accepted, a target 0.875 away is refused and one 1 away accepted.
  const Case cases[] = {
      {"a two-way road", road, {}, 2, 1},
      {"a target at z 500", {0, 40, 500, 0}, {}, 2, 0},
      {"a target just below z 500", {0, 40, 499.875f, 0}, {}, 2, 1},
      {"an excluded target", {0, 40, 0, kExcluded}, {}, 2, 0},
      {"a link to the node itself", road, {.to = 0}, 2, 0},
      {"a road to a water node", {0, 40, 0, kWaterNode}, {}, 2, 0},
      {"no lanes towards the attached target", road, {.lane_byte = 2 << 3}, 2, 0},
      {"no lanes away from the other end", road, {.attached = 0, .lane_byte = 2}, 2, 0},
      {"lanes away from the other end", road, {.attached = 0, .lane_byte = 2 << 3}, 2, 1},
      {"a target 0.875 away", {0, 0.875f, 0, 0}, {.y = 0.5f}, 2, 0},
      {"a target 1 away", {0, 1, 0, 0}, {.y = 0.5f}, 2, 1},
      {"a link to a missing area", road, {.to = 5 << 16 | 1}, 2, 0},
      {"a link to an area above 63", road, {.to = 64 << 16 | 1}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_area({{0, 0, 0, 0}, c.target}, {{c.link}});
    Edge out[Graph::kMaxOutgoing];
    ASSERT_EQ(Graph::Outgoing(0, out), c.edges);
  }
}

TEST_F(TrafficPaths, AnUnusableNodeHasNoEdgesAndInvalidatesEveryEdgeTouchingIt) {
  Edge out[Graph::kMaxOutgoing];
  // Joins the two nodes by a link each way, so that one bad node can be tested both as the start
  // and as the target of an edge.
  const auto area = [](Node start, Node end) {
    write_area({start, end}, {{Link{}}, {Link{.to = 0, .y = 20, .dy = -100, .attached = 0}}});
  };
  area({0, 0, 0, 0}, {0, 40, 0, 0});
  ASSERT_EQ(Graph::Outgoing(0, out), 1);
  // Copied because the next Outgoing call writes into the same array. The copies then stand for
  // edges held while the path data changes beneath them.
  const Edge forward = out[0];
  ASSERT_EQ(Graph::Outgoing(1, out), 1);
  const Edge back = out[0];
  EXPECT_TRUE(Graph::Valid(forward));
  EXPECT_TRUE(Graph::Valid(back));

  for (const Node excluded : {Node{0, 40, 500, 0}, Node{0, 40, 0, kExcluded}}) {
    area({0, 0, 0, 0}, excluded);
    EXPECT_EQ(Graph::Outgoing(1, out), 0);
    EXPECT_EQ(Graph::Outgoing(0, out), 0);
    EXPECT_FALSE(Graph::Valid(forward));
    EXPECT_FALSE(Graph::Valid(back));
  }
  // An edge that was never filled in must not pass as valid either.
  EXPECT_FALSE(Graph::Valid(Edge{}));
}

TEST_F(TrafficPaths, EdgeFieldsFromTheNodesAndTheNavigationLink) {
  // A fast road climbing 4 over 40, its navigation link off the line at y 10.
  write_area({{0, 0, 0, 0x2000 | 9 << 16}, {0, 40, 4, 12 << 16}},
             {{Link{.x = 3, .y = 10, .dy = -100, .lane_byte = 1 | 1 << 3 | 0x40, .axis = 6}}});
  Edge out[Graph::kMaxOutgoing];
  ASSERT_EQ(Graph::Outgoing(0, out), 1);
  const Edge& e = out[0];
  EXPECT_EQ(e.from, 0u);
  EXPECT_EQ(e.to, 1u);
  EXPECT_FLOAT_EQ(e.point.x, 3);
  EXPECT_FLOAT_EQ(e.point.y, 10);
  // The height is taken from the line between the nodes at the link's y: 10 of 40 along a climb of
  // 4 gives 1.
  EXPECT_FLOAT_EQ(e.point.z, 1);
  // The link's direction points back; travel runs towards the target.
  EXPECT_NEAR(e.direction.y, 1 / std::sqrt(1.01f), 1e-6);
  // The climb is 4 / 40 = 0.1 for each unit of y, so the unit direction is (0, 1, 0.1) divided by
  // the square root of 1.01.
  EXPECT_NEAR(e.direction.z, 0.1f / std::sqrt(1.01f), 1e-6);
  EXPECT_FLOAT_EQ(e.lane_width, 5.4f);
  EXPECT_FLOAT_EQ(e.speed, 23);
  // The chance comes from the node the edge leaves, which holds 9, and not from the target, which
  // holds 12.
  EXPECT_EQ(e.spawn_chance, 9u);
  EXPECT_EQ(e.signal, 2u);
  EXPECT_EQ(e.water, 0);

  // Water: slow, no signal, and only while the traffic is on.
  write_area({{0, 0, 0, kWaterNode}, {0, 40, 0, kWaterNode}}, {{Link{.lane_byte = 1 | 0x40 | 1 << 3, .axis = 1}}});
  ASSERT_EQ(Graph::Outgoing(0, out), 1);
  EXPECT_FLOAT_EQ(out[0].speed, 8);
  EXPECT_EQ(out[0].signal, 0u);
  EXPECT_EQ(out[0].water, 1);
  // Kept so that Valid can be asked about an edge that was good until the traffic was switched
  // off.
  const Edge water = out[0];
  panorama::state().distant_traffic = 0;
  EXPECT_EQ(Graph::Outgoing(0, out), 0);
  EXPECT_FALSE(Graph::Valid(water));
}

// The lane positions of an edge: the start of a straight curve onward from it.
float lane_x(const Edge& edge, uint32_t lane) {
  // The copy continues the edge 40 further along y, which makes a straight curve only for edges
  // that run along y, as those in the lane test do.
  Edge next = edge;
  next.point.y += 40;
  Curve curve;
  EXPECT_TRUE(curve.Build(edge, lane, next, lane));
  return curve.start.x;
}

TEST_F(TrafficPaths, LaneCentresOfOneWayAndTwoWayRoads) {
  Edge out[Graph::kMaxOutgoing];
  // Two lanes onward and none back: the pair is centred on the road's line, at -2.7 and 2.7.
  write_area({{0, 0, 0, 0}, {0, 40, 0, 0}}, {{Link{.lane_byte = 2}}});
  ASSERT_EQ(Graph::Outgoing(0, out), 1);
  EXPECT_EQ(out[0].lanes, 2u);
  EXPECT_FLOAT_EQ(lane_x(out[0], 0), -0.5f * 5.4f);
  EXPECT_FLOAT_EQ(lane_x(out[0], 1), 0.5f * 5.4f);

  // With a lane coming back, the line divides the two directions, and lane 0 lies half a lane
  // width to its right, at 2.7.
  write_area({{0, 0, 0, 0}, {0, 40, 0, 0}}, {{Link{.lane_byte = 2 | 1 << 3}}});
  ASSERT_EQ(Graph::Outgoing(0, out), 1);
  EXPECT_FLOAT_EQ(lane_x(out[0], 0), 0.5f * 5.4f);
}

Edge straight(CVector point, CVector direction, uint8_t water = 0) {
  Edge edge;
  edge.point = point;
  edge.direction = direction;
  // With no offset lane 0 runs through the point itself, so the expected numbers follow directly
  // from the points given.
  edge.lane_offset = 0;
  edge.water = water;
  return edge;
}

TEST_F(TrafficPaths, CollinearEdgesGiveOneArc) {
  Curve curve;
  ASSERT_TRUE(curve.Build(straight({0, 0, 0}, {0, 1, 0}), 0, straight({0, 50, 0}, {0, 1, 0}), 0));
  // Edges in line need no straight pieces before or after the arc: it covers the whole 50 by
  // itself, and entry 32 of the length table holds the total.
  EXPECT_EQ(curve.lead_in, 0);
  EXPECT_EQ(curve.lead_out, 0);
  EXPECT_NEAR(curve.length, 50, 1e-3);
  EXPECT_FLOAT_EQ(curve.length, curve.arc_lengths[32]);
}

TEST_F(TrafficPaths, RightAngleTurnsAndTheDistanceMapping) {
  struct Case {
    uint8_t water;
    float radius;
  };
  // The lines meet at the origin, 40 from either end. The arc begins and ends one radius from that
  // corner, which leaves straight pieces of 30 on a road and 20 on water.
  for (const Case c : {Case{0, 10}, Case{1, 20}}) {
    SCOPED_TRACE(c.water ? "water" : "road");
    Curve curve;
    ASSERT_TRUE(curve.Build(straight({0, -40, 0}, {0, 1, 0}, c.water), 0, straight({40, 0, 0}, {1, 0, 0}, c.water), 0));
    EXPECT_NEAR(curve.arc_start.y, -c.radius, 1e-4);
    EXPECT_NEAR(curve.arc_end.x, c.radius, 1e-4);
    EXPECT_NEAR(curve.lead_in, 40 - c.radius, 1e-4);
    EXPECT_NEAR(curve.lead_out, 40 - c.radius, 1e-4);

    const CVector first = curve.Point(0), last = curve.Point(1);
    EXPECT_FLOAT_EQ(first.x, curve.start.x);
    EXPECT_FLOAT_EQ(first.y, curve.start.y);
    EXPECT_FLOAT_EQ(last.x, curve.end.x);
    EXPECT_FLOAT_EQ(last.y, curve.end.y);
    EXPECT_FLOAT_EQ(curve.ParameterAt(curve.length), 1);
    // Distances past either end are clamped, so a car that overshoots gets the end of the curve
    // and no point beyond it.
    EXPECT_FLOAT_EQ(curve.ParameterAt(curve.length + 5), 1);
    EXPECT_FLOAT_EQ(curve.ParameterAt(-1), 0);
    // Halfway by arc length is on the turn's axis of symmetry, heading diagonally.
    const float half = curve.ParameterAt(curve.length / 2);
    const CVector middle = curve.Point(half), heading = curve.Direction(half);
    // The turn is symmetric about the line x = -y, so the point halfway along must have
    // coordinates that cancel out.
    EXPECT_NEAR(middle.x + middle.y, 0, 0.05);
    EXPECT_NEAR(heading.x, std::sqrt(0.5f), 0.01);
    EXPECT_NEAR(heading.y, std::sqrt(0.5f), 0.01);
    EXPECT_NEAR(curve.Direction(0).y, 1, 1e-6);
    EXPECT_NEAR(curve.Direction(1).x, 1, 1e-6);
  }
}

// Ends 0.5 or 601 apart are refused and 599 is accepted. NaN needs its own case because every
// ordered comparison with it is false, so a plain check for too short or too long would let it
// through.
TEST_F(TrafficPaths, CurvesFailOnDegenerateEnds) {
  Curve curve;
  EXPECT_FALSE(curve.Build(straight({0, 0, 0}, {0, 1, 0}), 0, straight({0, 0.5f, 0}, {0, 1, 0}), 0));
  EXPECT_FALSE(curve.Build(straight({0, 0, 0}, {0, 1, 0}), 0, straight({0, 601, 0}, {0, 1, 0}), 0));
  EXPECT_FALSE(curve.Build(straight({0, 0, 0}, {0, 1, 0}), 0, straight({0, NAN, 0}, {0, 1, 0}), 0));
  EXPECT_TRUE(curve.Build(straight({0, 0, 0}, {0, 1, 0}), 0, straight({0, 599, 0}, {0, 1, 0}), 0));
}

TEST_F(TrafficPaths, OverlapOfSideBySideAndStackedCars) {
  struct Case {
    const char* name;
    CVector b, heading_b;
    bool overlap;
  };
  const CVector ahead{0, 1, 0};
  // Cars with the same heading stop overlapping between 2.3 and 2.4 sideways, between 5.7 and 5.8
  // lengthwise and between 2.9 and 3.1 in height.
  const Case cases[] = {
      {"side by side 2.4 apart", {2.4f, 0, 0}, ahead, false},
      {"side by side 2.3 apart", {2.3f, 0, 0}, ahead, true},
      {"nose to tail 5.8 apart", {0, 5.8f, 0}, ahead, false},
      {"nose to tail 5.7 apart", {0, 5.7f, 0}, ahead, true},
      {"crossing at the centre", {0, 0, 0}, {1, 0, 0}, true},
      {"3.1 above", {0, 0, 3.1f}, ahead, false},
      {"2.9 above", {0, 0, 2.9f}, ahead, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Simulation::Overlap({0, 0, 0}, ahead, c.b, c.heading_b), c.overlap);
    // Swapping the cars must not change the answer, so callers may pass them in either order.
    EXPECT_EQ(Simulation::Overlap(c.b, c.heading_b, {0, 0, 0}, ahead), c.overlap);
  }
}

}  // namespace
}  // namespace vl::host::native
