// Guest COM objects: interface vtables, the table of tracked objects, the shared
// method handlers, untracked classes and GUID text.
#include "vl/host/win32/com.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_set>

namespace vl::host::win32 {

// --- Interfaces ------------------------------------------------------------------------

ComInterface::ComInterface(std::string_view module, std::string_view name,
                           std::vector<ComMethod> methods)
    : module_(module), name_(name), methods_(std::move(methods)) {}

// Runs once, through vtable(). The records are registered before the thunks are requested under
// the same module and method names.
void ComInterface::build() {
  // The API table keeps pointers to the records and their names: both are complete
  // before registration and never change afterwards.
  defs_.reserve(methods_.size());
  for (const ComMethod& m : methods_) {
    // The record's name refers to this stored string, not to a copy made for the record, so the
    // string has to outlive the registration.
    const std::string& name = method_names_.emplace_back(fmt::format("{}::{}", name_, m.name));
    defs_.push_back({module_, name, 0, m.arg_words, kStdcall,
                     m.handler != nullptr ? m.handler : com_unimplemented, m.result});
  }
  register_apis(defs_);
  // Entry i sits at table + 4 * i, so the order of the method list is the binary interface the
  // guest calls through: the third method is at offset 8.
  const uint32_t table = allocator().alloc(uint32_t(4 * methods_.size()));
  for (size_t i = 0; i < method_names_.size(); ++i)
    mem::write_u32(table + uint32_t(4 * i), thunk_for(module_, method_names_[i], 0));
  vtable_ = table;
}

uint32_t ComInterface::vtable() {
  // Threads that race for the first use wait here until the table is complete.
  std::call_once(built_, [this] { build(); });
  return vtable_;
}

// Makes an object outside the tracked table: the vtable at offset 0, the count at 4, then the
// caller's own bytes from 8. A size of 16 allocates 24 bytes.
uint32_t ComInterface::create(uint32_t size) {
  const uint32_t table = vtable();
  const uint32_t object = allocator().alloc(size + 8);
  if (object == 0) return 0;
  mem::write_u32(object, table);
  mem::write_u32(object + 4, 1);
  return object;
}

// --- The object table --------------------------------------------------------------------

ComObjects& com_objects() {
  static auto* table = new ComObjects;  // live host halves are left to the process's end
  return *table;
}

// Pages appear on demand, so null means that no slot of that page was ever used. The index is not
// checked here; callers keep it below kMaxObjects.
ComObjects::Slot* ComObjects::slot_at(uint32_t slot) {
  Slot* page = pages_[slot / kPageSlots].load(std::memory_order_acquire);
  return page == nullptr ? nullptr : &page[slot % kPageSlots];
}

// Guest memory can hold anything, so the address must pass each test in turn: heap ownership,
// magic, slot range, and a host half that points back to this address. The last one rejects a
// copied header and a slot since given to another object. The caller holds the mutex.
ComObject* ComObjects::find_locked(uint32_t address) {
  if (address == 0 || !allocator().owns(address)) return nullptr;
  if (mem::read_u32(address + 8) != kComMagic) return nullptr;
  const uint32_t slot = mem::read_u32(address + 12);
  if (slot >= kMaxObjects) return nullptr;
  const Slot* s = slot_at(slot);
  ComObject* object = s == nullptr ? nullptr : s->load(std::memory_order_acquire);
  return object != nullptr && object->guest == address ? object : nullptr;
}

// Takes ownership of the host half and returns the guest address with a count of 1. On an
// exhausted arena it returns 0 and the host half is destroyed with the parameter.
uint32_t ComObjects::wrap(ComInterface& interface, std::unique_ptr<ComObject> object) {
  // Fetched before the lock, so the one-time build of the vtable does not run under the table's
  // mutex.
  const uint32_t table = interface.vtable();
  std::unique_lock lock(mutex_);
  uint32_t slot;
  // Freed slots are reused first, so the limit below applies to live objects and not to all ever
  // made.
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    if (next_slot_ >= kMaxObjects) {
      std::fprintf(stderr, "[COM] more than %u live COM objects\n", kMaxObjects);
      std::fflush(stderr);
      std::abort();
    }
    slot = next_slot_++;
  }
  std::atomic<Slot*>& page = pages_[slot / kPageSlots];
  if (page.load(std::memory_order_relaxed) == nullptr)
    page.store(new Slot[kPageSlots]{}, std::memory_order_release);

