/*
 * Answers the guest program's KERNEL32.dll calls for start-up, modules, memory, thread storage,
 * critical sections, text and time. The table near the end pairs function names with handlers; a
 * handler reads its arguments from the ApiCall by index, reaches guest memory through the mem
 * helpers or the guest allocator, and leaves its answer with set_result. Failures that Windows
 * explains go through set_last_error first. State kept between calls includes the standard
 * handles, the map from critical section addresses to host mutexes, and the clock reading that
 * tick counts start from. The standard handles exist only once kernel32_apis has been called, so
 * that call must come before std_handle is used.
 */
#include "vl/host/win32/kernel32.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/platform/clock.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/kernel32_text.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace vl::host::win32 {
namespace {

// The limit given to the guest string readers, so a text without a 0 byte cannot make a read run
// on without end.
constexpr size_t kMaxText = 65536;
constexpr std::string_view kSystemDirectory = "C:\\WINDOWS\\system32";
constexpr std::string_view kModuleFileName = "C:\\GTA San Andreas\\gta_sa.exe";

// Handles for standard input, output and error at indexes 0, 1 and 2; zero until
// create_std_handles fills them.
std::array<uint32_t, 3> g_std_handles{};

// Copies min(size - 1, text length) characters and a 0; size 0 asks for the length
// with its 0. Gives the number of characters copied (or needed).
uint32_t copy_limited(std::string_view text, uint32_t buffer, uint32_t size) {
  if (size == 0) return uint32_t(text.size() + 1);
  // One byte is kept back for the 0. The 19 characters of the system directory give 20 for size 0,
  // are cut to 9 for size 10, and are copied whole for size 260 with a result of 19.
  const auto n = uint32_t(std::min<size_t>(size - 1, text.size()));
  mem::write_cstr(buffer, text.substr(0, n));
  return n;
}

std::string text_at(uint32_t address) { return mem::read_cstr(address, kMaxText); }

// Fails the call with ERROR_NOACCESS (998): where Windows catches the fault of a bad
// guest pointer and answers with that error instead of raising it in the program.
void no_access(ApiCall& c, uint32_t result) {
  set_last_error(kErrorNoAccess);
  c.set_result(result);
}

// A request for 0 bytes becomes 1 byte, so the allocator is never asked for an empty block by the
// heap and local allocation entries. Windows gives a real block for a zero-sized HeapAlloc, and
// programs may rely on that.
uint32_t at_least_one(uint32_t size) { return std::max<uint32_t>(size, 1); }

// --- Version, start-up and process control --------------------------------------

// The records are written whole, each through one checked write.

void get_version_ex_a(ApiCall& c) {
  // Packed so that the record ends with the service pack text: 16 bytes of numbers and 15 of text
  // make 31, where normal alignment would add a padding byte and write it into the guest too.
  // Version 5.1, build 2600, platform 2 is Windows XP of the NT line.
  struct [[gnu::packed]] Version {  // from offset 4: the size field is not checked
    uint32_t major = 5, minor = 1, build = 2600, platform = 2;
    char service_pack[15] = "Service Pack 3";
  };
  mem::write(c.arg(0) + 4, Version{});
  c.set_result(1);
}

void get_startup_info_a(ApiCall& c) {
  // 17 words are the 68 bytes of STARTUPINFOA. Everything but the size stays 0, so no flag asks
  // the program to use a window position or standard handle from here.
  std::array<uint32_t, 17> info{};
  info[0] = 68;  // the size field
  mem::write(c.arg(0), info);
}

void get_system_info(ApiCall& c) {
  // The layout of the 32-bit SYSTEM_INFO: eight words and two half words, 36 bytes, which the
  // assertion below holds fixed. The page size and granularity have to agree with the 4096-byte
  // rounding and the 0x10000 passed to reserve in virtual_alloc.
  struct SystemInfo {
    uint32_t oem_id = 0;
    uint32_t page_size = 4096;
    uint32_t lowest_address = 0x10000;
    uint32_t highest_address = 0x7FFEFFFF;
    // This is a bit mask, not a count: 1 means that processor 0 is active, in step with the single
    // processor in the next field.
    uint32_t active_processors = 1;
    uint32_t processors = 1;
    uint32_t processor_type = 586;
    uint32_t allocation_granularity = 0x10000;
    uint16_t processor_level = 6;
    uint16_t processor_revision = 0;
  };
  static_assert(sizeof(SystemInfo) == 36);
  mem::write(c.arg(0), SystemInfo{});
}

void global_memory_status(ApiCall& c) {
  // The MEMORYSTATUS words in order: record size, load in percent, then total and available pairs
  // for physical memory, page file and address space. The figures are fixed and agree with each
  // other: 0x60000000 is 1.5 GB free of 2 GB, which is a load of 25 percent.
  static constexpr std::array<uint32_t, 8> kStatus = {
      32, 25, 0x7FFFFFFF, 0x60000000, 0x7FFFFFFF, 0x60000000, 0x7FFE0000, 0x60000000};
  mem::write(c.arg(0), kStatus);
}

void output_debug_string_a(ApiCall& c) {
  std::fprintf(stderr, "[DEBUG] %s\n", text_at(c.arg(0)).c_str());
}

void fatal_app_exit_a(ApiCall& c) {
  // The message is argument 1; argument 0 is the reserved action word and is not read. The process
  // then ends with exit code 1.
  std::fprintf(stderr, "[FATAL] %s\n", text_at(c.arg(1)).c_str());
  exit_process(1);
}

// --- Modules -----------------------------------------------------------------------

uint32_t find_module(const char* function, uint32_t name_address) {
  // A null name means the program itself, and its handle is the image base, as on Windows.
  // GetModuleHandleA and LoadLibraryA both come here, so for this table loading a library is just
  // a lookup of its name.
  if (name_address == 0) return process().image_base;
  const std::string name = text_at(name_address);
  const uint32_t handle = module_handle_for(name);
  std::fprintf(stderr, "[MODULE] %s(\"%s\")%s\n", function, name.c_str(),
               handle == 0 ? " -> not available" : "");
  // The last error changes only on failure; a successful lookup leaves the earlier value in place.
  if (handle == 0) set_last_error(kErrorModNotFound);
  return handle;
}

void get_module_file_name_a(ApiCall& c) {
  const uint32_t module = c.arg(0);
  // Handle 0 and the image base both name the program. No other module has a path to give, so a
  // handle from find_module for a library fails here.
  if (module != 0 && module != process().image_base) {
    set_last_error(kErrorModNotFound);
    c.set_result(0);
    return;
  }
  c.set_result(copy_limited(kModuleFileName, c.arg(1), c.arg(2)));
}

void get_proc_address(ApiCall& c) {
  // An empty name means the handle belongs to no known module, and the lookup stops before the
  // second argument is read.
  const std::string module = module_name_for(c.arg(0));
  if (module.empty()) {
    set_last_error(kErrorProcNotFound);
    c.set_result(0);
    return;
  }
  // A function the module does not define is not found, so that the program's fall-back
  // for an optional function runs instead of a thunk whose call ends the process.
  const uint32_t proc = c.arg(1);
  // Windows passes either a text address or an ordinal in the same word, and values up to 0xFFFF
  // are ordinals. So 5 gives an empty name and ordinal 5, logged as #5, while 0x00412340 is read
  // as a text and the ordinal is 0.
  const std::string name = proc > 0xFFFF ? text_at(proc) : "";
  const auto ordinal = uint16_t(proc > 0xFFFF ? 0 : proc);
  if (!has_definition(module, name, ordinal)) {
    std::fprintf(stderr, "[MODULE] GetProcAddress(%s, \"%s\") -> not implemented\n",
                 module.c_str(), name.empty() ? fmt::format("#{}", ordinal).c_str() : name.c_str());
    set_last_error(kErrorProcNotFound);
    c.set_result(0);
    return;
  }
  if (!name.empty())
    std::fprintf(stderr, "[MODULE] GetProcAddress(%s, \"%s\")\n", module.c_str(), name.c_str());
  // The program gets the address of a thunk, which it can call like a real function pointer.
  c.set_result(thunk_for(module, name, ordinal));
}

// --- Memory ------------------------------------------------------------------------

void heap_free(ApiCall& c) {
  // Arguments 0 and 1, the heap handle and the flags, are not read: blocks from different heap
  // handles share one allocator.
  const uint32_t block = c.arg(2);
  // Freeing a null block is a success and must not reach the ownership test, which would report it
  // as foreign.
  if (block == 0) {
    c.set_result(1);
    return;
  }
  GuestAllocator& heap = allocator();
  // Ownership is tested before the free, so an address the allocator did not give out is refused
  // and leaves its records alone.
  if (!heap.owns(block)) {
    std::string stack;
    const uint32_t esp = c.state->gpr.esp.value;
    // Twelve words from the guest stack pointer upwards, 48 bytes, go into the log line so that
    // the caller can be traced.
    for (uint32_t i = 0; i < 12; ++i) stack += fmt::format(" {:08x}", mem::peek_u32(esp + 4 * i));
    std::fprintf(stderr, "[HEAP] HeapFree of foreign block 0x%08x, stack:%s\n", block,
                 stack.c_str());
    set_last_error(kErrorInvalidParameter);
    c.set_result(0);
    return;
  }
  heap.free(block);
  c.set_result(1);
}

void virtual_alloc(ApiCall& c) {
  const uint32_t address = c.arg(0);
  const uint32_t size = c.arg(1);
  if (size == 0) {  // as on Windows: a region of no size is an invalid parameter
    set_last_error(kErrorInvalidParameter);
    c.set_result(0);
    return;
  }
  // With no address asked for, the allocator picks the place; 0x10000 is the allocation
  // granularity that get_system_info reports. Its answer is handed on unchanged.
  if (address == 0) {
    c.set_result(allocator().reserve(size, 0x10000));
    return;
  }
  // A fixed address: its pages must be accessible, and the heap must never hand them out
  // later nor have cut blocks from them already.
  const uint32_t start = address & ~0xFFFu;
  // The end is rounded up to a page, then the rounded start is taken off. For address 0x00501234
  // and size 0x1000 the end 0x502234 becomes 0x503000 and the start is 0x501000, so the length is
  // 0x2000. The sum is made in 64 bits, because near 4 GB it would wrap in 32 and give a tiny
  // length.
  const uint64_t length = ((uint64_t(address) + size + 0xFFF) & ~uint64_t(0xFFF)) - start;
  // The order matters: claim changes the allocator's records, so it runs only for a range already
  // known to be accessible.
  if (!mem::range_ok(start, length) || !allocator().claim(start, length)) {
    set_last_error(kErrorInvalidAddress);
    c.set_result(0);
    return;
  }
  // The answer is the page start, not the address asked for: 0x00501234 comes back as 0x00501000.
  c.set_result(start);
}

void virtual_query(ApiCall& c) {
  const uint32_t address = c.arg(0);
  const uint32_t info = c.arg(1);
  // The query is answered for the single page that holds the address; neighbouring pages are not
  // joined into a larger region.
  const uint32_t page = address & ~0xFFFu;
  uint32_t allocation_base = page;
  // An address on the calling thread's stack reports the stack's lower limit as its allocation
  // base, so a program can find its own stack from an address in it. The limit is inside the range
  // and the base is just past it.
  if (const GuestThread* t = current_thread();
      t != nullptr && address >= t->stack_limit && address < t->stack_base)
    allocation_base = t->stack_limit;
  // The MEMORY_BASIC_INFORMATION words: page, allocation base, PAGE_READWRITE, one page of 4096
  // bytes, MEM_COMMIT, PAGE_READWRITE again and MEM_PRIVATE.
  const std::array<uint32_t, 7> fields = {page, allocation_base, 4, 4096, 0x1000, 4, 0x20000};
  if (!mem::try_write(info, fields)) return no_access(c, 0);
  // The result is the number of bytes written, seven words of 4.
  c.set_result(28);
}

void virtual_protect(ApiCall& c) {
  // The address and the new protection are not read, and no page changes. The old protection is
  // given as read and write, the same value virtual_query reports, and a null pointer for it is
  // accepted.
  const uint32_t old_protection = c.arg(3);
  if (old_protection != 0 && !mem::try_write<uint32_t>(old_protection, 4))  // PAGE_READWRITE
    return no_access(c, 0);
  c.set_result(1);
}

// IsBadReadPtr and IsBadWritePtr: 1 when any byte of the range is not accessible.
void is_bad_pointer(ApiCall& c) { c.set_result(!mem::range_ok(c.arg(0), c.arg(1))); }

// --- TLS ---------------------------------------------------------------------------

void tls_get_value(ApiCall& c) {
  // Windows clears the last error when TlsGetValue succeeds, because a stored 0 looks just like a
  // failure to the caller.
  set_last_error(0);
  const uint32_t index = c.arg(0);
  const GuestThread* t = current_thread();
  // The thread is tested before its slots are touched; a host thread with no guest thread, or an
  // index outside the slots, reads as 0.
  c.set_result(t != nullptr && index < kTlsSlots ? t->tls[index] : 0);
}

void tls_set_value(ApiCall& c) {
  const uint32_t index = c.arg(0);
  GuestThread* t = current_thread();
  // The same two conditions as in tls_get_value, but here they fail the call, as there is no slot
  // to store into.
  if (t == nullptr || index >= kTlsSlots) {
    c.set_result(0);
    return;
  }
  t->tls[index] = c.arg(1);
  c.set_result(1);
}

// --- Critical sections ---------------------------------------------------------------
// Each guest CRITICAL_SECTION address has a host recursive mutex and an owner, so that
// a leave by a thread that does not hold the section, or the deletion of one that
// another thread holds, is reported and ignored instead of corrupting the mutex.

struct Section {
  // Recursive because Windows lets the holder of a critical section enter it again.
  std::recursive_mutex mutex;
  // Atomic because leave and delete read it on threads that may not hold the mutex. A default id
  // means that nobody holds the section.
  std::atomic<std::thread::id> owner{};
  uint32_t depth = 0;  // touched only by the owner
};

struct Sections {
  // Guards the map alone. It is held for a lookup or an erase and is released before a thread
  // waits on a section, so one contended section does not stall the others.
  std::mutex mutex;
  std::unordered_map<uint32_t, std::shared_ptr<Section>> map;
};

Sections& sections() {
  // Allocated once and never deleted, so the destructors that run at process exit cannot take the
  // map away from guest threads that are still running.
  static auto* instance = new Sections;
  return *instance;
}

std::shared_ptr<Section> section_for(uint32_t address) {
  Sections& s = sections();
  std::lock_guard lock(s.mutex);
  // The lookup inserts an empty pointer for a new address, and the next line fills it. A section
  // entered without being initialised is therefore created on first use.
  std::shared_ptr<Section>& section = s.map[address];
  if (!section) section = std::make_shared<Section>();
  // The caller gets its own shared pointer, which keeps the mutex alive even if another thread
  // removes the section from the map meanwhile.
  return section;
}

void initialize_section(uint32_t address) {
  // The six words of the guest's own record. They are written here for programs that look at them;
  // enter and leave work on the host Section and do not update them.
  const std::array<uint32_t, 6> fresh = {0, 0xFFFFFFFF, 0, 0, 0, 0};  // lock count: free
  mem::write(address, fresh);
  // Only makes sure that an entry exists. If the address already has a Section, that one stays
  // with its owner and depth.
  section_for(address);
}

void enter_critical_section(ApiCall& c) {
  const std::shared_ptr<Section> section = section_for(c.arg(0));
  // The wait happens here, before the owner and depth are written, so both are changed only by the
  // thread that holds the mutex. Entering twice from one thread gives depth 2 and needs two
  // leaves.
  section->mutex.lock();
  section->owner.store(std::this_thread::get_id());
  ++section->depth;
}

void leave_critical_section(ApiCall& c) {
  const uint32_t address = c.arg(0);
  const std::shared_ptr<Section> section = section_for(address);
  // The test is reliable without the mutex: a thread's own id is stored only by that thread, so
  // reading it back means that the thread still holds the section.
  if (section->owner.load() != std::this_thread::get_id()) {
    std::fprintf(stderr,
                 "[CRITSEC] LeaveCriticalSection(0x%08x) by a thread that does not hold it: "
                 "ignored\n",
                 address);
    return;
  }
  // The owner is cleared before the unlock. Done afterwards, it could wipe the id of the next
  // thread, which may already have entered. From depth 2 the first leave keeps the owner and the
  // second clears it.
  if (--section->depth == 0) section->owner.store(std::thread::id{});
  section->mutex.unlock();
}

void delete_critical_section(ApiCall& c) {
  const uint32_t address = c.arg(0);
  // Declared outside the block so that the Section outlives the map lock and can be released after
  // it.
  std::shared_ptr<Section> section;
  {
    Sections& s = sections();
    std::lock_guard lock(s.mutex);
    const auto it = s.map.find(address);
    // Deleting an address that was never used, or was already deleted, does nothing.
    if (it == s.map.end()) return;
    const std::thread::id owner = it->second->owner.load();
    if (owner != std::thread::id{} && owner != std::this_thread::get_id()) {
      std::fprintf(stderr,
                   "[CRITSEC] DeleteCriticalSection(0x%08x) while another thread holds it: "
                   "ignored\n",
                   address);
      return;
    }
    // The pointer is moved out before the erase, which destroys the map's copy. A thread waiting
    // to enter has its own pointer, so the mutex is not destroyed under it.
    section = std::move(it->second);
    s.map.erase(it);
  }
  // Deleted by its holder: let go of it before the mutex is destroyed.
  if (section->owner.load() == std::this_thread::get_id()) {
    // The depth is copied and the fields are reset while the mutex is still held; after the last
    // unlock a waiting thread may enter and write them itself.
    const uint32_t depth = section->depth;
    section->depth = 0;
    section->owner.store(std::thread::id{});
    for (uint32_t i = 0; i < depth; ++i) section->mutex.unlock();
  }
}

// --- Interlocked operations (guest words need not be aligned for x86) ----------------

uint32_t* guest_word(uint32_t address) {
  // The Interlocked entries get their host pointer here, so the 4 bytes are checked before an
  // atomic operation touches them. A word that cannot be reached is reported as a refused write.
  uint8_t* word = mem::checked_ptr(address, 4);
  if (word == nullptr) mem::refuse_access(mem::Access::write, address, 4);
  return reinterpret_cast<uint32_t*>(word);
}

// --- Locale --------------------------------------------------------------------------

void get_cp_info(ApiCall& c) {
  // Describes a single-byte code page: one byte per character, a question mark as the default and
  // no lead bytes. The fields add up to 18 bytes; the explicit padding makes the full 20 and is
  // written as zeros.
  struct CodePageInfo {
    uint32_t max_char_size = 1;
    uint8_t default_char[2] = {'?', 0};
    uint8_t lead_bytes[12] = {};
    uint8_t padding[2] = {};
  };
  static_assert(sizeof(CodePageInfo) == 20);
  mem::write(c.arg(1), CodePageInfo{});
  c.set_result(1);
}

void get_locale_info(ApiCall& c, bool wide) {
  const uint32_t type = c.arg(1);
  const uint32_t result = locale_info(type, c.arg(2), c.arg(3), wide);
  // A result of 0 has several causes. Only a type that is not valid is reported as bad flags here;
  // otherwise the last error stays as locale_info left it.
  if (result == 0 && !locale_type_valid(type)) set_last_error(kErrorInvalidFlags);
  c.set_result(result);
}

// --- Time ----------------------------------------------------------------------------

void get_system_time_as_file_time(ApiCall& c) {
  using namespace std::chrono;
  const auto since_1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch());
  const int64_t us = since_1970.count();
  // FILETIME counts 100 ns steps from 1601, and the constant is the distance from there to 1970.
  // Seconds and the rest are scaled apart: 1,500,000 microseconds give 10,000,000 plus 5,000,000
  // ticks, which is 1.5 seconds.
  const uint64_t ticks = uint64_t(us / 1000000) * 10000000u + uint64_t(us % 1000000) * 10u +
                         116444736000000000ull;
  mem::write<uint64_t>(c.arg(0), ticks);
}

