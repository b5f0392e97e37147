// Counts every operator new of the program: a test that proves some code allocates
// nothing includes this header in exactly one of its program's files (it replaces the
// global operator new and delete) and compares `allocations()` before and after.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vl::testkit {

inline std::atomic<uint64_t> g_allocations{0};

// The operator new calls of the program so far.
inline uint64_t allocations() { return g_allocations.load(); }

}  // namespace vl::testkit

// The replacements pair malloc with free by design; GCC, which sees them inlined into
// their callers, takes that for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++vl::testkit::g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
