// The file functions of KERNEL32.dll. Every path goes through the guest path mapping,
// so only the game folder and the Documents folder are reachable; the game folder is
// read-only. Every guest range is checked against the guest space before a host copy.
#include "vl/host/win32/kernel32_files.hpp"

#include "kernel32_file_helpers.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/paths.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/kernel32_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace vl::host::win32 {
namespace {

namespace fs = std::filesystem;
using namespace files;

constexpr uint32_t kInvalid = 0xFFFFFFFF;  // INVALID_HANDLE_VALUE, INVALID_FILE_ATTRIBUTES
constexpr uint32_t kStatusEndOfFile = 0xC0000011;

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
// The same bit as kGenericWrite, but it belongs to another argument: this one is tested in the
// flags word, the other in the access word.
constexpr uint32_t kFlagOverlapped = 0x40000000;
// The creation dispositions of CreateFile. The value 3, open an existing file, has no constant
// because it adds no open flag and falls to the default case in create_file.
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenAlways = 4;
constexpr uint32_t kTruncateExisting = 5;
constexpr uint32_t kFileMapWrite = 2;

constexpr uint32_t kAttributeReadOnly = 0x01;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;

// The size of WIN32_FIND_DATAA: the name field starts at offset 44 and has 260 bytes, 14 more hold
// the short name, and two bytes of padding bring it to 320.
constexpr uint32_t kFindDataSize = 320;
constexpr uint32_t kOverlappedSize = 20;
// One less than the 260 bytes of the name field, which leaves room for the 0.
constexpr size_t kMaxFindName = 259;

// Owns one host descriptor. The handle table and the mappings made from the file share the object,
// so the descriptor stays open until the last of them lets go, even when the program closes the
// file handle first.
class FileObject : public KObject {
 public:
  FileObject(int fd, std::string name, bool overlapped, bool in_game_folder)
      : fd(fd), name(std::move(name)), overlapped(overlapped), in_game_folder(in_game_folder) {}
  ~FileObject() override {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice, and the second close could hit a file opened in
  // between.
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  const int fd;
  const std::string name;       // as the game passed it, for log lines
  const bool overlapped;        // opened with FILE_FLAG_OVERLAPPED
  const bool in_game_folder;    // opened read-only: the game folder is never changed
};

// The matches of one search, gathered in full by FindFirstFileA. The first entry is reported by
// that call itself, so next starts at 1 for FindNextFileA.
class FindObject : public KObject {
 public:
  std::vector<fs::path> entries;
  size_t next = 1;
};

// Holds the file open for later views. The size is fixed when the mapping is made and serves views
// that ask for the rest of the file.
class MappingObject : public KObject {
 public:
  MappingObject(std::shared_ptr<FileObject> file, uint32_t size) : file(std::move(file)), size(size) {}
  const std::shared_ptr<FileObject> file;
  const uint32_t size;
};

// --- Helpers ------------------------------------------------------------------------

uint32_t windows_error(int error) {
  // Gives the general translation; two callers refine it. create_file splits ENOENT into a missing
  // file and a missing folder, and create_directory_a turns EEXIST into ERROR_ALREADY_EXISTS.
  switch (error) {
    case EPERM:
    case EACCES:
    case EISDIR: return kErrorAccessDenied;
    case ENOENT: return kErrorFileNotFound;
    case EEXIST: return kErrorFileExists;
    case ENOTDIR: return kErrorPathNotFound;
    case EFAULT: return kErrorNoAccess;  // guest memory the host could not reach
    default: return kErrorGenFailure;
  }
}

// What a host transfer moved, and the errno of the host call that stopped it short (0
// when it moved everything or met the end of the file).
struct Moved {
  uint64_t bytes = 0;
  int error = 0;
};

// Loops over short transfers and interruptions; stops at end of file or at the first
// failure, keeping what moved before it.
template <class Op>
Moved transfer(Op op, uint8_t* data, uint32_t count) {
  Moved moved;
  // A count of 0 makes no host call and moves nothing, without an error. The operation also
  // receives the bytes already moved, which the positional reads and writes add to their offset.
  while (moved.bytes < count) {
    const ssize_t n = op(data + moved.bytes, size_t(count - moved.bytes), moved.bytes);
    if (n < 0) {
      // An interrupted call moved nothing, so it is simply made again.
      if (errno == EINTR) continue;
      moved.error = errno;
      break;
    }
    // The end of the file leaves error at 0. A request for 100 bytes that gets 60 and then 0 ends
    // with 60 bytes and no error, and the caller decides what that means.
    if (n == 0) break;
    moved.bytes += uint64_t(n);
  }
  return moved;
}

uint64_t filetime(const struct timespec& t) {
  // 100 ns steps from 1601. The signed product also serves times before 1970: one second earlier
  // gives 116444735990000000.
  return uint64_t(int64_t(t.tv_sec) * 10000000 + t.tv_nsec / 100) + 116444736000000000ull;
}

uint32_t attribute_word(mode_t mode) {
  uint32_t word = S_ISDIR(mode) ? kAttributeDirectory : kAttributeArchive;
  // Read-only follows the owner's write bit alone. A file of mode 0444 gives 0x21, a folder of
  // mode 0755 gives 0x10.
  if ((mode & S_IWUSR) == 0) word |= kAttributeReadOnly;
  return word;
}

// --- Opening ------------------------------------------------------------------------

// Logs the failed open and fails the call with the code.
void open_failed(ApiCall& c, const std::string& name, uint32_t code) {
  std::fprintf(stderr, "[FILE] CreateFile(\"%s\") failed: %u\n", name.c_str(), code);
  // CreateFile reports failure as INVALID_HANDLE_VALUE, so the 0 that fail gives by default would
  // be wrong here.
  fail(c, code, kInvalid);
}

void create_file(ApiCall& c, const std::string& name) {
  const uint32_t access = c.arg(1);
  const uint32_t disposition = c.arg(4);
  const uint32_t flags = c.arg(5);

  // The name is mapped before the host file system is asked anything, so a path outside the mapped
  // folders is refused without a look at it.
  const std::optional<MappedPath> mapped = map_guest_path(name);
  if (!mapped) {
    std::fprintf(stderr, "[FILE] CreateFile(\"%s\") is outside the mapped roots\n", name.c_str());
    return fail(c, kErrorPathNotFound, kInvalid);
  }
  std::error_code ec;
  // The form with an error code does not throw. A path that is missing or cannot be looked at
  // counts as not existing, and the open below then finds the real reason.
  const fs::file_status status = fs::status(mapped->host, ec);
  const bool existed = fs::exists(status);

  // An access word with neither generic bit, such as 0 for a query of attributes, opens for
  // reading.
  int open_flags = O_RDONLY;
  if ((access & (kGenericRead | kGenericWrite)) == (kGenericRead | kGenericWrite))
    open_flags = O_RDWR;
  else if ((access & kGenericWrite) != 0)
    open_flags = O_WRONLY;
  // CREATE_NEW needs O_EXCL so that an existing file fails the open instead of being opened, and
  // TRUNCATE_EXISTING leaves out O_CREAT so that a missing file fails.
  switch (disposition) {
    case kCreateNew: open_flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: open_flags |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: open_flags |= O_CREAT; break;
    case kTruncateExisting: open_flags |= O_TRUNC; break;
    default: break;
  }

  if (existed && fs::is_directory(status)) return fail(c, kErrorAccessDenied, kInvalid);
  // Only regular files are files here: a FIFO would hold the open until a writer came,
  // and a device or a socket is no file of the game's.
  if (existed && !fs::is_regular_file(status)) return open_failed(c, name, kErrorAccessDenied);

  const bool in_game_folder = mapped->root == GuestRoot::game;
  if (in_game_folder) {
    // The game folder is read-only: nothing is created or truncated there, and files
    // are opened for reading whatever access is asked for (writes then fail).
    if ((open_flags & O_TRUNC) != 0 || (!existed && (open_flags & O_CREAT) != 0) ||
        disposition == kCreateNew)
      return open_failed(c, name, kErrorAccessDenied);
    // This also drops O_CREAT. OPEN_ALWAYS with read and write access on an existing game file
    // thus opens it for reading, and write_file and set_end_of_file refuse it later through
    // in_game_folder.
    open_flags = O_RDONLY;
  }

  // Without blocking, so that an entry that became a FIFO since it was looked at cannot
  // hold the call either; what is not a regular file is refused once open.
  const int fd = ::open(mapped->host.c_str(), open_flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    // Saved at once, as the folder test below makes host calls that can change errno.
    const int error = errno;
    uint32_t code = windows_error(error);
    if (error == ENOENT) {
      std::error_code parent_ec;
      // Windows tells a missing file from a missing folder. If the parent folder exists only the
      // file is missing; otherwise the path is.
      code = fs::is_directory(mapped->host.parent_path(), parent_ec) ? kErrorFileNotFound
                                                                      : kErrorPathNotFound;
    }
    return open_failed(c, name, code);
  }
  struct stat opened {};
  // The test is made on the open descriptor, so it judges the very object that was opened and not
  // what the path names now. No FileObject owns the descriptor yet, so it has to be closed by hand
  // here.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return open_failed(c, name, kErrorAccessDenied);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  // From here the FileObject owns the descriptor and closes it when its last holder is gone.
  const uint32_t handle = handle_insert(
      std::make_shared<FileObject>(fd, name, (flags & kFlagOverlapped) != 0, in_game_folder));
  std::fprintf(stderr, "[FILE] open \"%s\" -> 0x%x\n", name.c_str(), handle);
  // A successful open sets the last error as well: programs read ERROR_ALREADY_EXISTS after
  // CREATE_ALWAYS or OPEN_ALWAYS to learn that the file was there before. Other successful opens
  // clear it.
  set_last_error(existed && (disposition == kCreateAlways || disposition == kOpenAlways)
                     ? kErrorAlreadyExists
                     : 0);
  c.set_result(handle);
}

// CreateFileA and CreateFileW once the name is read: a name that cannot be read whole
// fails the call.
void create_file_named(ApiCall& c, const std::optional<std::string>& name) {
  // An unreadable name stops here, while a null pointer arrives as an empty name and goes on to
  // the path mapping.
  if (!name) return fail(c, kErrorNoAccess, kInvalid);
  create_file(c, *name);
}

// --- Reading and writing ------------------------------------------------------------

struct Overlapped {
  uint32_t address;
  uint64_t offset() const {
    // The low word is at 8 and the high word at 12: 0x10 and 1 give the offset 0x100000010.
    return uint64_t(get_u32(address + 12)) << 32 | get_u32(address + 8);
  }
  void complete(uint32_t status, uint32_t count) const {
    // The status and the count are stored before the event is signalled, so a thread woken by the
    // event finds the final values.
    put_u32(address, status);
    put_u32(address + 4, count);
    if (const uint32_t event = get_u32(address + 16); event != 0) signal_event(event);
  }
};

// Reads into or writes from guest memory: at the OVERLAPPED's offset without moving
// the file offset when one is given, else at the file offset, advancing it.
Moved move_bytes(int fd, bool writing, uint32_t overlapped, uint8_t* data, uint32_t count) {
  if (overlapped == 0) {
    return transfer(
        [&](uint8_t* p, size_t size, uint64_t) { return writing ? ::write(fd, p, size) : ::read(fd, p, size); },
        data, count);
  }
  const uint64_t offset = Overlapped{overlapped}.offset();
  return transfer(
      [&](uint8_t* p, size_t size, uint64_t done) {
        // Short transfers continue where they stopped: from offset 4096, after 1000 bytes, the
        // next call is at 5096.
        const auto at = off_t(offset + done);
        return writing ? ::pwrite(fd, p, size, at) : ::pread(fd, p, size, at);
      },
      data, count);
}

void read_file(ApiCall& c) {
  const auto file = handle_as<FileObject>(c.arg(0));
  if (!file) return fail(c, kErrorInvalidHandle);
  const uint32_t buffer = c.arg(1);
  const uint32_t count = c.arg(2);
  const uint32_t read_word = c.arg(3);
  const uint32_t overlapped = c.arg(4);
  uint8_t* data = mem::checked_ptr(buffer, count);
  // The buffer, the count word and the OVERLAPPED are all checked before a byte is read, so a bad
  // pointer fails the call without moving the file offset.
  if (data == nullptr || !optional_ok(read_word, 4) || !optional_ok(overlapped, kOverlappedSize))
    return fail(c, kErrorNoAccess);

  const Moved moved = move_bytes(file->fd, false, overlapped, data, count);
  if (moved.error != 0) {
    // A read that fails part way consumes nothing: the file offset goes back to where
    // the call found it.
    if (overlapped == 0 && moved.bytes != 0) ::lseek(file->fd, -off_t(moved.bytes), SEEK_CUR);
    return fail(c, windows_error(moved.error));
  }

  const auto n = uint32_t(moved.bytes);
  // The count is given for a read at the end of the file too, where it is 0.
  put_u32(read_word, n);
  // Only a read that wanted bytes and got none is at the end. A partly filled buffer is a normal
  // success, and so is a request for 0 bytes.
  const bool end_of_file = n == 0 && count != 0;
  // Windows reports the end in two ways. With an OVERLAPPED the call fails with ERROR_HANDLE_EOF
  // and the record keeps the status for GetOverlappedResult; without one it succeeds with a count
  // of 0.
  if (overlapped != 0) {
    Overlapped{overlapped}.complete(end_of_file ? kStatusEndOfFile : 0, n);
    if (end_of_file) return fail(c, kErrorHandleEof);
  }
  c.set_result(1);
}

// The end of a write: the bytes that reached the file go to the count word, also when
// the write fell short, and a short write fails with the host's reason.
void finish_write(ApiCall& c, const Moved& moved, uint32_t count, uint32_t written, uint32_t overlapped) {
  if (moved.bytes < count) {
    put_u32(written, uint32_t(moved.bytes));
    // A host write that stopped without an errno, by accepting 0 bytes, has no reason to translate
    // and becomes the general failure.
    return fail(c, moved.error != 0 ? windows_error(moved.error) : kErrorGenFailure);
  }
  // The transfer is already over, so the record is completed with status 0 and the full count
  // before the call returns.
  if (overlapped != 0) Overlapped{overlapped}.complete(0, count);
  put_u32(written, count);
  c.set_result(1);
}

void write_file(ApiCall& c) {
  const uint32_t handle = c.arg(0);
  const uint32_t buffer = c.arg(1);
  const uint32_t count = c.arg(2);
  const uint32_t written = c.arg(3);
  const uint32_t overlapped = c.arg(4);
  // The pointer is looked up here but judged only after the handle, so an invalid handle is
  // reported as such even when the buffer is bad too.
  uint8_t* data = mem::checked_ptr(buffer, count);
  if (handle_as<StdStream>(handle)) {
    if (data == nullptr || !optional_ok(written, 4)) return fail(c, kErrorNoAccess);
    // Whichever standard handle it is, the runtime's standard error receives it.
    const Moved moved =
        transfer([](uint8_t* p, size_t size, uint64_t) { return ::write(STDERR_FILENO, p, size); }, data, count);
    // The 0 leaves out the OVERLAPPED: a stream has no offset to write at.
    return finish_write(c, moved, count, written, 0);
  }
  const auto file = handle_as<FileObject>(handle);
  if (!file) return fail(c, kErrorInvalidHandle);
  if (data == nullptr || !optional_ok(written, 4) || !optional_ok(overlapped, kOverlappedSize))
    return fail(c, kErrorNoAccess);
  // A game file was opened for reading only. Refusing it here gives access denied for it whatever
  // the count, also for a write of 0 bytes that would make no host call.
  if (file->in_game_folder) return fail(c, kErrorAccessDenied);
  finish_write(c, move_bytes(file->fd, true, overlapped, data, count), count, written, overlapped);
}

void get_overlapped_result(ApiCall& c) {
  const uint32_t overlapped = c.arg(1);
  const uint32_t count = c.arg(2);
  // The record itself is required, while the count word may be null. The file handle and the wait
  // flag are not read, because reads and writes here are finished before they return and there is
  // nothing to wait for.
  if (!mem::range_ok(overlapped, kOverlappedSize) || !optional_ok(count, 4))
    return fail(c, kErrorNoAccess);
  // The count is stored before the status is looked at, so the caller gets it for a failed
  // transfer as well.
  put_u32(count, get_u32(overlapped + 4));
  // The status that Overlapped::complete stored: 0 is success, the end-of-file status becomes
  // ERROR_HANDLE_EOF, and other values are a general failure.
  switch (get_u32(overlapped)) {
    case 0: c.set_result(1); return;
    case kStatusEndOfFile: return fail(c, kErrorHandleEof);
    default: return fail(c, kErrorGenFailure);
  }
}

void get_file_type(ApiCall& c) {
  const uint32_t handle = c.arg(0);
  if (handle_as<StdStream>(handle)) return c.set_result(2);  // FILE_TYPE_CHAR
  // A handle that is neither a standard stream nor a file gives 0, the unknown type.
  c.set_result(handle_as<FileObject>(handle) ? 1 : 0);      // FILE_TYPE_DISK, UNKNOWN
}

// --- File pointer and size ------------------------------------------------------------

void set_file_pointer(ApiCall& c) {
  const auto file = handle_as<FileObject>(c.arg(0));
  if (!file) return fail(c, kErrorInvalidHandle, kInvalid);
  const uint32_t distance = c.arg(1);
  const uint32_t high = c.arg(2);
  if (!optional_ok(high, 4)) return fail(c, kErrorNoAccess, kInvalid);
  // With a high word the two halves form one signed 64-bit distance: 0xFFFFFFFF and 0xFFFFFFF0 are
  // -16. Without it the low word alone is signed, so 0xFFFFFFF0 is -16 again and not almost 4 GB.
  const int64_t offset =
      high != 0 ? int64_t(uint64_t(get_u32(high)) << 32 | distance) : int64_t(int32_t(distance));
  static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // The table follows the Windows values 0, 1 and 2 for begin, current and end; the remainder
  // keeps the index inside it.
  const off_t moved = ::lseek(file->fd, off_t(offset), kOrigins[c.arg(3) % 3]);
  if (moved < 0) return fail(c, kErrorNegativeSeek, kInvalid);
  put_u32(high, uint32_t(uint64_t(moved) >> 32));
  // Cleared on success because 0xFFFFFFFF can be the low word of a valid position; the caller
  // tells it from a failure by the last error.
  set_last_error(0);
  c.set_result(uint32_t(moved));
}

void get_file_size(ApiCall& c) {
  const auto file = handle_as<FileObject>(c.arg(0));
  const uint32_t high = c.arg(1);
  struct stat st {};
  if (!file || ::fstat(file->fd, &st) != 0) return fail(c, kErrorInvalidHandle, kInvalid);
  if (!optional_ok(high, 4)) return fail(c, kErrorNoAccess, kInvalid);
  // The size is split into two words: a file of 5 GB, 0x140000000 bytes, gives 1 in the high word
  // and 0x40000000 as the result.
  put_u32(high, uint32_t(uint64_t(st.st_size) >> 32));
  c.set_result(uint32_t(st.st_size));
}

void set_end_of_file(ApiCall& c) {
  const auto file = handle_as<FileObject>(c.arg(0));
  if (!file) return fail(c, kErrorInvalidHandle);
  if (file->in_game_folder) return fail(c, kErrorAccessDenied);
  // A seek by 0 from the current position only reads the offset. The file is then cut or extended
  // to end there.
  const off_t at = ::lseek(file->fd, 0, SEEK_CUR);
  c.set_result(at >= 0 && ::ftruncate(file->fd, at) == 0);
}

// --- Names, attributes and directories ------------------------------------------------

void delete_file_a(ApiCall& c) {
  const std::optional<std::string> name = read_guest_string(c.arg(0));
  if (!name) return fail(c, kErrorNoAccess);
  const std::optional<MappedPath> mapped = map_guest_path(*name);
  if (!mapped) return fail(c, kErrorPathNotFound);
  // The game folder is refused before the host is touched, whether or not the file exists.
  if (mapped->root == GuestRoot::game) return fail(c, kErrorAccessDenied);
  if (::unlink(mapped->host.c_str()) != 0) return fail(c, windows_error(errno));
  c.set_result(1);
}

void create_directory_a(ApiCall& c) {
  const std::optional<std::string> name = read_guest_string(c.arg(0));
  if (!name) return fail(c, kErrorNoAccess);
  const std::optional<MappedPath> mapped = map_guest_path(*name);
  if (!mapped) return fail(c, kErrorPathNotFound);
  if (mapped->root == GuestRoot::game) return fail(c, kErrorAccessDenied);
  if (::mkdir(mapped->host.c_str(), 0755) != 0)
    return fail(c, errno == EEXIST ? kErrorAlreadyExists : windows_error(errno));
  c.set_result(1);
}

void get_file_attributes_a(ApiCall& c) {
  const std::optional<std::string> name = read_guest_string(c.arg(0));
  if (!name) return fail(c, kErrorNoAccess, kInvalid);
  const std::optional<fs::path> host = host_path_for(*name);
  struct stat st {};
  // A path outside the mapped folders and a missing file look the same to the program.
  if (!host || ::stat(host->c_str(), &st) != 0) return fail(c, kErrorFileNotFound, kInvalid);
  c.set_result(attribute_word(st.st_mode));
}

void get_full_path_name_a(ApiCall& c) {
  const std::optional<std::string> name = read_guest_string(c.arg(0));
  if (!name) return fail(c, kErrorNoAccess);
  const std::string full = normalize_guest_path(*name, current_directory());
  const uint32_t length = c.arg(1);
  const uint32_t buffer = c.arg(2);
  const uint32_t file_part = c.arg(3);
  const auto size = uint32_t(full.size());
  // Too small a buffer returns the size needed with the 0, and success returns the length without
  // it. For the 10 characters of "C:\a\b.txt" a length of 10 gives 11, and a length of 11 copies
  // the text and gives 10.
  if (length < size + 1) return c.set_result(size + 1);
  // The word for the file part is checked first, so a bad pointer there fails the call before the
  // buffer is written.
  if (!optional_ok(file_part, 4) || !mem::try_write_cstr(buffer, full)) return fail(c, kErrorNoAccess);
  // Points into the guest's buffer, just after the last backslash: for "C:\a\b.txt" that is offset
  // 5, the start of "b.txt".
  put_u32(file_part, buffer + uint32_t(full.rfind('\\') + 1));
  c.set_result(size);
}

void get_current_directory_a(ApiCall& c) {
  const std::string current = current_directory();
  const uint32_t length = c.arg(0);
  const uint32_t buffer = c.arg(1);
  const auto size = uint32_t(current.size());
  // The same size rule as in get_full_path_name_a, but here the length is argument 0 and the
  // buffer argument 1.
  if (length < size + 1) return c.set_result(size + 1);
  if (!mem::try_write_cstr(buffer, current)) return fail(c, kErrorNoAccess);
  c.set_result(size);
}

void set_current_directory_a(ApiCall& c) {
  const std::optional<std::string> path = read_guest_string(c.arg(0));
  if (!path) return fail(c, kErrorNoAccess);
  // A relative path is resolved against the present directory, and the resolved form is what gets
  // stored, so later relative paths build on a full one.
  std::string normal = normalize_guest_path(*path, current_directory());
  const std::optional<fs::path> host = host_path_for(normal);
  std::error_code ec;
  // The directory changes only when the path maps to an existing host folder; after a failure the
  // old one stays in force.
  if (host && fs::is_directory(*host, ec)) {
    set_current_directory(std::move(normal));
    return c.set_result(1);
  }
  std::fprintf(stderr, "[FILE] SetCurrentDirectoryA(\"%s\") failed\n", normal.c_str());
  fail(c, kErrorPathNotFound);
}

// --- Searches -------------------------------------------------------------------------

// The entry's status is read now, when it is reported; without one every value is 0
// (which makes the attribute word 0x21).
void fill_find_data(uint32_t data, const fs::path& entry) {
  // The record is built on the host from zeros and copied in one piece, so fields that are not set
  // reach the guest as 0 and not as old memory.
  uint8_t record[kFindDataSize] = {};
  const auto put = [&](size_t offset, auto value) { std::memcpy(record + offset, &value, sizeof value); };
  const auto stamp = [](const struct statx_timestamp& t) {
    return filetime({time_t(t.tv_sec), long(t.tv_nsec)});
  };
  struct statx st {};
  if (::statx(AT_FDCWD, entry.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) {
    const bool directory = S_ISDIR(st.stx_mode);
    put(0, attribute_word(st.stx_mode));
    // Without a birth time on the host the creation time is the modification time.
    put(4, stamp((st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_mtime));
    put(12, stamp(st.stx_atime));
    put(20, stamp(st.stx_mtime));
    // Windows keeps the high word of the size before the low one. Folders report a size of 0
    // whatever the host says.
    put(28, directory ? 0 : uint32_t(st.stx_size >> 32));
    put(32, directory ? 0 : uint32_t(st.stx_size));
  } else {
    put(0, attribute_word(0));
  }
  const std::string name = entry.filename().string();
  // A longer name is cut to 259 bytes. They end at offset 302, and the zeroed byte at 303 closes
  // the text.
  std::memcpy(record + 44, name.data(), std::min(name.size(), kMaxFindName));
  mem::copy_in(data, record, sizeof record);
}

void find_first_file_a(ApiCall& c) {
  const std::optional<std::string> path = read_guest_string(c.arg(0));
  const uint32_t data = c.arg(1);
  if (!path || !mem::range_ok(data, kFindDataSize)) return fail(c, kErrorNoAccess, kInvalid);
  const std::string normal = normalize_guest_path(*path, current_directory());
  // Splits the folder from the pattern: "C:\data\*.dat" becomes "C:\data" and "*.dat". Only the
  // last part of a path can hold wildcards.
  const size_t cut = normal.rfind('\\');
  const std::string pattern = normal.substr(cut + 1);

  // The folder is read to its end now, so files created later do not show up in this search.
  // Entries come in the order in which the host lists them.
  auto search = std::make_shared<FindObject>();
  if (const std::optional<fs::path> folder = host_path_for(normal.substr(0, cut))) {
    // With an error code a missing or unreadable folder ends the loop instead of throwing, and the
    // empty list then fails the call.
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
      if (wildcard_match(pattern, it->path().filename().string())) search->entries.push_back(it->path());
  }
  if (search->entries.empty()) return fail(c, kErrorFileNotFound, kInvalid);
  // Must come before the next line, which moves the search into the handle table and leaves this
  // pointer empty.
  fill_find_data(data, search->entries.front());
  c.set_result(handle_insert(std::move(search)));
}

void find_next_file_a(ApiCall& c) {
  const auto search = handle_as<FindObject>(c.arg(0));
  if (!search) return fail(c, kErrorInvalidHandle);
  const uint32_t data = c.arg(1);
  if (!mem::range_ok(data, kFindDataSize)) return fail(c, kErrorNoAccess);
  if (search->next >= search->entries.size()) return fail(c, kErrorNoMoreFiles);
  // The position moves on only after the checks, so a call with a bad buffer does not lose an
  // entry.
  fill_find_data(data, search->entries[search->next++]);
  c.set_result(1);
}

// --- Drives and volumes ---------------------------------------------------------------

void get_disk_free_space_a(ApiCall& c) {
  // The root path in argument 0 is not read: the figures are those of the host volume that holds
  // the game folder.
  const uint32_t out[] = {c.arg(1), c.arg(2), c.arg(3), c.arg(4)};
  for (const uint32_t address : out)
    if (!optional_ok(address, 4)) return fail(c, kErrorNoAccess);
  // Must equal the product of the two values stored below, 8 sectors of 512 bytes, because
  // programs multiply them to get bytes.
  constexpr uint64_t kCluster = 4096;
  // Limits the product to 524,287 times 4096, which is 2,147,479,552 bytes and still positive in a
  // signed 32-bit number. A host with 1,000,000 free blocks of 4096 bytes reports 524,287. The
  // limit also stands in when the host gives no figures.
  constexpr uint64_t kMaxClusters = 0x7FFFF;
  uint64_t free_clusters = kMaxClusters;
  uint64_t total_clusters = kMaxClusters;
  struct statvfs vfs {};
  if (::statvfs(process().game_dir.c_str(), &vfs) == 0) {
    free_clusters = std::min(uint64_t(vfs.f_frsize) * vfs.f_bavail / kCluster, kMaxClusters);
    total_clusters = std::min(uint64_t(vfs.f_frsize) * vfs.f_blocks / kCluster, kMaxClusters);
  }
  put_u32(out[0], 8);
  put_u32(out[1], 512);
  put_u32(out[2], uint32_t(free_clusters));
  put_u32(out[3], uint32_t(total_clusters));
  c.set_result(1);
}

void get_drive_type_a(ApiCall& c) {
  constexpr uint32_t kFixed = 3, kNoRootDir = 1;
  const std::optional<std::string> root = read_guest_string(c.arg(0));
  if (!root) return fail(c, kErrorNoAccess, kNoRootDir);
  // An empty or null root means the current drive, which counts as C. Only the first letter is
  // looked at, in either case.
  c.set_result(root->empty() || (*root)[0] == 'C' || (*root)[0] == 'c' ? kFixed : kNoRootDir);
}

void get_logical_drive_strings_a(ApiCall& c) {
  const uint32_t length = c.arg(0);
  const uint32_t buffer = c.arg(1);
  static constexpr char kDrives[] = "C:\\\0";  // and the array's own 0
  // The list is 5 bytes: three characters, their 0 and the 0 that ends the list. A shorter buffer
  // gets the full 5 as its answer, while success returns 4, without the last 0.
  if (length < sizeof kDrives) return c.set_result(sizeof kDrives);
  if (!mem::copy_in(buffer, kDrives, sizeof kDrives)) return fail(c, kErrorNoAccess);
  c.set_result(sizeof kDrives - 1);
}

void get_volume_information_a(ApiCall& c) {
  constexpr std::string_view kVolume = "VELMORA";
  constexpr std::string_view kFileSystem = "NTFS";
  const uint32_t name = c.arg(1);
  const uint32_t name_size = c.arg(2);
  const uint32_t numbers[] = {c.arg(3), c.arg(4), c.arg(5)};
  const uint32_t fs_name = c.arg(6);
  const uint32_t fs_name_size = c.arg(7);
  // A name is asked for only with both a buffer and a size; otherwise its checks and its write are
  // skipped.
  const auto wanted = [](uint32_t buffer, uint32_t size) { return buffer != 0 && size != 0; };
  // A name buffer too short for the name and its 0 gets nothing: the call fails.
  if ((wanted(name, name_size) && name_size < kVolume.size() + 1) ||
      (wanted(fs_name, fs_name_size) && fs_name_size < kFileSystem.size() + 1))
    return fail(c, kErrorInsufficientBuffer);
  if ((wanted(name, name_size) && !mem::range_ok(name, kVolume.size() + 1)) ||
      (wanted(fs_name, fs_name_size) && !mem::range_ok(fs_name, kFileSystem.size() + 1)))
    return fail(c, kErrorNoAccess);
  for (const uint32_t address : numbers)
    if (!optional_ok(address, 4)) return fail(c, kErrorNoAccess);
  // Writing begins only after the sizes and pointers have passed, so a failed call leaves the
  // guest's buffers untouched. Null number pointers are skipped by put_u32.
  if (wanted(name, name_size)) mem::write_cstr(name, kVolume);
  put_u32(numbers[0], 0x56454C4D);  // serial number
  put_u32(numbers[1], 255);         // longest component
  put_u32(numbers[2], 7);           // case-sensitive search, case kept, Unicode on disk
  if (wanted(fs_name, fs_name_size)) mem::write_cstr(fs_name, kFileSystem);
  c.set_result(1);
}

// --- Mappings -------------------------------------------------------------------------

void create_file_mapping_a(ApiCall& c) {
  auto file = handle_as<FileObject>(c.arg(0));
  if (!file) return fail(c, kErrorInvalidHandle);
  uint32_t size = c.arg(4);
  // A size of 0 means the whole file at its present length. Later growth of the file does not
  // change the mapping's size.
  if (size == 0) {
    struct stat st {};
    size = ::fstat(file->fd, &st) == 0 ? uint32_t(st.st_size) : 0;
  }
  c.set_result(handle_insert(std::make_shared<MappingObject>(std::move(file), size)));
}

void map_view_of_file(ApiCall& c) {
  const auto mapping = handle_as<MappingObject>(c.arg(0));
  if (!mapping) return fail(c, kErrorInvalidHandle);
  const uint32_t access = c.arg(1);
  const uint32_t offset = c.arg(3);
  // Without this test the subtraction below would wrap: offset 200 in a mapping of 100 bytes would
  // ask for 0xFFFFFF9C bytes.
  if (c.arg(4) == 0 && offset > mapping->size) return fail(c, kErrorInvalidParameter);
  // A length of 0 asks for the rest of the mapping: offset 4096 of 10,000 bytes gives 5904.
  const uint32_t length = c.arg(4) != 0 ? c.arg(4) : mapping->size - offset;
  // A view is a private copy of the bytes in guest memory, so later changes to the file do not
  // appear in it.
  const uint32_t view = allocator().reserve(length, 0x10000);
  uint8_t* view_bytes = view == 0 ? nullptr : mem::checked_ptr(view, length);
  if (view_bytes == nullptr) return fail(c, kErrorNotEnoughMemory);
  const int fd = mapping->file->fd;
  // Positional reads leave the file offset alone, so a program can map a file while it reads it.
  // If the file ends before the length is reached, the copy stops there without an error.
  const Moved moved = transfer(
      [&](uint8_t* p, size_t size, uint64_t done) { return ::pread(fd, p, size, off_t(uint64_t(offset) + done)); },
      view_bytes, length);
  if (moved.error != 0) return fail(c, windows_error(moved.error));
  if ((access & kFileMapWrite) != 0)
    std::fprintf(stderr, "[FILE] MapViewOfFile(\"%s\") with write access: writes are not persisted\n",
                 mapping->file->name.c_str());
  c.set_result(view);
}

void result(ApiCall& c, uint32_t value) { c.set_result(value); }

// The A and W forms of CreateFile differ only in how the name is read. UnmapViewOfFile succeeds
// without releasing the view's memory, and FindClose drops the search through the shared handle
// table.
const ApiDef kFiles[] = {
    {kKernel32Dll, "CreateFileA", 0, 7, kStdcall, [](ApiCall& c) { create_file_named(c, read_guest_string(c.arg(0))); }, 0},
    {kKernel32Dll, "CreateFileW", 0, 7, kStdcall, [](ApiCall& c) { create_file_named(c, read_guest_wide_string(c.arg(0))); }, 0},
    {kKernel32Dll, "ReadFile", 0, 5, kStdcall, read_file, 0},
    {kKernel32Dll, "WriteFile", 0, 5, kStdcall, write_file, 0},
    {kKernel32Dll, "GetFileType", 0, 1, kStdcall, get_file_type, 0},
    {kKernel32Dll, "GetOverlappedResult", 0, 4, kStdcall, get_overlapped_result, 0},
    {kKernel32Dll, "SetFilePointer", 0, 4, kStdcall, set_file_pointer, 0},
    {kKernel32Dll, "GetFileSize", 0, 2, kStdcall, get_file_size, 0},
    {kKernel32Dll, "SetEndOfFile", 0, 1, kStdcall, set_end_of_file, 0},
    {kKernel32Dll, "DeleteFileA", 0, 1, kStdcall, delete_file_a, 0},
    {kKernel32Dll, "CreateDirectoryA", 0, 2, kStdcall, create_directory_a, 0},
    {kKernel32Dll, "GetFileAttributesA", 0, 1, kStdcall, get_file_attributes_a, 0},
    {kKernel32Dll, "GetFullPathNameA", 0, 4, kStdcall, get_full_path_name_a, 0},
    {kKernel32Dll, "FindFirstFileA", 0, 2, kStdcall, find_first_file_a, 0},
    {kKernel32Dll, "FindNextFileA", 0, 2, kStdcall, find_next_file_a, 0},
    {kKernel32Dll, "FindClose", 0, 1, kStdcall, [](ApiCall& c) { result(c, handle_close(c.arg(0))); }, 0},
    {kKernel32Dll, "GetCurrentDirectoryA", 0, 2, kStdcall, get_current_directory_a, 0},
    {kKernel32Dll, "SetCurrentDirectoryA", 0, 1, kStdcall, set_current_directory_a, 0},
    {kKernel32Dll, "GetDiskFreeSpaceA", 0, 5, kStdcall, get_disk_free_space_a, 0},
    {kKernel32Dll, "GetDriveTypeA", 0, 1, kStdcall, get_drive_type_a, 0},
    {kKernel32Dll, "GetLogicalDriveStringsA", 0, 2, kStdcall, get_logical_drive_strings_a, 0},
    {kKernel32Dll, "GetVolumeInformationA", 0, 8, kStdcall, get_volume_information_a, 0},
    {kKernel32Dll, "CreateFileMappingA", 0, 6, kStdcall, create_file_mapping_a, 0},
    {kKernel32Dll, "MapViewOfFile", 0, 5, kStdcall, map_view_of_file, 0},
    {kKernel32Dll, "UnmapViewOfFile", 0, 1, kStdcall, [](ApiCall& c) { result(c, 1); }, 0},
    {kKernel32Dll, "FindResourceA", 0, 3, kStdcall, find_resource_a, 0},
    {kKernel32Dll, "FindResourceW", 0, 3, kStdcall, find_resource_w, 0},
    {kKernel32Dll, "LoadResource", 0, 2, kStdcall, load_resource, 0},
    {kKernel32Dll, "LockResource", 0, 1, kStdcall, [](ApiCall& c) { result(c, c.arg(0)); }, 0},
    {kKernel32Dll, "SizeofResource", 0, 2, kStdcall, sizeof_resource, 0},
    {kKernel32Dll, "GetDateFormatA", 0, 6, kStdcall, get_date_format_a, 0},
    {kKernel32Dll, "GetTimeFormatA", 0, 6, kStdcall, get_time_format_a, 0},
};

}  // namespace

// Unlike kernel32_apis this needs no setup, but WriteFile and GetFileType know the standard
// handles only after that function has created them.
std::span<const ApiDef> file_apis() { return kFiles; }

}  // namespace vl::host::win32
