/*
 * Runs command buffers on the shared software device and checks what they leave in buffers,
 * textures and a surface in memory. Most tests record through an encoder, end it, commit, wait,
 * and only then read the results, because the work happens on another thread. The tests also pin
 * down the rules callers lean on: handlers run in commit order on one worker, waiting covers the
 * handlers, a buffer keeps its resources alive, and misuse surfaces as an error status once the
 * buffer is done.
 */
#include "bc_blocks.hpp"
#include "command_buffer.hpp"

#include "gpu_test_support.hpp"
#include "vl/gfx/gpu/layer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vl::gfx::soft {
namespace {

using gpu::CommandBufferStatus;
using gpu::Ref;
using testing::bgra;
using testing::device;

// Holds the worker inside a completed handler until the test lets it go, so that what the
// test does meanwhile happens while committed buffers wait.
class Gate {
 public:
  // Call it before the buffer is committed. The handler keeps a pointer to the gate, so the gate
  // must outlive the handler's run, and without open() the worker stays blocked and later waits
  // never return.
  void hold(gpu::CommandBuffer& buffer) {
    buffer.add_completed_handler([this](gpu::CommandBuffer&) {
      std::unique_lock lock(mutex_);
      // The predicate is tested before sleeping, so a gate opened early lets the worker straight
      // through.
      opened_.wait(lock, [&] { return open_; });
    });
  }
  void open() {
    {
      // The flag changes under the mutex, so the change cannot slip in between the worker's test
      // of it and its sleep, where the wake-up would be lost.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  // Never set back: a gate opens once and stays open.
  bool open_ = false;
};

Ref<gpu::Buffer> buffer_of(const std::vector<uint32_t>& words) {
  Ref<gpu::Buffer> b = device().new_buffer(words.size() * 4);
  std::memcpy(b->contents(), words.data(), words.size() * 4);
  return b;
}

// Copies the contents out, so later writes to the buffer do not alter the result. Bytes beyond the
// last whole word are left off.
std::vector<uint32_t> words_of(const gpu::Buffer& b) {
  std::vector<uint32_t> words(b.length() / 4);
  std::memcpy(words.data(), b.contents(), words.size() * 4);
  return words;
}

TEST(Device, OneDefaultDevicePerProcess) {
  const Ref<gpu::Device> first = gpu::system_default_device();
  const Ref<gpu::Texture> texture = first->new_texture({});
  const Ref<gpu::Device> second = gpu::system_default_device();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(second->name(), "Velmora software GPU");
  // What the first caller made serves the second.
  const Ref<gpu::Buffer> target = second->new_buffer(4);
  // The queue is a temporary that the test lets go of in this very statement, so the command
  // buffer has to work without the caller holding its queue.
  Ref<gpu::CommandBuffer> b = second->new_command_queue()->command_buffer();
  auto blit = b->blit_command_encoder();
  // One pixel of 4 bytes fills the target exactly. The texture came through the first reference,
  // the buffer and queue through the second.
  blit->copy_from_texture(*texture, 0, 0, {0, 0, 0}, {1, 1, 1}, *target, 0, 4, 4);
  blit->end_encoding();
  b->commit();
  b->wait_until_completed();
  EXPECT_EQ(b->status(), CommandBufferStatus::completed);
}

TEST(CommandBuffers, HandlersRunOnTheWorkerInCommitOrder) {
  const Ref<gpu::CommandQueue> queues[2] = {device().new_command_queue(), device().new_command_queue()};
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // Made in one order, committed in another, from two queues.
  std::vector<Ref<gpu::CommandBuffer>> buffers;
  // Even numbers come from the first queue, odd ones from the second.
  for (int i = 0; i < 6; ++i) buffers.push_back(queues[i % 2]->command_buffer());
  const int commit_order[6] = {3, 0, 5, 1, 4, 2};
  for (int i : commit_order) {
    // The index is captured by value, because the loop has moved on by the time the handler runs.
    buffers[i]->add_completed_handler([&, i](gpu::CommandBuffer& b) {
      EXPECT_EQ(b.status(), CommandBufferStatus::completed);
      // Handlers run on the worker while this thread may still be committing, so both vectors are
      // touched only under the mutex.
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
    buffers[i]->add_completed_handler([&, i](gpu::CommandBuffer&) {
      std::lock_guard lock(mutex);
      order.push_back(10 + i);  // a second handler of the same buffer runs right after
    });
    buffers[i]->commit();
  }
  // Buffer 2 is committed last, so with completion in commit order this one wait covers the other
  // five too.
  buffers[2]->wait_until_completed();
  std::lock_guard lock(mutex);
  // Each buffer leaves its number and then its number plus 10, so buffer 3, committed first, gives
  // 3, 13.
  EXPECT_EQ(order, (std::vector<int>{3, 13, 0, 10, 5, 15, 1, 11, 4, 14, 2, 12}));
  for (std::thread::id t : threads) {
    EXPECT_NE(t, std::this_thread::get_id());
    EXPECT_EQ(t, threads[0]);
  }
}

TEST(CommandBuffers, WaitReturnsAfterTheHandlers) {
  const Ref<gpu::CommandQueue> queue = device().new_command_queue();
  // Repeated because a wait that returns too early might pass a single round by luck.
  for (int round = 0; round < 20; ++round) {
    Ref<gpu::CommandBuffer> b = queue->command_buffer();
    // Lives on this round's stack and is written by the handler, which is sound only because the
    // wait below returns after the handler has finished.
    std::atomic<bool> handled{false};
    b->add_completed_handler([&](gpu::CommandBuffer&) {
      // The delay widens the gap in which an early return would find the flag still false.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      handled = true;
    });
    EXPECT_EQ(b->status(), CommandBufferStatus::not_enqueued);
    b->commit();
    b->wait_until_completed();
    EXPECT_TRUE(handled);
    EXPECT_EQ(b->status(), CommandBufferStatus::completed);
    EXPECT_EQ(b->error(), "");
  }
}

TEST(CommandBuffers, KeepWhatTheyUseAliveUntilTheyComplete) {
  const Ref<gpu::CommandQueue> queue = device().new_command_queue();
  Gate gate;
  Ref<gpu::CommandBuffer> first = queue->command_buffer();
  gate.hold(*first);
  // From here the worker gets no further than the first buffer's handler, so nothing committed
  // later can run before open().
  first->commit();

  std::vector<uint32_t> pixels;
  // An odd multiplier maps different numbers to different 32-bit words, so no two pixels are equal
  // and a misplaced one shows.
  for (uint32_t i = 0; i < 16 * 16; ++i) pixels.push_back(i * 2654435761u);
  Ref<gpu::Buffer> source = buffer_of(pixels);
  const Ref<gpu::Buffer> target = device().new_buffer(16 * 16 * 4);
  Ref<SoftTexture> texture = testing::bgra_texture(16, 16, {{0u}});
  Ref<gpu::CommandBuffer> second = queue->command_buffer();
  {
    // The inner scope drops the encoder before the commit, so that the encoder cannot be what
    // keeps the source and texture alive.
    Ref<gpu::BlitCommandEncoder> blit = second->blit_command_encoder();
    blit->copy_from_buffer(*source, 0, 64, 0, {16, 16, 1}, *texture, 0, 0, {0, 0, 0});
    // Reading back through the texture makes the result depend on both objects the test releases.
    // Rows are 16 * 4 = 64 bytes.
    blit->copy_from_texture(*texture, 0, 0, {0, 0, 0}, {16, 16, 1}, *target, 0, 64, 0);
    blit->end_encoding();
  }
  second->commit();
  // The owners let go while the copy still waits behind the first buffer.
  texture = nullptr;
  source = nullptr;
  gate.open();
  // The target is still held by the test, which reads it after the wait.
  second->wait_until_completed();
  EXPECT_EQ(second->status(), CommandBufferStatus::completed);
  EXPECT_EQ(words_of(*target), pixels);
}

TEST(CommandBuffers, BlitsCopyRegionsBetweenBuffersAndTextures) {
  const Ref<gpu::CommandQueue> queue = device().new_command_queue();
  const Ref<SoftTexture> texture = testing::bgra_texture(8, 4, {{bgra(1, 1, 1, 1)}});
  // A 3 x 2 region from a buffer with 4 words of padding before it and 5-word rows.
  const Ref<gpu::Buffer> source = buffer_of({0, 0, 0, 0, 11, 12, 13, 0, 0, 21, 22, 23, 0, 0});
  // Two words more than the 8 x 4 pixels: the copy back starts at byte 8, and the words before it
  // must stay 0.
  const Ref<gpu::Buffer> target = device().new_buffer(8 * 4 * 4 + 8);
  Ref<gpu::CommandBuffer> b = queue->command_buffer();
  Ref<gpu::BlitCommandEncoder> blit = b->blit_command_encoder();
  // Offset 16 skips four words and a row is 20 bytes, so the rows start at words 4 and 9, which
  // hold 11 and 21. They land at column 4 of texture rows 1 and 2.
  blit->copy_from_buffer(*source, 16, 20, 0, {3, 2, 1}, *texture, 0, 0, {4, 1, 0});
  blit->copy_from_texture(*texture, 0, 0, {0, 0, 0}, {8, 4, 1}, *target, 8, 32, 0);
  blit->end_encoding();
  b->commit();
  b->wait_until_completed();
  ASSERT_EQ(b->status(), CommandBufferStatus::completed);
  const std::vector<uint32_t> got = words_of(*target);
  const uint32_t f = bgra(1, 1, 1, 1);
  const std::vector<uint32_t> want = {0, 0, f, f, f, f, f, f, f, f,                  // row 0
                                      f, f, f, f, 11, 12, 13, f,                      // row 1
                                      f, f, f, f, 21, 22, 23, f, f, f, f, f, f, f, f, f};  // rows 2, 3
  EXPECT_EQ(got, want);
}

TEST(CommandBuffers, BlitsOfBlockTexturesCopyBlocks) {
  const Ref<gpu::CommandQueue> queue = device().new_command_queue();
  gpu::TextureDescriptor d;
  d.pixel_format = gpu::PixelFormat::bc3_rgba;
  d.width = 6;  // two blocks, the second one partly outside
  d.height = 4;
  d.storage_mode = gpu::StorageMode::private_;
  const Ref<gpu::Texture> texture = device().new_texture(d);
  std::vector<uint32_t> blocks(8);
  // Each word gets its own value, so a block that lands in the wrong place cannot pass for
  // another.
  for (uint32_t i = 0; i < 8; ++i) blocks[i] = 0x01010101u * (i + 1);
  const Ref<gpu::Buffer> source = buffer_of(blocks);
  const Ref<gpu::Buffer> target = device().new_buffer(32);
  Ref<gpu::CommandBuffer> b = queue->command_buffer();
  Ref<gpu::BlitCommandEncoder> blit = b->blit_command_encoder();
  // For block formats the pitch counts a row of blocks, here 2 * 16 = 32 bytes, though the region
  // is only 6 pixels wide.
  blit->copy_from_buffer(*source, 0, 32, 32, {6, 4, 1}, *texture, 0, 0, {0, 0, 0});
  // Column 4 is where the second block starts. The region is 2 pixels wide, up to the texture's
  // edge, yet the whole 16-byte block is copied.
  blit->copy_from_texture(*texture, 0, 0, {4, 0, 0}, {2, 4, 1}, *target, 0, 16, 16);
  blit->end_encoding();
  b->commit();
  b->wait_until_completed();
  ASSERT_EQ(b->status(), CommandBufferStatus::completed) << b->error();
  const std::vector<uint32_t> got = words_of(*target);
  EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 4), std::vector<uint32_t>(blocks.begin() + 4, blocks.end()));
  // What shaders sample, the decoded pixels, follows the copied blocks.
  const auto& soft = static_cast<const SoftTexture&>(*texture);
  for (uint32_t x = 0; x < 6; ++x) {
    // x / 4 * 4 is the first word of the block that holds column x, and x % 4 the texel in its top
    // row: column 5 reads texel 1 of the block at word 4.
    const Rgba8 want = decode_block(gpu::PixelFormat::bc3_rgba, reinterpret_cast<const uint8_t*>(blocks.data() + x / 4 * 4))[x % 4];
    const uint8_t* pixel = soft.bgra8(0, 0) + x * 4;
    // The texture keeps blue first and Rgba8 red first, so bytes 0 and 2 change places.
    EXPECT_EQ((Rgba8{pixel[2], pixel[1], pixel[0], pixel[3]}), want) << x;
  }
}

TEST(CommandBuffers, MipmapsAreBoxFiltered) {
  const Ref<gpu::CommandQueue> queue = device().new_command_queue();
  // Level 0 of 4 x 2: red grows by 40 a column, alpha by 100 a row.
  std::vector<uint32_t> level0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) level0.push_back(bgra(uint8_t(40 * x), 7, 0, uint8_t(100 * y)));
  // Levels 1 and 2, of 2 x 1 and 1 x 1 pixels, start filled with 0, so the values checked below
  // can only come from the blit.
  const Ref<SoftTexture> t = testing::bgra_texture(4, 2, {level0, {0u}, {0u}});
  Ref<gpu::CommandBuffer> b = queue->command_buffer();
  Ref<gpu::BlitCommandEncoder> blit = b->blit_command_encoder();
  blit->generate_mipmaps(*t);
  blit->end_encoding();
  b->commit();
  b->wait_until_completed();
  ASSERT_EQ(b->status(), CommandBufferStatus::completed);
  const auto* level1 = reinterpret_cast<const uint32_t*>(t->data(0, 1));
  const auto* level2 = reinterpret_cast<const uint32_t*>(t->data(0, 2));
  // Means, rounded: red (0 + 40) / 2 = 20 and (80 + 120) / 2 = 100, alpha 50; then (20 + 100) / 2.
  EXPECT_EQ(level1[0], bgra(20, 7, 0, 50));
  EXPECT_EQ(level1[1], bgra(100, 7, 0, 50));
  EXPECT_EQ(level2[0], bgra(60, 7, 0, 50));
}

TEST(CommandBuffers, FailWithTheReason) {
  const Ref<gpu::CommandQueue> queue = device().new_command_queue();
  const Ref<SoftTexture> texture = testing::bgra_texture(4, 4, {{0u}});
  // One pixel short of the 64 bytes that a 4 x 4 copy needs.
  const Ref<gpu::Buffer> small = device().new_buffer(60);
  struct Case {
    const char* name;
    std::function<void(gpu::CommandBuffer&)> record;
    const char* error;
  };
  const Case cases[] = {
      {"a copy past the buffer's end",
       [&](gpu::CommandBuffer& b) {
         auto blit = b.blit_command_encoder();
         // Four rows of 16 bytes need 64 bytes and the buffer has 60.
         blit->copy_from_buffer(*small, 0, 16, 0, {4, 4, 1}, *texture, 0, 0, {0, 0, 0});
         blit->end_encoding();
       },
       "a blit reads past the end of its buffer"},
      {"a region outside the texture",
       [&](gpu::CommandBuffer& b) {
         auto blit = b.blit_command_encoder();
         // Columns 2 to 4 are asked for, and the last column is 3.
         blit->copy_from_texture(*texture, 0, 0, {2, 0, 0}, {3, 1, 1}, *small, 0, 16, 0);
         blit->end_encoding();
       },
       "a blit region reaches outside the texture"},
      {"a level the texture lacks",
       [&](gpu::CommandBuffer& b) {
         auto blit = b.blit_command_encoder();
         // The texture was made with level 0 alone, so level 1 does not exist.
         blit->copy_from_texture(*texture, 0, 1, {0, 0, 0}, {1, 1, 1}, *small, 0, 16, 0);
         blit->end_encoding();
       },
       "a blit names a level or slice the texture does not have"},
      {"an encoder left open",
       [&](gpu::CommandBuffer& b) { b.blit_command_encoder()->generate_mipmaps(*texture); },
       "an encoder was released before end_encoding"},
      {"two encoders at once",
       [&](gpu::CommandBuffer& b) {
         auto first = b.blit_command_encoder();
         // The second request gives back a null reference. The first encoder is then ended
         // properly, so the refused request is the only mistake in this buffer.
         EXPECT_FALSE(b.blit_command_encoder());
         first->end_encoding();
       },
       "a blit encoder while an encoder is still open"},
      {"an encoder used after its end",
       [&](gpu::CommandBuffer& b) {
         auto blit = b.blit_command_encoder();
         blit->end_encoding();
         // The reference still points to the encoder after its end; the late call is turned into
         // the buffer's error.
         blit->generate_mipmaps(*texture);
       },
       "an encoder was used after end_encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<gpu::CommandBuffer> b = queue->command_buffer();
    c.record(*b);
    // Starts as something other than error, so a handler that never ran would fail the check.
    CommandBufferStatus seen = CommandBufferStatus::not_enqueued;
    b->add_completed_handler([&](gpu::CommandBuffer& done) { seen = done.status(); });
    // Mistakes made while recording do not stop the commit: the buffer still goes through, calls
    // its handler and reports the reason from there.
    b->commit();
    b->wait_until_completed();
    EXPECT_EQ(seen, CommandBufferStatus::error);
    EXPECT_EQ(b->error(), c.error);
  }
}

TEST(CommandBuffers, EncodersCopyInlineBytes) {
  const Ref<gpu::CommandQueue> queue = device().new_command_queue();
  Ref<gpu::CommandBuffer> b = queue->command_buffer();
  // The recorded commands and bytes are read directly from the implementation class; this buffer
  // is never committed.
  auto& soft = static_cast<SoftCommandBuffer&>(*b);
  const Ref<SoftTexture> target = testing::bgra_texture(4, 4, {{0u}});
  gpu::RenderPassDescriptor pass;
  pass.colour_attachment.texture = Ref<gpu::Texture>(target.get());
  Ref<gpu::RenderCommandEncoder> encoder = b->render_command_encoder(pass);
  float uniforms[5] = {1, 2, 3, 4, 5};
  encoder->set_vertex_bytes(uniforms, sizeof uniforms, 8);
  encoder->set_fragment_bytes(uniforms, 8, 0);
  // Changing the array after both calls tells a copy from a kept pointer: the recorded value must
  // still be 1.
  uniforms[0] = 99;
  // std::get throws if the command is of another kind, so this also checks that the two calls were
  // recorded first and in order.
  const auto& vertex = std::get<command::SetBytes>(soft.render_commands()[0]);
  const auto& fragment = std::get<command::SetBytes>(soft.render_commands()[1]);
  EXPECT_EQ(vertex.index, 8u);
  EXPECT_EQ(vertex.length, sizeof uniforms);
  // The block before it is 20 bytes long, so packing the two end to end would not put both on a
  // multiple of 16.
  EXPECT_EQ(fragment.offset % 16, 0u);
  float recorded[5];
  std::memcpy(recorded, soft.bytes().at(vertex.offset), sizeof recorded);
  EXPECT_EQ(recorded[0], 1.0f);
  EXPECT_EQ(recorded[4], 5.0f);
  std::memcpy(recorded, soft.bytes().at(fragment.offset), 8);
  EXPECT_EQ(recorded[1], 2.0f);
  encoder->end_encoding();
}

TEST(CommandBuffers, PresentingShowsTheDrawableOnTheSurface) {
  testing::MemorySurface surface(3, 2);
  const Ref<gpu::Layer> layer = gpu::make_layer(surface);
  EXPECT_FALSE(layer->next_drawable()) << "no device yet";
  layer->set_device(device());
  layer->set_pixel_format(gpu::PixelFormat::bgra8_unorm);
  layer->set_framebuffer_only(true);
  EXPECT_EQ(layer->drawable_size(), (gpu::PixelSize{3, 2}));

  const Ref<gpu::CommandQueue> queue = device().new_command_queue();
  const std::vector<uint32_t> picture = {1, 2, 3, 4, 5, 6};
  const Ref<gpu::Buffer> source = buffer_of(picture);
  // Three frames show that the layer goes on handing out drawables after earlier ones were
  // presented.
  for (int frame = 1; frame <= 3; ++frame) {
    Ref<gpu::Drawable> drawable = layer->next_drawable();
    ASSERT_TRUE(drawable);
    EXPECT_EQ(drawable->texture().width(), 3u);
    EXPECT_EQ(drawable->texture().height(), 2u);
    EXPECT_EQ(drawable->texture().pixel_format(), gpu::PixelFormat::bgra8_unorm);
    Ref<gpu::CommandBuffer> b = queue->command_buffer();
    auto blit = b->blit_command_encoder();
    // A row of three pixels is 12 bytes, without padding between rows.
    blit->copy_from_buffer(*source, 0, 12, 0, {3, 2, 1}, drawable->texture(), 0, 0, {0, 0, 0});
    blit->end_encoding();
    b->present_drawable(*drawable);
    // Let go before the commit, so the command buffer alone has to keep the drawable until it is
    // shown.
    drawable = nullptr;
    b->commit();
    b->wait_until_completed();
    // The picture is on the surface by the time the wait returns, and each buffer shows its
    // drawable once.
    EXPECT_EQ(surface.shown(), frame);
  }
  EXPECT_EQ(surface.picture(), picture);
  EXPECT_EQ(surface.picture_width(), 3u);
  // The surface is shown to from a thread other than the test's, which is why MemorySurface locks
  // around the picture.
  EXPECT_NE(surface.thread(), std::this_thread::get_id());

  // The existing layer notices the new size, so next_drawable() must look at the surface again and
  // not rely on the size it had before.
  surface.resize(0, 0);
  EXPECT_FALSE(layer->next_drawable()) << "a surface without area has no drawable";
}

}  // namespace
}  // namespace vl::gfx::soft
