/*
 * Answers the guest's ADVAPI32 registry calls from a store in host memory: one map leads from a
 * lower-cased key path to its named values, another from an open handle to a path. The API table
 * at the end picks each call's arguments by position and passes them to a shared body, whose
 * Windows error code becomes the result. The guest first opens or creates a key, then gives the
 * handle to the query, set and close calls. The bodies hold the registry's mutex while they use
 * the maps. Nothing here writes the store to disk.
 */
#include "vl/host/win32/advapi32_registry.hpp"

#include "vl/host/guest_memory.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

namespace vl::host::win32 {
namespace {

// Bounds the scan for a terminator when a key or value name is read from guest memory.
constexpr size_t kMaxText = 65536;

// Must be spelled as open_key builds paths, with the short root name and in lower case, or no
// lookup would reach the key.
constexpr std::string_view kShellFolders =
    "hkcu\\software\\microsoft\\windows\\currentversion\\explorer\\shell folders";
constexpr std::string_view kDocuments = "C:\\Users\\Player\\Documents";

// Changes ASCII letters only, so the result does not depend on the host's locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The lower-cased guest string; address 0 is the empty string; nothing for a text the
// program cannot be read from.
std::optional<std::string> lower_text_at(uint32_t address) {
  // A null subkey thus means the key itself, and a null value name means the value stored under
  // the empty name.
  if (address == 0) return std::string();
  std::optional<std::string> text = mem::try_read_cstr(address, kMaxText);
  if (text) *text = lower(std::move(*text));
  return text;
}

// An output word the call may write: address 0 (none) or four accessible bytes. Every
// registry function checks its pointers before it changes anything and answers a bad
// one with ERROR_NOACCESS.
bool output_ok(uint32_t address) { return address == 0 || mem::range_ok(address, 4); }

std::optional<std::string_view> root_name(uint32_t hkey) {
  switch (hkey) {
    case kHkeyClassesRoot: return "hkcr";
    case kHkeyCurrentUser: return "hkcu";
    case kHkeyLocalMachine: return "hklm";
    case kHkeyUsers: return "hku";
    default: return std::nullopt;
  }
}

// The values of an open handle's key (not of a root handle), or null.
std::map<std::string, RegValue>* open_values(Advapi32Registry& r, uint32_t hkey, std::string* path) {
  // The caller must hold the mutex and keep it while it uses the returned pointer, which leads
  // into the shared map.
  const auto it = r.handles.find(hkey);
  if (it == r.handles.end()) return nullptr;
  if (path != nullptr) *path = it->second;
  // open_key adds the key before it hands out a handle, so this finds an existing entry.
  return &r.keys[it->second];
}

// The common body of the three open functions; gives the Windows error code.
uint32_t open_key(uint32_t hkey, uint32_t subkey_address, uint32_t result, bool create,
                  const char* function) {
  // Both pointers are checked before the store is touched, so a bad one leaves no new key or
  // handle behind.
  std::optional<std::string> subkey = lower_text_at(subkey_address);
  if (!subkey || !output_ok(result)) return kErrorNoAccess;
  Advapi32Registry& r = advapi32_registry();
  std::lock_guard lock(r.mutex);
  std::string path;
  if (const auto root = root_name(hkey)) {
    path = *root;
  } else if (const auto it = r.handles.find(hkey); it != r.handles.end()) {
    path = it->second;
  } else {
    return kErrorInvalidHandle;
  }

  while (!subkey->empty() && subkey->back() == '\\') subkey->pop_back();
  // With hkcu and "Software\Foo\" the path becomes hkcu\software\foo. An empty subkey leaves the
  // parent's path, which opens the same key under another handle.
  if (!subkey->empty()) path += "\\" + *subkey;

  const bool found = r.keys.contains(path);
  std::fprintf(stderr, "[REGISTRY] %s(\"%s\") %s\n", function, path.c_str(),
               found ? "found" : create ? "created" : "missing");
  if (!found && !create) return kErrorFileNotFound;

  r.keys[path];  // an empty key when new
  // Each open takes a fresh number, even for a path that is already open, so closing one handle
  // leaves the others valid.
  const uint32_t handle = r.next_handle;
  r.next_handle += 4;
  r.handles.emplace(handle, std::move(path));
  if (result != 0) mem::write_u32(result, handle);
  return 0;
}

void reg_open_key_a(ApiCall& c) {
  c.set_result(open_key(c.arg(0), c.arg(1), c.arg(2), false, "RegOpenKeyA"));
}

void reg_open_key_ex_a(ApiCall& c) {
  c.set_result(open_key(c.arg(0), c.arg(1), c.arg(4), false, "RegOpenKeyExA"));
}

void reg_create_key_ex_a(ApiCall& c) {
  // Argument 8 is the optional disposition word. It is tested first because open_key may already
  // have added a key and a handle by the time it returns.
  if (!output_ok(c.arg(8))) return c.set_result(kErrorNoAccess);
  const uint32_t status = open_key(c.arg(0), c.arg(1), c.arg(7), true, "RegCreateKeyExA");
  if (status == 0 && c.arg(8) != 0) mem::write_u32(c.arg(8), kRegCreatedNewKey);
  c.set_result(status);
}

// (hKey, name, reserved, type pointer, data pointer, size pointer)
uint32_t query_value(uint32_t hkey, uint32_t name_address, uint32_t type_out, uint32_t data,
                     uint32_t size_io) {
  Advapi32Registry& r = advapi32_registry();
  std::lock_guard lock(r.mutex);
  std::string path;
  std::map<std::string, RegValue>* values = open_values(r, hkey, &path);
  if (values == nullptr) return kErrorInvalidHandle;

  const std::optional<std::string> name = lower_text_at(name_address);
  if (!name || !output_ok(type_out) || !output_ok(size_io)) return kErrorNoAccess;
  const auto it = values->find(*name);
  std::fprintf(stderr, "[REGISTRY] RegQueryValueExA(\"%s\", \"%s\") %s\n", path.c_str(),
               name->c_str(), it != values->end() ? "found" : "missing");
  if (it == values->end()) return kErrorFileNotFound;

  const RegValue& value = it->second;
  const auto size = uint32_t(value.bytes.size());
  // Without a size pointer the capacity counts as 0, so a data pointer then succeeds only for an
  // empty value.
  const uint32_t capacity = size_io != 0 ? mem::read_u32(size_io) : 0;
  // For the 26-byte documents path, a null data pointer yields size 26 and success. A 10-byte
  // buffer yields size 26 and kErrorMoreData with no bytes copied, and a retry with 26 gets the
  // text.
  const bool copies = data != 0 && capacity >= size;
  // Tested before the type and size words are written, so a failing call changes no output.
  if (copies && !mem::range_ok(data, size)) return kErrorNoAccess;
  if (type_out != 0) mem::write_u32(type_out, value.type);
  if (size_io != 0) mem::write_u32(size_io, size);
  if (data == 0) return 0;
  if (!copies) return kErrorMoreData;
  mem::copy_in(data, value.bytes.data(), size);
  return 0;
}

// (hKey, name, reserved, type, data pointer, size)
uint32_t set_value(uint32_t hkey, uint32_t name_address, uint32_t type, uint32_t data,
                   uint32_t size) {
  Advapi32Registry& r = advapi32_registry();
  std::lock_guard lock(r.mutex);
  std::map<std::string, RegValue>* values = open_values(r, hkey, nullptr);
  if (values == nullptr) return kErrorInvalidHandle;
  // Checked before anything is allocated: a size the guest space cannot hold fails.
  const std::optional<std::string> name = lower_text_at(name_address);
  if (!name || !mem::range_ok(data, size)) return kErrorNoAccess;
  RegValue value{type, std::vector<uint8_t>(size)};
  // Takes exactly the size the guest gave, whatever the type; no terminator is added.
  mem::copy_out(value.bytes.data(), data, size);
  (*values)[*name] = std::move(value);
  return 0;
}

uint32_t close_key(uint32_t hkey) {
  Advapi32Registry& r = advapi32_registry();
  std::lock_guard lock(r.mutex);
  // Only the handle goes; the key and its values stay for a later open.
  return r.handles.erase(hkey) != 0 ? 0 : kErrorInvalidHandle;
}


// The fourth field counts the 32-bit argument words. Under stdcall the callee removes them, so a
// wrong count would leave the guest's stack pointer off after the call.
const ApiDef kAdvapi32[] = {
    {kAdvapi32Dll, "RegOpenKeyA", 0, 3, kStdcall, reg_open_key_a, 0},
    {kAdvapi32Dll, "RegOpenKeyExA", 0, 5, kStdcall, reg_open_key_ex_a, 0},
    {kAdvapi32Dll, "RegCreateKeyExA", 0, 9, kStdcall, reg_create_key_ex_a, 0},
    {kAdvapi32Dll, "RegQueryValueExA", 0, 6, kStdcall,
     [](ApiCall& c) { c.set_result(query_value(c.arg(0), c.arg(1), c.arg(3), c.arg(4), c.arg(5))); },
     0},
    {kAdvapi32Dll, "RegSetValueExA", 0, 6, kStdcall,
     [](ApiCall& c) { c.set_result(set_value(c.arg(0), c.arg(1), c.arg(3), c.arg(4), c.arg(5))); },
     0},
    {kAdvapi32Dll, "RegCloseKey", 0, 1, kStdcall,
     [](ApiCall& c) { c.set_result(close_key(c.arg(0))); }, 0},
};


}  // namespace

Advapi32Registry& advapi32_registry() {
  static Advapi32Registry* const instance = [] {
    auto* r = new Advapi32Registry;  // lives until the process ends
    std::vector<uint8_t> documents(kDocuments.begin(), kDocuments.end());
    // The terminator belongs to the stored data and is counted in the size a query reports.
    documents.push_back(0);
    r->keys[std::string(kShellFolders)]["personal"] = {kRegSz, std::move(documents)};
    return r;
  }();
  return *instance;
}

std::span<const ApiDef> advapi32_apis() { return kAdvapi32; }

}  // namespace vl::host::win32
