// Queries, the shared methods and the device's slots without handler, on host records the
// tests make and wrap as their guest objects, called by vtable slot through the thunks.
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"
#include "d3d9_tables.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/windows.hpp"

#include <memory>
#include <vector>

namespace vl::host::d3d9 {
namespace {

using win32::com_objects;
using win32::testing::call_method;
using win32::testing::call_thunk;
using win32::testing::scratch;

// Device slots.
constexpr uint32_t kAddRef = 1, kRelease = 2, kCreateStateBlock = 59, kSetClipStatus = 62,
                   kCreateQuery = 118;
// Query slots.
constexpr uint32_t kGetDevice = 3, kGetType = 4, kGetDataSize = 5, kIssue = 6, kGetData = 7;

// Written to guest words before a call: a word that still reads this was not touched, while 0
// shows that the call cleared it.
constexpr uint32_t kFilled = 0xCCCCCCCC;

// The thunk of an interface's slot, to call it on an object of another class.
uint32_t method_thunk(win32::ComInterface& iface, uint32_t slot) {
  // Slots are 4-byte guest pointers, so slot 7 is read at offset 28. The table comes from iface,
  // not from the object that the thunk is later called on.
  return mem::read_u32(iface.vtable() + 4 * slot);
}

// The reference count is the guest object's second word, at offset 4.
uint32_t count_of(uint32_t object) { return mem::read_u32(object + 4); }

uint32_t filled_word() {
  const uint32_t word = scratch(4);
  mem::write_u32(word, kFilled);
  return word;
}

// Gives each test a bare Device record, wrapped without going through Direct3DCreate9. TearDown
// destroys device_ whatever its reference count, so a test that destroys it earlier must wrap a
// new one in its place.
class D3d9ObjectsTest : public win32::testing::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    device_ = com_objects().wrap(g_device_iface, std::make_unique<Device>());
    ASSERT_NE(device_, 0u);
  }
  void TearDown() override { com_objects().destroy(device_); }

  // Pairs an object with its GetDevice slot, which is not the same for every interface.
  struct Child {
    uint32_t object, get_device_slot;
  };
  // A declaration, a shader, an event query and a swap chain of the device.
  std::vector<Child> children() const {
    auto decl = std::make_unique<VertexDecl>();
    decl->device = device_;
    auto shader = std::make_unique<Shader>();
    shader->device = device_;
    auto query = std::make_unique<Query>();
    query->device = device_;
    query->type = kQueryEvent;
    auto chain = std::make_unique<SwapChain>();
    chain->device = device_;
    // The order is relied on: the pointer test takes the declaration as element 0, the query as 2
    // and the swap chain as 3. GetDevice is slot 3 for the first three and slot 8 for the swap
    // chain.
    return {{com_objects().wrap(g_decl_iface, std::move(decl)), 3},
            {com_objects().wrap(g_vshader_iface, std::move(shader)), 3},
            {com_objects().wrap(g_query_iface, std::move(query)), 3},
            {com_objects().wrap(g_swapchain_iface, std::move(chain)), 8}};
  }

  uint32_t device_ = 0;
};