void get_local_time(ApiCall& c) {
  using namespace std::chrono;
  // One clock reading supplies both the seconds and the milliseconds, so they belong to the same
  // instant even at the turn of a second.
  const auto now = system_clock::now();
  const time_t seconds = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  tm local{};
  localtime_r(&seconds, &local);
  // SYSTEMTIME puts the weekday before the day of the month. The host counts years from 1900 and
  // months from 0, so 104 and 9 become 2004 and 10.
  const std::array<uint16_t, 8> fields = {
      uint16_t(local.tm_year + 1900), uint16_t(local.tm_mon + 1), uint16_t(local.tm_wday),
      uint16_t(local.tm_mday),        uint16_t(local.tm_hour),    uint16_t(local.tm_min),
      uint16_t(local.tm_sec),         uint16_t(ms)};
  mem::write(c.arg(0), fields);
}

void get_tick_count(ApiCall& c) {
  // One clock read per call, so the first call gives exactly 0x10000 however long it stalls.
  const uint64_t now = monotonic_ns();
  static const uint64_t first = now;  // the clock at the first call
  // Milliseconds since the first call on top of 65,536: 2.5 seconds later the result is 68,036.
  // The cast to 32 bits makes it wrap after about 49.7 days, as on Windows.
  c.set_result(uint32_t(0x10000 + (now - first) / 1000000));
}

