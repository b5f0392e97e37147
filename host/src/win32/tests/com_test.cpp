// Guest COM objects: vtables, the object table's lifetimes (also under eight threads),
// the shared handlers, untracked classes and GUID text.
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/com.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace vl::host::win32 {
namespace {

using testing::call_thunk;
using testing::ImportResult;
using testing::scratch;

// Gives a result that no fallback value in the tables below has, so a 7 proves that the handler
// itself ran.
void answer_seven(ApiCall& c) { c.set_result(7); }

// The order of the entries is the vtable order, so Frobnicate is slot 3. Each entry holds the
// name, the argument words with the object counted, the handler and a result value. A null handler
// answers with that value, and so does com_noop, which gives 0x10 for Ignore.
ComInterface g_widget("vlcom.dll", "IWidget",
                      {{"QueryInterface", 3, nullptr, 0x80004002},
                       {"AddRef", 1, NativeExport<kStdcall, com_obj_add_ref>::invoke, 0},
                       {"Release", 1, NativeExport<kStdcall, com_obj_release>::invoke, 0},
                       {"Frobnicate", 2, nullptr, 0x88760868},
                       {"Ignore", 1, com_noop, 0x10},
                       {"Seven", 1, answer_seven, 0}});
// Shares its module and the method name Release with g_widget, so that a thunk lookup that ignored
// the interface name would mix the two up.
ComInterface g_gadget("vlcom.dll", "IGadget", {{"Release", 1, nullptr, 0}});

// Counts its destructions, per object, to show each happens exactly once.
struct Counted : ComObject {
  // The counter is borrowed, not owned: it must outlive the object, so tests with a local counter
  // end their objects in the process's table before they return.
  explicit Counted(std::atomic<int>* deaths) : deaths(deaths) {}
  ~Counted() override { ++*deaths; }
  std::atomic<int>* deaths;
};

// The object's first word is the vtable address and each slot is 4 bytes wide: index 3 reads the
// word at vtable + 12. The object must still be alive, as its memory is read here.
uint32_t method(uint32_t object, uint32_t index) {
  return mem::read_u32(mem::read_u32(object) + 4 * index);
}

class ComTest : public testing::Win32Test {};

// The word at offset 12 of the guest block is the slot index. Slots 0 and 1 are filled, each is
// emptied in turn, and the next object must take the empty slot instead of opening slot 2.
TEST_F(ComTest, SlotsAreReusedLastFreedFirst) {
  // A table of its own, kept to the process's end as the process's table is.
  static auto* const own = new ComObjects;
  ComObjects& table = *own;
  std::atomic<int> deaths{0};
  const uint32_t first = table.wrap(g_widget, std::make_unique<Counted>(&deaths));
  EXPECT_EQ(mem::read_u32(first + 12), 0u);
  EXPECT_EQ(table.slot_object(0), table.find(first));
  const uint32_t second = table.wrap(g_widget, std::make_unique<Counted>(&deaths));
  EXPECT_EQ(mem::read_u32(second + 12), 1u);
  EXPECT_EQ(table.release(first), 0u);
  EXPECT_EQ(table.slot_object(0), nullptr);
  const uint32_t third = table.wrap(g_widget, std::make_unique<Counted>(&deaths));
  EXPECT_EQ(mem::read_u32(third + 12), 0u);
  // Taking a slot moves ownership of the host half to the caller and empties the slot, so a lookup
  // by address fails and a second take gives null.
  std::unique_ptr<ComObject> taken = table.take_slot(1);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->guest, second);
  EXPECT_EQ(table.find(second), nullptr);
  EXPECT_EQ(table.take_slot(1), nullptr);
  EXPECT_EQ(mem::read_u32(table.wrap(g_widget, std::make_unique<Counted>(&deaths)) + 12), 1u);
  // Only the released first object has died; the second is still owned by taken, and the other two
  // stay in the table.
  EXPECT_EQ(deaths.load(), 1);
}

// The guest block holds four words: vtable, count, magic and slot index. find() must return the
// host half only for the exact address that wrap() returned.
TEST_F(ComTest, GuestHalfAndFind) {
  std::atomic<int> deaths{0};
  auto owned = std::make_unique<Counted>(&deaths);
  Counted* host = owned.get();
  const uint32_t object = com_objects().wrap(g_widget, std::move(owned));
  EXPECT_EQ(mem::read_u32(object), g_widget.vtable());
  EXPECT_EQ(mem::read_u32(object + 4), 1u);
  EXPECT_EQ(mem::read_u32(object + 8), kComMagic);
  EXPECT_EQ(host->guest, object);
  EXPECT_EQ(host->count, 1u);
  EXPECT_EQ(host->interface, &g_widget);
  EXPECT_EQ(com_objects().find(object), host);

  const uint32_t plain = scratch(16);
  // Null, an address inside a live object, plain memory and two addresses that wrap() did not
  // return must all be turned down.
  for (const uint32_t address : {0u, object + 4, plain, 0x401000u, 0x7FFFFFF0u})
    EXPECT_EQ(com_objects().find(address), nullptr) << std::hex << address;
  // A copy of a live object's header elsewhere is not that object.
  std::memcpy(mem::ptr(plain), mem::ptr(object), 16);
  EXPECT_EQ(com_objects().find(plain), nullptr);
  // A slot index out of range.
  mem::write_u32(plain + 12, ComObjects::kMaxObjects);
  EXPECT_EQ(com_objects().find(plain), nullptr);
  // On an address that is not an object, the two count calls return 0 and destroy() does nothing,
  // so the death count stays 0.
  EXPECT_EQ(com_objects().add_ref(plain), 0u);
  EXPECT_EQ(com_objects().release(plain), 0u);
  com_objects().destroy(plain);
  EXPECT_EQ(deaths.load(), 0);
  com_objects().destroy(object);
}

TEST_F(ComTest, AddRefAndReleaseThroughTheVtable) {
  std::atomic<int> deaths{0};
  const uint32_t object = com_objects().wrap(g_widget, std::make_unique<Counted>(&deaths));
  // The last release ends the object, so the thunk addresses are kept in locals instead of being
  // read again through its memory.
  const uint32_t add_ref = method(object, 1), release = method(object, 2);  // read while alive
  std::vector<uint32_t> counts;
  for (const uint32_t m : {add_ref, add_ref, release, release, release, release})
    counts.push_back(call_thunk(m, {object}).eax);
  // The count starts at 1: two AddRefs give 2 and 3, three Releases give 2, 1 and 0, and a fourth
  // on the dead object gives 0 again without a second death.
  EXPECT_EQ(counts, (std::vector<uint32_t>{2, 3, 2, 1, 0, 0}));
  EXPECT_EQ(deaths.load(), 1);
  EXPECT_EQ(com_objects().find(object), nullptr);
  EXPECT_EQ(com_objects().add_ref(object), 0u);

  const uint32_t five = com_objects().wrap(g_widget, std::make_unique<Counted>(&deaths));
  for (int i = 0; i < 4; ++i) com_objects().add_ref(five);
  EXPECT_EQ(mem::read_u32(five + 4), 5u);
  // destroy() ignores the count: the object dies at once with 5 references open, and its magic
  // word is cleared so that the old address no longer passes for an object.
  com_objects().destroy(five);
  EXPECT_EQ(deaths.load(), 2);
  EXPECT_EQ(mem::read_u32(five + 8), 0u);
  EXPECT_EQ(com_objects().find(five), nullptr);
}

TEST_F(ComTest, SharedHandlers) {
  std::atomic<int> deaths{0};
  const uint32_t object = com_objects().wrap(g_widget, std::make_unique<Counted>(&deaths));
  ImportResult r = call_thunk(method(object, 3), {object, 0});
  EXPECT_EQ(r.eax, 0x88760868u);
  EXPECT_EQ(r.log,
            "[COM] vlcom.dll!IWidget::Frobnicate not implemented (caller 0xfffffff0), "
            "returning 0x88760868\n");
  // The missing method is reported on its first call only; later calls return the same value with
  // an empty log.
  r = call_thunk(method(object, 3), {object, 0});
  EXPECT_EQ(r.eax, 0x88760868u);
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(call_thunk(method(object, 0), {object, 0, 0}).eax, 0x80004002u);
  EXPECT_EQ(call_thunk(method(object, 4), {object}).eax, 0x10u);
  EXPECT_EQ(call_thunk(method(object, 5), {object}).eax, 7u);
  EXPECT_EQ(thunk_name(method(object, 5)), "vlcom.dll!IWidget::Seven");

  // Same module, same method name, another interface: another thunk.
  EXPECT_NE(mem::read_u32(g_gadget.vtable()), method(object, 2));
  EXPECT_EQ(thunk_name(mem::read_u32(g_gadget.vtable())), "vlcom.dll!IGadget::Release");
  com_objects().destroy(object);
}

// These objects have no host half and no entry in the object table; the count in the guest block
// alone decides when the memory is freed.
TEST_F(ComTest, UntrackedObjects) {
  const uint32_t plain = g_widget.create(12);
  EXPECT_EQ(mem::read_u32(plain), g_widget.vtable());
  EXPECT_EQ(com_add_ref(plain), 2u);
  EXPECT_EQ(com_release(plain), 1u);
  // The extra bytes start out zeroed. They must be read before the release that brings the count
  // to 0 and frees the block.
  EXPECT_EQ(mem::read_u32(com_extra(plain)), 0u);
  EXPECT_EQ(com_release(plain), 0u);
  EXPECT_FALSE(allocator().owns(plain));  // freed at 0

  static const ApiDef kDraw[] = {{"vlcom.dll", "IDraw::Seven", 0, 1, kStdcall, answer_seven, 0}};
  register_apis(kDraw);
  // QueryInterface has no entry in kDraw, yet its slot still gets the thunk of that name; Seven
  // reaches the handler registered above.
  const ComClass draw{"vlcom.dll", {"IDraw::QueryInterface", "IDraw::Seven"}};
  const uint32_t a = com_create(draw, 4), b = com_create(draw, 4);
  EXPECT_EQ(mem::read_u32(a), mem::read_u32(b));  // one vtable per class
  EXPECT_EQ(mem::read_u32(a + 4), 1u);
  EXPECT_EQ(method(a, 0), thunk_for("vlcom.dll", "IDraw::QueryInterface", 0));
  EXPECT_EQ(call_thunk(method(a, 1), {a}).eax, 7u);
  EXPECT_EQ(com_release(a), 0u);
  EXPECT_EQ(com_release(b), 0u);
}

TEST_F(ComTest, GuidText) {
  // The first three fields are little-endian: 78 56 34 12 reads as 0x12345678, BC 9A as 0x9ABC and
  // F0 DE as 0xDEF0. The last eight bytes are printed in memory order.
  const uint32_t guid = testing::guest_bytes({0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x01,
                                              0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
  EXPECT_EQ(guid_string(guid), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  EXPECT_EQ(guid_string(0), "null");
  // Without the last argument the tail bytes are not compared, so this matches although they are
  // not zero.
  EXPECT_TRUE(guid_equals(guid, 0x12345678, 0x9ABC, 0xDEF0));
  EXPECT_TRUE(guid_equals(guid, 0x12345678, 0x9ABC, 0xDEF0,
                          {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  // The second tail byte is 0x23, so 0x24 is enough to fail the match.
  EXPECT_FALSE(guid_equals(guid, 0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x24}));
  EXPECT_FALSE(guid_equals(guid, 0x12345679, 0x9ABC, 0xDEF0));
  // Address 0 equals no GUID, not even one whose fields are zero.
  EXPECT_FALSE(guid_equals(0, 0, 0, 0));
}

TEST_F(ComTest, VtableBuiltOnceUnderConcurrentFirstCalls) {
  // Declared here so that no earlier test has built its vtable and the eight threads race for the
  // first build. Each thread writes its own element of seen, which needs no lock.
  static ComInterface fresh("vlcom.dll", "IFresh", {{"A", 1, nullptr, 0}, {"B", 1, nullptr, 0}});
  std::vector<uint32_t> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = fresh.vtable(); });
  for (std::thread& t : threads) t.join();
  for (const uint32_t v : seen) EXPECT_EQ(v, seen[0]);
  EXPECT_NE(seen[0], 0u);
}

TEST_F(ComTest, EightThreadsAddRefReleaseAndFind) {
  // Each thread takes and drops references at random on shared objects, and looks
  // objects up while others may be releasing them for the last time; every object
  // must die exactly once. A found host half is only read while a reference is held.
  constexpr int kObjects = 256, kThreads = 8, kRounds = 4000;
  std::vector<std::atomic<int>> deaths(kObjects);
  std::vector<uint32_t> objects;
  for (int i = 0; i < kObjects; ++i) {
    const uint32_t object = com_objects().wrap(g_widget, std::make_unique<Counted>(&deaths[i]));
    // With the creator's reference the count reaches 9; dropping that one below leaves 8, one for
    // each thread to give up at the end.
    for (int t = 0; t < kThreads; ++t) com_objects().add_ref(object);  // one per thread
    objects.push_back(object);
  }
  for (const uint32_t object : objects) com_objects().release(object);  // the creator's
  std::atomic<int> found_alive{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Seeding with the thread number repeats each thread's choice of objects from run to run,
      // though not how the threads interleave.
      std::mt19937 random(t);
      for (int n = 0; n < kRounds; ++n) {
        const uint32_t object = objects[random() % kObjects];
        // A result of 0 means that no reference was taken, so the release below must be skipped.
        if (com_objects().add_ref(object) == 0) continue;
        const ComObject* held = com_objects().find(object);
        if (held == nullptr || held->interface != &g_widget || held->guest != object) ++wrong;
        com_objects().release(object);
      }
      for (int i = 0; i < kObjects; ++i) {
        // The offset starts the threads at different objects, thread 1 at 31 and thread 2 at 62.
        // The index wraps at 256, so each thread still drops its reference to each object exactly
        // once.
        const uint32_t object = objects[(i + 31 * t) % kObjects];
        com_objects().release(object);  // this thread's own reference
        // The pointer is only compared with null, since this thread may hold no reference to that
        // object any more. The total depends on timing, so it is not checked.
        found_alive += com_objects().find(objects[(i + 7) % kObjects]) != nullptr;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < kObjects; ++i) EXPECT_EQ(deaths[i].load(), 1) << i;
  for (const uint32_t object : objects) EXPECT_EQ(com_objects().find(object), nullptr);
}

}  // namespace
}  // namespace vl::host::win32
