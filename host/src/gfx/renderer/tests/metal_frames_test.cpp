// Buffers, textures, staging and the frame cycle over the GPU double, whose command
// buffers complete only when a test releases them.
#include "renderer_test_support.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace vl::gfx::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

using FrameTest = FakeGpuTest;

// A buffer that a submitted, not yet completed command buffer reads.
class InFlightBuffer : public FakeGpuTest {
 protected:
  // Draws from the buffer and submits the frame, which then stays pending until the test completes
  // it. Nothing else may be pending on entry, or the count checked here is off, so a caller that
  // loops must complete the earlier work first.
  GpuBuffer* in_flight_buffer(uint32_t length) {
    GpuBuffer* b = renderer->create_buffer(length);
    bind_target();
    DrawCall call = draw_call();
    call.streams[0].buffer = b;
    call.vertex_count = 3;
    renderer->draw(call);
    renderer->present(nullptr);
    EXPECT_EQ(gpu->pending(), 1u);
    return b;
  }
};

struct RenameCase {
  const char* name;
  BufferWrite mode;
  uint32_t length;
  // How many bytes the rename may add to the statistics: the whole length, or just the updated
  // range.
  uint64_t rename_bytes;
};

// The update covers bytes 2000 up to 3000, so a discard that copies just the range counts 1000. At
// 102400 bytes a discard does that; at 65536 it still copies everything, as a normal update does.
TEST_F(InFlightBuffer, AnUpdateRenamesItAndCopiesWhatTheModeNeeds) {
  const RenameCase cases[] = {
      {"normal copies the whole buffer", BufferWrite::normal, 102400, 102400},
      {"discard of a large buffer copies the range", BufferWrite::discard, 102400, 1000},
      {"discard of 64 KiB copies it all", BufferWrite::discard, 65536, 65536},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BufferStats before = renderer->buffer_stats();
    GpuBuffer* b = in_flight_buffer(c.length);
    // Holds the replaced buffer, so that its bytes can still be read after the rename and its
    // address cannot be given to the new one.
    const gpu::Ref<gpu::Buffer> old(b->buffer);
    std::vector<uint8_t> contents(c.length, 0x5A);
    renderer->update_buffer(b, contents.data(), 2000, 3000, c.mode);

    const BufferStats after = renderer->buffer_stats();
    EXPECT_EQ(after.renames - before.renames, 1u);
    EXPECT_EQ(after.rename_bytes - before.rename_bytes, c.rename_bytes);
    // A rename is counted apart from the updates written in place.
    EXPECT_EQ(after.updates, before.updates);
    ASSERT_NE(b->buffer, old.get());
    // No command buffer has used the new buffer yet, so the next update may write straight into
    // it.
    EXPECT_EQ(b->last_use, 0u);
    // The bytes the GPU may still read stay as they were; the new ones hold the update.
    EXPECT_EQ(static_cast<const uint8_t*>(old->contents())[2500], 0);
    EXPECT_EQ(static_cast<const uint8_t*>(b->buffer->contents())[2500], 0x5A);
    renderer->destroy_buffer(b);
    // Switching this on completes what is pending, and switching it off hands control back to the
    // test. The next case needs it, since in_flight_buffer expects a single pending command
    // buffer.
    gpu->set_auto_complete(true);
    gpu->set_auto_complete(false);
  }
}

TEST_F(InFlightBuffer, AReplacedBufferIsReusedOnceItsCommandBufferCompletes) {
  GpuBuffer* b = in_flight_buffer(4096);
  std::vector<uint8_t> contents(4096, 1);
  // The GPU may still be reading the first buffer, so it is set aside here and not returned to the
  // pool yet.
  renderer->update_buffer(b, contents.data(), 0, 16, BufferWrite::normal);
  ASSERT_TRUE(gpu->release_oldest());
  renderer->present(nullptr);  // recycles what completed

  // Used again and renamed again: the first buffer comes back from the pool.
  DrawCall call = draw_call();
  // b now stands for the second GPU buffer. It has to be in flight as well, or the next update
  // would write in place and never ask the pool.
  call.streams[0].buffer = b;
  call.vertex_count = 3;
  renderer->draw(call);
  renderer->present(nullptr);
  // Read after the draw, so that only a buffer made by the rename itself could raise the count.
  const uint64_t made = gpu->made.buffers;
  renderer->update_buffer(b, contents.data(), 0, 16, BufferWrite::normal);
  EXPECT_EQ(gpu->made.buffers, made);
  EXPECT_EQ(renderer->buffer_stats().renames, 2u);
}

