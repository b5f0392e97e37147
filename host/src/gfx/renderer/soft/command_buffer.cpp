/*
 * Recording appends passes to one list on the caller's thread, with at most one encoder open at a
 * time; `commit` hands the list to the worker, whose `execute` runs it in order until a pass
 * fails. The atomic status is the handover point: before commit the caller owns the recorded
 * state, afterwards the worker does, so late calls are reported and change nothing.
 */
#include "command_buffer.hpp"

#include "blit.hpp"
#include "encoders.hpp"
#include "layer.hpp"
#include "render_pass.hpp"
#include "report.hpp"
#include "worker.hpp"

#include <cstring>

namespace vl::gfx::soft {

using gpu::CommandBufferStatus;
using gpu::Ref;

uint64_t InlineBytes::add(const void* bytes, uint64_t length) {
  // Offsets are whole multiples of the chunk size and survive growth of the vector, which pointers
  // would not. A length of sizeof(Chunk) + 1 takes two chunks; a length of 0 takes none, so the
  // next add returns the same offset.
  const uint64_t offset = chunks_.size() * sizeof(Chunk);
  chunks_.resize(chunks_.size() + (length + sizeof(Chunk) - 1) / sizeof(Chunk));
  if (length != 0) std::memcpy(reinterpret_cast<std::byte*>(chunks_.data()) + offset, bytes, length);
  return offset;
}

bool SoftCommandBuffer::may_record(const char* what) {
  if (committed()) {
    report("{} on a committed command buffer is ignored", what);
    return false;
  }
  if (open_encoder_ != nullptr) {
    misuse(fmt::format("{} while an encoder is still open", what));
    return false;
  }
  return true;
}

Ref<gpu::RenderCommandEncoder> SoftCommandBuffer::render_command_encoder(const gpu::RenderPassDescriptor& pass) {
  if (!may_record("a render encoder")) return nullptr;
  // The pass must be in the list before the encoder records, since `render_commands` appends to
  // the last pass.
  passes_.emplace_back(RenderPass{pass, {}});
  auto encoder = gpu::make_ref<SoftRenderEncoder>(Ref<SoftCommandBuffer>(this));
  open_encoder_ = encoder.get();
  return encoder;
}

Ref<gpu::BlitCommandEncoder> SoftCommandBuffer::blit_command_encoder() {
  if (!may_record("a blit encoder")) return nullptr;
  passes_.emplace_back(BlitPass{});
  auto encoder = gpu::make_ref<SoftBlitEncoder>(Ref<SoftCommandBuffer>(this));
  open_encoder_ = encoder.get();
  return encoder;
}

void SoftCommandBuffer::present_drawable(gpu::Drawable& drawable) {
  if (may_record("present_drawable")) passes_.emplace_back(Present{Ref<gpu::Drawable>(&drawable)});
}

void SoftCommandBuffer::encoder_ended(const gpu::CommandEncoder& encoder) {
  if (open_encoder_ == &encoder) open_encoder_ = nullptr;
}

void SoftCommandBuffer::misuse(std::string what) {
  // The worker reads `misuse_` after commit, so it must not change then. Before that, the first
  // misuse is the one kept.
  if (committed())
    report("{} after commit", what);
  else if (misuse_.empty())
    misuse_ = std::move(what);
}

void SoftCommandBuffer::add_completed_handler(Handler handler) {
  if (committed()) {
    report("a completed handler added after commit is ignored");
    return;
  }
  handlers_.push_back(std::move(handler));
}

void SoftCommandBuffer::commit() {
  if (committed()) {
    report("a command buffer committed twice is run once");
    return;
  }
  // Must precede the status change, after which `misuse` would only report.
  if (open_encoder_ != nullptr) misuse("the command buffer was committed with an encoder still open");
  status_.store(CommandBufferStatus::committed, std::memory_order_release);
  worker_.submit(Ref<SoftCommandBuffer>(this));
}

void SoftCommandBuffer::wait_until_completed() {
  if (!committed()) {
    report("wait_until_completed on a command buffer that was never committed returns at once");
    return;
  }
  std::unique_lock lock(done_mutex_);
  // Waits for `done_` rather than the status, which turns completed before the handlers run. A
  // handler that waited here on its own buffer would never return.
  done_changed_.wait(lock, [&] { return done_; });
}

std::string SoftCommandBuffer::error() const {
  const CommandBufferStatus s = status();
  return s == CommandBufferStatus::error ? error_ : std::string();
}

namespace {

struct PassRunner {
  const InlineBytes& bytes;
  ShadingPool& pool;
  PassMemory& memory;
  Status operator()(const RenderPass& pass) const { return execute_render_pass(pass, bytes, pool, memory); }
  Status operator()(const BlitPass& pass) const { return execute_blit_pass(pass); }
  Status operator()(const Present& present) const {
    static_cast<SoftDrawable&>(*present.drawable).present();
    return Done{};
  }
};

}  // namespace

void SoftCommandBuffer::execute() {
  std::string failure = misuse_;
  // A recorded misuse makes `failure` non-empty from the start, so no pass runs.
  for (size_t i = 0; failure.empty() && i < passes_.size(); ++i) {
    const Status done = std::visit(PassRunner{bytes_, worker_.pool(), worker_.pass_memory()}, passes_[i]);
    if (!done) failure = done.error();
  }
  error_ = failure;
  status_.store(failure.empty() ? CommandBufferStatus::completed : CommandBufferStatus::error,
                std::memory_order_release);
  for (Handler& handler : handlers_) handler(*this);
  handlers_.clear();
  passes_.clear();
  bytes_.clear();
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its sleep.
    std::lock_guard lock(done_mutex_);
    done_ = true;
  }
  done_changed_.notify_all();
}

}  // namespace vl::gfx::soft
