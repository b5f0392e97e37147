// The ADVAPI32.dll registry functions, called through their thunks.
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/advapi32_registry.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::guest_text;
using testing::ImportResult;
using testing::scratch;

class RegistryTest : public testing::Win32Test {};

constexpr std::string_view kShellFoldersMixed =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\";
constexpr std::string_view kShellFoldersPath =
    "hkcu\\software\\microsoft\\windows\\currentversion\\explorer\\shell folders";
constexpr std::string_view kDocuments = "C:\\Users\\Player\\Documents";
constexpr uint32_t kOutside = 0xFFFFFFF0;  // 16 bytes below the end of the 4 GiB space

ImportResult reg(std::string_view name, std::initializer_list<uint32_t> args) {
  return call_import("ADVAPI32.dll", name, args);
}

// RegOpenKeyExA into a fresh result word: {status, handle, log}.
struct Opened {
  uint32_t status;
  uint32_t handle;
  std::string log;
};
Opened open_ex(uint32_t hkey, std::string_view subkey) {
  const uint32_t out = scratch(4);
  const ImportResult r = reg("RegOpenKeyExA", {hkey, guest_text(subkey), 0, 0x20019, out});
  return {r.eax, mem::read_u32(out), r.log};
}
Opened create(uint32_t hkey, std::string_view subkey, uint32_t disposition = 0) {
  const uint32_t out = scratch(4);
  const ImportResult r =
      reg("RegCreateKeyExA", {hkey, guest_text(subkey), 0, 0, 0, 0xF003F, 0, out, disposition});
  return {r.eax, mem::read_u32(out), r.log};
}

uint32_t set_value(uint32_t hkey, std::string_view name, uint32_t type, std::string_view data) {
  return reg("RegSetValueExA", {hkey, guest_text(name), 0, type, guest_text(data),
                                uint32_t(data.size())})
      .eax;
}

// RegQueryValueExA with a type word, a buffer of 64 bytes filled with 'x' and the size
// word holding capacity.
struct Queried {
  uint32_t status;
  uint32_t type;
  uint32_t size;
  std::string data;  // the buffer up to its first 'x'
  std::string log;
};
Queried query(uint32_t hkey, std::string_view name, uint32_t capacity, bool with_data = true) {
  const uint32_t type = scratch(4);
  const uint32_t size = scratch(4);
  const uint32_t buffer = scratch(64);
  std::memset(mem::ptr(buffer), 'x', 64);
  mem::write_u32(type, 0xEEEEEEEE);
  mem::write_u32(size, capacity);
  const ImportResult r =
      reg("RegQueryValueExA", {hkey, guest_text(name), 0, type, with_data ? buffer : 0, size});
  const auto* bytes = reinterpret_cast<const char*>(mem::ptr(buffer));
  const auto* end = static_cast<const char*>(std::memchr(bytes, 'x', 64));
  return {r.eax, mem::read_u32(type), mem::read_u32(size), std::string(bytes, end), r.log};
}

TEST_F(RegistryTest, SeededDocumentsFolder) {
  const Opened key = open_ex(kHkeyCurrentUser, kShellFoldersMixed);
  ASSERT_EQ(key.status, 0u);
  EXPECT_EQ(key.log, fmt::format("[REGISTRY] RegOpenKeyExA(\"{}\") found\n", kShellFoldersPath));

  const std::string with_zero = std::string(kDocuments) + '\0';
  const Queried exact = query(key.handle, "Personal", 26);
  EXPECT_EQ(exact.status, 0u);
  EXPECT_EQ(exact.type, kRegSz);
  EXPECT_EQ(exact.size, 26u);
  EXPECT_EQ(exact.data, with_zero);
  EXPECT_EQ(exact.log,
            fmt::format("[REGISTRY] RegQueryValueExA(\"{}\", \"personal\") found\n",
                        kShellFoldersPath));
  // The game's save folder: a guest path that names the user's Documents folder.
  EXPECT_EQ(testing::call("GetFileAttributesA", {guest_text(exact.data)}), 0x10u);  // directory

  const Queried small = query(key.handle, "PERSONAL", 10);
  EXPECT_EQ(small.status, kErrorMoreData);
  EXPECT_EQ(small.size, 26u);
  EXPECT_EQ(small.data, "");  // nothing copied

  const Queried size_only = query(key.handle, "personal", 0, false);
  EXPECT_EQ(size_only.status, 0u);
  EXPECT_EQ(size_only.size, 26u);
  EXPECT_EQ(size_only.type, kRegSz);

  // Without a size word the capacity is 0.
  const uint32_t buffer = scratch(32);
  EXPECT_EQ(reg("RegQueryValueExA", {key.handle, guest_text("personal"), 0, 0, buffer, 0}).eax,
            kErrorMoreData);
  // A buffer that leaves the guest space is refused, not written.
  const uint32_t size = scratch(4);
  mem::write_u32(size, 26);
  EXPECT_EQ(reg("RegQueryValueExA", {key.handle, guest_text("personal"), 0, 0, kOutside, size}).eax,
            kErrorNoAccess);

  const Queried missing = query(key.handle, "AppData", 64);
  EXPECT_EQ(missing.status, kErrorFileNotFound);
  EXPECT_EQ(missing.log, fmt::format("[REGISTRY] RegQueryValueExA(\"{}\", \"appdata\") missing\n",
                                     kShellFoldersPath));
  EXPECT_EQ(missing.type, 0xEEEEEEEEu);
  EXPECT_EQ(reg("RegCloseKey", {key.handle}).eax, 0u);
}