TEST_F(D3d9ObjectsTest, CreateQueryMakesEventAndOcclusionQueriesOnly) {
  // A support test makes no object: the slot a probe frees is the next one handed out.
  const uint32_t probe = com_objects().wrap(g_query_iface, std::make_unique<Query>());
  // The word at offset 12 identifies the host slot. It is read before destroy, while the guest
  // object still exists.
  const uint32_t free_slot = mem::read_u32(probe + 12);
  com_objects().destroy(probe);
  EXPECT_EQ(call_method(device_, kCreateQuery, {kQueryOcclusion, 0}).eax, kD3dOk);
  const uint32_t next = com_objects().wrap(g_query_iface, std::make_unique<Query>());
  EXPECT_EQ(mem::read_u32(next + 12), free_slot);
  com_objects().destroy(next);

  const uint32_t out = filled_word();
  const auto refused = call_method(device_, kCreateQuery, {4, out});
  EXPECT_EQ(refused.eax, kD3dErrNotAvailable);
  EXPECT_EQ(refused.log, "[D3D9] CreateQuery type 4 refused\n");
  EXPECT_EQ(mem::read_u32(out), 0u);
  // A repeated refusal of type 4 adds nothing to the log.
  EXPECT_EQ(call_method(device_, kCreateQuery, {4, out}).log, "");
  // The type is judged before the null out pointer, which would otherwise make this a successful
  // support test.
  EXPECT_EQ(call_method(device_, kCreateQuery, {4, 0}).eax, kD3dErrNotAvailable);

  // Only a device makes queries.
  const uint32_t d3d = com_objects().wrap(g_d3d_iface, std::make_unique<Direct3D>());
  // call_method would go through the Direct3D object's own vtable, so the device's thunk is called
  // with that object as its this. The type and out pointer are good, which leaves the object's
  // class as the reason for the failure.
  EXPECT_EQ(call_thunk(method_thunk(g_device_iface, kCreateQuery), {d3d, kQueryEvent, out}).eax,
            kD3dErrInvalidCall);
  com_objects().destroy(d3d);
}

TEST_F(D3d9ObjectsTest, QueriesAnswerAtOnce) {
  struct Case {
    uint32_t type, result;
  };
  // The results are fixed: nothing is drawn, yet occlusion gives 1,000,000 and an event gives 1
  // right after Issue.
  for (const Case c : {Case{kQueryOcclusion, 1'000'000}, Case{kQueryEvent, 1}}) {
    const uint32_t out = scratch(4);
    ASSERT_EQ(call_method(device_, kCreateQuery, {c.type, out}).eax, kD3dOk);
    const uint32_t query = mem::read_u32(out);
    ASSERT_NE(find_object<Query>(query), nullptr);
    EXPECT_EQ(call_method(query, kGetType).eax, c.type);
    EXPECT_EQ(call_method(query, kGetDataSize).eax, 4u);
    EXPECT_EQ(call_method(query, kIssue, {1}).eax, kD3dOk);

    const uint32_t data = filled_word();
    EXPECT_EQ(call_method(query, kGetData, {data, 4, 1}).eax, kD3dOk);
    EXPECT_EQ(mem::read_u32(data), c.result);
    // Two bytes cannot hold the 4-byte result. The call still succeeds but writes nothing, not
    // even the first two bytes, so the whole word keeps its pattern.
    const uint32_t small = filled_word();
    EXPECT_EQ(call_method(query, kGetData, {small, 2, 1}).eax, kD3dOk);
    EXPECT_EQ(mem::read_u32(small), kFilled);
    // Null data asks only whether the result is ready, which succeeds.
    EXPECT_EQ(call_method(query, kGetData, {0, 4, 1}).eax, kD3dOk);
    // The creation reference was the only one, so this Release brings the count to 0 and the
    // object is gone from the table.
    EXPECT_EQ(call_method(query, kRelease).eax, 0u);
    EXPECT_EQ(com_objects().find(query), nullptr);
  }
  // Called on another object.
  const uint32_t data = filled_word();
  EXPECT_EQ(call_thunk(method_thunk(g_query_iface, kGetData), {device_, data, 4, 0}).eax,
            kD3dErrInvalidCall);
  EXPECT_EQ(mem::read_u32(data), kFilled);
  // GetType returns the type itself rather than an HRESULT, so a wrong object is answered with 0
  // instead of an error code.
  EXPECT_EQ(call_thunk(method_thunk(g_query_iface, kGetType), {device_}).eax, 0u);
}

