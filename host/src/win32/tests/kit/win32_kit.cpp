/*
 * Builds a guest process inside the test program and lets tests call into it and be called back by
 * it. A test first goes through start_process, which does the set-up once and binds the main guest
 * thread to the host thread; a call then resolves a thunk, runs it on the bound thread's state and
 * returns EAX with the captured standard error. In the other direction, the registered callbacks
 * record their arguments in global lists that the tests read. These lists, the in-memory files and
 * the set callback result outlive a single test and stay until the matching reset.
 */
#include "vl/host/win32/test_kit.hpp"

#include "vl/host/app/composition.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace vl::host::win32::testing {
namespace {

// One entry for each callback call, in call order, shared by the nine callbacks. An entry does not
// name its callback; only its number of words tells them apart.
std::vector<std::vector<uint32_t>> g_calls;
uint32_t g_callback_result = 0;

void record_callback(ApiCall& call) {
  std::vector<uint32_t> args;
  // The word count comes from the table entry that was called, which lets this one function serve
  // callbacks of every size in the table.
  for (uint32_t i = 0; i < call.def->arg_words; ++i) args.push_back(call.arg(i));
  g_calls.push_back(std::move(args));
  call.set_result(g_callback_result);
}

// The digit in each name must equal its argument words, because Callbacks::thunk builds the name
// from the count. With stdcall the callee removes these words, so a wrong count would leave the
// guest stack off.
const ApiDef kCallbacks[] = {
    {"vltest.dll", "Callback0", 0, 0, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback1", 0, 1, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback2", 0, 2, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback3", 0, 3, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback4", 0, 4, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback5", 0, 5, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback6", 0, 6, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback7", 0, 7, kStdcall, record_callback, 0},
    {"vltest.dll", "Callback8", 0, 8, kStdcall, record_callback, 0},
};

// The defaults mean no limit on a read and no failure; limit_reads and fail_reads change them for
// one file.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
  uint32_t read_limit = 0xFFFFFFFF;
  uint64_t fail_after = UINT64_MAX;
  uint32_t fail_answer = 0;
};
std::vector<MemoryFile> g_files;  // file word n is g_files[n - 1]
std::vector<MemoryFiles::Call> g_file_calls;

// Word 0 and words past the end give null. The pointer leads into the vector, so it must not be
// kept across an open or reset, which may move or destroy the files.
MemoryFile* file_of(uint32_t word) {
  return word >= 1 && word <= g_files.size() ? &g_files[word - 1] : nullptr;
}

uint32_t file_read(ApiCall& call) {
  const uint32_t buffer = call.arg(0), size = call.arg(1), count = call.arg(2);
  MemoryFile* file = file_of(call.arg(3));
  // Size 0 must leave here, as the item count at the end divides by size.
  if (file == nullptr || size == 0) return 0;
  // This test has to come before the subtraction below: after a seek past fail_after the unsigned
  // difference would wrap to a huge length.
  if (file->position >= file->fail_after) return file->fail_answer;
  // The readable part ends at the file's end or at fail_after, whichever comes first. With 10
  // bytes, fail_after 6 and position 4, 2 bytes are left; once they are read, the next read gives
  // fail_answer.
  const uint64_t left = std::min<uint64_t>(file->bytes.size(), file->fail_after) -
                        std::min<uint64_t>(file->position, file->bytes.size());
  // The product is formed in 64 bits, so large sizes and counts do not overflow. Size 4 and count
  // 3 ask for 12 bytes; with 10 left and a limit of 7, 7 bytes are copied, the position moves by 7
  // and the answer is 7 / 4 = 1 whole item.
  const uint64_t length = std::min({uint64_t(size) * count, left, uint64_t(file->read_limit)});
  // When the copy is refused, the position stays where it was and no items are reported.
  if (!mem::copy_in(buffer, file->bytes.data() + file->position, length)) return 0;
  file->position += length;
  return uint32_t(length / size);
}

uint32_t file_seek(ApiCall& call) {
  MemoryFile* file = file_of(call.arg(0));
  // The signed 64-bit offset arrives as two words, low first: 0xFFFFFFFE and 0xFFFFFFFF make -2.
  // From the end (whence 2) of a 10-byte file that gives position 8.
  const auto offset = int64_t(uint64_t(call.arg(2)) << 32 | call.arg(1));
  const uint32_t whence = call.arg(3);
  if (file == nullptr || whence > 2) return uint32_t(-1);
  const int64_t base =
      whence == 0 ? 0 : whence == 1 ? int64_t(file->position) : int64_t(file->bytes.size());
  // The end itself is a valid position, one byte beyond it is not. A refused seek leaves the
  // position unchanged.
  if (offset < -base || base + offset > int64_t(file->bytes.size())) return uint32_t(-1);
  file->position = uint64_t(base + offset);
  return 0;
}

// Closing does not remove the file, so its word stays valid and the words of the other files do
// not shift.
uint32_t file_close(ApiCall& call) { return file_of(call.arg(0)) != nullptr ? 0 : uint32_t(-1); }

uint32_t file_tell(ApiCall& call) {
  const MemoryFile* file = file_of(call.arg(0));
  return file != nullptr ? uint32_t(file->position) : uint32_t(-1);
}

// The behaviour is a template argument, so each instance is a plain function that fits in the
// table below, with the recording written once.
template <uint32_t (*Behaviour)(ApiCall&)>
void record_file_call(ApiCall& call) {
  // Cuts off the leading "File": "FileRead" leaves "Read", which is lowered to "read" below, the
  // spelling calls_of compares with.
  MemoryFiles::Call record{std::string(call.def->name.substr(4)), {}, 0};
  for (uint32_t i = 0; i < call.def->arg_words; ++i) record.args.push_back(call.arg(i));
  record.result = Behaviour(call);
  call.set_result(record.result);
  for (char& c : record.function) c = char(std::tolower(c));
  g_file_calls.push_back(std::move(record));
}

// These are cdecl, so the caller removes the arguments. FileSeek has four words because its offset
// takes two of them.
const ApiDef kFileCallbacks[] = {
    {"vltest.dll", "FileRead", 0, 4, kCdecl, record_file_call<file_read>, 0},
    {"vltest.dll", "FileSeek", 0, 4, kCdecl, record_file_call<file_seek>, 0},
    {"vltest.dll", "FileClose", 0, 1, kCdecl, record_file_call<file_close>, 0},
    {"vltest.dll", "FileTell", 0, 1, kCdecl, record_file_call<file_tell>, 0},
};

// Removed when the process that made it ends; never by a forked child, whose exit
// would take it from the parent.
vl::testkit::TempDir* g_home = nullptr;
// Empty means that no folder has been made yet. It stays set after the removal, so a late
// test_home call returns the old path and makes no second folder.
std::string g_home_path;
pid_t g_home_owner = 0;

void remove_home() {
  if (g_home != nullptr && getpid() == g_home_owner) {
    delete g_home;
    g_home = nullptr;
  }
}

}  // namespace

