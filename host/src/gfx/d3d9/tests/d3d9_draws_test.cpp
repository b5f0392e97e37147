// The four draw methods through their vtable slots: counts, the resident and staged
// roads of vertex and index data, the rewrites of staged data, and the refusals.
#include "d3d9_draw_fixture.hpp"

#include "vl/host/d3d9_hooks.hpp"

namespace vl::host::d3d9 {
namespace {

using namespace testing;
using Draw = gfx::testkit::RecordingRenderer::Draw;

// Walks the primitive types with a count of 5 and checks the vertex count that reaches the
// renderer. A type outside 1 to 6, or a count of zero, still returns kD3dOk but must leave the
// number of recorded draws unchanged.
TEST_F(DrawTest, PrimitiveCountsBecomeVertexCounts) {
  set_stream(0, vertex_buffer(numbered(64)), 0, 12);
  struct Case {
    uint32_t type, primitives;
    uint32_t vertices;  // 0: nothing drawn
  };
  // With n primitives the six types need n, 2n, n + 1, 3n, n + 2 and n + 2 vertices, in the order
  // 1 to 6. For n = 5 that gives 5, 10, 6, 15, 7 and 7.
  const Case cases[] = {
      {1, 5, 5},  {2, 5, 10}, {3, 5, 6}, {4, 5, 15}, {5, 5, 7}, {6, 5, 7},
      {0x104, 5, 15},  // the low byte is the type
      {0, 5, 0},  {7, 5, 0},  {4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " count " << c.primitives);
    // Recorded draws pile up over the cases, so each case compares against the count just before
    // its own call.
    const size_t before = draws();
    EXPECT_EQ(draw(c.type, 2, c.primitives).eax, kD3dOk);
    ASSERT_EQ(draws(), before + (c.vertices != 0 ? 1 : 0));
    if (c.vertices == 0) continue;
    EXPECT_EQ(last_draw().call.vertex_count, c.vertices);
    EXPECT_EQ(last_draw().call.first_vertex, 2u);
    // The cast keeps the low byte, so the case 0x104 is expected to arrive as 4, a triangle list.
    EXPECT_EQ(last_draw().call.primitive, uint8_t(c.type));
  }
}

// A draw from the game's own memory leaves stream 0 and the index buffer unbound afterwards. Types
// 0 and 7 draw nothing and still have this effect, so the unbinding may not sit behind the check
// of the type.
TEST_F(DrawTest, UpCallsUnbindStreamZeroAndTheIndicesWhateverTheType) {
  const uint32_t vertices = guest_array(numbered(3));
  for (const uint32_t type : {0u, 7u, 4u}) {
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << (indexed ? " indexed" : ""));
      // New buffers are made every round because the round ends by giving up the test's last
      // reference to each.
      const uint32_t vb = vertex_buffer(numbered(3));
      const uint32_t ib = index_buffer(std::vector<uint16_t>{0, 1, 2});
      // The offset of 4 and the stride of 12 are both non-zero, so the checks below notice a reset
      // that clears only the buffer.
      set_stream(0, vb, 4, 12);
      EXPECT_EQ(call(device_, kSetIndices, {ib}), kD3dOk);
      const uint32_t indices = guest_array(std::vector<uint16_t>{0, 1, 2});
      const auto result = indexed ? draw_indexed_up(type, 1, indices, kIndex16, vertices, 12)
                                  : draw_up(type, 1, vertices, 12);
      EXPECT_EQ(result.eax, kD3dOk);
      const StreamSource& stream0 = device().streams[0];
      EXPECT_EQ(stream0.buffer, 0u);
      EXPECT_EQ(stream0.offset, 0u);
      EXPECT_EQ(stream0.stride, 0u);
      EXPECT_EQ(device().indices, 0u);
      EXPECT_EQ(count_of(vb), 1u);  // only the test's reference is left
      EXPECT_EQ(count_of(ib), 1u);
      win32::com_objects().release(vb);
      win32::com_objects().release(ib);
    }
  }
}

