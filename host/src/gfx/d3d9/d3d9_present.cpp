// Present: the game's heartbeat. It shows the back buffer, then runs the runtime's
// once-a-frame work (frame times, statistics, the core's frame tick) and ends the process
// after the frame count the settings ask for.
#include "d3d9_handlers.hpp"
#include "d3d9_objects.hpp"
#include "d3d9_results.hpp"

#include "vl/host/exit_work.hpp"
#include "vl/host/frame_tick.hpp"
#include "vl/host/perf.hpp"
#include "vl/host/settings.hpp"

#include <cstdio>
#include <unistd.h>

namespace vl::host::d3d9 {
namespace {

constexpr uint64_t kStatisticsEvery = 600;

void print_statistics(uint64_t frame, const Device& device) {
  const gfx::BufferStats b = device.renderer->buffer_stats();
  const auto u = [](uint64_t v) { return (unsigned long long)v; };
  std::fprintf(stderr,
               "[D3D9] frame %llu: %llu draws so far (%llu staged), %llu shader draws skipped; "
               "%llu GPU buffers (%llu KB), %llu updates (%llu KB), %llu renames (%llu KB)\n",
               u(frame), u(device.draw_count), u(device.staged_draws), u(device.skipped_draws),
               u(b.buffers), u(b.buffer_bytes / 1024), u(b.updates), u(b.update_bytes / 1024),
               u(b.renames), u(b.rename_bytes / 1024));
}

// Waits for the GPU (and any capture) by destroying the renderer, finishes what the
// composition root installed, and ends at once, without exit handlers.
[[noreturn]] void exit_after(uint64_t frame, Device& device) {
  std::fprintf(stderr, "[D3D9] exiting after %llu frames as requested\n",
               (unsigned long long)frame);
  std::fflush(stderr);
  device.renderer.reset();
  run_exit_work();
  std::fflush(stderr);
  _exit(0);
}

}  // namespace

uint32_t dev_present(uint32_t device) {
  Device* found = find_object<Device>(device);
  if (found == nullptr || found->renderer == nullptr) return kD3dErrInvalidCall;
  const Surface* back_buffer = find_object<Surface>(found->back_buffer);
  found->renderer->present(back_buffer != nullptr ? back_buffer->gpu : nullptr);
  const uint64_t frame = found->renderer->frame();
  perf::frame_presented();
  if (frame == 1 || frame == 10 || frame % kStatisticsEvery == 0) print_statistics(frame, *found);
  frame_tick(frame);
  const uint32_t exit_after_frames = settings().exit_after_frames;
  if (exit_after_frames != 0 && frame >= exit_after_frames) exit_after(frame, *found);
  return kD3dOk;
}

uint32_t dev_present_method(uint32_t self, uint32_t /*source*/, uint32_t /*destination*/,
                            uint32_t /*window*/, uint32_t /*region*/) {
  return dev_present(self);
}

}  // namespace vl::host::d3d9