const std::string& test_home() {
  if (g_home_path.empty()) {
    g_home = new vl::testkit::TempDir;
    g_home_path = g_home->path().string();
    g_home_owner = getpid();
    std::atexit(remove_home);
  }
  return g_home_path;
}

GuestThread& start_process() {
  // The initializer of a static local runs once, even if several host threads arrive together;
  // later calls reuse the thread it made.
  static GuestThread* main_thread = [] {
    if (!reserve_guest_space()) {
      std::fprintf(stderr, "cannot reserve the guest space\n");
      std::abort();
    }
    // HOME is replaced before the bindings and the process record are set up, so whatever reads it
    // from there on gets the temporary folder.
    setenv("HOME", test_home().c_str(), 1);
    app::register_all();
    register_apis(kCallbacks);
    register_apis(kFileCallbacks);
    init_process(test_home() + "/game", 0x400000);
    return create_guest_thread(0x100000, 0x300000);
  }();
  // Stands outside the one-time part because the binding belongs to the calling host thread, which
  // can differ from call to call.
  bind_current_thread(main_thread);
  return *main_thread;
}

ImportResult call_import(std::string_view module, std::string_view name,
                         std::span<const uint32_t> args, Conv conv) {
  return call_thunk(thunk_for(module, name, 0), args, conv);
}

ImportResult call_thunk(uint32_t thunk, std::span<const uint32_t> args, Conv conv) {
  GuestThread* thread = current_thread();
  // Without a bound thread there is no guest state to run on, so the test is marked as failed and
  // an empty result comes back.
  if (thread == nullptr) {
    ADD_FAILURE() << "no guest thread bound to call " << thunk_name(thunk);
    return {0, ""};
  }
  ::testing::internal::CaptureStderr();
  // The guest call runs between starting and ending the capture, so code reached from it must not
  // start a capture of its own. The last argument tells whether the callee removes the arguments.
  const uint32_t eax = call_guest(thread->state, thunk, args, conv == kStdcall);
  ImportResult result{eax, ::testing::internal::GetCapturedStderr()};
  EXPECT_EQ(result.log.find("[ABI]"), std::string::npos)
      << thunk_name(thunk) << " left the guest stack or registers wrong:\n" << result.log;
  return result;
}

