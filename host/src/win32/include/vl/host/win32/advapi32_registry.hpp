// The ADVAPI32.dll registry functions over an in-memory registry that lives as long as
// the process and starts with one value: the guest path of the user's Documents
// folder under the Explorer shell folders.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/win32/windows.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vl::host::win32 {

inline constexpr uint32_t kHkeyClassesRoot = 0x80000000;
inline constexpr uint32_t kHkeyCurrentUser = 0x80000001;
inline constexpr uint32_t kHkeyLocalMachine = 0x80000002;
inline constexpr uint32_t kHkeyUsers = 0x80000003;
inline constexpr uint32_t kFirstRegistryHandle = 0x80001000;

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegCreatedNewKey = 1;

struct RegValue {
  uint32_t type = 0;  // REG_*
  std::vector<uint8_t> bytes;
};

// Key paths are a root name ("hkcr", "hkcu", "hklm", "hku"), then "\" and the
// lower-cased subkey path; value names are lower-cased too (ASCII letters only).
struct Advapi32Registry {
  std::mutex mutex;  // held by every registry function for its whole run
  std::map<std::string, std::map<std::string, RegValue>> keys;
  std::map<uint32_t, std::string> handles;  // open handle to key path
  uint32_t next_handle = kFirstRegistryHandle;  // grows by 4; handles are never reused
};

// The process registry, seeded on the first call.
Advapi32Registry& advapi32_registry();

// RegOpenKeyA, RegOpenKeyExA, RegCreateKeyExA, RegQueryValueExA, RegSetValueExA and
// RegCloseKey.
std::span<const ApiDef> advapi32_apis();

}  // namespace vl::host::win32