  const uint32_t guest = allocator().alloc(kComObjectSize);
  if (guest == 0) {  // the arena is exhausted: no object, the slot goes back
    free_slots_.push_back(slot);
    return 0;
  }
  mem::write_u32(guest, table);
  mem::write_u32(guest + 4, 1);
  object->guest = guest;
  object->count = 1;
  object->slot = slot;
  object->interface = &interface;
  mem::write_u32(guest + 8, kComMagic);
  mem::write_u32(guest + 12, slot);
  // Stored last, once both halves are filled in, because from here on lookups can return the
  // object. The slot now owns the host half.
  slot_at(slot)->store(object.release(), std::memory_order_release);
  return guest;
}

// find and slot_object take the lock as well: a final release on another thread
// destroys the host half once it is out of its slot, so a reader must not be between
// loading the slot and checking the half at that moment.
ComObject* ComObjects::find(uint32_t address) {
  // The lock ends with the return, so the pointer stays good only while something, such as a
  // reference the caller holds, keeps the object from being destroyed.
  std::lock_guard lock(mutex_);
  return find_locked(address);
}

ComObject* ComObjects::slot_object(uint32_t slot) {
  if (slot >= kMaxObjects) return nullptr;
  std::lock_guard lock(mutex_);
  const Slot* s = slot_at(slot);
  return s == nullptr ? nullptr : s->load(std::memory_order_acquire);
}

uint32_t ComObjects::add_ref(uint32_t address) {
  std::lock_guard lock(mutex_);
  ComObject* object = find_locked(address);
  if (object == nullptr) return 0;
  // The host's count decides the lifetime; the guest word is only a mirror, and a guest write to
  // it is overwritten at the next change.
  mem::write_u32(address + 4, ++object->count);
  return object->count;
}

// Frees the slot number at once, so a later wrap may take it. The host half is still alive and the
// caller must dispose of it.
ComObject* ComObjects::unlink_locked(ComObject* object) {
  slot_at(object->slot)->store(nullptr, std::memory_order_release);
  free_slots_.push_back(object->slot);
  return object;
}

// Called without the lock, so a host half whose destructor releases other tracked objects does not
// block on the mutex. The guest block is freed second and still exists while that destructor runs.
void ComObjects::finish(ComObject* object, uint32_t address) {
  delete object;
  allocator().free(address);
}

// From a count of 2, the first call returns 1 and the second returns 0 and destroys both halves.
// An address that is not a live tracked object also gives 0.
uint32_t ComObjects::release(uint32_t address) {
  std::unique_lock lock(mutex_);
  ComObject* object = find_locked(address);
  if (object == nullptr || object->count == 0) return 0;
  mem::write_u32(address + 4, --object->count);
  if (object->count != 0) return object->count;
  unlink_locked(object);
  mem::write_u32(address + 8, 0);  // under the lock: find reads the magic under it
  lock.unlock();
  finish(object, address);
  return 0;
}

// Ends the object whatever its count; references the guest still holds no longer pass find_locked.
void ComObjects::destroy(uint32_t address) {
  std::unique_lock lock(mutex_);
  ComObject* object = find_locked(address);
  if (object == nullptr) return;
  unlink_locked(object);
  mem::write_u32(address + 8, 0);  // under the lock: find reads the magic under it
  lock.unlock();
  finish(object, address);
}

// Hands the host half to the caller and empties the slot, leaving the guest block as it is. Later
// lookups of that address fail because its slot no longer leads back to it.
std::unique_ptr<ComObject> ComObjects::take_slot(uint32_t slot) {
  if (slot >= kMaxObjects) return nullptr;
  std::lock_guard lock(mutex_);
  Slot* s = slot_at(slot);
  ComObject* object = s == nullptr ? nullptr : s->load(std::memory_order_relaxed);
  if (object == nullptr) return nullptr;
  return std::unique_ptr<ComObject>(unlink_locked(object));
}

// --- Guest pointers and shared handlers ----------------------------------------------------

bool usable(uint32_t address, uint64_t size) { return address != 0 && mem::range_ok(address, size); }

bool clear_out(uint32_t out) {
  if (out == 0) return true;
  if (!mem::range_ok(out, 4)) return false;
  mem::write_u32(out, 0);
  return true;
}

