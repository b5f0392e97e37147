// libvorbisfile's four stream callbacks answered by the guest's own: each runs the guest
// function through call_guest on the calling guest thread, and the bytes of a read cross
// in a guest block of 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl::host::win32::vorbis {

inline constexpr uint32_t kBounceSize = 0x10000;

// What the guest gave for one stream. The host datasource handed to libvorbisfile
// points at it.
struct GuestSource {
  uint32_t datasource = 0;  // the guest's, passed back to each of its callbacks
  uint32_t read_func = 0;   // never 0
  uint32_t seek_func = 0;   // 0: the stream cannot seek
  uint32_t close_func = 0;  // 0: nothing to close
  uint32_t tell_func = 0;
  uint32_t bounce = 0;  // guest block of kBounceSize bytes that every read goes through
};

// The host callbacks; `source` is a GuestSource. A read asks the guest for at most
// kBounceSize bytes a call and stops at a call that gives fewer than asked; a call that
// answers a negative count is a read error, which ends the read with what it got, or
// with (size_t)-1 when it got nothing.
size_t read_bridge(void* ptr, size_t size, size_t nmemb, void* source);
int seek_bridge(void* source, int64_t offset, int whence);
int close_bridge(void* source);
long tell_bridge(void* source);

}  // namespace vl::host::win32::vorbis
