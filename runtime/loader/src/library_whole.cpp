/*
 * Judges from its headers whether a library file has been cut short: the file ranges that the
 * loadable segments name must lie inside the file. is_incomplete maps the file and hands the bytes
 * to the Mach-O check on Apple systems and to the ELF check elsewhere. A path that cannot be
 * opened or mapped, or is no regular file, is not called incomplete. Contents of another format,
 * file type or machine fail the check and so do count as incomplete.
 */
#include "vl/library/whole.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vl::library {
namespace {

// [offset, offset + length) lies inside `size` bytes.
bool fits(uint64_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

// Copies the value out because file offsets need not be aligned for T. There is no bounds check
// here: callers first make sure that offset + sizeof(T) lies inside `bytes`.
template <class T>
T at(std::span<const uint8_t> bytes, uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// ELF values (elf.h), read by offset so that this builds where elf.h is missing too.
constexpr uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */};
constexpr uint16_t kElfSharedObject = 3;  // ET_DYN
#if defined(__aarch64__)
constexpr uint16_t kThisMachine = 183;  // EM_AARCH64
#else
constexpr uint16_t kThisMachine = 62;  // EM_X86_64
#endif
constexpr uint64_t kElfHeaderSize = 64;
constexpr uint64_t kProgramHeaderSize = 56;
constexpr uint32_t kLoadSegment = 1;  // PT_LOAD

// Mach-O values (mach-o/loader.h, mach-o/machine.h).
constexpr uint32_t kMachMagic64 = 0xFEEDFACF;
constexpr uint32_t kCpuTypeArm64 = 0x0100000C;
constexpr uint32_t kMachDylib = 6;
constexpr uint32_t kSegment64 = 0x19;
constexpr uint64_t kMachHeaderSize = 32;
constexpr uint64_t kSegmentCommandSize = 72;
constexpr uint64_t kSegmentFileOffsetAt = 40;  // fileoff, then filesize

}  // namespace

bool is_whole_elf(std::span<const uint8_t> bytes) {
  if (bytes.size() < kElfHeaderSize || std::memcmp(bytes.data(), kElfMagic, sizeof kElfMagic) != 0 ||
      at<uint16_t>(bytes, 16) != kElfSharedObject || at<uint16_t>(bytes, 18) != kThisMachine ||
      at<uint16_t>(bytes, 54) != kProgramHeaderSize)
    return false;
  const auto headers = at<uint64_t>(bytes, 32);
  const uint16_t count = at<uint16_t>(bytes, 56);
  // The count has 16 bits, so the product is at most 65535 * 56 = 3669960 and cannot overflow. The
  // table must fit before the loop reads any entry.
  if (!fits(bytes.size(), headers, count * kProgramHeaderSize)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint64_t header = headers + i * kProgramHeaderSize;
    // Offset 8 holds the segment's file offset and 32 its size in the file. The size in memory is
    // not compared, as zero-filled data may make it larger than what the file stores.
    if (at<uint32_t>(bytes, header) == kLoadSegment &&
        !fits(bytes.size(), at<uint64_t>(bytes, header + 8), at<uint64_t>(bytes, header + 32)))
      return false;
  }
  return true;
}

bool is_whole_macho(std::span<const uint8_t> bytes) {
  if (bytes.size() < kMachHeaderSize || at<uint32_t>(bytes, 0) != kMachMagic64 ||
      at<uint32_t>(bytes, 4) != kCpuTypeArm64 || at<uint32_t>(bytes, 12) != kMachDylib)
    return false;
  const uint32_t commands = at<uint32_t>(bytes, 16), commands_size = at<uint32_t>(bytes, 20);
  if (!fits(bytes.size(), kMachHeaderSize, commands_size)) return false;
  // Commands are bounded by the size the header declares, not by the file size, so none may run on
  // into the data behind them.
  const uint64_t end = kMachHeaderSize + commands_size;
  uint64_t offset = kMachHeaderSize;
  for (uint32_t i = 0; i < commands; ++i) {
    if (!fits(end, offset, 8)) return false;
    const uint32_t command = at<uint32_t>(bytes, offset), size = at<uint32_t>(bytes, offset + 4);
    // A command's size includes its own 8-byte head. The lower bound also makes every pass
    // advance, so a size of 0 cannot keep the loop on one command.
    if (size < 8 || !fits(end, offset, size)) return false;
    if (command == kSegment64) {
      // The reads below reach up to byte 56 of the command, which the 72 bytes of a full segment
      // command cover.
      if (size < kSegmentCommandSize) return false;
      const auto file_offset = at<uint64_t>(bytes, offset + kSegmentFileOffsetAt);
      const auto file_size = at<uint64_t>(bytes, offset + kSegmentFileOffsetAt + 8);
      if (!fits(bytes.size(), file_offset, file_size)) return false;
    }
    offset += size;
  }
  return true;
}

bool is_incomplete(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status{};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  const auto size = size_t(status.st_size);
  // mmap refuses a length of 0, so an empty file skips it and is reported as incomplete below. The
  // mapping stays valid after the descriptor is closed.
  void* map = size == 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (size == 0) return true;
  if (map == MAP_FAILED) return false;
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(map), size);
#if defined(__APPLE__)
  const bool whole = is_whole_macho(bytes);
#else
  const bool whole = is_whole_elf(bytes);
#endif
  ::munmap(map, size);
  return !whole;
}

}  // namespace vl::library