TEST_F(D3d9ObjectsTest, ChildrenHandOutTheirDeviceWithAReference) {
  for (const Child& child : children()) {
    // Read anew for each child, so the comparison covers just one GetDevice call.
    const uint32_t before = count_of(device_);
    const uint32_t out = filled_word();
    EXPECT_EQ(call_method(child.object, child.get_device_slot, {out}).eax, kD3dOk);
    EXPECT_EQ(mem::read_u32(out), device_);
    EXPECT_EQ(count_of(device_), before + 1);
    // Gives back the reference that GetDevice added; Release returns the remaining count.
    EXPECT_EQ(call_method(device_, kRelease).eax, before);
    EXPECT_EQ(call_method(child.object, kRelease).eax, 0u);
  }

  // A child without device, and an object that is no child.
  const uint32_t orphan = com_objects().wrap(g_query_iface, std::make_unique<Query>());
  const uint32_t d3d = com_objects().wrap(g_d3d_iface, std::make_unique<Direct3D>());
  // Both go through the query's thunk: the orphan is of the right class but has no device, the
  // other is of the wrong class. Either way the out word is cleared, not left as it was.
  for (const uint32_t object : {orphan, d3d}) {
    const uint32_t out = filled_word();
    EXPECT_EQ(call_thunk(method_thunk(g_query_iface, kGetDevice), {object, out}).eax,
              kD3dErrInvalidCall);
    EXPECT_EQ(mem::read_u32(out), 0u);
  }
  com_objects().destroy(orphan);
  com_objects().destroy(d3d);
}