// Buffers that renames replaced go back to a pool of at most 16 of one length and 32 MiB
// in all; a rename takes from the pool before it makes a buffer.
TEST_F(FrameTest, ThePoolOfReplacedBuffersKeeps16OfALengthAnd32MiB) {
  struct Case {
    const char* what;
    uint32_t length, count, pooled;
  };
  // Each case reaches only one limit. Sixteen buffers of 4096 bytes are 64 KiB, far from 32 MiB;
  // eight of 4 MiB fill the 32 MiB before there are sixteen.
  for (const Case c : {Case{"16 of one length", 4096, 20, 16}, Case{"32 MiB in all", 4 << 20, 10, 8}}) {
    SCOPED_TRACE(c.what);
    // A new renderer for each case, so the pool starts empty.
    renderer = std::make_unique<MetalRenderer>(PresentOptions{}, gpu);
    bind_target();
    std::vector<GpuBuffer*> buffers;
    for (uint32_t i = 0; i < c.count; ++i) buffers.push_back(renderer->create_buffer(c.length));
    const std::vector<uint8_t> contents(c.length, 7);
    // Every buffer in flight and renamed, twice; the first round's replaced buffers come
    // back to the pool when their command buffer completes.
    uint64_t made_by_renames = 0;
    for (int round = 0; round < 2; ++round) {
      for (GpuBuffer* b : buffers) {
        DrawCall call = draw_call();
        call.streams[0].buffer = b;
        call.vertex_count = 3;
        renderer->draw(call);
      }
      renderer->present(nullptr);
      // Read between present and the renames, so buffers made for drawing are not counted.
      const uint64_t before = gpu->made.buffers;
      for (GpuBuffer* b : buffers) renderer->update_buffer(b, contents.data(), 0, 16, BufferWrite::normal);
      // Overwritten each round, so the second round's number is what remains. The first round
      // finds an empty pool and makes a buffer for every rename.
      made_by_renames = gpu->made.buffers - before;
      while (gpu->release_oldest()) {
      }
    }
    // What the pool could not supply had to be made: 20 - 16 = 4 in the first case, 10 - 8 = 2 in
    // the second.
    EXPECT_EQ(made_by_renames, c.count - c.pooled);
    for (GpuBuffer* b : buffers) renderer->destroy_buffer(b);
    renderer.reset();
    while (gpu->release_oldest()) {
    }
  }
}

// Three reasons allow writing in place: the GPU never used the buffer, it has finished with it, or
// the caller promises with no_overwrite not to touch bytes that are in use.
TEST_F(FrameTest, AnUpdateWritesInPlaceWhenTheGpuCannotBeReadingTheBuffer) {
  enum class Use { never, in_flight, completed };
  struct Case {
    const char* name;
    Use use;
    BufferWrite mode;
  };
  const Case cases[] = {
      {"never used, normal", Use::never, BufferWrite::normal},
      {"never used, discard", Use::never, BufferWrite::discard},
      {"never used, no_overwrite", Use::never, BufferWrite::no_overwrite},
      {"in flight, no_overwrite", Use::in_flight, BufferWrite::no_overwrite},
      {"completed, normal", Use::completed, BufferWrite::normal},
      {"completed, discard", Use::completed, BufferWrite::discard},
  };
  bind_target();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuBuffer* b = renderer->create_buffer(102400);
    if (c.use != Use::never) {
      DrawCall call = draw_call();
      call.streams[0].buffer = b;
      call.vertex_count = 3;
      renderer->draw(call);
      renderer->present(nullptr);
      if (c.use == Use::completed) {
        // No present follows, so update_buffer has to notice the completion by itself.
        ASSERT_TRUE(gpu->release_oldest());
      }
    }
    gpu::Buffer* before = b->buffer;
    const BufferStats stats = renderer->buffer_stats();
    std::vector<uint8_t> contents(102400, 7);
    renderer->update_buffer(b, contents.data(), 100, 200, c.mode);
    EXPECT_EQ(b->buffer, before);
    EXPECT_EQ(static_cast<const uint8_t*>(b->buffer->contents())[150], 7);
    // The byte just before the range is untouched. The range runs from 100 up to but not including
    // 200, hence the 100 bytes counted below.
    EXPECT_EQ(static_cast<const uint8_t*>(b->buffer->contents())[99], 0);
    EXPECT_EQ(renderer->buffer_stats().updates - stats.updates, 1u);
    EXPECT_EQ(renderer->buffer_stats().update_bytes - stats.update_bytes, 100u);
    // An absolute count, as no case so far may have renamed anything.
    EXPECT_EQ(renderer->buffer_stats().renames, 0u);
    // Completes what the in-flight case left pending, so that it does not carry over into the next
    // case.
    gpu->set_auto_complete(true);
    gpu->set_auto_complete(false);
  }
}