ImportResult call_method(uint32_t object, uint32_t slot, std::initializer_list<uint32_t> args) {
  std::vector<uint32_t> words{object};
  words.insert(words.end(), args);
  // The object's first word is the address of its vtable, whose entries are 4 bytes each: slot 2
  // is read at offset 8.
  return call_thunk(mem::read_u32(mem::read_u32(object) + 4 * slot), words, kStdcall);
}

uint32_t call_uncaptured(std::string_view name, std::initializer_list<uint32_t> args) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) {
    std::fprintf(stderr, "no guest thread bound to call %.*s\n", int(name.size()), name.data());
    std::abort();
  }
  return call_guest(thread->state, thunk_for("KERNEL32.dll", name, 0), args, true);
}

// The kit never frees these blocks, so the addresses stay usable in guest calls without an owner
// to track.
uint32_t scratch(uint32_t size) { return allocator().alloc(size); }

uint32_t guest_text(std::string_view text) {
  const uint32_t address = scratch(uint32_t(text.size() + 1));
  mem::write_cstr(address, text);
  return address;
}

uint32_t guest_wide(std::u16string_view text) {
  const uint32_t address = scratch(uint32_t(2 * (text.size() + 1)));
  mem::write_wstr(address, text);
  return address;
}

// Adds no terminator, unlike guest_text and guest_wide: a caller that wants a terminated text puts
// the 0 in the list.
uint32_t guest_bytes(std::initializer_list<uint8_t> bytes) {
  const uint32_t address = scratch(uint32_t(bytes.size()));
  std::memcpy(mem::ptr(address), bytes.begin(), bytes.size());
  return address;
}

uint32_t Callbacks::thunk(uint8_t words) {
  return thunk_for("vltest.dll", fmt::format("Callback{}", words), 0);
}
std::vector<std::vector<uint32_t>>& Callbacks::calls() { return g_calls; }
void Callbacks::set_result(uint32_t eax) { g_callback_result = eax; }
void Callbacks::reset() {
  g_calls.clear();
  g_callback_result = 0;
}

MemoryFiles::Thunks MemoryFiles::thunks() {
  const auto thunk = [](std::string_view name) { return thunk_for("vltest.dll", name, 0); };
  return {thunk("FileRead"), thunk("FileSeek"), thunk("FileClose"), thunk("FileTell")};
}

// The word is the table size after adding, so the first file is 1. After a reset the numbering
// starts at 1 again, and an old word would then name a new file.
uint32_t MemoryFiles::open(std::vector<uint8_t> bytes) {
  g_files.push_back({std::move(bytes)});
  return uint32_t(g_files.size());
}

void MemoryFiles::limit_reads(uint32_t file, uint32_t bytes) {
  if (MemoryFile* f = file_of(file)) f->read_limit = bytes;
}

// The limit is compared with the file's position, not with a running total, so seeking back below
// it makes reads work again. An unknown word is ignored.
void MemoryFiles::fail_reads(uint32_t file, uint64_t after, uint32_t answer) {
  if (MemoryFile* f = file_of(file)) {
    f->fail_after = after;
    f->fail_answer = answer;
  }
}

const std::vector<MemoryFiles::Call>& MemoryFiles::calls() { return g_file_calls; }

// Returns copies, which stay valid after a reset, whereas calls() refers to the live list.
std::vector<MemoryFiles::Call> MemoryFiles::calls_of(std::string_view function) {
  std::vector<Call> chosen;
  for (const Call& call : g_file_calls)
    if (call.function == function) chosen.push_back(call);
  return chosen;
}

void MemoryFiles::reset() {
  g_files.clear();
  g_file_calls.clear();
}

void ChildChecks::check(bool ok, std::string_view what) {
  if (!ok) failures_ += fmt::format("child check failed: {}\n", what);
}

void ChildChecks::finish() {
  remove_home();  // _Exit runs no exit handlers
  std::fputs(failures_.c_str(), stderr);
  // _Exit need not write out buffered output, so the messages are flushed first for the parent to
  // see.
  std::fflush(stderr);
  std::_Exit(failures_.empty() ? 0 : 1);
}

}  // namespace vl::host::win32::testing
