// Command queues and command buffers. A buffer records its passes on the caller's thread;
// once committed, the device's worker thread runs them, marks the buffer completed (or
// failed, with the reason), runs its handlers, drops what it held and wakes its waiters.
#pragma once

#include "recorded_commands.hpp"
#include "vl/gfx/gpu/commands.hpp"
#include "vl/gfx/gpu/device.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vl::gfx::soft {

class CommandWorker;

class SoftCommandBuffer final : public gpu::CommandBuffer {
 public:
  SoftCommandBuffer(gpu::Ref<gpu::Device> device, CommandWorker& worker)
      : device_(std::move(device)), worker_(worker) {}

  gpu::Ref<gpu::RenderCommandEncoder> render_command_encoder(const gpu::RenderPassDescriptor& pass) override;
  gpu::Ref<gpu::BlitCommandEncoder> blit_command_encoder() override;
  void present_drawable(gpu::Drawable& drawable) override;
  void add_completed_handler(Handler handler) override;
  void commit() override;
  void wait_until_completed() override;
  gpu::CommandBufferStatus status() const override { return status_.load(std::memory_order_acquire); }
  std::string error() const override;

  // For the encoders, while recording: the open pass's commands and the inline bytes.
  std::vector<RenderCommand>& render_commands() { return std::get<RenderPass>(passes_.back()).commands; }
  std::vector<BlitCommand>& blit_commands() { return std::get<BlitPass>(passes_.back()).commands; }
  InlineBytes& bytes() { return bytes_; }
  void encoder_ended(const gpu::CommandEncoder& encoder);
  // A call that Metal would reject: the buffer completes with this error, running nothing.
  void misuse(std::string what);
  bool committed() const { return status() != gpu::CommandBufferStatus::not_enqueued; }

  // On the worker thread.
  void execute();

 private:
  bool may_record(const char* what);

  gpu::Ref<gpu::Device> device_;
  CommandWorker& worker_;
  std::vector<Pass> passes_;
  InlineBytes bytes_;
  std::vector<Handler> handlers_;
  const gpu::CommandEncoder* open_encoder_ = nullptr;
  std::string misuse_;

  std::atomic<gpu::CommandBufferStatus> status_{gpu::CommandBufferStatus::not_enqueued};
  std::string error_;  // written before status_ becomes completed or error
  mutable std::mutex done_mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
};

class SoftCommandQueue final : public gpu::CommandQueue {
 public:
  SoftCommandQueue(gpu::Ref<gpu::Device> device, CommandWorker& worker)
      : device_(std::move(device)), worker_(worker) {}
  gpu::Ref<gpu::CommandBuffer> command_buffer() override {
    return gpu::make_ref<SoftCommandBuffer>(device_, worker_);
  }

 private:
  gpu::Ref<gpu::Device> device_;
  CommandWorker& worker_;
};

}  // namespace vl::gfx::soft
