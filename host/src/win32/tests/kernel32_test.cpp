// The KERNEL32.dll core functions, called through their thunks.
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <fmt/format.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace vl::host::win32 {
namespace {

using testing::call;
using testing::call_import;
using testing::call_uncaptured;
using testing::guest_text;
using testing::scratch;
using ::testing::ExitedWithCode;

// Calls the core KERNEL32 functions and checks their return values, the bytes they leave in guest
// memory, the last-error code and the log text. Buffers come from scratch guest memory and are
// often filled with a marker byte first, which shows what a call wrote and what it left alone. The
// last-error code outlives a call, so many tests set it to a known value before the call they
// check. Tests of locking create a second guest thread and bind it to a host thread, which then
// plays the other owner. The death tests at the end let the process exit in a child and match its
// output.
class Kernel32Test : public testing::Win32Test {};

// Copies n 32-bit words, not bytes, out of guest memory. Going through memcpy keeps it correct for
// addresses that are not aligned.
std::vector<uint32_t> words_at(uint32_t address, size_t n) {
  std::vector<uint32_t> out(n);
  std::memcpy(out.data(), mem::ptr(address), 4 * n);
  return out;
}

TEST_F(Kernel32Test, VersionAndSystemQueries) {
  const uint32_t info = scratch(160);
  EXPECT_EQ(call("GetVersionExA", {info}), 1u);
  // Major 5, minor 1, build 2600 and platform 2 (NT), which is Windows XP. The service pack text
  // follows at offset 4 + 4 * 4 = 20.
  EXPECT_EQ(words_at(info + 4, 4), (std::vector<uint32_t>{5, 1, 2600, 2}));
  EXPECT_EQ(mem::read_cstr(info + 20, 128), "Service Pack 3");

  const uint32_t startup = scratch(72);
  std::memset(mem::ptr(startup), 0xAB, 72);
  call("GetStartupInfoA", {startup});
  // The call fills in the structure size itself: 4 bytes for this field plus 16 zero words make
  // 68.
  EXPECT_EQ(mem::read_u32(startup), 68u);
  EXPECT_EQ(words_at(startup + 4, 16), std::vector<uint32_t>(16, 0));
  EXPECT_EQ(mem::read_u32(startup + 68), 0xABABABABu);  // 68 bytes only

  const uint32_t system = scratch(40);
  std::memset(mem::ptr(system), 0xAB, 40);
  call("GetSystemInfo", {system});
  // In order: architecture, page size, lowest and highest application address, processor mask,
  // processor count, processor type and allocation granularity.
  EXPECT_EQ(words_at(system, 8), (std::vector<uint32_t>{0, 4096, 0x10000, 0x7FFEFFFF, 1, 1, 586,
                                                        0x10000}));
  EXPECT_EQ(mem::read_u32(system + 32), 6u);  // u16 level 6, revision 0

  const uint32_t memory = scratch(32);
  call("GlobalMemoryStatus", {memory});
  // The fixed figures agree with each other: 0x60000000 free of about 0x80000000 is 75 percent,
  // hence the memory load of 25.
  EXPECT_EQ(words_at(memory, 8), (std::vector<uint32_t>{32, 25, 0x7FFFFFFF, 0x60000000, 0x7FFFFFFF,
                                                        0x60000000, 0x7FFE0000, 0x60000000}));

  const uint32_t dir = scratch(32);
  // With no room the answer is the size needed, 19 characters plus the terminator. With 5 bytes
  // the path is cut to 4 characters and still terminated. With enough room the count leaves the
  // terminator out.
  EXPECT_EQ(call("GetSystemDirectoryA", {dir, 0}), 20u);
  EXPECT_EQ(call("GetSystemDirectoryA", {dir, 5}), 4u);
  EXPECT_EQ(mem::read_cstr(dir, 32), "C:\\W");
  EXPECT_EQ(call("GetSystemDirectoryA", {dir, 32}), 19u);
  EXPECT_EQ(mem::read_cstr(dir, 32), "C:\\WINDOWS\\system32");

  // Features 6 and 10 are SSE and SSE2; the other numbers up to 15 must answer 0.
  for (uint32_t feature = 0; feature < 16; ++feature)
    EXPECT_EQ(call("IsProcessorFeaturePresent", {feature}), feature == 6 || feature == 10);
  // SetErrorMode returns the previous mode, here 0.
  EXPECT_EQ(call("SetErrorMode", {1}), 0u);
  EXPECT_EQ(call("SetConsoleCtrlHandler", {0, 1}), 1u);
}

TEST_F(Kernel32Test, ModuleFileName) {
  const uint32_t buffer = scratch(40);
  std::memset(mem::ptr(buffer), 'x', 40);
  // A size of 0 returns 29 characters plus the terminator and must not touch the buffer, as the
  // marker read next shows.
  EXPECT_EQ(call("GetModuleFileNameA", {0, buffer, 0}), 30u);
  EXPECT_EQ(mem::read<uint8_t>(buffer), 'x');
  // Room for 10 bytes holds 9 characters and the terminator.
  EXPECT_EQ(call("GetModuleFileNameA", {0, buffer, 10}), 9u);
  EXPECT_EQ(mem::read_cstr(buffer, 40), "C:\\GTA Sa");
  // 0x400000 is the program's own image base and means the same module as the null handle above.
  EXPECT_EQ(call("GetModuleFileNameA", {0x400000, buffer, 40}), 29u);
  EXPECT_EQ(mem::read_cstr(buffer, 40), "C:\\GTA San Andreas\\gta_sa.exe");
  set_last_error(0);
  EXPECT_EQ(call("GetModuleFileNameA", {module_handle_for("user32"), buffer, 40}), 0u);
  // 126 is ERROR_MOD_NOT_FOUND: the handle is one that module_handle_for gives out, but no file
  // path is reported for it.
  EXPECT_EQ(last_error(), 126u);
}

TEST_F(Kernel32Test, ModulesAndProcAddresses) {
  // A null name asks for the program itself.
  EXPECT_EQ(call("GetModuleHandleA", {0}), 0x400000u);

  const auto d3d9 = call_import("KERNEL32.dll", "LoadLibraryA", {guest_text("d3d9.dll")});
  EXPECT_EQ(d3d9.eax, module_handle_for("d3d9"));
  EXPECT_EQ(d3d9.log, "[MODULE] LoadLibraryA(\"d3d9.dll\")\n");
  // Neither letter case nor the missing ".dll" matters for finding the module, but the log shows
  // the name as the guest passed it.
  const auto same = call_import("KERNEL32.dll", "GetModuleHandleA", {guest_text("D3D9")});
  EXPECT_EQ(same.eax, d3d9.eax);
  EXPECT_EQ(same.log, "[MODULE] GetModuleHandleA(\"D3D9\")\n");

  // The thunk that the import slot of Direct3DCreate9 receives.
  const auto proc =
      call_import("KERNEL32.dll", "GetProcAddress", {d3d9.eax, guest_text("Direct3DCreate9")});
  EXPECT_EQ(proc.eax, thunk_for("d3d9.dll", "Direct3DCreate9", 0));
  EXPECT_EQ(proc.log, "[MODULE] GetProcAddress(d3d9.dll, \"Direct3DCreate9\")\n");
  // By ordinal, silently.
  const uint32_t dsound = module_handle_for("DSOUND.DLL");
  // A name argument below 0x10000 is an ordinal and not a pointer, so 11 must not be read as a
  // string address.
  const auto ordinal = call_import("KERNEL32.dll", "GetProcAddress", {dsound, 11});
  EXPECT_EQ(ordinal.eax, thunk_for("dsound.dll", "", 11));
  EXPECT_EQ(ordinal.log, "");
  // A function the module does not define is not found (the program's fall-back runs),
  // by name or by ordinal.
  struct Missing {
    // Either the guest address of a name or a bare ordinal, just as GetProcAddress takes it.
    uint32_t proc;
    const char* log;
  } missing_functions[] = {
      {guest_text("NoSuchExport"),
       "[MODULE] GetProcAddress(dsound.dll, \"NoSuchExport\") -> not implemented\n"},
      {guest_text("DirectSoundCreate8 "),
       "[MODULE] GetProcAddress(dsound.dll, \"DirectSoundCreate8 \") -> not implemented\n"},
      {4321, "[MODULE] GetProcAddress(dsound.dll, \"#4321\") -> not implemented\n"},
  };
  for (const Missing& m : missing_functions) {
    // Reset for every case; otherwise the 127 of the case before would satisfy the check.
    set_last_error(0);
    const auto missing = call_import("KERNEL32.dll", "GetProcAddress", {dsound, m.proc});
    EXPECT_EQ(missing.eax, 0u) << m.log;
    EXPECT_EQ(missing.log, m.log);
    // 127 is ERROR_PROC_NOT_FOUND. The second case differs from a real name only by a trailing
    // space, so names must match exactly.
    EXPECT_EQ(last_error(), 127u) << m.log;
  }

  set_last_error(0);
  // An unknown module handle gives the same error as an unknown function.
  EXPECT_EQ(call("GetProcAddress", {0x12340000, guest_text("X")}), 0u);
  EXPECT_EQ(last_error(), 127u);

  set_last_error(0);
  const auto missing = call_import("KERNEL32.dll", "LoadLibraryA", {guest_text("C:\\x\\MSS32.DLL")});
  EXPECT_EQ(missing.eax, 0u);
  EXPECT_EQ(missing.log, "[MODULE] LoadLibraryA(\"C:\\x\\MSS32.DLL\") -> not available\n");
  EXPECT_EQ(last_error(), 126u);
  EXPECT_EQ(call("FreeLibrary", {d3d9.eax}), 1u);
}

TEST_F(Kernel32Test, HeapFunctionsUseTheGuestHeap) {
  // A request for 0 bytes still yields a block of its own, and HeapSize reports it as 1 byte.
  const uint32_t empty = call("HeapAlloc", {0x150000, 8, 0});
  ASSERT_NE(empty, 0u);
  EXPECT_TRUE(allocator().owns(empty));
  EXPECT_EQ(call("HeapSize", {0x150000, 0, empty}), 1u);

  // Heap handle 0 works here just as 0x150000 did above.
  const uint32_t block = call("HeapAlloc", {0, 0, 100});
  std::memset(mem::ptr(block), 0x5A, 100);
  const uint32_t grown = call("HeapReAlloc", {0, 0, block, 5000});
  EXPECT_EQ(call("HeapSize", {0, 0, grown}), 5000u);
  EXPECT_EQ(mem::read<uint8_t>(grown + 99), 0x5A);
  // The bytes added by the growth read as zero even though no zeroing flag was passed.
  EXPECT_EQ(mem::read<uint8_t>(grown + 100), 0);
  EXPECT_EQ(call("HeapFree", {0, 0, grown}), 1u);
  // 0xFFFFFFFF is the failure value of HeapSize, here for a block that has been freed.
  EXPECT_EQ(call("HeapSize", {0, 0, grown}), 0xFFFFFFFFu);
  EXPECT_EQ(call("HeapFree", {0, 0, 0}), 1u);

  const uint32_t local = call("LocalAlloc", {0x40, 0});
  EXPECT_EQ(call("HeapSize", {0, 0, local}), 1u);
  // LocalFree returns 0 on success, the reverse of HeapFree.
  EXPECT_EQ(call("LocalFree", {local}), 0u);

  const uint32_t heap = call("HeapCreate", {0, 0x1000, 0});
  EXPECT_TRUE(handle_as<HeapObject>(heap));
  EXPECT_EQ(call("HeapDestroy", {heap}), 1u);
  // The first destroy removed the handle, so the second fails.
  EXPECT_EQ(call("HeapDestroy", {heap}), 0u);
}

TEST_F(Kernel32Test, HeapFreeOfAForeignBlockShowsTheStack) {
  set_last_error(0);
  // 0x401000 lies in the program's image, so the guest heap cannot own it.
  const auto freed = call_import("KERNEL32.dll", "HeapFree", {0, 0, 0x401000});
  EXPECT_EQ(freed.eax, 0u);
  EXPECT_EQ(last_error(), 87u);
  // At the handler ESP points at the return address (the call sentinel), then the
  // three arguments, then what lay on the stack before.
  std::string stack = " fffffff0 00000000 00000000 00401000";
  // After the call ESP is back where it was before the arguments were pushed. The 8 words from
  // there on complete the 12 words of the log: return address, three arguments, then these.
  const uint32_t esp = state().gpr.esp.value;
  for (uint32_t i = 0; i < 8; ++i) stack += fmt::format(" {:08x}", mem::read_u32(esp + 4 * i));
  EXPECT_EQ(freed.log, "[HEAP] HeapFree of foreign block 0x00401000, stack:" + stack + "\n");
}

TEST_F(Kernel32Test, VirtualMemory) {
  // A size of 0 is refused with 87, ERROR_INVALID_PARAMETER.
  set_last_error(0);
  EXPECT_EQ(call("VirtualAlloc", {0, 0, 0x1000, 4}), 0u);
  EXPECT_EQ(last_error(), 87u);
  // A requested address is rounded down to its 4 KiB page: 0x01234567 becomes 0x01234000.
  EXPECT_EQ(call("VirtualAlloc", {0x01234567, 0x100, 0x1000, 4}), 0x01234000u);
  // 0x3000 as the type is MEM_COMMIT and MEM_RESERVE together, and 4 is PAGE_READWRITE. With no
  // address given, the result lies on a 64 KiB boundary.
  const uint32_t region = call("VirtualAlloc", {0, 0x3000, 0x3000, 4});
  ASSERT_NE(region, 0u);
  EXPECT_EQ(region % 0x10000, 0u);
  EXPECT_FALSE(allocator().owns(region + 8));  // a reserved region, not a heap block
  EXPECT_EQ(call("VirtualFree", {region, 0, 0x8000}), 1u);

  const uint32_t old = scratch(4);
  EXPECT_EQ(call("VirtualProtect", {region, 0x1000, 0x40, old}), 1u);
  EXPECT_EQ(mem::read_u32(old), 4u);
  // The pointer for the old protection may be null.
  EXPECT_EQ(call("VirtualProtect", {region, 0x1000, 0x40, 0}), 1u);

  const uint32_t info = scratch(28);
  EXPECT_EQ(call("VirtualQuery", {0x2FF123, info, 28}), 28u);
  // The fields are page base, allocation base, initial protection, region size, state
  // (MEM_COMMIT), protection and type (MEM_PRIVATE). The address is in the stack's top page, so
  // the allocation base is the stack's bottom at 0x100000.
  EXPECT_EQ(words_at(info, 7),
            (std::vector<uint32_t>{0x2FF000, 0x100000, 4, 4096, 0x1000, 4, 0x20000}));
  call("VirtualQuery", {0x300000, info, 28});  // just above the stack
  EXPECT_EQ(words_at(info, 2), (std::vector<uint32_t>{0x300000, 0x300000}));
  call("VirtualQuery", {0x401234, info, 28});
  // Outside the stack the page is reported as its own allocation: 0x401234 gives 0x401000 for both
  // bases.
  EXPECT_EQ(words_at(info, 2), (std::vector<uint32_t>{0x401000, 0x401000}));

  struct PtrCase {
    uint32_t pointer, size, bad;
  };
  // The first 64 KiB are bad: 0xFFFF is the last bad address and 0x10000 the first good one. A
  // size of 0 is accepted even at a bad address, because nothing would be touched.
  for (const PtrCase& c : {PtrCase{0x8000, 4, 1}, PtrCase{0x8000, 0, 0}, PtrCase{0x400000, 4, 0},
                           PtrCase{0, 1, 1}, PtrCase{0xFFFF, 1, 1}, PtrCase{0x10000, 1, 0}}) {
    EXPECT_EQ(call("IsBadReadPtr", {c.pointer, c.size}), c.bad) << std::hex << c.pointer;
    EXPECT_EQ(call("IsBadWritePtr", {c.pointer, c.size}), c.bad) << std::hex << c.pointer;
  }
  EXPECT_EQ(call("IsBadCodePtr", {0x8000}), 1u);
  EXPECT_EQ(call("IsBadCodePtr", {0x401000}), 0u);
}

TEST_F(Kernel32Test, ThreadLocalStorage) {
  const uint32_t slot = call("TlsAlloc", {});
  ASSERT_LT(slot, kTlsSlots);
  EXPECT_EQ(call("TlsSetValue", {slot, 0xCAFE}), 1u);
  // A successful TlsGetValue must clear this code, since that is how a caller tells a stored 0
  // from a failure.
  set_last_error(5);
  EXPECT_EQ(call("TlsGetValue", {slot}), 0xCAFEu);
  EXPECT_EQ(last_error(), 0u);
  // kTlsSlots itself is the first index out of range.
  EXPECT_EQ(call("TlsSetValue", {kTlsSlots, 1}), 0u);
  EXPECT_EQ(call("TlsGetValue", {kTlsSlots}), 0u);
  EXPECT_EQ(call("TlsFree", {slot}), 1u);
  EXPECT_EQ(call("TlsFree", {slot}), 0u);
}

// A second guest thread on its own host thread, with a stack from the guest heap.
GuestThread* second_thread() {
  // Only creates the guest thread. The host thread that is to act as it must call
  // bind_current_thread itself, which lets a test bind the same guest thread to one host thread
  // after another.
  const uint32_t stack = allocator().reserve(0x10000, 0x10000);
  return create_guest_thread(stack, stack + 0x10000);
}

TEST_F(Kernel32Test, CriticalSectionsAreRecursiveAndExclusive) {
  const uint32_t section = scratch(24);
  // The garbage fill proves that initialisation sets all 24 bytes. The 0xFFFFFFFF at offset 4 is
  // the lock count of a free section.
  std::memset(mem::ptr(section), 0xCC, 24);
  call("InitializeCriticalSection", {section});
  EXPECT_EQ(words_at(section, 6), (std::vector<uint32_t>{0, 0xFFFFFFFF, 0, 0, 0, 0}));

  call("EnterCriticalSection", {section});
  call("EnterCriticalSection", {section});
  std::atomic<bool> entered{false};
  GuestThread* other = second_thread();
  std::thread waiter([&] {
    bind_current_thread(other);
    call_uncaptured("EnterCriticalSection", {section});
    entered = true;
    call_uncaptured("LeaveCriticalSection", {section});
  });
  // The first leave only lowers the recursion from 2 to 1. The pause then gives the waiter time to
  // get in by mistake.
  call_uncaptured("LeaveCriticalSection", {section});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());  // still held once
  call_uncaptured("LeaveCriticalSection", {section});
  // The join returns only if the second leave let the waiter in, and it makes the final check of
  // the flag free of timing.
  waiter.join();
  EXPECT_TRUE(entered.load());
  call("DeleteCriticalSection", {section});

  // Never initialised: made on first use; initialisation with a spin count answers 1.
  const uint32_t fresh = scratch(24);
  call("EnterCriticalSection", {fresh});
  call("LeaveCriticalSection", {fresh});
  EXPECT_EQ(call("InitializeCriticalSectionAndSpinCount", {fresh, 4000}), 1u);
  EXPECT_EQ(mem::read_u32(fresh + 4), 0xFFFFFFFFu);
}

TEST_F(Kernel32Test, CriticalSectionMisuseIsReportedAndIgnored) {
  const uint32_t section = scratch(24);
  call("InitializeCriticalSection", {section});
  // Nobody holds the section here, and leaving it must only be logged.
  EXPECT_EQ(call_import("KERNEL32.dll", "LeaveCriticalSection", {section}).log,
            fmt::format("[CRITSEC] LeaveCriticalSection(0x{:08x}) by a thread that does not hold "
                        "it: ignored\n",
                        section));

  // Held by another thread: neither a leave nor a delete here touches it.
  std::atomic<int> step{0};
  GuestThread* other = second_thread();
  std::thread holder([&] {
    bind_current_thread(other);
    call_uncaptured("EnterCriticalSection", {section});
    // A handshake through step: 1 says the section is held, and 2 lets the holder leave. The
    // checks in between therefore run while the other thread surely owns it.
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    call_uncaptured("LeaveCriticalSection", {section});
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_NE(call_import("KERNEL32.dll", "LeaveCriticalSection", {section}).log, "");
  EXPECT_EQ(call_import("KERNEL32.dll", "DeleteCriticalSection", {section}).log,
            fmt::format("[CRITSEC] DeleteCriticalSection(0x{:08x}) while another thread holds "
                        "it: ignored\n",
                        section));
  // Only now may the holder leave. It would spin forever without this store, and the join below
  // would never return.
  step = 2;
  holder.join();

  // The section still works, and its holder may delete it.
  call("EnterCriticalSection", {section});
  // Entered twice, so the delete must also succeed, without a log line, at a recursion of 2.
  call("EnterCriticalSection", {section});
  EXPECT_EQ(call_import("KERNEL32.dll", "DeleteCriticalSection", {section}).log, "");
  // Binds the same guest thread to a new host thread, which is possible because the first one has
  // been joined.
  std::thread later([&] {
    bind_current_thread(other);
    call_uncaptured("EnterCriticalSection", {section});  // a new section: free
    call_uncaptured("LeaveCriticalSection", {section});
  });
  later.join();
}

TEST_F(Kernel32Test, InterlockedOperations) {
  const uint32_t block = scratch(16);
  const uint32_t word = block + 1;  // unaligned, as x86 allows
  // Two below the wrap: the increments give 0xFFFFFFFF and then 0, and the decrement goes back to
  // 0xFFFFFFFF. Each returns the new value, while InterlockedExchange returns the old one.
  mem::write_u32(word, 0xFFFFFFFE);
  EXPECT_EQ(call("InterlockedIncrement", {word}), 0xFFFFFFFFu);
  EXPECT_EQ(call("InterlockedIncrement", {word}), 0u);
  EXPECT_EQ(call("InterlockedDecrement", {word}), 0xFFFFFFFFu);
  EXPECT_EQ(call("InterlockedExchange", {word, 42}), 0xFFFFFFFFu);
  EXPECT_EQ(mem::read_u32(word), 42u);
  // The byte before the unaligned word must stay untouched.
  EXPECT_EQ(mem::read<uint8_t>(block), 0);
}

TEST_F(Kernel32Test, IdentitiesAndLastError) {
  EXPECT_EQ(call("GetCurrentThreadId", {}), thread_->thread_id);
  EXPECT_EQ(call("GetCurrentProcessId", {}), 0x1000u);
  // The pseudo-handles are fixed values: -2 for the current thread and -1 for the current process.
  EXPECT_EQ(call("GetCurrentThread", {}), 0xFFFFFFFEu);
  EXPECT_EQ(call("GetCurrentProcess", {}), 0xFFFFFFFFu);
  call("SetLastError", {183});
  EXPECT_EQ(call("GetLastError", {}), 183u);
  // The code is kept in the guest's thread block at offset 0x34 and also in the host's thread
  // record.
  EXPECT_EQ(mem::read_u32(thread_->thread_block + 0x34), 183u);
  EXPECT_EQ(thread_->last_error, 183u);
  mem::write_u32(thread_->thread_block + 0x34, 2);  // the guest may write it directly
  // GetLastError must read the thread block; the host's copy would still say 183.
  EXPECT_EQ(call("GetLastError", {}), 2u);

  const auto start = std::chrono::steady_clock::now();
  call("Sleep", {0});
  call("Sleep", {20});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST_F(Kernel32Test, CodePagesAndLocaleIds) {
  EXPECT_EQ(call("GetACP", {}), 1252u);
  EXPECT_EQ(call("GetOEMCP", {}), 437u);
  for (uint32_t page : {437u, 1252u, 65001u}) EXPECT_EQ(call("IsValidCodePage", {page}), 1u);
  // Page 0, which elsewhere stands for the default ANSI page, is not itself a valid page number.
  for (uint32_t page : {0u, 850u, 1250u, 65000u}) EXPECT_EQ(call("IsValidCodePage", {page}), 0u);
  const uint32_t info = scratch(20);
  std::memset(mem::ptr(info), 0xEE, 20);
  // Even 932, a double-byte page, is described as a single-byte one: maximum character size 1,
  // default character '?', and zeros where lead-byte ranges would stand.
  EXPECT_EQ(call("GetCPInfo", {932, info}), 1u);
  EXPECT_EQ(mem::read_u32(info), 1u);
  EXPECT_EQ(mem::read<uint8_t>(info + 4), '?');
  EXPECT_EQ(mem::read<uint8_t>(info + 5), 0);
  EXPECT_EQ(words_at(info + 8, 3), std::vector<uint32_t>(3, 0));
  EXPECT_EQ(call("GetUserDefaultLCID", {}), 1033u);
  EXPECT_EQ(call("GetSystemDefaultLCID", {}), 1033u);
  EXPECT_EQ(call("IsValidLocale", {1033, 2}), 1u);
  EXPECT_EQ(call("IsValidLocale", {1031, 2}), 0u);

  testing::Callbacks::reset();
  // The enumeration reports success without calling the callback once. The reset before it clears
  // calls recorded by earlier tests.
  EXPECT_EQ(call("EnumSystemLocalesA", {testing::Callbacks::thunk(1), 2}), 1u);
  EXPECT_TRUE(testing::Callbacks::calls().empty());
}

TEST_F(Kernel32Test, EnvironmentAndHandles) {
  const uint32_t ansi = call("GetEnvironmentStrings", {});
  EXPECT_EQ(ansi, process().environment);
  // Four zero bytes: the block holds no variables, only its terminators. The wide form is checked
  // over 8 bytes for the same reason.
  EXPECT_EQ(mem::read_u32(ansi), 0u);
  const uint32_t wide = call("GetEnvironmentStringsW", {});
  EXPECT_EQ(mem::read<uint64_t>(wide), 0u);
  EXPECT_EQ(call("FreeEnvironmentStringsA", {ansi}), 1u);
  EXPECT_EQ(call("FreeEnvironmentStringsW", {wide}), 1u);
  EXPECT_EQ(call("SetEnvironmentVariableA", {guest_text("A"), guest_text("B")}), 1u);
  EXPECT_EQ(call("GetEnvironmentStrings", {}), ansi);  // nothing stored

  for (int i = 0; i < 3; ++i) {
    // The ids -10, -11 and -12 are input, output and error, and map to std_handle(0), (1) and (2).
    EXPECT_EQ(call("GetStdHandle", {uint32_t(-10 - i)}), std_handle(i));
    EXPECT_TRUE(handle_as<StdStream>(std_handle(i)));
  }
  EXPECT_EQ(handle_as<StdStream>(std_handle(2))->stream(), stderr);
  // -13 is one past the last id; it and a positive number both give INVALID_HANDLE_VALUE.
  EXPECT_EQ(call("GetStdHandle", {uint32_t(-13)}), 0xFFFFFFFFu);
  EXPECT_EQ(call("GetStdHandle", {1}), 0xFFFFFFFFu);
  // SetStdHandle reports success but changes nothing, as the next line shows.
  EXPECT_EQ(call("SetStdHandle", {uint32_t(-11), 0x1234}), 1u);
  EXPECT_EQ(call("GetStdHandle", {uint32_t(-11)}), std_handle(1));
  EXPECT_EQ(call("SetHandleCount", {20}), 20u);
  EXPECT_EQ(call("FlushFileBuffers", {std_handle(1)}), 1u);

  const uint32_t heap = call("HeapCreate", {0, 0, 0});
  set_last_error(0);
  EXPECT_EQ(call("CloseHandle", {heap}), 1u);
  EXPECT_EQ(call("CloseHandle", {heap}), 0u);
  EXPECT_EQ(last_error(), 0u);  // no error code for an unknown handle
}

TEST_F(Kernel32Test, TimeFromTheHostClocks) {
  const uint32_t file_time = scratch(8);
  call("GetSystemTimeAsFileTime", {file_time});
  const uint64_t ticks = mem::read<uint64_t>(file_time);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // FILETIME counts units of 100 ns from 1601: 10000000 per second, plus the constant for the
  // years up to 1970.
  const uint64_t expected = uint64_t(now.tv_sec) * 10000000u + 116444736000000000ull;
  // Only whole seconds enter the expected value, so the guest's time, though read first, can lie
  // up to a second above it.
  EXPECT_LE(ticks, expected + 10000000u);  // within a second of the wall clock
  EXPECT_GE(ticks + 20000000u, expected);
  EXPECT_EQ(ticks % 10, 0u);  // microsecond resolution

  const uint32_t local = scratch(16);
  call("GetLocalTime", {local});
  const time_t seconds = time(nullptr);
  tm parts{};
  localtime_r(&seconds, &parts);
  // The fields are 16 bits wide: year at 0, month from 1 at 2, day of the week from 0 at 4 and
  // milliseconds at 14.
  EXPECT_EQ(mem::read<uint16_t>(local), parts.tm_year + 1900);
  EXPECT_EQ(mem::read<uint16_t>(local + 2), parts.tm_mon + 1);
  EXPECT_LT(mem::read<uint16_t>(local + 4), 7);
  EXPECT_LT(mem::read<uint16_t>(local + 14), 1000);

  const uint32_t zone = scratch(176);
  std::memset(mem::ptr(zone), 0x11, 176);
  EXPECT_EQ(call("GetTimeZoneInformation", {zone}), 0u);
  // 43 words are the 172 bytes of the structure, all zero, which means UTC without daylight
  // saving. The marker word behind them must survive.
  EXPECT_EQ(words_at(zone, 43), std::vector<uint32_t>(43, 0));
  EXPECT_EQ(mem::read_u32(zone + 172), 0x11111111u);

  const uint32_t counter = scratch(8);
  EXPECT_EQ(call("QueryPerformanceFrequency", {counter}), 1u);
  // 10 MHz, so one tick is 100 ns. The host's nanoseconds are divided by 100 below to compare in
  // the same unit.
  EXPECT_EQ(mem::read<uint64_t>(counter), 10000000u);
  EXPECT_EQ(call("QueryPerformanceCounter", {counter}), 1u);
  const uint64_t first = mem::read<uint64_t>(counter);
  timespec mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const uint64_t host = (uint64_t(mono.tv_sec) * 1000000000u + uint64_t(mono.tv_nsec)) / 100;
  // The guest's counter was read before the host clock, so it cannot be ahead; the next check
  // keeps it within one second.
  EXPECT_LE(first, host);
  EXPECT_GT(first + 10000000u, host);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  call("QueryPerformanceCounter", {counter});
  // A sleep of 2 ms is at least 20000 ticks of 100 ns.
  EXPECT_GE(mem::read<uint64_t>(counter), first + 20000);

  const uint32_t tick = call("GetTickCount", {});
  EXPECT_GE(tick, 0x10000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(call("GetTickCount", {}), tick + 5);
}

TEST_F(Kernel32Test, StringFunctions) {
  // A null string has length 0 and must not fault.
  EXPECT_EQ(call("lstrlenA", {0}), 0u);
  EXPECT_EQ(call("lstrlenA", {guest_text("")}), 0u);
  EXPECT_EQ(call("lstrlenA", {guest_text("hello")}), 5u);

  const uint32_t buffer = scratch(32);
  EXPECT_EQ(call("lstrcpyA", {buffer, guest_text("gta")}), buffer);
  EXPECT_EQ(call("lstrcatA", {buffer, guest_text("_sa")}), buffer);
  EXPECT_EQ(mem::read_cstr(buffer, 32), "gta_sa");

  struct Case {
    const char* a;
    const char* b;
    int32_t result;
  };
  // The result is the difference of the first unequal bytes after folding A to Z to lower case.
  // '[' against 'a' gives 91 - 97 = -6, while folding to upper case would make it positive. Bytes
  // above 127 are compared unsigned and not folded: 0xC9 - 0xE9 = -32. The terminator counts as 0,
  // so "a" against "" gives 97.
  for (const Case& c : {Case{"abc", "ABC", 0}, Case{"abc", "ABD", 'c' - 'd'}, Case{"a", "", 'a'},
                        Case{"", "b", -'b'}, Case{"B", "a", 1}, Case{"\xC9", "\xE9", 0xC9 - 0xE9},
                        Case{"[", "a", '[' - 'a'}})
    EXPECT_EQ(int32_t(call("lstrcmpiA", {guest_text(c.a), guest_text(c.b)})), c.result)
        << c.a << " / " << c.b;
}

TEST_F(Kernel32Test, DebugOutput) {
  // The newline comes from the log, not from the guest's text.
  EXPECT_EQ(call_import("KERNEL32.dll", "OutputDebugStringA", {guest_text("hello")}).log,
            "[DEBUG] hello\n");
}

using Kernel32DeathTest = Kernel32Test;

TEST_F(Kernel32DeathTest, EndingTheProcess) {
  // Anchored at both ends, so the exit line must be the child's whole output.
  EXPECT_EXIT(call_uncaptured("ExitProcess", {7}), ExitedWithCode(7),
              "^\\[EXIT\\] process exited with code 7\n$");
  // 0xFFFFFFFF is the current-process pseudo-handle, so this ends the calling process with the
  // given code.
  EXPECT_EXIT(call_uncaptured("TerminateProcess", {0xFFFFFFFF, 9}), ExitedWithCode(9),
              "\\[EXIT\\] process exited with code 9\n");
  // The message is logged first; the exit with code 1 then logs its own line. The anchors fix this
  // order and allow nothing else.
  EXPECT_EXIT(call_uncaptured("FatalAppExitA", {0, guest_text("gone")}), ExitedWithCode(1),
              "^\\[FATAL\\] gone\n\\[EXIT\\] process exited with code 1\n$");
}

}  // namespace
}  // namespace vl::host::win32
