// Host call stacks and symbol names for crash reports. Everything here may be used
// inside a signal handler: no heap, no locks, only system calls on caller-owned storage.
#pragma once

#include <cstddef>

namespace vl::host::platform {

// Loads what stack capture needs, outside any signal handler. Called once at start-up;
// safe to call again.
void prepare_stack_capture();

// Stores up to `max` return addresses of the calling thread's stack, innermost first,
// and returns how many it stored.
int capture_stack(void** frames, int max);

// Finds the names of host code addresses in the images loaded into the process,
// looking at their full symbol tables (local symbols included) when the files have
// them and at their dynamic symbols otherwise. Open it, look up, let it go.
class SymbolLookup {
 public:
  SymbolLookup();
  ~SymbolLookup();
  SymbolLookup(const SymbolLookup&) = delete;
  SymbolLookup& operator=(const SymbolLookup&) = delete;

  // The name of the symbol that contains `address`, or else the nearest one below it
  // in the same image; null when no image holds the address or it has no symbols.
  // The text stays valid while this object lives.
  const char* name_for(const void* address) const;

  // One mapped image file; defined by the implementation.
  struct Image {
    const unsigned char* file;
    size_t size;
    size_t bias;
    size_t load_begin[8];
    size_t load_end[8];
    int loads;
    const void* symbols;
    size_t symbol_count;
    const char* names;
    size_t names_size;
  };

 private:
  // Kept inside the object (about 10 KiB): two threads may report at once.
  static constexpr int kMaxImages = 64;
  Image images_[kMaxImages];
  int count_ = 0;
};

}  // namespace vl::host::platform