// --- Strings -------------------------------------------------------------------------

void lstrcmpi_a(ApiCall& c) {
  const std::string a = text_at(c.arg(0));
  const std::string b = text_at(c.arg(1));
  // Only A to Z are folded; bytes above 127 are compared as they are, through unsigned values so
  // that they sort after ASCII.
  const auto lower = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch + 32 : int(ch); };
  for (size_t i = 0;; ++i) {
    const int x = i < a.size() ? lower(uint8_t(a[i])) : 0;
    const int y = i < b.size() ? lower(uint8_t(b[i])) : 0;
    // The loop ends at the first difference or when both texts end together, since a text past its
    // end reads as 0. "ABC" against "abd" gives -1, "ab" against "a" gives 98, and equal texts
    // give 0.
    if (x != y || x == 0) {
      c.set_result(uint32_t(x - y));
      return;
    }
  }
}

// lstrlenA, lstrcpyA and lstrcatA catch the fault of a bad text on Windows: the call
// then gives 0 (NULL) and changes nothing.
void lstrlen_a(ApiCall& c) {
  const std::optional<std::string> text = mem::try_read_cstr(c.arg(0), kMaxText);
  c.set_result(text ? uint32_t(text->size()) : 0);
}

void lstrcpy_a(ApiCall& c) {
  const std::optional<std::string> source = mem::try_read_cstr(c.arg(1), kMaxText);
  // The source is held whole on the host before the first byte is written, so overlapping source
  // and target do not disturb the copy.
  c.set_result(source && mem::try_write_cstr(c.arg(0), *source) ? c.arg(0) : 0);
}

