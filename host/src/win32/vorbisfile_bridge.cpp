#include "vorbisfile_bridge.hpp"

#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/guest_thread.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace vl::host::win32::vorbis {
namespace {

const GuestSource& guest(void* source) { return *static_cast<const GuestSource*>(source); }

// The guest callback's EAX (caller pops); nothing without a guest thread to run it on.
std::optional<uint32_t> call_back(uint32_t function, std::initializer_list<uint32_t> args) {
  GuestThread* thread = current_thread();
  if (thread == nullptr) return std::nullopt;
  return call_guest(thread->state, function, args, false);
}

}  // namespace

size_t read_bridge(void* ptr, size_t size, size_t nmemb, void* source) {
  const GuestSource& s = guest(source);
  const size_t total = size * nmemb;
  size_t got = 0;
  while (got < total) {
    const auto chunk = uint32_t(std::min<size_t>(total - got, kBounceSize));
    const uint32_t n = call_back(s.read_func, {s.bounce, 1, chunk, s.datasource}).value_or(0);
    // A negative count is the guest's read error: libvorbisfile takes (size_t)-1 as one.
    if (n & 0x80000000u) return got == 0 ? size_t(-1) : got / size;
    const uint32_t k = std::min(n, chunk);
    if (k == 0) break;
    mem::copy_out(static_cast<uint8_t*>(ptr) + got, s.bounce, k);  // the bridge's own block
    got += k;
    if (n < chunk) break;  // a short read: the guest has no more for now
  }
  return size == 0 ? 0 : got / size;
}

int seek_bridge(void* source, int64_t offset, int whence) {
  const GuestSource& s = guest(source);
  const auto bits = uint64_t(offset);
  const std::optional<uint32_t> eax =
      call_back(s.seek_func, {s.datasource, uint32_t(bits), uint32_t(bits >> 32), uint32_t(whence)});
  return int32_t(eax.value_or(uint32_t(-1)));
}

int close_bridge(void* source) {
  const GuestSource& s = guest(source);
  return int32_t(call_back(s.close_func, {s.datasource}).value_or(uint32_t(-1)));
}

long tell_bridge(void* source) {
  const GuestSource& s = guest(source);
  return int32_t(call_back(s.tell_func, {s.datasource}).value_or(uint32_t(-1)));
}

}  // namespace vl::host::win32::vorbis
