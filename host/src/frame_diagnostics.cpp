/*
 * Reads guest memory once a frame and reports on it: raw dumps go to files, the rest to stderr.
 * run_frame_diagnostics drives it all from the settings: dumps first, then the pool line on chosen
 * frames, then the watches. For the pool line, log_pools copies each pool's header and flags
 * through read_pool, and entity_pool_summary walks the slots and looks up position and collision
 * near the player. Most reads go through peek or a range check, because any guest pointer may be
 * null or stale. The watch reports keep the last shown values between frames, so that only changes
 * are printed.
 */
#include "vl/host/frame_diagnostics.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/whole_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <optional>
#include <string_view>

namespace vl::host {
namespace {

// The game's entity pools: where the pool pointer is, and the size of one entity.
struct EntityPool {
  const char* name;
  uint32_t pointer_at;
  uint32_t entity_size;
};
constexpr EntityPool kPools[] = {
    {"peds", 0xB74490, 1988},
    {"objects", 0xB7449C, 412},
    {"dummies", 0xB744A0, 56},
    {"buildings", 0xB74498, 56},
};

// These pools are only counted, slot by slot through the flags, so no object size is needed.
struct NodePool {
  const char* name;
  uint32_t pointer_at;
};
constexpr NodePool kNodePools[] = {
    {"single links", 0xB74484},
    {"double links", 0xB74488},
    {"entry nodes", 0xB7448C},
    {"colmodels", 0xB744A4},
};

constexpr uint32_t kPlayerPointer = 0xB7CD98;
constexpr uint32_t kModelInfos = 0xA9B0C8;
constexpr int32_t kModelCount = 20000;
constexpr uint32_t kObjectInfoSpecial = 0xBB4AAD;  // one byte every 80
constexpr uint32_t kStreamingInUse = 0x8E4CB4;
constexpr uint32_t kStreamingAvailable = 0x8A5A80;
// Compared with a squared distance, which spares the square root: 30 * 30 = 900.
constexpr float kNearSquared = 30.0f * 30.0f;
// Smaller values are taken as null or garbage by entity_position and chain_value, not as addresses
// to follow.
constexpr uint32_t kLowestPointer = 0x10000;

// Copies the bytes out rather than dereferencing, so a bad address gives none and alignment does
// not matter.
template <class T>
std::optional<T> peek(uint32_t address) {
  T value;
  if (!mem::copy_out(&value, address, sizeof value)) return std::nullopt;
  return value;
}

// For fields where a wrong number does no harm: the caller cannot tell an unreadable address from
// a stored zero.
template <class T>
T peek_or_zero(uint32_t address) {
  return peek<T>(address).value_or(T{});
}

// A game pool: objects at base, one flag byte a slot (in use when bit 7 is clear).
struct Pool {
  uint32_t base = 0;
  int32_t size = 0;
  std::vector<uint8_t> flags;  // empty when size < 1