void lstrcat_a(ApiCall& c) {
  const std::optional<std::string> start = mem::try_read_cstr(c.arg(0), kMaxText);
  const std::optional<std::string> tail = mem::try_read_cstr(c.arg(1), kMaxText);
  // Both texts are read before the write, so appending a text to itself works. The joined text is
  // written again from the start of the target.
  c.set_result(start && tail && mem::try_write_cstr(c.arg(0), *start + *tail) ? c.arg(0) : 0);
}

// QueryPerformanceCounter and QueryPerformanceFrequency: FALSE and ERROR_NOACCESS for
// a counter the program cannot be given.
void put_performance_value(ApiCall& c, uint64_t value) {
  // The counter arrives in steps of 100 ns and the frequency as 10,000,000 per second. The two
  // table entries must stay in step: one second is 1,000,000,000 ns, divided by 100 is exactly one
  // frequency's worth.
  if (!mem::try_write<uint64_t>(c.arg(0), value)) return no_access(c, 0);
  c.set_result(1);
}

// Lets the short table entries answer in one expression.
void result(ApiCall& c, uint32_t value) { c.set_result(value); }


// The number before kStdcall is the count of 32-bit arguments that Windows declares for the
// function. It has to match, because under stdcall the called side removes them from the stack.
// Entries that only return a constant accept the call and do nothing else.
const ApiDef kKernel32[] = {
    // Version, start-up and process control.
    {kKernel32Dll, "GetVersionExA", 0, 1, kStdcall, get_version_ex_a, 0},
    {kKernel32Dll, "GetCommandLineA", 0, 0, kStdcall, [](ApiCall& c) { result(c, process().command_line); }, 0},
    {kKernel32Dll, "GetStartupInfoA", 0, 1, kStdcall, get_startup_info_a, 0},
    {kKernel32Dll, "GetSystemInfo", 0, 1, kStdcall, get_system_info, 0},
    {kKernel32Dll, "GlobalMemoryStatus", 0, 1, kStdcall, global_memory_status, 0},
    {kKernel32Dll, "GetSystemDirectoryA", 0, 2, kStdcall,
     [](ApiCall& c) { result(c, copy_limited(kSystemDirectory, c.arg(0), c.arg(1))); }, 0},
    {kKernel32Dll, "IsProcessorFeaturePresent", 0, 1, kStdcall,
     [](ApiCall& c) { result(c, c.arg(0) == 6 || c.arg(0) == 10); }, 0},  // SSE, SSE2
    {kKernel32Dll, "SetErrorMode", 0, 1, kStdcall, [](ApiCall& c) { result(c, 0); }, 0},
    {kKernel32Dll, "SetConsoleCtrlHandler", 0, 2, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "OutputDebugStringA", 0, 1, kStdcall, output_debug_string_a, 0},
    {kKernel32Dll, "FatalAppExitA", 0, 2, kStdcall, fatal_app_exit_a, 0},
    {kKernel32Dll, "ExitProcess", 0, 1, kStdcall, [](ApiCall& c) { exit_process(c.arg(0)); }, 0},
    {kKernel32Dll, "TerminateProcess", 0, 2, kStdcall, [](ApiCall& c) { exit_process(c.arg(1)); }, 0},

    // Modules.
    {kKernel32Dll, "GetModuleHandleA", 0, 1, kStdcall,
     [](ApiCall& c) { result(c, find_module("GetModuleHandleA", c.arg(0))); }, 0},
    {kKernel32Dll, "LoadLibraryA", 0, 1, kStdcall,
     [](ApiCall& c) { result(c, find_module("LoadLibraryA", c.arg(0))); }, 0},
    {kKernel32Dll, "FreeLibrary", 0, 1, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "GetModuleFileNameA", 0, 3, kStdcall, get_module_file_name_a, 0},
    {kKernel32Dll, "GetProcAddress", 0, 2, kStdcall, get_proc_address, 0},

    // Memory: one guest heap, whatever heap handle and flags.
    {kKernel32Dll, "HeapCreate", 0, 3, kStdcall,
     [](ApiCall& c) { result(c, handle_insert(std::make_shared<HeapObject>())); }, 0},
    {kKernel32Dll, "HeapDestroy", 0, 1, kStdcall, [](ApiCall& c) { result(c, handle_close(c.arg(0))); }, 0},
    {kKernel32Dll, "HeapAlloc", 0, 3, kStdcall,
     [](ApiCall& c) { result(c, allocator().alloc(at_least_one(c.arg(2)))); }, 0},
    {kKernel32Dll, "HeapFree", 0, 3, kStdcall, heap_free, 0},
    {kKernel32Dll, "HeapReAlloc", 0, 4, kStdcall,
     [](ApiCall& c) { result(c, allocator().realloc(c.arg(2), at_least_one(c.arg(3)))); }, 0},
    {kKernel32Dll, "HeapSize", 0, 3, kStdcall, [](ApiCall& c) { result(c, allocator().size_of(c.arg(2))); }, 0},
    {kKernel32Dll, "LocalAlloc", 0, 2, kStdcall,
     [](ApiCall& c) { result(c, allocator().alloc(at_least_one(c.arg(1)))); }, 0},
    {kKernel32Dll, "LocalFree", 0, 1, kStdcall,
     [](ApiCall& c) {
       allocator().free(c.arg(0));
       // LocalFree reports success as 0, where HeapFree reports it as 1.
       result(c, 0);
     }, 0},
    {kKernel32Dll, "VirtualAlloc", 0, 4, kStdcall, virtual_alloc, 0},
    {kKernel32Dll, "VirtualFree", 0, 3, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "VirtualProtect", 0, 4, kStdcall, virtual_protect, 0},
    {kKernel32Dll, "VirtualQuery", 0, 3, kStdcall, virtual_query, 0},
    {kKernel32Dll, "IsBadReadPtr", 0, 2, kStdcall, is_bad_pointer, 0},
    {kKernel32Dll, "IsBadWritePtr", 0, 2, kStdcall, is_bad_pointer, 0},
    {kKernel32Dll, "IsBadCodePtr", 0, 1, kStdcall, [](ApiCall& c) { result(c, !mem::range_ok(c.arg(0), 1)); }, 0},

    // TLS, critical sections and interlocked operations.
    {kKernel32Dll, "TlsAlloc", 0, 0, kStdcall, [](ApiCall& c) { result(c, tls_alloc()); }, 0},
    {kKernel32Dll, "TlsFree", 0, 1, kStdcall, [](ApiCall& c) { result(c, tls_free(c.arg(0))); }, 0},
    {kKernel32Dll, "TlsGetValue", 0, 1, kStdcall, tls_get_value, 0},
    {kKernel32Dll, "TlsSetValue", 0, 2, kStdcall, tls_set_value, 0},
    {kKernel32Dll, "InitializeCriticalSection", 0, 1, kStdcall,
     [](ApiCall& c) { initialize_section(c.arg(0)); }, 0},
    {kKernel32Dll, "InitializeCriticalSectionAndSpinCount", 0, 2, kStdcall,
     [](ApiCall& c) {
       initialize_section(c.arg(0));
       // The spin count is not read. This variant returns a success value, while the plain
       // InitializeCriticalSection returns nothing and so sets no result.
       result(c, 1);
     }, 0},
    {kKernel32Dll, "DeleteCriticalSection", 0, 1, kStdcall, delete_critical_section, 0},
    {kKernel32Dll, "EnterCriticalSection", 0, 1, kStdcall, enter_critical_section, 0},
    {kKernel32Dll, "LeaveCriticalSection", 0, 1, kStdcall, leave_critical_section, 0},
    {kKernel32Dll, "InterlockedIncrement", 0, 1, kStdcall,
     [](ApiCall& c) { result(c, __atomic_add_fetch(guest_word(c.arg(0)), 1, __ATOMIC_SEQ_CST)); }, 0},
    {kKernel32Dll, "InterlockedDecrement", 0, 1, kStdcall,
     [](ApiCall& c) { result(c, __atomic_sub_fetch(guest_word(c.arg(0)), 1, __ATOMIC_SEQ_CST)); }, 0},
    {kKernel32Dll, "InterlockedExchange", 0, 2, kStdcall,
     [](ApiCall& c) {
       // Gives the value that was there before, unlike the increment and decrement entries, which
       // give the new one.
       result(c, __atomic_exchange_n(guest_word(c.arg(0)), c.arg(1), __ATOMIC_SEQ_CST));
     }, 0},

    // Identities, errors and sleeping.
    {kKernel32Dll, "GetCurrentThreadId", 0, 0, kStdcall,
     [](ApiCall& c) {
       const GuestThread* t = current_thread();
       result(c, t != nullptr ? t->thread_id : 0);
     }, 0},
    {kKernel32Dll, "GetCurrentProcessId", 0, 0, kStdcall, [](ApiCall& c) { result(c, kProcessId); }, 0},
    {kKernel32Dll, "GetCurrentThread", 0, 0, kStdcall, [](ApiCall& c) { result(c, 0xFFFFFFFE); }, 0},
    {kKernel32Dll, "GetCurrentProcess", 0, 0, kStdcall, [](ApiCall& c) { result(c, 0xFFFFFFFF); }, 0},
    {kKernel32Dll, "GetLastError", 0, 0, kStdcall, [](ApiCall& c) { result(c, last_error()); }, 0},
    {kKernel32Dll, "SetLastError", 0, 1, kStdcall, [](ApiCall& c) { set_last_error(c.arg(0)); }, 0},
    {kKernel32Dll, "Sleep", 0, 1, kStdcall,
     [](ApiCall& c) { std::this_thread::sleep_for(std::chrono::milliseconds(c.arg(0))); }, 0},

    // Code pages, locale and text.
    {kKernel32Dll, "GetACP", 0, 0, kStdcall, [](ApiCall& c) { result(c, 1252); }, 0},
    {kKernel32Dll, "GetOEMCP", 0, 0, kStdcall, [](ApiCall& c) { result(c, 437); }, 0},
    {kKernel32Dll, "IsValidCodePage", 0, 1, kStdcall,
     [](ApiCall& c) { result(c, c.arg(0) == 437 || c.arg(0) == 1252 || c.arg(0) == 65001); }, 0},
    {kKernel32Dll, "GetCPInfo", 0, 2, kStdcall, get_cp_info, 0},
    {kKernel32Dll, "MultiByteToWideChar", 0, 6, kStdcall,
     [](ApiCall& c) { result(c, multibyte_to_wide(c.arg(2), c.arg(3), c.arg(4), c.arg(5))); }, 0},
    {kKernel32Dll, "WideCharToMultiByte", 0, 8, kStdcall,
     [](ApiCall& c) {
       // The code page, the flags and the caller's default character (arguments 0, 1 and 6) are
       // not passed on.
       result(c, wide_to_multibyte(c.arg(2), c.arg(3), c.arg(4), c.arg(5), c.arg(7)));
     }, 0},
    {kKernel32Dll, "GetStringTypeA", 0, 5, kStdcall,
     [](ApiCall& c) { result(c, string_type_a(c.arg(1), c.arg(2), c.arg(3), c.arg(4))); }, 0},
    {kKernel32Dll, "GetStringTypeW", 0, 4, kStdcall,
     [](ApiCall& c) { result(c, string_type_w(c.arg(0), c.arg(1), c.arg(2), c.arg(3))); }, 0},
    {kKernel32Dll, "LCMapStringA", 0, 6, kStdcall,
     [](ApiCall& c) { result(c, lcmap_a(c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5))); }, 0},
    {kKernel32Dll, "LCMapStringW", 0, 6, kStdcall,
     [](ApiCall& c) { result(c, lcmap_w(c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5))); }, 0},
    {kKernel32Dll, "CompareStringA", 0, 6, kStdcall,
     [](ApiCall& c) { result(c, compare_a(c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5))); }, 0},
    {kKernel32Dll, "CompareStringW", 0, 6, kStdcall,
     [](ApiCall& c) { result(c, compare_w(c.arg(1), c.arg(2), c.arg(3), c.arg(4), c.arg(5))); }, 0},
    {kKernel32Dll, "GetLocaleInfoA", 0, 4, kStdcall, [](ApiCall& c) { get_locale_info(c, false); }, 0},
    {kKernel32Dll, "GetLocaleInfoW", 0, 4, kStdcall, [](ApiCall& c) { get_locale_info(c, true); }, 0},
    {kKernel32Dll, "GetUserDefaultLCID", 0, 0, kStdcall, [](ApiCall& c) { result(c, kLocaleId); }, 0},
    {kKernel32Dll, "GetSystemDefaultLCID", 0, 0, kStdcall, [](ApiCall& c) { result(c, kLocaleId); }, 0},
    {kKernel32Dll, "IsValidLocale", 0, 2, kStdcall, [](ApiCall& c) { result(c, c.arg(0) == kLocaleId); }, 0},
    {kKernel32Dll, "EnumSystemLocalesA", 0, 2, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},

    // Environment and handles.
    {kKernel32Dll, "GetEnvironmentStrings", 0, 0, kStdcall,
     [](ApiCall& c) { result(c, process().environment); }, 0},
    {kKernel32Dll, "GetEnvironmentStringsW", 0, 0, kStdcall,
     [](ApiCall& c) { result(c, process().environment_wide); }, 0},
    {kKernel32Dll, "FreeEnvironmentStringsA", 0, 1, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "FreeEnvironmentStringsW", 0, 1, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "SetEnvironmentVariableA", 0, 2, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "GetStdHandle", 0, 1, kStdcall,
     [](ApiCall& c) {
       const auto which = int32_t(c.arg(0));  // -10, -11, -12
       // Maps -10, -11 and -12 to indexes 0, 1 and 2, so 0xFFFFFFF5 is -11 and gives standard
       // output. Other values get INVALID_HANDLE_VALUE and never index the array.
       result(c, which <= -10 && which >= -12 ? std_handle(-10 - which) : 0xFFFFFFFF);
     }, 0},
    {kKernel32Dll, "SetStdHandle", 0, 2, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "SetHandleCount", 0, 1, kStdcall, [](ApiCall& c) { result(c, c.arg(0)); }, 0},
    {kKernel32Dll, "FlushFileBuffers", 0, 1, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "CloseHandle", 0, 1, kStdcall, [](ApiCall& c) { result(c, handle_close(c.arg(0))); }, 0},

    // Time.
    {kKernel32Dll, "GetSystemTimeAsFileTime", 0, 1, kStdcall, get_system_time_as_file_time, 0},
    {kKernel32Dll, "GetLocalTime", 0, 1, kStdcall, get_local_time, 0},
    {kKernel32Dll, "GetTimeZoneInformation", 0, 1, kStdcall,
     [](ApiCall& c) {
       // 172 bytes is the size of TIME_ZONE_INFORMATION; zeros mean no offset from UTC, empty
       // names and no daylight saving dates.
       mem::zero(c.arg(0), 172);
       result(c, 0);  // TIME_ZONE_ID_UNKNOWN
     }, 0},
    {kKernel32Dll, "GetTickCount", 0, 0, kStdcall, get_tick_count, 0},
    {kKernel32Dll, "QueryPerformanceCounter", 0, 1, kStdcall,
     [](ApiCall& c) { put_performance_value(c, monotonic_ns() / 100); }, 0},
    {kKernel32Dll, "QueryPerformanceFrequency", 0, 1, kStdcall,
     [](ApiCall& c) { put_performance_value(c, 10000000); }, 0},

    // Strings.
    {kKernel32Dll, "lstrlenA", 0, 1, kStdcall, lstrlen_a, 0},
    {kKernel32Dll, "lstrcpyA", 0, 2, kStdcall, lstrcpy_a, 0},
    {kKernel32Dll, "lstrcatA", 0, 2, kStdcall, lstrcat_a, 0},
    {kKernel32Dll, "lstrcmpiA", 0, 2, kStdcall, lstrcmpi_a, 0},
};


