// DirectDraw: DirectDrawCreateEx and the IDirectDraw7 methods, called through the
// object's guest vtable.
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/ddraw.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <cstring>
#include <string>

namespace vl::host::win32 {
namespace {

using testing::call_import;
using testing::call_thunk;
using testing::scratch;
using ::testing::ExitedWithCode;

class DdrawTest : public testing::Win32Test {};
using DdrawDeathTest = DdrawTest;

// Vtable slots.
enum Slot : uint32_t {
  // Each value is the method's index in the vtable; times 4 it is the byte offset, so slot 27 lies
  // at 108.
  kQueryInterface = 0,
  kAddRef = 1,
  kRelease = 2,
  kCreateSurface = 6,
  kGetCaps = 11,
  kGetAvailableVidMem = 23,
  kGetDeviceIdentifier = 27,
};

// The new object has a count of 1 that belongs to the caller, who must release it. A failed create
// is reported but does not stop the test, and the result word is returned either way.
uint32_t create_object() {
  const uint32_t out = scratch(4);
  EXPECT_EQ(call_import("ddraw.dll", "DirectDrawCreateEx", {0, out, 0, 0}).eax, kSOk);
  return mem::read_u32(out);
}

uint32_t method(uint32_t object, uint32_t slot) {
  return mem::read_u32(mem::read_u32(object) + 4 * slot);
}

// Calls the method in the object's vtable slot; the arguments start with the object.
uint32_t invoke(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> args) {
  // The slot picks the thunk, while the object in args is what the method works on; callers must
  // pass the same object in both places.
  return call_thunk(method(object, slot), args).eax;
}

// Reads only the static tables, so it needs no fixture. The word counts include the object for
// methods; they must be exact because a stdcall function removes its own arguments from the stack.
TEST(DdrawTable, NamesWordsAndOrder) {
  struct Row {
    std::string_view name;
    uint8_t words;
  };
  const Row rows[] = {
      {"DirectDrawCreateEx", 4},           {"IDirectDraw7::QueryInterface", 3},
      {"IDirectDraw7::AddRef", 1},         {"IDirectDraw7::Release", 1},
      {"IDirectDraw7::GetAvailableVidMem", 4}, {"IDirectDraw7::GetCaps", 3},
      {"IDirectDraw7::GetDeviceIdentifier", 3},
  };
  const auto defs = ddraw_apis();
  // Stops here on a mismatch, because the loop uses the index of defs on rows as well.
  ASSERT_EQ(defs.size(), std::size(rows));
  for (size_t i = 0; i < defs.size(); ++i) {
    EXPECT_EQ(defs[i].module, "ddraw.dll");
    EXPECT_EQ(defs[i].name, rows[i].name);
    EXPECT_EQ(defs[i].arg_words, rows[i].words) << rows[i].name;
    EXPECT_EQ(defs[i].conv, kStdcall) << rows[i].name;
  }
  // Stops the test if the table is short, since slot 29 is read below.
  ASSERT_EQ(kDirectDraw7.methods.size(), 30u);
  // The defined methods sit in their vtable slots.
  EXPECT_EQ(kDirectDraw7.methods[kGetCaps], "IDirectDraw7::GetCaps");
  EXPECT_EQ(kDirectDraw7.methods[kGetAvailableVidMem], "IDirectDraw7::GetAvailableVidMem");
  EXPECT_EQ(kDirectDraw7.methods[kGetDeviceIdentifier], "IDirectDraw7::GetDeviceIdentifier");
  EXPECT_EQ(kDirectDraw7.methods[29], "IDirectDraw7::EvaluateMode");
}

TEST_F(DdrawTest, ObjectsShareOneVtableAndDieAtCountZero) {
  // With no place for the result the call fails.
  EXPECT_EQ(call_import("ddraw.dll", "DirectDrawCreateEx", {0, 0, 0, 0}).eax, kEFail);

  const uint32_t first = create_object();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(mem::read_u32(first + 4), 1u);
  const uint32_t vtable = mem::read_u32(first);
  // Methods without a definition are included: each of the 30 slots must hold the thunk of its own
  // name, so a shifted table shows up here.
  for (uint32_t slot = 0; slot < 30; ++slot)
    EXPECT_EQ(mem::read_u32(vtable + 4 * slot),
              thunk_for("ddraw.dll", kDirectDraw7.methods[slot], 0))
        << kDirectDraw7.methods[slot];
  const uint32_t second = create_object();
  EXPECT_NE(second, first);
  EXPECT_EQ(mem::read_u32(second), vtable);

  // AddRef twice and Release three times: 2, 3, 2, 1, 0; then the object is freed.
  EXPECT_EQ(invoke(first, kAddRef, {first}), 2u);
  EXPECT_EQ(invoke(first, kAddRef, {first}), 3u);
  EXPECT_EQ(invoke(first, kRelease, {first}), 2u);
  EXPECT_EQ(invoke(first, kRelease, {first}), 1u);
  // Taken before the last release, so that no other allocation comes between the free and the
  // create that should get the block back.
  const uint32_t out = scratch(4);
  EXPECT_EQ(invoke(first, kRelease, {first}), 0u);
  // Its block is the next one of its size handed out.
  EXPECT_EQ(call_import("ddraw.dll", "DirectDrawCreateEx", {0, out, 0, 0}).eax, kSOk);
  EXPECT_EQ(mem::read_u32(out), first);
  EXPECT_EQ(invoke(second, kRelease, {second}), 0u);
}

TEST_F(DdrawTest, QueryInterfaceRefusesEverything) {
  const uint32_t object = create_object();
  const uint32_t out = scratch(4);
  // A value other than 0 shows that the refusal clears the result word.
  mem::write_u32(out, 0xDEADBEEF);
  EXPECT_EQ(invoke(object, kQueryInterface, {object, scratch(16), out}), kENoInterface);
  EXPECT_EQ(mem::read_u32(out), 0u);
  // Without a result address the answer is the same refusal; an address that is not 0 but cannot
  // be written gives kEInvalidArg instead.
  EXPECT_EQ(invoke(object, kQueryInterface, {object, 0, 0}), kENoInterface);
  EXPECT_EQ(invoke(object, kQueryInterface, {object, 0, 0x100}), kEInvalidArg) << "a place in the null guard";
  EXPECT_EQ(mem::read_u32(object + 4), 1u);  // no reference taken
  invoke(object, kRelease, {object});
}

TEST_F(DdrawTest, VideoMemory) {
  const uint32_t object = create_object();
  const uint32_t total = scratch(4);
  const uint32_t free = scratch(4);
  // Both words report 0x20000000 bytes, which is 512 MiB, so total and free are equal.
  EXPECT_EQ(invoke(object, kGetAvailableVidMem, {object, scratch(128), total, free}), kSOk);
  EXPECT_EQ(mem::read_u32(total), 0x20000000u);
  EXPECT_EQ(mem::read_u32(free), 0x20000000u);
  // This mark must survive the next two calls, which pass 0 for the free word: an absent result is
  // skipped and the call still succeeds.
  mem::write_u32(free, 7);
  EXPECT_EQ(invoke(object, kGetAvailableVidMem, {object, 0, total, 0}), kSOk);
  EXPECT_EQ(invoke(object, kGetAvailableVidMem, {object, 0, 0, 0}), kSOk);
  EXPECT_EQ(mem::read_u32(free), 7u);
  invoke(object, kRelease, {object});
}

TEST_F(DdrawTest, GetCapsClearsAtMostADdcaps) {
  const uint32_t object = create_object();
  // The size field counts itself and is left as it was, so size 100 clears 96 bytes and size 380
  // clears 376. From 381 up the result stays at 376, and sizes below 4 clear nothing instead of
  // wrapping around in the subtraction.
  struct Case {
    uint32_t size;     // the size field the guest passes
    uint32_t cleared;  // bytes zeroed after it
  };
  // Sizes above 380 clear only a DDCAPS' worth: the guest's buffer may be no larger.
  const Case cases[] = {{380, 376}, {100, 96}, {4, 0}, {2, 0}, {0, 0}, {381, 376},
                        {1000, 376}, {0xFFFFFFFF, 376}};
  // Much larger than the 380 bytes that can be affected, so the 0xAB fill after them shows where
  // clearing stopped.
  constexpr uint32_t kBlock = 1024;
  for (const Case& c : cases) {
    const uint32_t driver = scratch(kBlock);
    const uint32_t emulation = scratch(kBlock);
    for (const uint32_t caps : {driver, emulation}) {
      std::memset(mem::ptr(caps), 0xAB, kBlock);
      mem::write_u32(caps, c.size);
    }
    EXPECT_EQ(invoke(object, kGetCaps, {object, driver, emulation}), kSOk) << c.size;
    for (const uint32_t caps : {driver, emulation}) {
      EXPECT_EQ(mem::read_u32(caps), c.size);
      const uint8_t* bytes = mem::ptr(caps + 4);
      // Counts the zero bytes that follow the size field. The next byte must still be 0xAB, which
      // catches clearing that goes too far as well as too short.
      uint32_t zeros = 0;
      while (zeros < kBlock - 4 && bytes[zeros] == 0) ++zeros;
      EXPECT_EQ(zeros, c.cleared) << "size " << c.size;
      EXPECT_EQ(bytes[c.cleared], 0xAB) << "size " << c.size;
    }
  }

  // Either structure may be absent.
  const uint32_t one = scratch(kBlock);
  std::memset(mem::ptr(one), 0xAB, kBlock);
  mem::write_u32(one, 380);
  EXPECT_EQ(invoke(object, kGetCaps, {object, 0, one}), kSOk);
  // Offset 379 is the last byte of a 380-byte structure.
  EXPECT_EQ(mem::read<uint8_t>(one + 379), 0u);
  EXPECT_EQ(invoke(object, kGetCaps, {object, 0, 0}), kSOk);

  // A structure that leaves the guest space fails the call before anything is cleared.
  std::memset(mem::ptr(one + 4), 0xAB, 376);
  const uint32_t last = 0xFFFF0000 - 100;  // 100 bytes below the end of the guest space
  std::memset(mem::ptr(last), 0xAB, 100);
  mem::write_u32(last, 380);
  // The first structure is valid and the second claims 380 bytes with 100 left. Both must be
  // checked before either is cleared, or the call would fail with the first one already changed.
  EXPECT_EQ(invoke(object, kGetCaps, {object, one, last}), kEInvalidArg);
  // Here even the 4-byte size field does not fit, so the address must be checked before the size
  // is read.
  EXPECT_EQ(invoke(object, kGetCaps, {object, 0xFFFFFFFE, 0}), kEInvalidArg);
  EXPECT_EQ(mem::read<uint8_t>(one + 4), 0xABu);
  EXPECT_EQ(mem::read<uint8_t>(last + 4), 0xABu);
  mem::write_u32(last, 100);  // a size that fits is served
  EXPECT_EQ(invoke(object, kGetCaps, {object, 0, last}), kSOk);
  // The last byte of the guest space: a structure that ends exactly at the limit is still
  // accepted.
  EXPECT_EQ(mem::read<uint8_t>(last + 99), 0u);
  invoke(object, kRelease, {object});
}

TEST_F(DdrawTest, DeviceIdentifier) {
  const uint32_t object = create_object();
  // Larger than the 1072 bytes written, so the byte at offset 1072 can show that the call stops
  // there.
  const uint32_t id = scratch(1100);
  std::memset(mem::ptr(id), 0xAB, 1100);
  EXPECT_EQ(invoke(object, kGetDeviceIdentifier, {object, id, 0}), kSOk);
  // Starts as 1072 zeros. Each replace swaps in text of the same length, so the size and the later
  // offsets stay put, and the rest of the structure must be zero.
  std::string expected(1072, '\0');
  expected.replace(0, 7, "velmora");
  expected.replace(512, 13, "Velmora Metal");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem::ptr(id)), 1072), expected);
  EXPECT_EQ(mem::read<uint8_t>(id + 1072), 0xABu);
  EXPECT_EQ(invoke(object, kGetDeviceIdentifier, {object, 0, 0}), kEInvalidArg);
  // Only 1000 bytes remain before the end of the guest space, 72 short of the structure.
  EXPECT_EQ(invoke(object, kGetDeviceIdentifier, {object, 0xFFFF0000 - 1000, 0}), kEInvalidArg);
  invoke(object, kRelease, {object});
}

// CreateSurface has a vtable slot but no entry in ddraw_apis(), so calling it prints its name and
// ends the process with code 3 instead of returning an error to the guest. EXPECT_EXIT makes the
// call in a child, so the test process goes on.
TEST_F(DdrawDeathTest, MethodsWithoutDefinitionEndTheProcess) {
  const uint32_t object = create_object();
  // Called without capturing standard error, so that the parent sees the message.
  EXPECT_EXIT(call_guest(state(), method(object, kCreateSurface), {object, 0, 0, 0}, true),
              ExitedWithCode(3),
              "ddraw.dll!IDirectDraw7::CreateSurface not implemented");
}

}  // namespace
}  // namespace vl::host::win32
