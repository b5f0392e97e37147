// Guest COM objects. A tracked object has a 16-byte guest half (vtable of thunk
// addresses, reference count, magic, slot index) and a host half that holds its state;
// the object table ties them together with reference counting. Untracked objects of a
// ComInterface or a ComClass are plain guest blocks without host half.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/win32/windows.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl::host::win32 {

inline constexpr uint32_t kComMagic = 0x564C4F42;  // "VLOB"
inline constexpr uint32_t kComObjectSize = 16;

// One vtable slot.
struct ComMethod {
  std::string_view name;  // without the interface prefix
  uint8_t arg_words;      // counting the this pointer
  ApiHandler handler;     // null: com_unimplemented
  uint32_t result;        // what the shared handlers return for it
};

// A slot served by a stdcall handler, its argument words checked against the handler's.
template <auto Fn, uint8_t ArgWords>
ComMethod com_method(std::string_view name) {
  static_assert(NativeExport<kStdcall, Fn>::kArgWords == ArgWords);
  return {name, ArgWords, NativeExport<kStdcall, Fn>::invoke, 0};
}

// An emulated interface; its guest vtable and API records are built on first use.
class ComInterface {
 public:
  ComInterface(std::string_view module, std::string_view name, std::vector<ComMethod> methods);
  ComInterface(const ComInterface&) = delete;
  ComInterface& operator=(const ComInterface&) = delete;

  // The guest vtable, built exactly once.
  uint32_t vtable();
  // An untracked object: size + 8 zeroed bytes, vtable and count 1.
  uint32_t create(uint32_t size);

  std::string_view module() const { return module_; }
  std::string_view name() const { return name_; }
  std::span<const ComMethod> methods() const { return methods_; }

 private:
  void build();

  std::string module_;
  std::string name_;
  std::vector<ComMethod> methods_;
  std::deque<std::string> method_names_;  // "Interface::Method", at stable addresses
  std::vector<ApiDef> defs_;
  std::once_flag built_;
  uint32_t vtable_ = 0;
};

// The host half of a tracked object; the DirectX layers derive their objects from it.
class ComObject {
 public:
  virtual ~ComObject() = default;

  uint32_t guest = 0;
  uint32_t count = 0;
  uint32_t slot = 0;
  ComInterface* interface = nullptr;
};

// The process's live tracked objects.
class ComObjects {
 public:
  static constexpr uint32_t kPageSlots = 1024;
  static constexpr uint32_t kPages = 1024;
  static constexpr uint32_t kMaxObjects = kPages * kPageSlots;

  // Registers the object and gives its new guest half's address.
  uint32_t wrap(ComInterface& interface, std::unique_ptr<ComObject> object);
  // The live host half of a guest object, or null.
  ComObject* find(uint32_t address);
  // The new count; 0 for an invalid address.
  uint32_t add_ref(uint32_t address);
  // The new count; at 0 the object is destroyed. 0 for an invalid address.
  uint32_t release(uint32_t address);
  // Ends the object's life whatever its count.
  void destroy(uint32_t address);
  ComObject* slot_object(uint32_t slot);
  // Empties the slot (pushing it on the free list) and hands its object over.
  std::unique_ptr<ComObject> take_slot(uint32_t slot);

 private:
  using Slot = std::atomic<ComObject*>;
  ComObject* find_locked(uint32_t address);
  Slot* slot_at(uint32_t slot);
  // Removes the object from its slot under the lock; the caller destroys it outside.
  ComObject* unlink_locked(ComObject* object);
  // Destroys the host half and frees the guest half, outside the lock.
  void finish(ComObject* object, uint32_t address);

  std::recursive_mutex mutex_;
  std::atomic<Slot*> pages_[kPages] = {};
  uint32_t next_slot_ = 0;
  std::vector<uint32_t> free_slots_;
};

ComObjects& com_objects();

// A plain class of untracked objects whose methods are registered API functions
// under "Interface::Method" names.
struct ComClass {
  std::string_view module;
  std::vector<std::string_view> methods;  // fully qualified
};

// Whether `size` bytes at the guest address may be used: non-null and inside the guest
// space.
bool usable(uint32_t address, uint64_t size);
// Clears *out when the guest gave a place for it; false for a place outside the guest
// space.
bool clear_out(uint32_t out);

// Shared method handlers.
// QueryInterface of an object that offers no other interface: clears *out, E_NOINTERFACE;
// E_INVALIDARG for a place outside the guest space.
uint32_t com_no_interface(uint32_t self, uint32_t iid, uint32_t out);
void com_unimplemented(ApiCall& call);
void com_noop(ApiCall& call);
uint32_t com_obj_add_ref(uint32_t object);
uint32_t com_obj_release(uint32_t object);
// Untracked objects: the count at offset 4; a release to 0 frees the object.
uint32_t com_add_ref(uint32_t object);
uint32_t com_release(uint32_t object);
// The start of an untracked object's own data.
inline uint32_t com_extra(uint32_t object) { return object + 8; }
// An untracked object of the class: size + 8 zeroed bytes, count 1.
uint32_t com_create(const ComClass& cls, uint32_t size);

// The GUID at the address in registry form, or "null" when the address holds none (0, or
// a GUID that would leave the guest space).
std::string guid_string(uint32_t address);
// Compares Data1-3 and as many Data4 bytes as given; false when the address holds no GUID.
bool guid_equals(uint32_t address, uint32_t data1, uint16_t data2, uint16_t data3,
                 std::initializer_list<uint8_t> data4 = {});

}  // namespace vl::host::win32