void create_std_handles() {
  std::FILE* const streams[] = {stdin, stdout, stderr};
  // The order of the streams fixes the indexes that std_handle and GetStdHandle use. The handles
  // refer to StdStream objects, which is how WriteFile and GetFileType tell them from files.
  for (int i = 0; i < 3; ++i) g_std_handles[i] = handle_insert(std::make_shared<StdStream>(streams[i]));
}

}  // namespace

std::span<const ApiDef> kernel32_apis() {
  // The static's initialiser runs once, even with several callers at the same time, so asking for
  // the table again does not make a second set of handles.
  static const bool created = (create_std_handles(), true);
  (void)created;
  return kKernel32;
}

// The index is not checked here; callers must pass 0, 1 or 2, as GetStdHandle does after its own
// range test.
uint32_t std_handle(int index) { return g_std_handles[size_t(index)]; }

uint64_t monotonic_ns() {
  __extension__ using u128 = unsigned __int128;
  static const platform::Timebase timebase = platform::timebase();
  // The product is made in 128 bits, as a large clock value times numer may not fit in 64.
  // Multiplying first also keeps precision: at a ratio of 125 to 3, 25 ticks are 1041 ns, while
  // dividing first would give 1000.
  return uint64_t(u128(platform::absolute_time()) * timebase.numer / timebase.denom);
}

}  // namespace vl::host::win32
