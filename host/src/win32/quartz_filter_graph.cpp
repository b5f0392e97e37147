#include "vl/host/win32/quartz.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/com.hpp"

#include <cstdio>

namespace vl::host::win32 {

bool is_filter_graph(uint32_t clsid) {
  return guid_equals(clsid, 0xE436EBB3, 0x524F, 0x11CE,
                     {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
}

uint32_t create_filter_graph(uint32_t /*iid*/, uint32_t result) {
  std::fprintf(stderr, "[DSHOW] filter graph refused: no movie playback in this runtime\n");
  if (result != 0) mem::write_u32(result, 0);
  return kENoInterface;
}

void tick_movies() {}

}  // namespace vl::host::win32
