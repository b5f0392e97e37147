// The shadow check and its two lighter watches. Wrapped trace-table entries compare
// sampled calls of lifted functions with the interpreter in forked throw-away copies of
// the game (shadow), log calls whose arguments point at a chosen window or game object
// (touch), and log the first calls of chosen functions (probes).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vl::host {

// A half-open guest address range [lo, hi).
struct AddressRange {
  uint32_t lo = 0;
  uint32_t hi = 0;
  bool operator==(const AddressRange&) const = default;
};

namespace shadow {

struct Options {
  std::vector<AddressRange> ranges;  // functions to shadow-check
  uint64_t from = 0;                 // the frame from which sampling starts
  uint32_t samples = 8;              // comparisons per function
  uint32_t every = 1;                // sample every n-th call (0 counts as 1)
  bool deep = false;                 // interpret the callees too
  std::vector<uint32_t> probes;
  std::vector<AddressRange> touch_ranges;
  uint32_t touch_value = 0;
};

// The touch watch's test for a touch value below 0x10000, a model index: whether a value
// is the address of a game object with that model. The composition root binds the native
// layer's; without one no value matches. Set before install.
using ModelTest = bool (*)(uint32_t address, uint32_t model);
void set_model_test(ModelTest test);

// Wraps the chosen functions; called once from the main guest thread before the game runs.
void install(const Options& options);

// Per-frame tick: arms sampling from frame `from` and prints the summaries every 300 frames.
void note_frame(uint64_t frame);

// The import filter inside a child: false for DirectX modules and for functions whose
// name contains a word with side effects (files, threads, waits, windows...).
bool child_may_call(std::string_view module, std::string_view name);

}  // namespace shadow
}  // namespace vl::host