// Metal makes no buffer of length zero, so a small request gets a larger allocation. length and
// the statistics keep the number asked for, here 0 + 100.
TEST_F(FrameTest, BuffersCountTheirAskedLengthAndNeverHoldFewerThan16Bytes) {
  GpuBuffer* empty = renderer->create_buffer(0);
  GpuBuffer* other = renderer->create_buffer(100);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(empty->buffer->length(), 16u);
  EXPECT_EQ(renderer->buffer_stats().buffers, 2u);
  EXPECT_EQ(renderer->buffer_stats().buffer_bytes, 100u);
  renderer->destroy_buffer(other);
  renderer->destroy_buffer(empty);
  EXPECT_EQ(renderer->buffer_stats().buffers, 0u);
  EXPECT_EQ(renderer->buffer_stats().buffer_bytes, 0u);
  // Neither buffer was used by a draw, so both are freed at once and none waits for a command
  // buffer.
  EXPECT_EQ(gpu->live_buffers(), 0u);
}

// Devices made in turn: a buffer of the first renderer destroyed once a second one is
// current leaves the second's counts alone.
TEST_F(FrameTest, ABufferOfAnotherRendererIsDestroyedWithoutCountingIt) {
  GpuBuffer* older = renderer->create_buffer(100);
  // Both renderers share one GPU double; only their counts are separate.
  MetalRenderer second(PresentOptions{}, gpu);
  GpuBuffer* own = second.create_buffer(40);
  second.destroy_buffer(older);
  EXPECT_EQ(second.buffer_stats().buffers, 1u);
  // Taking the older buffer's 100 bytes off these 40 would bring the count below zero.
  EXPECT_EQ(second.buffer_stats().buffer_bytes, 40u);
  second.destroy_buffer(own);
  EXPECT_EQ(second.buffer_stats().buffers, 0u);
  EXPECT_EQ(second.buffer_stats().buffer_bytes, 0u);
  EXPECT_EQ(renderer->buffer_stats().buffers, 1u);  // still counted where it was made
}

TEST_F(FrameTest, AFourthFrameWaitsUntilTheOldestOfThreeCompletes) {
  for (int i = 0; i < 3; ++i) renderer->present(nullptr);
  ASSERT_EQ(gpu->pending(), 3u);
  std::atomic<bool> presented{false};
  // On a thread of its own because present blocks, and the release that ends the wait has to come
  // from this one.
  std::thread fourth([&] {
    renderer->present(nullptr);
    presented = true;
  });
  // Time for the thread to reach its wait. A slow start cannot fail the test, as presented is then
  // still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(presented);
  EXPECT_EQ(gpu->pending(), 3u);
  ASSERT_TRUE(gpu->release_oldest());
  fourth.join();
  EXPECT_TRUE(presented);
  // One completed and one was submitted, so three are in flight again.
  EXPECT_EQ(gpu->pending(), 3u);
  EXPECT_EQ(renderer->frame(), 4u);
}

