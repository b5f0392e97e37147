// The KERNEL32.dll table of process-level functions: version and start-up queries,
// modules, memory, TLS, critical sections, interlocked operations, identities and the
// last error, code pages and locale, environment and standard handles, time, and a
// few string functions. It answers as a Windows 5.1 machine (build 2600, Service
// Pack 3) with one processor and the US English locale.
#pragma once

#include "vl/host/api.hpp"
#include "vl/host/win32/handles.hpp"

#include <cstdio>
#include <span>

namespace vl::host::win32 {

// The table. Its first call creates the standard handles, which thereby become the
// process's first three handles.
std::span<const ApiDef> kernel32_apis();

// A host standard stream behind a standard handle.
class StdStream : public KObject {
 public:
  explicit StdStream(std::FILE* stream) : stream_(stream) {}
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_;
};

// A heap made by HeapCreate: every heap function uses the one guest heap.
class HeapObject : public KObject {};

// The handle of standard input (0), output (1) or error (2).
uint32_t std_handle(int index);

// The host monotonic clock in nanoseconds.
uint64_t monotonic_ns();

}  // namespace vl::host::win32
