// Vertex and index buffers, declarations and the stream bindings, called by vtable slot on
// a created device.
#include "d3d9_device_fixture.hpp"

namespace vl::host::d3d9 {
namespace {

using namespace testing;

// IDirect3DVertexBuffer9's and IDirect3DIndexBuffer9's slots.
enum BufferSlot : uint32_t { kBufGetDevice = 3, kBufGetType = 10, kLock = 11, kGetDesc = 13 };
constexpr uint32_t kGetDeclaration = 4;  // IDirect3DVertexDeclaration9's slot

// Direct3D 9's D3DUSAGE_DYNAMIC. The lock cases below expect the discard and no-overwrite flags to
// count on buffers created with it, and to be ignored on others.
constexpr uint32_t kUsageDynamic = 0x200;
// Direct3D 9's lock flags, single bits that the cases combine.
constexpr uint32_t kLockReadOnly = 0x10, kLockNoOverwrite = 0x1000, kLockDiscard = 0x2000;

// Gives each test a new device and helpers that create objects through the device's own vtable
// slots, as the game would. Objects are handled as guest addresses, and results come back through
// guest memory that is filled with a known pattern first, so a test can tell an untouched result
// from a written one.
class BuffersTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_ = make_device();
  }
  // Serves both kinds of buffer, since their creation calls take the same arguments; the format is
  // an FVF for a vertex buffer. The two zeros are the pool and the shared handle. The caller owns
  // the one reference the new buffer starts with.
  uint32_t create_buffer(uint32_t slot, uint32_t length, uint32_t usage, uint32_t format) {
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, slot, {length, usage, format, 0, out, 0}), kD3dOk);
    return mem::read_u32(out);
  }
  uint32_t vertex_buffer(uint32_t length, uint32_t usage = 0) {
    return create_buffer(kCreateVertexBuffer, length, usage, 0x142);
  }
  // The device reads the elements from guest memory, so they are copied there first. No end marker
  // is added: a caller that wants one must include it.
  uint32_t declaration(std::span<const D3DVERTEXELEMENT9> records) {
    const uint32_t at = win32::testing::scratch(uint32_t(records.size_bytes()));
    mem::copy_in(at, records.data(), records.size_bytes());
    const uint32_t out = filled(4);
    EXPECT_EQ(call(device_, kCreateVertexDeclaration, {at, out}), kD3dOk);
    return mem::read_u32(out);
  }
  uint32_t device_ = 0;
};

// The bytes of a buffer still to be sent on, end excluded, with the way they were written. The
// defaulted comparison lets one EXPECT_EQ check all three.
struct Range {
  uint32_t begin, end;
  // As the cases below expect it: 0 after no-overwrite alone, 1 once a discard was among the
  // locks, 2 for an ordinary lock.
  uint8_t mode;
  bool operator==(const Range&) const = default;
};

// Reads the host's record behind the guest address directly, as no Direct3D call reports it. The
// address must be that of a live buffer.
Range pending(uint32_t buffer) {
  const Buffer& b = *find_object<Buffer>(buffer);
  return {b.dirty_begin, b.dirty_end, b.write_mode};
}