TEST_F(RegistryTest, HandlesGrowByFourAndAreNeverReused) {
  const Opened first = open_ex(kHkeyCurrentUser, kShellFoldersMixed);
  EXPECT_EQ(reg("RegCloseKey", {first.handle}).eax, 0u);
  EXPECT_EQ(reg("RegCloseKey", {first.handle}).eax, kErrorInvalidHandle);
  const Opened second = open_ex(kHkeyCurrentUser, kShellFoldersMixed);
  EXPECT_EQ(second.handle, first.handle + 4);
  EXPECT_GE(first.handle, kFirstRegistryHandle);
  EXPECT_EQ(reg("RegCloseKey", {second.handle}).eax, 0u);
  // Root handles are never open handles.
  EXPECT_EQ(reg("RegCloseKey", {kHkeyCurrentUser}).eax, kErrorInvalidHandle);
  // A failed open takes no handle.
  EXPECT_EQ(open_ex(kHkeyLocalMachine, "Software\\Nowhere").status, kErrorFileNotFound);
  EXPECT_EQ(open_ex(kHkeyCurrentUser, kShellFoldersMixed).handle, second.handle + 4);
}

TEST_F(RegistryTest, MissingThenCreatedThenFound) {
  const uint32_t out = scratch(4);
  mem::write_u32(out, 0x12345678);
  const ImportResult missing =
      reg("RegOpenKeyA", {kHkeyLocalMachine, guest_text("SOFTWARE\\Velmora\\Test"), out});
  EXPECT_EQ(missing.eax, kErrorFileNotFound);
  EXPECT_EQ(missing.log, "[REGISTRY] RegOpenKeyA(\"hklm\\software\\velmora\\test\") missing\n");
  EXPECT_EQ(mem::read_u32(out), 0x12345678u);  // untouched

  const uint32_t disposition = scratch(4);
  const Opened made = create(kHkeyLocalMachine, "Software\\Velmora\\Test\\\\", disposition);
  EXPECT_EQ(made.status, 0u);
  EXPECT_EQ(made.log, "[REGISTRY] RegCreateKeyExA(\"hklm\\software\\velmora\\test\") created\n");
  EXPECT_EQ(mem::read_u32(disposition), kRegCreatedNewKey);

  const ImportResult found =
      reg("RegOpenKeyA", {kHkeyLocalMachine, guest_text("software\\velmora\\TEST"), out});
  EXPECT_EQ(found.eax, 0u);
  EXPECT_EQ(found.log, "[REGISTRY] RegOpenKeyA(\"hklm\\software\\velmora\\test\") found\n");

  // Creating an existing key opens it and still reports disposition 1.
  mem::write_u32(disposition, 0);
  const Opened again = create(kHkeyLocalMachine, "Software\\Velmora\\Test", disposition);
  EXPECT_EQ(again.status, 0u);
  EXPECT_EQ(again.log, "[REGISTRY] RegCreateKeyExA(\"hklm\\software\\velmora\\test\") found\n");
  EXPECT_EQ(mem::read_u32(disposition), kRegCreatedNewKey);
  // No disposition word and no result word are fine.
  EXPECT_EQ(reg("RegCreateKeyExA", {kHkeyUsers, guest_text("x"), 0, 0, 0, 0, 0, 0, 0}).eax, 0u);
}

