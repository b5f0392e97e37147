// The renderer's creation and end, and the command-buffer cycle: at most three command
// buffers in flight, staging chunks that return to the free list when the command buffer
// that read them completes, and objects kept alive until then.
#include "metal_renderer.hpp"
#include "utility_shaders.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace vl::gfx {

namespace {

// Doubles as the mark of a reusable chunk: completed_handler puts a staging buffer on the free
// list just when its length equals this, so larger one-off buffers are released instead.
constexpr uint64_t kChunkBytes = 8 * 1024 * 1024;

// Works for any non-zero alignment, not just powers of two: 300 aligned to 256 gives (300 + 255) /
// 256 = 2, so 512.
uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

// The queue is made from the member device, because the parameter has already been moved from;
// this relies on device being declared before queue.
MetalRenderer::MetalRenderer(const PresentOptions& options_, gpu::Ref<gpu::Device> device_)
    : options(options_), device(std::move(device_)), queue(device->new_command_queue()) {
  pool.max_load_factor(1.0f);
  inflight_chunks.max_load_factor(1.0f);
  inflight_retired.max_load_factor(1.0f);
  libraries.max_load_factor(1.0f);
  pipelines.max_load_factor(1.0f);
  depth_states.max_load_factor(1.0f);
  sampler_states.max_load_factor(1.0f);

  // A failed compile leaves utility null and the renderer still starts; light_pool_pipeline then
  // returns null.
  auto compiled = device->new_library(kUtilityShaderSource, {});
  if (compiled)
    utility = std::move(*compiled);
  else
    std::fprintf(stderr, "[METAL] utility shaders failed: %s\n", compiled.error().c_str());
  if (!options.capture_dir.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(options.capture_dir, ignored);
  }
  std::fprintf(stderr, "[METAL] device %s\n", device->name().c_str());
}

// The movie goes first, while an open command buffer can still take its texture through retire.
// The encoder must end before submit commits that buffer. Captures are waited for separately, for
// at most five seconds, because their handlers still write files.
MetalRenderer::~MetalRenderer() {
  destroy_texture(movie);
  end_encoder();
  submit();
  if (last_cmd) last_cmd->wait_until_completed();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pending_captures->load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The bound state is reset along with the encoder, since a new encoder starts with nothing bound
// and a stale record would make later draws skip state they need.
void MetalRenderer::end_encoder() {
  if (!encoder) return;
  encoder->end_encoding();
  encoder = nullptr;
  bound_pipeline = nullptr;
  bound = BoundState{};
}

// Blocks while three command buffers are unfinished; completed_handler gives the slot back.
// Serials start at 1, which leaves 0 to mean "never used". The handler takes the serial by value
// because the member moves on with the next command buffer.
void MetalRenderer::ensure_cmd() {
  if (cmd) return;
  frames_in_flight.acquire();
  cmd = queue->command_buffer();
  serial = ++last_serial;
  cmd->add_completed_handler(
      [this, buffer_serial = serial](gpu::CommandBuffer& buffer) { completed_handler(buffer, buffer_serial); });
}

void MetalRenderer::completed_handler(gpu::CommandBuffer& buffer, uint64_t buffer_serial) {
  if (buffer.status() == gpu::CommandBufferStatus::error)
    std::fprintf(stderr, "[METAL] command buffer failed: %s\n", buffer.error().c_str());
  {
    // Handlers can run on another thread, so the lock guards the lists that stage and submit also
    // touch.
    std::lock_guard lock(mutex);
    if (auto found = inflight_chunks.find(buffer_serial); found != inflight_chunks.end()) {
      for (gpu::Ref<gpu::Buffer>& staging : found->second)
        if (staging->length() == kChunkBytes) free_chunks.push_back(std::move(staging));
      inflight_chunks.erase(found);
    }
    inflight_retired.erase(buffer_serial);
    // Handlers may finish out of order: completed never goes down.
    uint64_t seen = completed.load(std::memory_order_relaxed);
    // If buffer 5 finishes before 4, completed is already 5 and the handler for 4 leaves it there.
    // A failed exchange reloads seen, so the test is repeated on the current value.
    while (seen < buffer_serial &&
           !completed.compare_exchange_weak(seen, buffer_serial, std::memory_order_acq_rel)) {
    }
  }
  // Released last, so a thread waiting in ensure_cmd finds the returned chunks on the free list
  // when it wakes.
  frames_in_flight.release();
}

void MetalRenderer::submit() {
  if (!cmd) return;
  {
    // The lists are filed under the serial before the commit, because the handler may run at once
    // and would otherwise find nothing to return or release.
    std::lock_guard lock(mutex);
    inflight_chunks[serial] = std::move(cmd_chunks);
    inflight_retired[serial] = std::move(cmd_retired);
  }
  cmd_chunks.clear();
  cmd_retired.clear();
  // The next command buffer must begin a chunk of its own: this one returns to the free list when
  // the buffer just submitted completes.
  chunk = nullptr;
  chunk_used = 0;
  cmd->commit();
  last_cmd = std::move(cmd);
  cmd = nullptr;
}

// Stores the object just when the command buffer being recorded used it; submit then files it
// until completion. A use of 0 means the GPU never saw it.
void MetalRenderer::retire(gpu::Ref<gpu::Object> object, uint64_t use) {
  if (object && use != 0 && cmd && use == serial) cmd_retired.push_back(std::move(object));
}

// Tries the rest of the current chunk, then a buffer of its own for an oversized request, then a
// recycled or new chunk. With 100 bytes used, a 64-byte request aligned to 256 gets offset 256 and
// leaves 320 used. The slice holds a bare pointer; cmd_chunks owns the memory, so write and record
// it before submit.
StagingSlice MetalRenderer::stage(uint64_t length, uint64_t alignment) {
  ensure_cmd();
  if (chunk) {
    const uint64_t offset = align_up(chunk_used, alignment);
    if (offset + length <= chunk->length()) {
      chunk_used = offset + length;
      return {chunk.get(), offset, static_cast<uint8_t*>(chunk->contents()) + offset};
    }
  }
  if (length > kChunkBytes) {
    gpu::Ref<gpu::Buffer> own = device->new_buffer(length);
    if (!own) return {};
    StagingSlice slice{own.get(), 0, static_cast<uint8_t*>(own->contents())};
    // The current chunk stays in place, so smaller requests go on filling it.
    cmd_chunks.push_back(std::move(own));
    return slice;
  }
  gpu::Ref<gpu::Buffer> next;
  {
    std::lock_guard lock(mutex);
    if (!free_chunks.empty()) {
      next = std::move(free_chunks.back());
      free_chunks.pop_back();
    }
  }
  if (!next) next = device->new_buffer(kChunkBytes);
  if (!next) return {};
  cmd_chunks.push_back(next);
  chunk = std::move(next);
  chunk_used = length;
  return {chunk.get(), 0, static_cast<uint8_t*>(chunk->contents())};
}

// Matches the exact length only; recycle fills these lists.
gpu::Ref<gpu::Buffer> MetalRenderer::pooled_buffer(uint64_t length) {
  if (auto found = pool.find(length); found != pool.end() && !found->second.empty()) {
    gpu::Ref<gpu::Buffer> reused = std::move(found->second.back());
    found->second.pop_back();
    pool_bytes -= length;
    return reused;
  }
  return device->new_buffer(length);
}

void MetalRenderer::recycle() {
  constexpr size_t kPoolListLimit = 16;
  constexpr uint64_t kPoolByteLimit = 32 * 1024 * 1024;
  const uint64_t done = completed.load(std::memory_order_acquire);
  size_t kept = 0;
  for (Recycled& entry : recycled) {
    // Entries the GPU may still read slide to the front. With completed at 7 and serials 6, 8, 7,
    // the entry for 8 moves to slot 0, the others are offered to the pool, and the resize leaves
    // one.
    if (entry.serial > done) {
      recycled[kept++] = std::move(entry);
      continue;
    }
    const uint64_t length = entry.buffer->length();
    std::vector<gpu::Ref<gpu::Buffer>>& list = pool[length];
    // A buffer over either limit is not pooled and is freed when its entry is overwritten or cut
    // off.
    if (list.size() < kPoolListLimit && pool_bytes + length <= kPoolByteLimit) {
      list.push_back(std::move(entry.buffer));
      pool_bytes += length;
    }
  }
  recycled.resize(kept);
}

}  // namespace vl::gfx
