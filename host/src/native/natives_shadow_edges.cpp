// vl_toggle_shadow_edge: the shadow code's edge toggle on the game's edge list, made a
// single hash lookup by a host index of the list that follows whatever list the game
// passes.
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/natives_builtins.hpp"
#include "vl/host/native/natives_handler.hpp"

#include <algorithm>
#include <unordered_map>

namespace vl::host::native {
namespace {

// An edge of the game's list: {u16 first vertex, u16 second vertex}.
constexpr uint32_t kEdgeSize = 4;

// The key of the unordered pair of vertices.
uint32_t edge_key(uint16_t a, uint16_t b) { return uint32_t(std::min(a, b)) << 16 | std::max(a, b); }

uint32_t key_at(uint32_t list, uint32_t position) {
  const uint32_t edge = list + kEdgeSize * position;
  return edge_key(mem::read<uint16_t>(edge), mem::read<uint16_t>(edge + 2));
}

class EdgeIndex {
 public:
  EdgeIndex() {
    positions_.max_load_factor(1.0f);
    positions_.rehash(2048);
  }

  // The new count of edges after toggling (a, b) in the list of n edges; `position` is
  // where the edge was removed from or appended at.
  uint16_t toggle(uint32_t list, uint32_t counter, uint16_t n, uint16_t a, uint16_t b, uint16_t& position) {
    if (list != list_ || counter != counter_ || positions_.size() != n) rebuild(list, counter, n);
    const uint32_t key = edge_key(a, b);
    if (const auto found = positions_.find(key); found != positions_.end()) {
      position = found->second;
      positions_.erase(found);
      const uint16_t last = uint16_t(n - 1);
      if (n >= 2) {
        mem::write_u32(list + kEdgeSize * position, mem::read_u32(list + kEdgeSize * last));
        if (position != last) positions_[key_at(list, position)] = position;
      }
      return last;
    }
    position = n;
    mem::write<uint16_t>(list + kEdgeSize * n, b);
    mem::write<uint16_t>(list + kEdgeSize * n + 2, a);
    positions_.emplace(key, n);
    return uint16_t(n + 1);
  }

 private:
  // Indexes the list again; of two edges with one key the first position stays.
  void rebuild(uint32_t list, uint32_t counter, uint16_t n) {
    list_ = list;
    counter_ = counter;
    positions_.clear();
    for (uint16_t p = 0; p < n; ++p) positions_.emplace(key_at(list, p), p);
  }

  uint32_t list_ = 0, counter_ = 0;
  std::unordered_map<uint32_t, uint16_t> positions_;
};

}  // namespace

Memory* vl_toggle_shadow_edge(X86State& state, uint32_t, Memory* memory) {
  static EdgeIndex index;  // the game's rendering code calls this on the main thread only
  const uint32_t list = state.gpr.ecx.value, counter = state.gpr.edx.value;
  const uint16_t a = mem::read<uint16_t>(state.gpr.esp.value + 4), b = uint16_t(state.gpr.edi.value);
  uint16_t position = 0;
  mem::write<uint16_t>(counter, index.toggle(list, counter, mem::read<uint16_t>(counter), a, b, position));
  state.gpr.eax.value = position;
  return_popping(state, 0);
  return memory;
}

}  // namespace vl::host::native