// The range check counts in indices of the bound buffer's own width, and start plus count must not
// pass the end. The case order matters: a message appears in the log on its first occurrence only,
// so later refusals expect an empty log.
TEST_F(DrawTest, IndexRangeIsCheckedAgainstTheIndexBuffer) {
  set_stream(0, vertex_buffer(numbered(8)), 0, 12);
  const uint32_t ib16 = index_buffer(std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7});
  const uint32_t ib32 = index_buffer(std::vector<uint32_t>{0, 1, 2, 3, 4, 5});
  struct Case {
    const char* what;
    uint32_t indices, type, start, count;
    uint32_t result;
    std::string log;
  };
  const std::string past = "[D3D9] DrawIndexedPrimitive index range exceeds the index buffer\n";
  // The 16-bit buffer holds 8 indices: start 2 with two triangles ends at 2 + 6 = 8 and passes,
  // start 3 ends at 9 and fails. The 32-bit one holds 6, so 0 + 6 passes and 1 + 6 fails. Start
  // 0xFFFFFFFF plus 1 would be 0 in 32 bits and seem to fit, so the sum has to be wider. Type 9
  // starts at 100, far past the end, and still returns kD3dOk because an unknown type ends the
  // call before the range is looked at.
  const Case cases[] = {
      {"no index buffer", 0, kTriangleList, 0, 1, kD3dErrInvalidCall,
       "[D3D9] DrawIndexedPrimitive without an index buffer\n"},
      {"16-bit, ending at the buffer's end", ib16, kTriangleList, 2, 2, kD3dOk, ""},
      {"16-bit, one index more", ib16, kTriangleList, 3, 2, kD3dErrInvalidCall, past},
      {"reported once", ib16, kPointList, 0, 9, kD3dErrInvalidCall, ""},
      {"a start index near 4 Gi does not wrap", ib16, kPointList, 0xFFFFFFFF, 1,
       kD3dErrInvalidCall, ""},
      {"32-bit, ending at the buffer's end", ib32, kTriangleList, 0, 2, kD3dOk, ""},
      {"32-bit, one index more", ib32, kPointList, 1, 6, kD3dErrInvalidCall, ""},
      {"an unknown type after the buffer check", ib16, 9, 100, 1, kD3dOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Passing 0 unbinds the index buffer, which is how the first case reaches the missing-buffer
    // message.
    call(device_, kSetIndices, {c.indices});
    const size_t before = draws();
    const auto result = draw_indexed(c.type, 0, 0, 8, c.start, c.count);
    EXPECT_EQ(result.eax, c.result);
    EXPECT_EQ(result.log, c.log);
    // The type 9 case succeeds without drawing, so kD3dOk alone does not mean that a draw was
    // recorded.
    EXPECT_EQ(draws(), before + (c.result == kD3dOk && c.type != 9 ? 1 : 0));
  }
}