// A QueryInterface that knows no other interface. It nulls the output pointer, as COM expects of a
// failed query.
uint32_t com_no_interface(uint32_t /*self*/, uint32_t /*iid*/, uint32_t out) {
  return clear_out(out) ? kENoInterface : kEInvalidArg;
}

void com_unimplemented(ApiCall& call) {
  static std::mutex mutex;
  // Never destroyed, so a guest thread still calling while the process exits finds it intact.
  static auto* reported = new std::unordered_set<std::string>;
  const uint32_t result = call.def != nullptr ? call.def->default_result : kENotImpl;
  if (call.def != nullptr) {
    std::lock_guard lock(mutex);
    // Reports a method on its first call only, so one called every frame does not flood the log.
    // On entry the word at ESP is the return address, which identifies the caller.
    if (reported->emplace(call.def->name).second)
      std::fprintf(stderr, "[COM] %.*s!%.*s not implemented (caller 0x%08x), returning 0x%08x\n",
                   int(call.def->module.size()), call.def->module.data(),
                   int(call.def->name.size()), call.def->name.data(),
                   mem::peek_u32(call.state->gpr.esp.value), result);
  }
  call.set_result(result);
}

void com_noop(ApiCall& call) {
  call.set_result(call.def != nullptr ? call.def->default_result : 0);
}

uint32_t com_obj_add_ref(uint32_t object) { return com_objects().add_ref(object); }
uint32_t com_obj_release(uint32_t object) { return com_objects().release(object); }

// For objects without a host half: the guest word at offset 4 is the count itself.
uint32_t com_add_ref(uint32_t object) {
  const uint32_t count = mem::read_u32(object + 4) + 1;
  mem::write_u32(object + 4, count);
  return count;
}

uint32_t com_release(uint32_t object) {
  const uint32_t count = mem::read_u32(object + 4);
  // A count already at 0 stays there instead of wrapping to 0xFFFFFFFF, and the object is not
  // freed again.
  if (count == 0) return 0;
  mem::write_u32(object + 4, count - 1);
  if (count == 1) allocator().free(object);
  return count - 1;
}

uint32_t com_create(const ComClass& cls, uint32_t size) {
  static std::mutex mutex;
  // Classes with the same method list share one vtable. The keys hold views, so the names must
  // live as long as the process, as string literals do.
  static auto* vtables = new std::map<std::vector<std::string_view>, uint32_t>;
  uint32_t table;
  {
    std::lock_guard lock(mutex);
    // Looked up and filled under one lock, so a second thread cannot pick up a table whose entries
    // are still being written.
    auto [it, added] = vtables->try_emplace(cls.methods, 0);
    if (added) {
      it->second = allocator().alloc(uint32_t(4 * cls.methods.size()));
      for (size_t i = 0; i < cls.methods.size(); ++i)
        mem::write_u32(it->second + uint32_t(4 * i), thunk_for(cls.module, cls.methods[i], 0));
    }
    table = it->second;
  }
  const uint32_t object = allocator().alloc(size + 8);
  if (object == 0) return 0;
  mem::write_u32(object, table);
  mem::write_u32(object + 4, 1);
  return object;
}

// --- GUIDs -------------------------------------------------------------------------------

constexpr uint32_t kGuidSize = 16;

// Mirrors the guest's byte layout, so a GUID can be copied in whole.
struct Guid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == kGuidSize);

std::string guid_string(uint32_t address) {
  Guid g;
  if (address == 0 || !mem::copy_out(&g, address, kGuidSize)) return "null";
  const uint8_t* b = g.data4;
  // Doubled braces print as one. The first three fields print as numbers, so leading guest bytes
  // 78 56 34 12 appear as 12345678, while the last eight bytes print in memory order.
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     g.data1, g.data2, g.data3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

bool guid_equals(uint32_t address, uint32_t data1, uint16_t data2, uint16_t data3,
                 std::initializer_list<uint8_t> data4) {
  if (!usable(address, kGuidSize)) return false;
  if (mem::read_u32(address) != data1 || mem::read<uint16_t>(address + 4) != data2 ||
      mem::read<uint16_t>(address + 6) != data3)
    return false;
  uint32_t at = address + 8;
  // Compares as many bytes as the list holds; a full match needs all eight.
  for (const uint8_t byte : data4)
    if (mem::read<uint8_t>(at++) != byte) return false;
  return true;
}

}  // namespace vl::host::win32