TEST_F(RegistryTest, PathsFromRootsAndOpenHandles) {
  struct Case {
    uint32_t root;
    std::string_view subkey;
    std::string_view path;
  };
  const Case cases[] = {
      {kHkeyClassesRoot, "A", "hkcr\\a"},
      {kHkeyCurrentUser, "A\\B\\", "hkcu\\a\\b"},
      {kHkeyLocalMachine, "a", "hklm\\a"},
      {kHkeyUsers, "\xC4Z", "hku\\\xC4z"},  // only ASCII letters are lower-cased
      {kHkeyUsers, "", "hku"},
      {kHkeyUsers, "\\\\\\", "hku"},
  };
  for (const Case& c : cases) {
    const Opened made = create(c.root, c.subkey);
    EXPECT_EQ(made.status, 0u) << c.path;
    EXPECT_NE(made.log.find(fmt::format("(\"{}\")", c.path)), std::string::npos) << made.log;
  }

  // A subkey of an open handle; subkey address 0 is the handle's own key.
  const Opened parent = create(kHkeyCurrentUser, "Parent");
  const Opened child = create(parent.handle, "Child\\");
  EXPECT_EQ(child.log, "[REGISTRY] RegCreateKeyExA(\"hkcu\\parent\\child\") created\n");
  const uint32_t out = scratch(4);
  const ImportResult same = reg("RegOpenKeyA", {child.handle, 0, out});
  EXPECT_EQ(same.eax, 0u);
  EXPECT_EQ(same.log, "[REGISTRY] RegOpenKeyA(\"hkcu\\parent\\child\") found\n");
  EXPECT_NE(mem::read_u32(out), child.handle);  // a new handle to the same key

  // An unknown base handle fails without a log line, also for creation.
  const ImportResult unknown = reg("RegOpenKeyA", {0x1234, guest_text("x"), out});
  EXPECT_EQ(unknown.eax, kErrorInvalidHandle);
  EXPECT_EQ(unknown.log, "");
  EXPECT_EQ(create(0x80000004, "x").status, kErrorInvalidHandle);
  EXPECT_EQ(reg("RegCloseKey", {parent.handle}).eax, 0u);
  EXPECT_EQ(create(parent.handle, "x").status, kErrorInvalidHandle);
}

TEST_F(RegistryTest, ValuesSetAndQueried) {
  const Opened key = create(kHkeyCurrentUser, "Software\\Velmora\\Values");
  ASSERT_EQ(key.status, 0u);
  EXPECT_EQ(set_value(key.handle, "Foo", 3, "abc"), 0u);
  const Queried foo = query(key.handle, "FOO", 64);
  EXPECT_EQ(foo.status, 0u);
  EXPECT_EQ(foo.type, 3u);
  EXPECT_EQ(foo.size, 3u);
  EXPECT_EQ(foo.data, "abc");

  // A later value replaces the earlier one, type included; size 0 stores no bytes.
  EXPECT_EQ(set_value(key.handle, "foo", 4, ""), 0u);
  const Queried empty = query(key.handle, "Foo", 64);
  EXPECT_EQ(empty.status, 0u);
  EXPECT_EQ(empty.type, 4u);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.data, "");

  // Name address 0 is the key's unnamed value.
  EXPECT_EQ(reg("RegSetValueExA", {key.handle, 0, 0, 1, guest_text("d"), 2}).eax, 0u);
  EXPECT_EQ(query(key.handle, "", 64).data, std::string("d\0", 2));
  // The data pointer may be 0 when the size is 0.
  EXPECT_EQ(reg("RegSetValueExA", {key.handle, guest_text("none"), 0, 1, 0, 0}).eax, 0u);
  EXPECT_EQ(query(key.handle, "NONE", 64).size, 0u);

  // Root and unknown handles are not open handles.
  EXPECT_EQ(set_value(kHkeyCurrentUser, "x", 1, "y"), kErrorInvalidHandle);
  EXPECT_EQ(query(kHkeyCurrentUser, "x", 64).status, kErrorInvalidHandle);
  EXPECT_EQ(query(kHkeyCurrentUser, "x", 64).log, "");
  // Data that leaves the guest space, or a size it cannot hold, is refused.
  EXPECT_EQ(reg("RegSetValueExA", {key.handle, guest_text("bad"), 0, 1, kOutside, 32}).eax,
            kErrorNoAccess);
  EXPECT_EQ(reg("RegSetValueExA", {key.handle, guest_text("bad"), 0, 1, 0x20000, 0xFFFFFFFF}).eax,
            kErrorNoAccess);
  EXPECT_EQ(query(key.handle, "bad", 64).status, kErrorFileNotFound);
}

}  // namespace
}  // namespace vl::host::win32