TEST_F(FrameTest, TheDestructorSubmitsTheFrameAndWaitsForIt) {
  bind_target();
  renderer->draw(triangle());
  // The draw is only recorded so far. Whatever becomes pending later was submitted by the
  // destructor.
  ASSERT_EQ(gpu->pending(), 0u);
  std::atomic<bool> destroyed{false};
  std::thread end([&] {
    renderer.reset();
    destroyed = true;
  });
  while (gpu->pending() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The frame is submitted by now, but the destructor may not return before it completes, because
  // the GPU could still use what the renderer owns.
  EXPECT_FALSE(destroyed);
  ASSERT_TRUE(gpu->release_oldest());
  end.join();
  EXPECT_TRUE(destroyed);
}

TEST_F(FrameTest, ALargeStagingRequestGetsItsOwnBufferAndLeavesTheChunk) {
  bind_target();
  // Larger than the 8 MiB chunk, so it could not fit even into an empty one.
  std::vector<uint8_t> large(9 * kMiB);
  DrawCall call = triangle();  // 84 bytes at offset 0 of a new chunk
  renderer->draw(call);
  call.streams[0].data = large.data();
  call.streams[0].length = uint32_t(large.size());
  renderer->draw(call);
  stage_vertices(call, triangle_vertices);
  renderer->draw(call);

  ASSERT_EQ(gpu->draws.size(), 3u);
  const testkit::FakeGpu::Stream& first = gpu->draws[0].streams[0];
  // The length of the whole buffer behind the stream, not of the bytes staged: this is the chunk.
  EXPECT_EQ(first.length, 8 * kMiB);
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(gpu->draws[1].streams[0].length, 9 * kMiB);
  EXPECT_EQ(gpu->draws[1].streams[0].offset, 0u);
  // Back in the first chunk: the large request did not replace it as the current one, which would
  // have wasted the rest of it.
  EXPECT_EQ(gpu->draws[2].streams[0].buffer, first.buffer);
  EXPECT_EQ(gpu->draws[2].streams[0].offset, 96u);  // 84 raised to a multiple of 16
  EXPECT_EQ(std::count(gpu->buffer_lengths.begin(), gpu->buffer_lengths.end(), 8 * kMiB), 1);
}

TEST_F(FrameTest, StagingChunksReturnWhenTheirCommandBufferCompletes) {
  bind_target();
  DrawCall call = triangle();
  // Six frames, twice as many as can be in flight, each completed before the next begins. One
  // chunk therefore serves them all; if it were not returned, later frames would have to make
  // more.
  for (int frame = 0; frame < 6; ++frame) {
    renderer->draw(call);
    renderer->present(nullptr);
    gpu->release_oldest();
  }
  EXPECT_EQ(std::count(gpu->buffer_lengths.begin(), gpu->buffer_lengths.end(), 8 * kMiB), 1);
}

TEST_F(FrameTest, AFailedCommandBufferIsReportedAndItsResourcesRecycledAsUsual) {
  bind_target();
  DrawCall call = triangle();
  renderer->draw(call);
  renderer->present(nullptr);
  ::testing::internal::CaptureStderr();
  // The argument completes the command buffer as failed, and the report comes with the completion.
  ASSERT_TRUE(gpu->release_oldest("the GPU hung"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[METAL] command buffer failed: the GPU hung\n");
  renderer->draw(call);
  ASSERT_EQ(gpu->draws.size(), 2u);
  // The same chunk again: a failed command buffer has also finished with its resources, and
  // keeping them back would leak a chunk with each failure.
  EXPECT_EQ(gpu->draws[1].streams[0].buffer, gpu->draws[0].streams[0].buffer);
  EXPECT_EQ(std::count(gpu->buffer_lengths.begin(), gpu->buffer_lengths.end(), 8 * kMiB), 1);
}

TEST_F(FrameTest, ATextureOutlivesItsDestructionWhileTheRecordedCommandBufferUsesIt) {
  struct Case {
    const char* name;
    bool submitted_before;  // the draw's command buffer was committed before destroy_texture
  };
  for (const Case c : {Case{"used by the command buffer being recorded", false},
                       Case{"used by an earlier command buffer", true}}) {
    SCOPED_TRACE(c.name);
    GpuTexture* t = bind_target();
    DrawCall call = triangle();
    renderer->draw(call);
    if (c.submitted_before) renderer->present(nullptr);
    // Read before the destruction, so the checks below see only what happens to this texture.
    const uint64_t live = gpu->live_textures();
    renderer->destroy_texture(t);
    if (c.submitted_before) {
      // The command buffer is still pending here, but it is already committed, so the renderer
      // gives up the texture at once.
      EXPECT_EQ(gpu->live_textures(), live - 1);
    } else {
      EXPECT_EQ(gpu->live_textures(), live);
      renderer->present(nullptr);
      // Submitting is not enough: the texture goes only when the command buffer completes.
      EXPECT_EQ(gpu->live_textures(), live);
      while (gpu->release_oldest()) {
      }
      EXPECT_EQ(gpu->live_textures(), live - 1);
    }
    // Completes the frame that the submitted case left pending before the next one starts.
    gpu->set_auto_complete(true);
    gpu->set_auto_complete(false);
  }
}

TEST_F(FrameTest, AnUploadIsWrittenInPlaceOrStagedThroughABlit) {
  TextureInfo info{8, 8, 2, uint8_t(PixelKind::bgra8), false, 0, 0};
  GpuTexture* shared = renderer->create_texture(info);
  GpuTexture* target = renderer->create_texture(target_info(8, 8));
  std::vector<uint8_t> pixels(8 * 8 * 4);

  // Level 1 of an 8 by 8 texture is 4 by 4, and four pixels of 4 bytes make rows of 16.
  renderer->upload(shared, 0, 1, pixels.data(), 16);  // idle and shared: in place
  EXPECT_EQ(gpu->replaced_regions, 1u);
  EXPECT_TRUE(gpu->blits.empty());
  // The texture has levels 0 and 1. The upload is dropped, so neither count below includes it.
  renderer->upload(shared, 0, 2, pixels.data(), 16);  // no such level
  // The CPU cannot write private storage, so the pixels go into a staging buffer and a blit copies
  // them.
  renderer->upload(target, 0, 0, pixels.data(), 32);  // private: staged
  ASSERT_EQ(gpu->blits.size(), 1u);
  EXPECT_EQ(gpu->blits[0].texture, target->texture);
  EXPECT_EQ(gpu->blits[0].offset % 256, 0u);
  EXPECT_EQ(gpu->blits[0].bytes_per_row, 32u);
  // The blit counts as a use by the command buffer being recorded, just as a draw does.
  EXPECT_EQ(target->last_use, 1u);
  renderer->present(nullptr);
  renderer->upload(target, 0, 0, pixels.data(), 32);  // still read by frame 1
  renderer->upload(shared, 0, 0, pixels.data(), 32);
  // Only the shared texture's upload was written in place; the target's went through a blit again.
  EXPECT_EQ(gpu->replaced_regions, 2u);
  // As if a draw of the command buffer being recorded sampled it.
  shared->last_use = 2;
  // Writing in place now would change what the earlier draw sees, since that has not run yet. A
  // blit keeps the order of the commands.
  renderer->upload(shared, 0, 0, pixels.data(), 32);
  EXPECT_EQ(gpu->replaced_regions, 2u);
  // Two for the private target and one for the shared texture once it was in use.
  EXPECT_EQ(gpu->blits.size(), 3u);
}

TEST_F(FrameTest, AlphaOneTexturesGetAView) {
  const TextureInfo opaque{4, 4, 1, uint8_t(PixelKind::bgra8), false, 0, 1};
  const TextureInfo compressed{4, 4, 1, uint8_t(PixelKind::bc1), false, 0, 1};
  GpuTexture* a = renderer->create_texture(opaque);
  GpuTexture* b = renderer->create_texture(compressed);
  EXPECT_NE(a->view, nullptr);
  // A texture's usage is fixed when it is made, so the need for a view has to be known at that
  // point.
  EXPECT_TRUE(gpu::has_usage(a->texture->usage(), gpu::TextureUsage::pixel_format_view));
  // The compressed texture asks for alpha one as well but gets no view and keeps its own format.
  EXPECT_EQ(b->view, nullptr);
  EXPECT_EQ(b->texture->pixel_format(), gpu::PixelFormat::bc1_rgba);
  const uint64_t live = gpu->live_textures();
  renderer->destroy_texture(a);
  renderer->destroy_texture(b);
  // Three textures go: the first one, its view, which counts as a texture of its own, and the
  // compressed one.
  EXPECT_EQ(gpu->live_textures(), live - 3);
}

}  // namespace
}  // namespace vl::gfx::test