// A hostile guest's pointers: a non-null one outside the guest space fails the call and
// nothing is written or counted; null keeps its own answer.
TEST_F(D3d9ObjectsTest, PointersOutsideTheGuestSpaceFailTheCall) {
  // The children, and two resources.
  std::vector<Child> objects = children();
  const uint32_t query_object = objects[2].object;
  auto buffer = std::make_unique<Buffer>();
  buffer->device = device_;
  auto surface = std::make_unique<Surface>();
  surface->device = device_;
  objects.push_back({com_objects().wrap(g_vb_iface, std::move(buffer)), 3});
  objects.push_back({com_objects().wrap(g_surface_iface, std::move(surface)), 3});
  constexpr uint32_t kQueryInterface = 0;
  const uint32_t iid = scratch(16);
  // One address near the bottom and one near the top. A 16-byte IID read at 0xFFFFFFF0 would end
  // at 0x100000000, which wraps to 0 in 32 bits.
  for (const uint32_t bad : {0x100u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(bad);
    for (const uint32_t object : {device_, objects[0].object, objects[3].object, objects[5].object}) {
      EXPECT_EQ(call_method(object, kQueryInterface, {iid, bad}).eax, win32::kENoInterface);
      // The IID pointer is the bad one this time, and the out pointer is good.
      EXPECT_EQ(call_method(object, kQueryInterface, {bad, filled_word()}).eax, win32::kENoInterface);
    }
    // Taken after the QueryInterface calls, so the check at the end of the loop covers GetDevice,
    // CreateQuery and GetData.
    const uint32_t before = count_of(device_);
    for (const Child& child : objects)
      EXPECT_EQ(call_method(child.object, child.get_device_slot, {bad}).eax, kD3dErrInvalidCall);
    EXPECT_EQ(call_method(device_, kCreateQuery, {kQueryEvent, bad}).eax, kD3dErrInvalidCall);
    // Type 5 is refused before the out pointer is looked at, so the answer is about the type; with
    // the supported event type above, the pointer decides.
    EXPECT_EQ(call_method(device_, kCreateQuery, {5, bad}).eax, kD3dErrNotAvailable);
    EXPECT_EQ(call_method(query_object, kGetData, {bad, 4, 1}).eax, kD3dErrInvalidCall);
    EXPECT_EQ(count_of(device_), before);
  }
  // Null: no reference either, and the answers the calls give it.
  const uint32_t before = count_of(device_);
  for (const Child& child : objects)
    EXPECT_EQ(call_method(child.object, child.get_device_slot, {0}).eax, kD3dErrInvalidCall);
  EXPECT_EQ(count_of(device_), before);
  EXPECT_EQ(call_method(device_, kQueryInterface, {iid, 0}).eax, win32::kENoInterface);
  // Null parts from a bad address here: it asks CreateQuery only for support and GetData only for
  // readiness, so both succeed where 0x100 failed.
  EXPECT_EQ(call_method(device_, kCreateQuery, {kQueryEvent, 0}).eax, kD3dOk);
  EXPECT_EQ(call_method(query_object, kGetData, {0, 4, 1}).eax, kD3dOk);
  for (const Child& child : objects) com_objects().destroy(child.object);
}

// A slot without handler still returns an answer set for that method: CreateStateBlock fails,
// while SetClipStatus reports success.
TEST_F(D3d9ObjectsTest, DeviceSlotsWithoutHandler) {
  const auto state_block = call_method(device_, kCreateStateBlock, {1, scratch(4)});
  EXPECT_EQ(state_block.eax, kD3dErrInvalidCall);
  EXPECT_EQ(state_block.log,
            "[COM] d3d9.dll!IDirect3DDevice9::CreateStateBlock not implemented (caller "
            "0xfffffff0), returning 0x8876086c\n");
  // The notice comes once per method: this repeat is silent, while SetClipStatus below still gets
  // its own line.
  EXPECT_EQ(call_method(device_, kCreateStateBlock, {1, scratch(4)}).log, "");
  const auto clip_status = call_method(device_, kSetClipStatus, {scratch(24)});
  EXPECT_EQ(clip_status.eax, 0u);
  EXPECT_NE(clip_status.log.find("IDirect3DDevice9::SetClipStatus not implemented"),
            std::string::npos);
}

TEST_F(D3d9ObjectsTest, ADestroyedDeviceIsNoLongerCurrent) {
  auto owned = std::make_unique<Device>();
  // The raw pointer is taken before the move, since wrap takes over ownership. g_device only
  // points at the record and does not keep it alive.
  Device* device = owned.get();
  const uint32_t guest = com_objects().wrap(g_device_iface, std::move(owned));
  g_device = device;
  // Wrapping leaves a count of 1, so AddRef gives 2 and Release goes back to 1; the device is
  // still alive and must stay current.
  EXPECT_EQ(call_method(guest, kAddRef).eax, 2u);
  EXPECT_EQ(call_method(guest, kRelease).eax, 1u);
  EXPECT_EQ(g_device.load(), device);
  // Another device's death leaves the current one alone.
  com_objects().destroy(device_);
  // TearDown destroys device_, so it needs a live object again. The check below also shows that
  // wrapping a Device does not make it current.
  device_ = com_objects().wrap(g_device_iface, std::make_unique<Device>());
  EXPECT_EQ(g_device.load(), device);
  // The last reference goes, and destroying the record clears g_device, which would otherwise
  // dangle.
  EXPECT_EQ(call_method(guest, kRelease).eax, 0u);
  EXPECT_EQ(g_device.load(), nullptr);
}

TEST_F(D3d9ObjectsTest, ANewDeviceRecord) {
  const Device* d = find_object<Device>(device_);
  ASSERT_NE(d, nullptr);
  // These defaults are not zero, so a record that was merely zero-filled would fail here.
  for (const StreamSource& s : d->streams) EXPECT_EQ(s.frequency, 1u);
  EXPECT_EQ(d->state.viewport.max_z, 1.0f);
  EXPECT_EQ(d->draw.depth_stencil.depth_func, 4);
  // Each stage's constant block is handed over from its int bank on, in the layout of the
  // MSL blocks VSC and PSC.
  const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  // The int bank takes 256 bytes, 16 registers of 16. The bool bank takes 320 - 256 = 64, and the
  // vertex floats 4416 - 320 = 4096, or 256 registers of 16. The pixel stage follows directly with
  // the same order. Moving or inserting a member of Device among these banks shifts what the
  // shaders read.
  EXPECT_EQ(at(d->vs_bool) - at(d->vs_int), 256u);
  EXPECT_EQ(at(d->vs_float) - at(d->vs_int), 320u);
  EXPECT_EQ(at(d->ps_int) - at(d->vs_int), 4416u);
  EXPECT_EQ(at(d->ps_bool) - at(d->ps_int), 256u);
  EXPECT_EQ(at(d->ps_float) - at(d->ps_int), 320u);
  EXPECT_EQ(sizeof d->ps_float, 224u * 16);
}

}  // namespace
}  // namespace vl::host::d3d9
