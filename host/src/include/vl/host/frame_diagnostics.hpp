// The diagnostics that run once per presented frame at the start of the frame tick:
// memory dumps (--dump-memory), pool statistics (--pool-stats, --pool-detail), watched
// words (--watch) and watched pointer chains (--watch-chain). Every guest read is
// checked: a range outside the guest space is skipped, never faulted on.
#pragma once

#include "vl/host/settings.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vl::host {

// What a chain showed when it was last printed; a new chain has printed nothing, so its
// first frame prints whatever it shows, null included.
struct ChainShown {
  bool printed = false;
  bool null = false;
  uint32_t value = 0;  // when not null
  bool operator==(const ChainShown&) const = default;
};

// The last value printed of each watch and each chain, by position. A new watch starts as
// kUnwatched, so its first frame prints unless the word really holds that value.
struct WatchValues {
  static constexpr uint32_t kUnwatched = 0xDEADBEEF;
  std::vector<uint32_t> watches;
  std::vector<ChainShown> chains;
};

// The dumps of the frame, each written whole to its file (an earlier file of that name
// stays as it was until then) with a "[DUMP]" line. A dump whose range leaves the guest
// space or whose file cannot be written is skipped silently.
void write_memory_dumps(uint64_t frame, std::span<const Settings::MemoryDump> dumps);

// One "[POOLS]" line for the game's entity and node pools; with detail, an "[ENTITY]"
// line before it for each used entity within 30 units of the player.
void log_pools(uint64_t frame, bool detail);

// "[WATCH]" lines for the watched words that changed since they were last printed.
void report_watches(uint64_t frame, std::span<const uint32_t> addresses,
                    std::vector<uint32_t>& last);

// "[WATCH]" lines for the chains whose value changed. A chain is a base address and
// offsets: each offset follows the pointer reached so far; a pointer below 0x10000 or a
// read outside the guest space makes the chain null.
void report_watch_chains(uint64_t frame, std::span<const std::vector<uint32_t>> chains,
                         std::vector<ChainShown>& last);

// "0x" and the base in lower-case hex, then ">" and each offset: "0xb6f5f0>14>4".
std::string watch_chain_name(std::span<const uint32_t> chain);

// The four steps above in that order, as the settings ask for them, with the process's
// watch values.
void run_frame_diagnostics(uint64_t frame);

}  // namespace vl::host