  // Bit 7 is the sign bit of int8_t: flag 0x05 reads as 5 and is in use, 0x85 reads as -123 and is
  // free. The slot must be from 0 to size - 1, as nothing is checked here.
  bool in_use(int32_t slot) const { return int8_t(flags[size_t(slot)]) >= 0; }
};

// The pool behind the pointer, or none when the pointer is 0 or the pool is unreadable.
std::optional<Pool> read_pool(uint32_t pointer_at) {
  const uint32_t address = mem::peek_u32(pointer_at);
  if (address == 0) return std::nullopt;
  // The pool header holds the objects' address at +0, the flags' address at +4 and the slot count
  // at +8.
  const auto base = peek<uint32_t>(address);
  const auto flags_at = peek<uint32_t>(address + 4);
  const auto size = peek<int32_t>(address + 8);
  if (!base || !flags_at || !size) return std::nullopt;
  Pool pool{*base, *size, {}};
  // Must come before the cast to unsigned below, which would turn -1 into a huge length. The flags
  // stay empty, and loops over the slots run zero times.
  if (pool.size < 1) return pool;
  // Checked before the resize, so that a garbage slot count is refused instead of being allocated.
  if (!mem::range_ok(*flags_at, uint64_t(pool.size))) return std::nullopt;
  pool.flags.resize(size_t(pool.size));
  mem::copy_out(pool.flags.data(), *flags_at, pool.flags.size());
  return pool;
}

struct Position {
  float x = 0, y = 0, z = 0;
};

// From the entity's matrix when it has a plausible one, else its own placement.
Position entity_position(uint32_t entity) {
  const uint32_t matrix = mem::peek_u32(entity + 20);
  // The matrix keeps its translation at +48, while the entity's own placement starts at +4. Both
  // are three consecutive floats, so one address serves either case.
  const uint32_t at = matrix >= kLowestPointer && matrix < kArenaEnd ? matrix + 48 : entity + 4;
  return {peek_or_zero<float>(at), peek_or_zero<float>(at + 4), peek_or_zero<float>(at + 8)};
}

// The fields show how far the lookup got: no model info, model info without a col model, or a col
// model whose counts may all be 0.
struct Collision {
  uint32_t model_info = 0;  // 0: none
  uint32_t col_model = 0;   // 0: none
  uint16_t counts[3] = {};  // spheres, boxes, triangles; 0 without collision data
  bool empty() const { return counts[0] == 0 && counts[1] == 0 && counts[2] == 0; }
};

// Follows model table, model info, col model and collision data in turn, and stops at the first 0
// with the later fields still 0.
Collision entity_collision(int16_t model) {
  Collision c;
  // The number indexes a table of 4-byte pointers, so it is bounded first. Model 400 reads the
  // entry at kModelInfos + 1600.
  if (model < 0 || model >= kModelCount) return c;
  c.model_info = mem::peek_u32(kModelInfos + 4 * uint32_t(model));
  if (c.model_info == 0) return c;
  c.col_model = mem::peek_u32(c.model_info + 20);
  if (c.col_model == 0) return c;
  // A col model without data keeps its three counts at 0, so the summary lists it under empty col
  // and not under without col model.
  if (const uint32_t data = mem::peek_u32(c.col_model + 44); data != 0)
    for (uint32_t i = 0; i < 3; ++i) c.counts[i] = peek_or_zero<uint16_t>(data + 2 * i);
  return c;
}

// Gives -1 when the model has no info or a negative index, else a byte from 0 to 255. Index 3
// reads the byte at kObjectInfoSpecial + 240.
int32_t special_of(uint32_t model_info) {
  if (model_info == 0) return -1;
  const int16_t index = peek_or_zero<int16_t>(model_info + 16);
  if (index < 0) return -1;
  return peek_or_zero<uint8_t>(kObjectInfoSpecial + 80 * uint32_t(index));
}

// Reads the entity with unchecked mem::read, so the caller must have checked the range of the
// whole entity first, as entity_pool_summary does.
void print_entity(uint64_t frame, const EntityPool& pool, int32_t slot, uint32_t entity,
                  int16_t model, Position at, const Collision& col) {
  std::string suffix;
  // These fields reach up to +143, beyond the 56 bytes of a dummy or building, so they are read
  // for this pool alone.
  if (std::string_view(pool.name) == "objects")
    suffix = fmt::format(
        " physflags={:08x} move={:.3f},{:.3f} turn={:.3f},{:.3f},{:.3f} mass={:.1f}",
        mem::read_u32(entity + 64), mem::read<float>(entity + 68), mem::read<float>(entity + 72),
        mem::read<float>(entity + 80), mem::read<float>(entity + 84), mem::read<float>(entity + 88),
        mem::read<float>(entity + 140));
  std::fprintf(stderr,
               "[ENTITY] frame %llu %s #%d @%08x model %d at %.2f,%.2f,%.2f area %u flags %08x "
               "%08x special %d col s%u b%u t%u%s\n",
               (unsigned long long)frame, pool.name, slot, entity, model, at.x, at.y, at.z,
               unsigned(mem::read<uint8_t>(entity + 47)), mem::read_u32(entity + 28),
               mem::read_u32(entity + 32), special_of(col.model_info), unsigned(col.counts[0]),
               unsigned(col.counts[1]), unsigned(col.counts[2]), suffix.c_str());
}

// The pool's part of the line: used slots, and with a player the entities near it.
std::string entity_pool_summary(uint64_t frame, bool detail, const EntityPool& entry,
                                const Pool& pool, const std::optional<Position>& player) {
  int32_t used = 0, within = 0, without_col = 0, empty_col = 0;
  for (int32_t slot = 0; slot < pool.size; ++slot) {
    const uint32_t entity = pool.base + uint32_t(slot) * entry.entity_size;
    // An entity outside the guest space counts as absent; its fields are then all readable.
    if (!pool.in_use(slot) || !mem::range_ok(entity, entry.entity_size)) continue;
    ++used;
    // Without a player there is no distance to measure: used still counts, and the other three
    // figures stay 0.
    if (!player) continue;
    const Position at = entity_position(entity);
    // Height is ignored, so an entity far above or below the player still counts as near.
    const float dx = at.x - player->x, dy = at.y - player->y;
    // The limit itself is outside: an offset of 18 and 24 gives 324 + 576 = 900 and is skipped.
    if (dx * dx + dy * dy >= kNearSquared) continue;
    ++within;
    const int16_t model = mem::read<int16_t>(entity + 34);
    const Collision col = entity_collision(model);
    if (col.model_info == 0 || col.col_model == 0)
      ++without_col;
    else if (col.empty())
      ++empty_col;
    if (detail) print_entity(frame, entry, slot, entity, model, at, col);
  }
  return fmt::format(" {} {}/{} ({} within 30m, {} without col model, {} with empty col)",
                     entry.name, used, pool.size, within, without_col, empty_col);
}

std::optional<Position> player_position() {
  const uint32_t player = mem::peek_u32(kPlayerPointer);
  // 24 bytes cover what entity_position reads from the entity itself: the placement at +4 to +15
  // and the matrix pointer at +20 to +23.
  if (player == 0 || !mem::range_ok(player, 24)) return std::nullopt;
  return entity_position(player);
}

WatchValues& process_watch_values() {
  static WatchValues values;  // lives as long as the process
  return values;
}

// The chain's value, or none when it is null.
std::optional<uint32_t> chain_value(std::span<const uint32_t> chain) {
  // The chain must not be empty. For {A, 0x14} the pointer stored at A is read, 0x14 is added, and
  // the word found there is the value.
  uint32_t p = chain[0];
  for (const uint32_t offset : chain.subspan(1)) {
    const auto next = peek<uint32_t>(p);
    // Only links are held to the lowest pointer; the final word is returned whatever it is, so
    // small numbers can be watched.
    if (!next || *next < kLowestPointer) return std::nullopt;
    p = *next + offset;
  }
  return peek<uint32_t>(p);
}

bool listed(std::span<const uint64_t> frames, uint64_t frame) {
  return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

}  // namespace

// Writes the dumps set for this frame straight from guest memory. One whose range is not valid is
// skipped without a message.
void write_memory_dumps(uint64_t frame, std::span<const Settings::MemoryDump> dumps) {
  for (const Settings::MemoryDump& dump : dumps) {
    const uint8_t* memory = mem::checked_ptr(dump.address, dump.size);
    if (dump.frame != frame || memory == nullptr) continue;
    const std::string_view bytes(reinterpret_cast<const char*>(memory), dump.size);
    if (!write_whole_file(dump.file, bytes)) continue;  // a dump that did not reach its file claims nothing
    std::fprintf(stderr, "[DUMP] frame %llu: 0x%08x+0x%x -> %s\n", (unsigned long long)frame,
                 dump.address, dump.size, dump.file.c_str());
  }
}

void log_pools(uint64_t frame, bool detail) {
  const std::optional<Position> player = player_position();
  // Only for printing: the summaries get the optional itself, so a missing player shows as 0,0,0
  // but is not used as a centre.
  const Position p = player.value_or(Position{});
  std::string line =
      fmt::format("[POOLS] frame {} player {:.1f},{:.1f},{:.1f}", frame, p.x, p.y, p.z);
  // Unreadable pools are left out of the line. With detail, the entity lines appear before it,
  // since the line is printed only once complete.
  for (const EntityPool& entry : kPools)
    if (const auto pool = read_pool(entry.pointer_at))
      line += entity_pool_summary(frame, detail, entry, *pool, player);
  for (const NodePool& entry : kNodePools) {
    const auto pool = read_pool(entry.pointer_at);
    if (!pool) continue;
    int32_t used = 0;
    for (int32_t slot = 0; slot < pool->size; ++slot) used += pool->in_use(slot) ? 1 : 0;
    line += fmt::format(" {} {}/{}", entry.name, used, pool->size);
  }
  line += fmt::format(" streaming {}/{} KB", mem::peek_u32(kStreamingInUse) / 1024,
                      mem::peek_u32(kStreamingAvailable) / 1024);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void report_watches(uint64_t frame, std::span<const uint32_t> addresses,
                    std::vector<uint32_t>& last) {
  // Entries match addresses by index. New ones start at the unwatched marker, so a first reading
  // that differs from it is printed.
  if (last.size() < addresses.size()) last.resize(addresses.size(), WatchValues::kUnwatched);
  for (size_t i = 0; i < addresses.size(); ++i) {
    const auto value = peek<uint32_t>(addresses[i]);
    // An unreadable address keeps its last value, so when it becomes readable again a line appears
    // only if the value has changed.
    if (!value || *value == last[i]) continue;
    last[i] = *value;
    std::fprintf(stderr, "[WATCH] frame %llu 0x%08x = 0x%08x (%d)\n", (unsigned long long)frame,
                 addresses[i], *value, int32_t(*value));
  }
}

void report_watch_chains(uint64_t frame, std::span<const std::vector<uint32_t>> chains,
                         std::vector<ChainShown>& last) {
  if (last.size() < chains.size()) last.resize(chains.size());
  for (size_t i = 0; i < chains.size(); ++i) {
    if (chains[i].empty()) continue;
    const std::optional<uint32_t> value = chain_value(chains[i]);
    // Null is stored apart from the value, so a chain that changes from 0 to null still prints a
    // line.
    const ChainShown shown{true, !value, value.value_or(0)};
    if (shown == last[i]) continue;
    last[i] = shown;
    const std::string name = watch_chain_name(chains[i]);
    if (!value)
      std::fprintf(stderr, "[WATCH] frame %llu %s = null\n", (unsigned long long)frame,
                   name.c_str());
    else
      std::fprintf(stderr, "[WATCH] frame %llu %s = 0x%08x (%d, %g)\n", (unsigned long long)frame,
                   name.c_str(), *value, int32_t(*value), double(std::bit_cast<float>(*value)));
  }
}

// Joins the start address and the offsets in hex: {0xb7cd98, 0x14, 0x30} becomes 0xb7cd98>14>30.
// The chain must not be empty.
std::string watch_chain_name(std::span<const uint32_t> chain) {
  std::string name = fmt::format("0x{:x}", chain[0]);
  for (const uint32_t offset : chain.subspan(1)) name += fmt::format(">{:x}", offset);
  return name;
}

void run_frame_diagnostics(uint64_t frame) {
  const Settings& s = settings();
  write_memory_dumps(frame, s.dumps);
  // Frames 0, 300, 600 and so on get the summary alone unless they are listed too; a listed frame
  // adds the entity lines. Without pool_stats, neither is printed.
  if (s.pool_stats && (frame % 300 == 0 || listed(s.pool_detail, frame)))
    log_pools(frame, listed(s.pool_detail, frame));
  WatchValues& values = process_watch_values();
  report_watches(frame, s.watch, values.watches);
  report_watch_chains(frame, s.watch_chains, values.chains);
}

}  // namespace vl::host
