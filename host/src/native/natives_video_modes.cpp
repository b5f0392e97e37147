// vl_get_video_mode_list: the display menu's list of mode texts, built from the game's
// own mode queries and kept until the number of modes changes.
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_thread.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_builtins.hpp"
#include "vl/host/native/natives_handler.hpp"

#include <fmt/format.h>

#include <mutex>
#include <vector>

namespace vl::host::native {
namespace {

// What the game's mode query fills in.
constexpr uint32_t kModeInfoSize = 24;
constexpr uint32_t kModeWidth = 0, kModeHeight = 4, kModeDepth = 8, kModeFlags = 12;
constexpr uint32_t kModeTextSize = 100;

class ModeList {
 public:
  // The list for n modes (n >= 1): the cached one while the count stays, else a new one;
  // 0 when the guest heap cannot hold it, with nothing kept, so the next call tries again.
  uint32_t get(X86State& state, uint32_t n) {
    if (list_ == 0 || texts_.size() != n) rebuild(state, n);
    return list_;
  }

 private:
  void rebuild(X86State& state, uint32_t n) {
    release();
    const uint64_t bytes = 4 * uint64_t(n);
    list_ = bytes <= UINT32_MAX ? allocator().alloc(uint32_t(bytes)) : 0;
    const uint32_t info = allocator().alloc(kModeInfoSize);
    bool complete = list_ != 0 && info != 0;
    if (complete) texts_.assign(n, 0);
    for (uint32_t j = 0; complete && j < n; ++j) {
      call_game(state, game::kVideoModeInfo, {info, j}, kCdecl);
      const uint32_t width = mem::read_u32(info + kModeWidth), height = mem::read_u32(info + kModeHeight);
      if ((mem::read<uint8_t>(info + kModeFlags) & 1) == 0 || width < 640 || height < 480) continue;
      const uint32_t text = allocator().alloc(kModeTextSize);
      if (text == 0) {
        complete = false;
        break;
      }
      mem::write_cstr(text, fmt::format("{} X {} X {}", width, height, mem::read_u32(info + kModeDepth)));
      texts_[j] = text;
      mem::write_u32(list_ + 4 * j, text);
    }
    allocator().free(info);
    if (!complete) release();
  }

  void release() {
    for (const uint32_t text : texts_) allocator().free(text);
    texts_.clear();
    allocator().free(list_);
    list_ = 0;
  }

  uint32_t list_ = 0;
  std::vector<uint32_t> texts_;  // per mode index, its text block or 0
};

}  // namespace

uint32_t video_mode_list() {
  static std::mutex mutex;
  static ModeList modes;
  std::lock_guard lock(mutex);  // held across the game's calls: one rebuild at a time
  X86State& state = current_thread()->state;
  const int32_t n = int32_t(call_game(state, game::kVideoModeCount, {}, kCdecl));
  if (n < 1) return 0;
  // Stored also when the rebuild failed: the old list the game points at is freed by then.
  const uint32_t list = modes.get(state, uint32_t(n));
  mem::write_u32(game::kVideoModeList, list);
  return list;
}

}  // namespace vl::host::native
