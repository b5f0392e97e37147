/*
 * Keeps two process-wide tables, each behind its own mutex: numeric handles to shared kernel
 * objects, and native module names to module handles handed out on first request. A lookup returns
 * a shared pointer, so an object stays alive for its user even if the handle is closed meanwhile.
 * The last-error functions take no lock and work on the current guest thread.
 */
#include "vl/host/win32/handles.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace vl::host::win32 {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::shared_ptr<KObject>> objects;
  uint32_t next = 0x100;
};

HandleTable& handles() {
  static auto* table = new HandleTable;  // lives until the process ends
  return *table;
}

struct ModuleMap {
  std::mutex mutex;
  std::unordered_map<std::string, uint32_t> handles;
};

ModuleMap& modules() {
  static auto* map = new ModuleMap;
  return *map;
}

constexpr uint32_t kFirstModuleHandle = 0x7C000000;
constexpr uint32_t kLastErrorOffset = 0x34;

}  // namespace

uint32_t handle_insert(std::shared_ptr<KObject> object) {
  HandleTable& table = handles();
  std::lock_guard lock(table.mutex);
  const uint32_t handle = table.next;
  // Closing does not give a number back: the handles run 0x100, 0x104, 0x108 and so on.
  table.next += 4;
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<KObject> handle_lookup(uint32_t handle) {
  HandleTable& table = handles();
  std::lock_guard lock(table.mutex);
  const auto it = table.objects.find(handle);
  return it == table.objects.end() ? nullptr : it->second;
}

bool handle_close(uint32_t handle) {
  // Declared before the lock, so destroyed after it: an object whose destructor closes another
  // handle would otherwise deadlock on this non-recursive mutex.
  std::shared_ptr<KObject> object;  // dies outside the lock
  HandleTable& table = handles();
  std::lock_guard lock(table.mutex);
  const auto it = table.objects.find(handle);
  if (it == table.objects.end()) return false;
  object = std::move(it->second);
  table.objects.erase(it);
  return true;
}

std::string normalise_module_name(std::string_view name) {
  if (const size_t slash = name.find_last_of("\\/"); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  std::string out(name);
  // Lower-casing must precede the suffix test: "C:\X\DSOUND.DLL" gives "dsound.dll", not a doubled
  // suffix.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (!out.ends_with(".dll")) out += ".dll";
  return out;
}

bool is_native_module(std::string_view name) {
  const std::string normal = normalise_module_name(name);
  return std::find(kNativeModules.begin(), kNativeModules.end(), normal) != kNativeModules.end();
}

uint32_t module_handle_for(std::string_view name) {
  std::string normal = normalise_module_name(name);
  if (std::find(kNativeModules.begin(), kNativeModules.end(), normal) == kNativeModules.end())
    return 0;
  ModuleMap& map = modules();
  std::lock_guard lock(map.mutex);
  // A known name keeps its first handle. New ones lie 0x100000 apart, 0x7C000000 then 0x7C100000,
  // and stay distinct because entries are never removed.
  const auto [it, added] = map.handles.try_emplace(
      std::move(normal), kFirstModuleHandle + (uint32_t(map.handles.size()) << 20));
  return it->second;
}

std::string module_name_for(uint32_t handle) {
  ModuleMap& map = modules();
  std::lock_guard lock(map.mutex);
  for (const auto& [name, h] : map.handles)
    if (h == handle) return name;
  return {};
}

void set_last_error(uint32_t code) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) return;
  thread->last_error = code;
  mem::write_u32(thread->thread_block + kLastErrorOffset, code);
}

// Reads the guest block, not the host copy, so a value the guest stored there itself is seen.
uint32_t last_error() {
  const GuestThread* thread = current_thread();
  return thread == nullptr ? 0 : mem::read_u32(thread->thread_block + kLastErrorOffset);
}

}  // namespace vl::host::win32