// Several locks merge into the one range that spans them: 100 to 110 and 500 to 510 give 100 to
// 510, the gap included. A refused or read-only lock must leave the range as it was.
TEST_F(BuffersTest, LockRecordsTheRangeAndModeOfTheWrites) {
  struct Lock {
    uint32_t offset, size, flags, result;
  };
  struct Case {
    const char* what;
    uint32_t usage;
    std::vector<Lock> locks;
    Range range;
  };
  // Two cases guard the end's arithmetic in the 1000-byte buffer. 990 + 50 = 1040 is cut to 1000,
  // and 10 + 0xFFFFFFF8 would wrap to 2 in 32 bits, an end before its own start.
  const Case cases[] = {
      {"size 0 is the rest", 0, {{0, 0, 0, kD3dOk}}, {0, 1000, 2}},
      {"a range past the end is cut", 0, {{990, 50, 0, kD3dOk}}, {990, 1000, 2}},
      {"a range near 4 GiB does not wrap", 0, {{10, 0xFFFFFFF8, 0, kD3dOk}}, {10, 1000, 2}},
      {"an offset past the end is refused", 0, {{1001, 0, 0, kD3dErrInvalidCall}}, {0, 0, 0}},
      {"the end itself gives an empty range", 0, {{1000, 0, 0, kD3dOk}}, {1000, 1000, 2}},
      {"discard then no-overwrite on a dynamic buffer", kUsageDynamic,
       {{100, 10, kLockDiscard, kD3dOk}, {500, 10, kLockNoOverwrite, kD3dOk}},
       {100, 510, 1}},
      {"no-overwrite alone", kUsageDynamic, {{4, 4, kLockNoOverwrite, kD3dOk}}, {4, 8, 0}},
      {"discard wins over no-overwrite", kUsageDynamic,
       {{4, 4, kLockNoOverwrite | kLockDiscard, kD3dOk}}, {4, 8, 1}},
      {"a dynamic buffer without flags", kUsageDynamic, {{4, 4, 0, kD3dOk}}, {4, 8, 2}},
      {"flags mean nothing on a static buffer", 0,
       {{0, 8, kLockDiscard, kD3dOk}, {8, 8, kLockNoOverwrite, kD3dOk}}, {0, 16, 2}},
      {"read-only leaves the range alone", kUsageDynamic,
       {{4, 4, kLockNoOverwrite, kD3dOk}, {0, 0, kLockReadOnly | kLockDiscard, kD3dOk}},
       {4, 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t buffer = vertex_buffer(1000, c.usage);
    // Read once before the locks, so the address check below also shows that a discard leaves the
    // guest storage where it was.
    const uint32_t data = find_object<Buffer>(buffer)->data;
    for (const Lock& lock : c.locks) {
      const uint32_t out = filled(4);
      EXPECT_EQ(call(buffer, kLock, {lock.offset, lock.size, out, lock.flags}), lock.result);
      EXPECT_EQ(mem::read_u32(out), lock.result == kD3dOk ? data + lock.offset : kFilled);
    }
    // Nothing has been unlocked or drawn, so the range still holds what the locks gathered.
    EXPECT_EQ(pending(buffer), c.range);
    win32::com_objects().release(buffer);
  }
}

// An index buffer keeps format 102 (32-bit indices) and reports 101 (16-bit) for the other values
// tried, while a vertex buffer reports 100 whatever its FVF.
TEST_F(BuffersTest, DescriptionsAndTypes) {
  struct Case {
    uint32_t slot, format;
    uint32_t type, reported;
  };
  const Case cases[] = {
      {kCreateIndexBuffer, 102, 7, 102},
      {kCreateIndexBuffer, 101, 7, 101},
      {kCreateIndexBuffer, 21, 7, 101},
      {kCreateIndexBuffer, 0, 7, 101},
      {kCreateVertexBuffer, 0x142, 6, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const uint32_t buffer = create_buffer(c.slot, 64, 8, c.format);
    EXPECT_EQ(call(buffer, kBufGetType), c.type);
    // Room for the six words of the vertex description. The index one has five, so its sixth word
    // must keep the fill.
    const uint32_t desc = filled(24);
    EXPECT_EQ(call(buffer, kGetDesc, {desc}), kD3dOk);
    const std::vector<uint32_t> index = {c.reported, 7, 8, 0, 64, kFilled};
    const std::vector<uint32_t> vertex = {100, 6, 8, 0, 64, 0x142};
    EXPECT_EQ(words(desc, 6), c.type == 7 ? index : vertex);
    EXPECT_EQ(call(buffer, kGetDesc, {0}), kD3dErrInvalidCall);
    const uint32_t device = filled(4);
    EXPECT_EQ(call(buffer, kBufGetDevice, {device}), kD3dOk);
    EXPECT_EQ(mem::read_u32(device), device_);
    // GetDevice added a reference for its caller; without this release the device would gain one
    // in each round.
    win32::com_objects().release(device_);
    win32::com_objects().release(buffer);
  }
}

TEST_F(BuffersTest, CreationRefusals) {
  const uint32_t out = filled(4);
  EXPECT_EQ(call(device_, kCreateVertexBuffer, {0, 0, 0, 0, out, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(call(device_, kCreateIndexBuffer, {16, 0, 101, 0, 0, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(mem::read_u32(out), kFilled);
  // Called on an object that is no device.
  for (const uint32_t slot : {kCreateVertexBuffer, kCreateIndexBuffer}) {
    // An object's first word is the address of its vtable, whose entries are 4 bytes each. Taking
    // the device's entry by hand allows it to be called with the IDirect3D9 object as `this`.
    const uint32_t thunk = mem::read_u32(mem::read_u32(device_) + 4 * slot);
    EXPECT_EQ(win32::testing::call_thunk(thunk, {d3d_, 16, 0, 101, 0, out, 0}).eax,
              kD3dErrInvalidCall);
    EXPECT_EQ(mem::read_u32(out), kFilled);
  }
}

TEST_F(BuffersTest, DeclarationsKeepTheirRecordsUpToTheEndMarker) {
  const D3DVERTEXELEMENT9 two[] = {{0, 0, 2, 0, 0, 0}, {0, 12, 4, 0, 10, 0},
                                   {0xFF, 0, 17, 0, 0, 0}};
  // Longer than the 65 records kept, so the cut must come from the limit and not from the end of
  // the data.
  std::vector<D3DVERTEXELEMENT9> endless(80, D3DVERTEXELEMENT9{0, 0, 2, 0, 0, 0});
  struct Case {
    const char* what;
    std::span<const D3DVERTEXELEMENT9> records;
    uint32_t count;
  };
  const Case cases[] = {{"two elements and the end marker", two, 3},
                        {"no end marker: cut after 65 records", endless, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t decl = declaration(c.records);
    // One record more than the longest copy, so the word after it can be checked for the fill: 8 *
    // 65 = 520 lies within the 528 bytes.
    const uint32_t count = filled(4), copy = filled(8 * 66);
    // With no array given, the call reports the count alone, end marker included.
    EXPECT_EQ(call(decl, kGetDeclaration, {0, count}), kD3dOk);
    EXPECT_EQ(mem::read_u32(count), c.count);
    EXPECT_EQ(call(decl, kGetDeclaration, {copy, count}), kD3dOk);
    EXPECT_EQ(std::memcmp(mem::ptr(copy), c.records.data(), 8 * c.count), 0);
    EXPECT_EQ(mem::read_u32(copy + 8 * c.count), kFilled);
    EXPECT_EQ(call(decl, kGetDeclaration, {copy, 0}), kD3dErrInvalidCall);
  }
}

TEST_F(BuffersTest, TheFvfAndTheDeclarationTakeTurns) {
  const D3DVERTEXELEMENT9 records[] = {{0, 0, 2, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
  const uint32_t decl = declaration(records);
  const uint32_t out = filled(4);
  // Reads back both settings. Getting a declaration adds a reference, released at once so that the
  // counts checked between the steps stay those of the test and the device.
  const auto bound = [&] {
    EXPECT_EQ(call(device_, kGetVertexDeclaration, {out}), kD3dOk);
    const uint32_t declaration = mem::read_u32(out);
    if (declaration != 0) win32::com_objects().release(declaration);
    EXPECT_EQ(call(device_, kGetFVF, {out}), kD3dOk);
    return std::pair(declaration, mem::read_u32(out));
  };
  call(device_, kSetFVF, {0x102});
  EXPECT_EQ(bound(), std::pair(0u, 0x102u));
  EXPECT_EQ(call(device_, kSetVertexDeclaration, {decl}), kD3dOk);
  EXPECT_EQ(count_of(decl), 2u);
  EXPECT_EQ(bound(), std::pair(decl, 0u));
  // An FVF of 0 is accepted but changes nothing: the declaration stays in force.
  EXPECT_EQ(call(device_, kSetFVF, {0}), kD3dOk);
  EXPECT_EQ(bound(), std::pair(decl, 0u));
  EXPECT_EQ(call(device_, kSetFVF, {0x142}), kD3dOk);
  EXPECT_EQ(bound(), std::pair(0u, 0x142u));
  EXPECT_EQ(count_of(decl), 2u);  // still bound, though no longer used
}

TEST_F(BuffersTest, StreamAndIndexBindingsHoldTheirBuffers) {
  const uint32_t vb = vertex_buffer(64), ib = create_buffer(kCreateIndexBuffer, 64, 0, 101);
  const uint32_t buffer = filled(4), offset = filled(4), stride = filled(4);
  // There are eight streams, 0 to 7, so 8 is the first index refused.
  EXPECT_EQ(call(device_, kSetStreamSource, {8, vb, 0, 0}), kD3dErrInvalidCall);
  EXPECT_EQ(call(device_, kSetStreamSource, {7, vb, 16, 24}), kD3dOk);
  EXPECT_EQ(count_of(vb), 2u);
  EXPECT_EQ(call(device_, kGetStreamSource, {7, buffer, offset, stride}), kD3dOk);
  EXPECT_EQ(words(buffer, 1)[0], vb);
  EXPECT_EQ(mem::read_u32(offset), 16u);
  EXPECT_EQ(mem::read_u32(stride), 24u);
  // The test's own reference, the binding's and the one GetStreamSource just added. Unbinding
  // below takes away the binding's and leaves 2.
  EXPECT_EQ(count_of(vb), 3u);
  EXPECT_EQ(call(device_, kGetStreamSource, {7, 0, offset, stride}), kD3dErrInvalidCall);
  EXPECT_EQ(call(device_, kSetStreamSource, {7, 0, 0, 0}), kD3dOk);
  EXPECT_EQ(count_of(vb), 2u);

  const uint32_t frequency = filled(4);
  EXPECT_EQ(call(device_, kGetStreamSourceFreq, {3, frequency}), kD3dOk);
  EXPECT_EQ(mem::read_u32(frequency), 1u);
  // The instancing flag in the high bits is accepted with a log line, whereas the plain value 5
  // below must log nothing.
  const auto set = win32::testing::call_method(device_, kSetStreamSourceFreq, {3, 0x40000002});
  EXPECT_EQ(set.eax, kD3dOk);
  EXPECT_EQ(set.log, "[D3D9] instanced stream frequency set; not implemented\n");
  EXPECT_EQ(win32::testing::call_method(device_, kSetStreamSourceFreq, {3, 5}).log, "");
  EXPECT_EQ(call(device_, kSetStreamSourceFreq, {8, 1}), kD3dErrInvalidCall);
  EXPECT_EQ(call(device_, kGetStreamSourceFreq, {8, frequency}), kD3dErrInvalidCall);

  EXPECT_EQ(call(device_, kSetIndices, {ib}), kD3dOk);
  EXPECT_EQ(call(device_, kGetIndices, {buffer}), kD3dOk);
  EXPECT_EQ(mem::read_u32(buffer), ib);
  // Creation, the binding and GetIndices hold one reference each.
  EXPECT_EQ(count_of(ib), 3u);
  EXPECT_EQ(call(device_, kGetIndices, {0}), kD3dErrInvalidCall);
}

}  // namespace
}  // namespace vl::host::d3d9