// Vertex streams and indices are judged separately: indices may be handed over as bytes while the
// streams stay in GPU buffers. When a stream itself cannot stay resident, the whole draw is
// staged, indices included.
TEST_F(DrawTest, IndexedDrawsKeepResidentWhatTheRendererCanUse) {
  const std::vector<uint16_t> indices = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint32_t vb = vertex_buffer(numbered(16));
  call(device_, kSetIndices, {index_buffer(indices)});
  struct Case {
    const char* what;
    uint32_t type, stream_offset, start;
    bool streams_resident, indices_resident;
  };
  // With 16-bit indices, start 2 is byte offset 4 and stays resident, while start 1 is byte offset
  // 2 and does not. The stream offset of 2 fails in the same way, though there the vertices must
  // be staged as well.
  const Case cases[] = {
      {"a list from an even start", kTriangleList, 0, 2, true, true},
      {"a fan hands over its index bytes", kTriangleFan, 0, 0, true, false},
      {"an odd 16-bit start stages the indices alone", kTriangleList, 0, 1, true, false},
      {"a stream offset of 2 stages the draw", kTriangleList, 2, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_stream(0, vb, c.stream_offset, 12);
    const uint64_t staged = device().staged_draws;
    ASSERT_EQ(draw_indexed(c.type, 0, 0, 8, c.start, 1).eax, kD3dOk);
    const Draw& d = last_draw();
    EXPECT_EQ(d.call.streams[0].buffer != nullptr, c.streams_resident);
    EXPECT_EQ(d.call.streams[0].data != nullptr, !c.streams_resident);
    // The counter follows the streams alone; handing over only the index bytes does not count as a
    // staged draw.
    EXPECT_EQ(device().staged_draws, staged + (c.streams_resident ? 0 : 1));
    // One triangle takes three indices both as a list (3 x 1) and as a fan (1 + 2), so one
    // expectation serves every case.
    EXPECT_EQ(d.call.index_count, 3u);
    if (c.indices_resident) {
      EXPECT_NE(d.call.index_buffer, nullptr);
      EXPECT_EQ(d.call.indices, nullptr);
      // The offset is in bytes while the start is in indices: start 2 becomes 4.
      EXPECT_EQ(d.call.index_offset, 2 * c.start);
    } else {
      EXPECT_EQ(d.call.index_buffer, nullptr);
      ASSERT_NE(d.call.indices, nullptr);
    }
    // The contents are compared only when the streams are resident. In a fully staged draw the
    // indices are rebased, which StagedIndicesAreRebasedOverTheVerticesTheyUse covers.
    if (c.streams_resident) {
      EXPECT_EQ(d.call.streams[0].offset, c.stream_offset);
      if (!c.indices_resident) {  // the game's own indices from the start on
        EXPECT_EQ(d.indices,
                  bytes_of(std::vector<uint16_t>(indices.begin() + c.start,
                                                 indices.begin() + c.start + 3)));
      }
    }
  }
}

// A staged draw sends only the vertices between the smallest and the largest index used, then
// shifts the indices so that the smallest becomes 0. With indices 7, 9, 8 and base 10, vertices 17
// to 19 are sent and the indices become 0, 2, 1.
TEST_F(DrawTest, StagedIndicesAreRebasedOverTheVerticesTheyUse) {
  const std::vector<float> vertices = numbered(32);  // read as 24 vertices of 16 bytes
  call(device_, kSetFVF, {kFvfXyzRhw});  // pre-transformed: always staged
  set_stream(0, vertex_buffer(vertices), 0, 16);
  for (const bool index32 : {false, true}) {
    SCOPED_TRACE(index32 ? "32-bit" : "16-bit");
    call(device_, kSetIndices,
         {index32 ? index_buffer(std::vector<uint32_t>{7, 9, 8})
                  : index_buffer(std::vector<uint16_t>{7, 9, 8})});
    // The call states a minimum index of 0 and 3 vertices, which does not cover indices 7 to 9.
    // The expected result therefore depends on reading the indices themselves, not on the range
    // the caller gives.
    ASSERT_EQ(draw_indexed(kTriangleList, 10, 0, 3, 0, 1).eax, kD3dOk);
    const Draw& d = last_draw();
    EXPECT_EQ(d.indices, index32 ? bytes_of(std::vector<uint32_t>{0, 2, 1})
                                 : bytes_of(std::vector<uint16_t>{0, 2, 1}));
    EXPECT_EQ(d.call.vertex_count, 3u);
    // The base of 10 is already used up in choosing the first staged vertex; passing it on as well
    // would apply it twice.
    EXPECT_EQ(d.call.base_vertex, 0);
    EXPECT_EQ(d.call.index32, index32);
    // Vertices 17 to 19, four floats each.
    const auto* first = reinterpret_cast<const uint8_t*>(vertices.data()) + 17 * 16;
    // Three vertices of 16 bytes are 48 bytes, starting at byte 17 x 16 = 272 of the buffer.
    EXPECT_EQ(d.streams[0], std::vector<uint8_t>(first, first + 3 * 16));
  }
  // A base that takes the smallest index below vertex 0 draws nothing.
  const size_t before = draws();
  // The 32-bit index buffer of the last round is still bound, so the smallest index gives 7 - 8 =
  // -1. The call succeeds although nothing can be drawn.
  EXPECT_EQ(draw_indexed(kTriangleList, -8, 0, 3, 0, 1).eax, kD3dOk);
  EXPECT_EQ(draws(), before);
}

// The renderer restarts a strip at the all-ones index of its width; Direct3D 9 does not, so
// such a strip is drawn as the list of its primitives (odd triangles as k, k + 2, k + 1).
// Every other draw keeps its resident index buffer.
TEST_F(DrawTest, OnlyStripsHoldingTheAllOnesIndexAreDrawnAsLists) {
  constexpr uint32_t kLineStrip = 3, kLineList = 2;
  set_stream(0, vertex_buffer(numbered(16)), 0, 12);
  // The value is special only at the width of its own index buffer: 0xFFFF in a 32-bit strip is an
  // ordinary index.
  constexpr uint32_t k16 = 0xFFFF, k32 = 0xFFFFFFFF;
  struct Case {
    const char* what;
    uint32_t type, primitives;
    std::vector<uint32_t> indices;
    bool index32;
    uint32_t drawn_type;
    std::vector<uint32_t> list;  // 32-bit; empty: the index buffer is drawn as it is
  };
  // In the first strip, triangle 0 is (0, 1, 0xFFFF), triangle 1 is odd and becomes (1, 2,
  // 0xFFFF), and triangle 2 is (0xFFFF, 2, 3). A strip of n triangles turns into 3n indices and a
  // line strip of n lines into 2n, hence lists of 9, 6 and 4.
  const Case cases[] = {
      {"16-bit triangle strip", kTriangleStrip, 3, {0, 1, k16, 2, 3}, false, kTriangleList,
       {0, 1, k16, 1, 2, k16, k16, 2, 3}},
      {"32-bit triangle strip", kTriangleStrip, 2, {4, k32, 5, 6}, true, kTriangleList, {4, k32, 5, k32, 6, 5}},
      {"16-bit line strip", kLineStrip, 2, {0, k16, 1}, false, kLineList, {0, k16, k16, 1}},
      {"a strip without it", kTriangleStrip, 2, {0, 1, 2, 3}, false, kTriangleStrip, {}},
      {"0xFFFF in a 32-bit strip", kTriangleStrip, 2, {0, 1, k16, 3}, true, kTriangleStrip, {}},
      {"a list holding it", kTriangleList, 1, {0, 1, k16}, false, kTriangleList, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The narrowing would cut 0xFFFFFFFF down to 0xFFFF, but this copy is used only by the 16-bit
    // cases, whose values all fit.
    std::vector<uint16_t> narrow(c.indices.begin(), c.indices.end());
    call(device_, kSetIndices, {c.index32 ? index_buffer(c.indices) : index_buffer(narrow)});
    ASSERT_EQ(draw_indexed(c.type, 0, 0, 8, 0, c.primitives).eax, kD3dOk);
    const Draw& d = last_draw();
    EXPECT_EQ(d.call.primitive, c.drawn_type);
    EXPECT_EQ(d.call.base_vertex, 0);
    if (c.list.empty()) {
      EXPECT_NE(d.call.index_buffer, nullptr);
      EXPECT_EQ(d.call.index_count, c.indices.size());
      EXPECT_EQ(d.call.index32, c.index32);
    } else {
      EXPECT_EQ(d.call.index_buffer, nullptr);
      EXPECT_EQ(d.call.index_count, c.list.size());
      // The list is 32-bit even when the strip was 16-bit, so that 0xFFFF is no longer the
      // all-ones index of its width.
      EXPECT_TRUE(d.call.index32);
      EXPECT_EQ(d.indices, bytes_of(c.list));
    }
  }
}

// A staged range is clamped to the bytes left in the bound buffer, and a draw with no bytes left
// is dropped. Each of these outcomes returns kD3dOk, so the game sees no error.
TEST_F(DrawTest, StagedStreamsAreCutToTheirBuffer) {
  call(device_, kSetFVF, {kFvfXyzRhwDiffuse});
  const uint32_t vb = vertex_buffer(std::vector<ScreenVertex>(10));
  struct Case {
    const char* what;
    uint32_t stream_buffer, start, count;
    uint32_t length;  // staged bytes; 0: nothing drawn
    std::string log;
  };
  // Ten vertices of 20 bytes make 200 bytes. Start 2 with 8 points needs exactly the remaining
  // 160. Start 8 with 4 points wants 80 but only 40 are left, and start 10 leaves nothing.
  const Case cases[] = {
      {"no buffer on stream 0", 0, 0, 3, 0,
       "[D3D9] draw skipped: no vertex buffer bound to a used stream\n"},
      {"inside the buffer", vb, 2, 8, 160, ""},
      {"cut at the end", vb, 8, 4, 40, "[D3D9] draw clamped: vertex range exceeds the bound buffer\n"},
      {"nothing left", vb, 10, 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_stream(0, c.stream_buffer, 0, 20);
    const size_t before = draws();
    const auto result = draw(kPointList, c.start, c.count);
    EXPECT_EQ(result.eax, kD3dOk);
    EXPECT_EQ(result.log, c.log);
    ASSERT_EQ(draws(), before + (c.length != 0 ? 1 : 0));
    if (c.length == 0) continue;
    EXPECT_EQ(last_draw().call.streams[0].length, c.length);
    // The data pointer already stands at the start vertex, so the renderer has to count from 0;
    // keeping the start here would skip it twice.
    EXPECT_EQ(last_draw().call.first_vertex, 0u);
    // The staged pointer leads straight into the buffer's guest memory, 20 x start bytes in, so
    // this draw makes no copy of the vertices.
    EXPECT_EQ(last_draw().call.streams[0].data,
              mem::ptr(find_object<Buffer>(vb)->data + 20 * c.start));
  }
}

// Each vertex's x after a pre-transformed draw of the shape with the mask settings.
class BlackMaskTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    call(device_, kSetFVF, {kFvfXyzRhwDiffuse});
  }
  void TearDown() override {
    // The widening is set through a free function and not through the device, so it is put back to
    // zero here before it can reach another test.
    set_mask_widening(0, 0, 0);
    DrawTest::TearDown();
  }
  // Corners come in strip order: top left, top right, bottom left, bottom right. The default
  // colour is opaque black over a 640 x 480 screen.
  static std::vector<ScreenVertex> quad(uint32_t colour = 0xFF000000) {
    return {{0, 0, 0, 1, colour}, {640, 0, 0, 1, colour}, {0, 480, 0, 1, colour},
            {640, 480, 0, 1, colour}};
  }
  // Picks the x of each vertex out of raw staged bytes. x is the first field, so it is read at
  // every multiple of the vertex size, by memcpy because the bytes carry no alignment; an
  // incomplete vertex at the end is ignored.
  static std::vector<float> xs(const std::vector<uint8_t>& staged) {
    std::vector<float> out;
    for (size_t at = 0; at + sizeof(ScreenVertex) <= staged.size(); at += sizeof(ScreenVertex)) {
      float x;
      std::memcpy(&x, &staged[at], sizeof x);
      out.push_back(x);
    }
    return out;
  }
};

// Widening moves x = 0 out to -inset and x = width out to width + inset, here -80 and 720. It
// needs exactly four vertices, all black apart from alpha, that reach the full height. Each shape
// is drawn from game memory and again through a vertex buffer, and both ways must agree.
TEST_F(BlackMaskTest, OnlyFullHeightBlackQuadsAreWidened) {
  const std::vector<float> widened = {-80, 720, -80, 720}, kept = {0, 640, 0, 640};
  std::vector<ScreenVertex> tinted = quad();
  // Red is 1 of 255 here and alpha is 0, so the smallest step away from black in a single vertex
  // is enough to keep the quad.
  tinted[2].colour = 0x00010000;
  std::vector<ScreenVertex> short_bar = quad();
  short_bar[2].y = short_bar[3].y = 479;
  std::vector<ScreenVertex> middle = quad();
  middle[1].x = middle[3].x = 300;  // neither edge: kept
  std::vector<ScreenVertex> six = quad();
  // The initializer list copies both vertices before the vector grows. The x values become 0, 640,
  // 0, 640, 640, 0, the same quad written out as two triangles.
  six.insert(six.end(), {six[1], six[2]});
  struct Case {
    const char* what;
    float inset;
    std::vector<ScreenVertex> vertices;
    uint32_t type, primitives;
    std::vector<float> x;
  };
  const Case cases[] = {
      {"a black bar, alpha ignored", 80, quad(), kTriangleStrip, 2, widened},
      {"one vertex 0x00010000", 80, tinted, kTriangleStrip, 2, kept},
      {"widening off", 0, quad(), kTriangleStrip, 2, kept},
      {"not full height", 80, short_bar, kTriangleStrip, 2, kept},
      {"x between the edges stays", 80, middle, kTriangleStrip, 2, {-80, 300, -80, 300}},
      {"three black vertices", 80, {quad()[0], quad()[1], quad()[2]}, kTriangleList, 1,
       {0, 640, 0}},
      {"six black vertices", 80, six, kTriangleList, 2, {0, 640, 0, 640, 640, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_mask_widening(c.inset, 640, 480);
    const uint32_t data = guest_array(c.vertices);
    ASSERT_EQ(draw_up(c.type, c.primitives, data, 20).eax, kD3dOk);
    EXPECT_EQ(xs(last_draw().streams[0]), c.x);
    // The game's vertices stay as they were.
    EXPECT_EQ(guest_read<ScreenVertex>(data).x, c.vertices[0].x);

    // The stream is bound anew each round because the draw_up call just before has unbound stream
    // 0.
    set_stream(0, vertex_buffer(c.vertices), 0, 20);
    ASSERT_EQ(draw(c.type, 0, c.primitives).eax, kD3dOk);
    EXPECT_EQ(xs(last_draw().streams[0]), c.x) << "through a vertex buffer";
  }
}

// The four-vertex rule applies to the range the indices cover, not to the whole array or to the
// number of indices. The array holds six vertices and there are six indices, yet only vertices 2
// to 5 are used, so the quad is widened.
TEST_F(BlackMaskTest, IndexedQuadsAreWidenedOverTheirRange) {
  set_mask_widening(80, 640, 480);
  std::vector<ScreenVertex> vertices = {{}, {}};
  for (const ScreenVertex& v : quad()) vertices.push_back(v);
  const uint32_t indices = guest_array(std::vector<uint16_t>{2, 3, 4, 3, 5, 4});
  ASSERT_EQ(draw_indexed_up(kTriangleList, 2, indices, kIndex16, guest_array(vertices), 20).eax,
            kD3dOk);
  EXPECT_EQ(xs(last_draw().streams[0]), (std::vector<float>{-80, 720, -80, 720}));
  EXPECT_EQ(last_draw().indices, bytes_of(std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
}

// The first draw uploads the whole buffer, 100 vertices of 12 bytes. Later draws upload only the
// byte range locked since then, in the write mode that the lock flags ask for, and a draw with
// nothing new uploads nothing.
TEST_F(DrawTest, ADynamicBufferUploadsOnlyWhatWasWrittenSinceItsLastDraw) {
  const uint32_t vb = vertex_buffer(numbered(100), kUsageDynamic);
  set_stream(0, vb, 0, 12);
  using Update = std::tuple<uint32_t, uint32_t, gfx::BufferWrite>;
  // Returns the uploads recorded since the previous call and empties the record, so each check
  // sees just the step before it.
  const auto updates = [&] {
    std::vector<Update> out;
    for (const auto& u : renderer().buffer_updates) out.emplace_back(u.begin, u.end, u.mode);
    renderer().buffer_updates.clear();
    return out;
  };
  ASSERT_EQ(draw(kTriangleList, 0, 1).eax, kD3dOk);
  EXPECT_EQ(renderer().buffer_sizes.back(), 1200u);
  EXPECT_EQ(updates(), (std::vector<Update>{{0, 1200, gfx::BufferWrite::normal}}));
  const uint32_t out = filled(4);
  // Locks 100 bytes from offset 100, which marks the range 100 to 200 as written. The test draws
  // without an Unlock, so the range has to be noted by the Lock itself.
  ASSERT_EQ(call(vb, kBufferLock, {100, 100, out, kLockNoOverwrite}), kD3dOk);
  EXPECT_EQ(updates(), std::vector<Update>{});  // nothing until a draw needs it
  ASSERT_EQ(draw(kTriangleList, 0, 1).eax, kD3dOk);
  EXPECT_EQ(updates(), (std::vector<Update>{{100, 200, gfx::BufferWrite::no_overwrite}}));
  const Buffer& buffer = *find_object<Buffer>(vb);
  // A begin at or past the end stands for an empty range: the upload has consumed what the Lock
  // marked.
  EXPECT_GE(buffer.dirty_begin, buffer.dirty_end);
  ASSERT_EQ(draw(kTriangleList, 0, 1).eax, kD3dOk);
  EXPECT_EQ(updates(), std::vector<Update>{});
  EXPECT_EQ(last_draw().call.streams[0].buffer, renderer().buffers.back());
  EXPECT_EQ(renderer().buffers.size(), 1u);
}

// When the renderer refuses to create a GPU buffer, the failure is remembered in the buffer
// object. Later draws take the vertices from guest memory even after the renderer would accept
// again, which spares a failing request on every draw.
TEST_F(DrawTest, ARefusedGpuBufferIsStagedFromThenOn) {
  const std::vector<float> vertices = numbered(6);
  const uint32_t vb = vertex_buffer(vertices);
  set_stream(0, vb, 0, 12);
  renderer().refuse_buffers(true);
  ASSERT_EQ(draw(kTriangleList, 0, 2).eax, kD3dOk);
  EXPECT_TRUE(find_object<Buffer>(vb)->gpu_failed);
  renderer().refuse_buffers(false);
  ASSERT_EQ(draw(kTriangleList, 0, 2).eax, kD3dOk);
  EXPECT_EQ(renderer().buffer_sizes.size(), 1u);  // never asked again
  EXPECT_EQ(device().staged_draws, 2u);
  EXPECT_EQ(last_draw().call.streams[0].buffer, nullptr);
  EXPECT_EQ(last_draw().streams[0], bytes_of(vertices));
}

// Addresses and sizes come from the game, so the end of each range has to be computed wider than
// 32 bits before it is compared. Refused calls return kD3dErrInvalidCall and leave both the
// recorded draws and draw_count untouched.
TEST_F(DrawTest, UpRangesOutsideTheGuestSpaceAreRefused) {
  const uint32_t near_end = kGuestAccessibleEnd - 40;
  const uint32_t indices = guest_array(std::vector<uint16_t>{0, 1, 2});
  const uint32_t far_indices = guest_array(std::vector<uint16_t>{0, 1, 0x7FFF});
  const uint32_t later_indices = guest_array(std::vector<uint16_t>{1, 2, 3});
  const uint32_t vertices = guest_array(numbered(3));
  const std::string up = "[D3D9] DrawPrimitiveUP range outside guest memory\n";
  const std::string indexed = "[D3D9] DrawIndexedPrimitiveUP range outside guest memory\n";
  struct Case {
    const char* what;
    bool indexed;
    uint32_t index_data, vertex_data, stride;
    std::string log;
  };
  // Three vertices of 20 bytes need 60 where 40 are left. Three times the stride 0x80000000 is
  // 0x180000000, which 32 bits would cut to 0x80000000. Index 0x7FFF at 12 bytes reaches 0x8000 x
  // 12 = 0x60000 bytes, past the 0x10028 available. In the last case the lowest index is 1, so the
  // first vertex lies at 0xFFFFFFF0 + 0x10000, which would wrap to 0xFFF0.
  const Case cases[] = {
      {"vertices past 0xFFFF0000", false, 0, near_end, 20, up},
      {"reported once", false, 0, near_end, 20, ""},
      {"a stride that wraps 32 bits", false, 0, vertices, 0x80000000, ""},
      {"indices past 0xFFFF0000", true, kGuestAccessibleEnd - 4, vertices, 12, indexed},
      {"the vertex range of the indices", true, far_indices, near_end - 0x10000, 12, ""},
      {"the first vertex beyond 4 GiB", true, later_indices, 0xFFFFFFF0, 0x10000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = c.indexed ? draw_indexed_up(kTriangleList, 1, c.index_data, kIndex16,
                                                    c.vertex_data, c.stride)
                                  : draw_up(kTriangleList, 1, c.vertex_data, c.stride);
    EXPECT_EQ(result.eax, kD3dErrInvalidCall);
    EXPECT_EQ(result.log, c.log);
    EXPECT_TRUE(renderer().draws.empty());
  }
  EXPECT_EQ(device().draw_count, 0u);
  // Zero addresses are refused before anything else.
  EXPECT_EQ(draw_up(kTriangleList, 1, 0, 12).eax, kD3dErrInvalidCall);
  EXPECT_EQ(draw_indexed_up(kTriangleList, 1, 0, kIndex16, vertices, 12).eax, kD3dErrInvalidCall);
  EXPECT_EQ(draw_indexed_up(kTriangleList, 1, indices, kIndex16, 0, 12).eax, kD3dErrInvalidCall);
  // Inside the space both draw.
  EXPECT_EQ(draw_up(kTriangleList, 1, vertices, 12).eax, kD3dOk);
  EXPECT_EQ(draw_indexed_up(kTriangleList, 1, indices, kIndex16, vertices, 12).eax, kD3dOk);
  EXPECT_EQ(renderer().draws.size(), 2u);
  EXPECT_EQ(last_draw().streams[0], bytes_of(numbered(3)));
}

// Creating a shader from unusable tokens succeeds, and the problem shows only when something is
// drawn with it. Each such draw is skipped and counted, while the message appears once for the
// vertex and once for the pixel shader.
TEST_F(DrawTest, ADrawWithARejectedShaderIsSkippedEveryTime) {
  const uint32_t bad = guest_array(std::vector<uint32_t>{0x12345678, 0x0000FFFF});
  set_stream(0, vertex_buffer(numbered(3)), 0, 12);
  struct Case {
    uint32_t create, set;
    std::string log;
  };
  const Case cases[] = {
      {kCreateVertexShader, kSetVertexShader,
       "[D3D9] draw with an unparsed vertex shader skipped\n"},
      {kCreatePixelShader, kSetPixelShader, "[D3D9] draw with an unparsed pixel shader skipped\n"},
  };
  // Runs on over both cases because the device's counter is not reset between them: 3 after the
  // first, 6 after the second.
  uint64_t skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const uint32_t out = filled(4);
    ASSERT_EQ(call(device_, c.create, {bad, out}), kD3dOk);
    call(device_, c.set, {mem::read_u32(out)});
    const auto vertices = guest_array(numbered(3));
    // In the second round stream 0 is already unbound by the earlier UP draw, yet the shader
    // message is the one expected. The shader check must therefore come before the check of the
    // streams.
    EXPECT_EQ(draw(kTriangleList, 0, 1).log, c.log);
    EXPECT_EQ(draw(kTriangleList, 0, 1).log, "");
    EXPECT_EQ(draw_up(kTriangleList, 1, vertices, 12).log, "");
    skipped += 3;
    EXPECT_EQ(device().skipped_draws, skipped);
    EXPECT_TRUE(renderer().draws.empty());
    // Unbinding the vertex shader is what lets the second case report its pixel shader, and what
    // lets the final draw go through.
    call(device_, c.set, {0});
  }
  EXPECT_EQ(device().draw_count, 0u);
  set_stream(0, vertex_buffer(numbered(3)), 0, 12);  // the UP draw unbound it
  EXPECT_EQ(draw(kTriangleList, 0, 1).eax, kD3dOk);
  EXPECT_EQ(draws(), 1u);
}

TEST_F(DrawTest, OnlyALiveDeviceDraws) {
  const uint32_t vertices = guest_array(numbered(3));
  // Each row is a vtable slot followed by the arguments that come after the object pointer.
  const std::vector<std::vector<uint32_t>> calls = {
      {kDrawPrimitive, kTriangleList, 0, 1},
      {kDrawIndexedPrimitive, kTriangleList, 0, 0, 3, 0, 1},
      {kDrawPrimitiveUP, kTriangleList, 1, vertices, 12},
      {kDrawIndexedPrimitiveUP, kTriangleList, 0, 3, 1, vertices, kIndex16, vertices, 12},
  };
  for (const std::vector<uint32_t>& c : calls) {
    SCOPED_TRACE(c[0]);
    // This is a real COM object of another kind, so the method has to check what type of object it
    // was given and not merely that one exists.
    std::vector<uint32_t> args = {d3d_};  // not a device
    args.insert(args.end(), c.begin() + 1, c.end());
    // The method address is taken from the real device: its first word points to the vtable, whose
    // entries are 4 bytes each. Going through the other object's own vtable would reach a
    // different method.
    const uint32_t thunk = mem::read_u32(mem::read_u32(device_) + 4 * c[0]);
    EXPECT_EQ(win32::testing::call_thunk(thunk, args).eax, kD3dErrInvalidCall);
  }
  EXPECT_TRUE(renderer().draws.empty());
}

}  // namespace
}  // namespace vl::host::d3d9
