// The recording renderer keeps copies of what it is handed, answers read-backs from its
// set image within the target's level, and refuses buffers when told to.
#include "vl/gfx/testkit/recording_renderer.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vl::gfx::testkit {
namespace {

// The source bytes count up from 0, so each expected value below is also its offset in the source.
// That shows both where a copy began and how long it was.
TEST(RecordingRenderer, DrawsAndUploadsKeepCopiesOfTheirBytes) {
  RecordingRenderer r;
  GpuTexture* plain = r.create_texture({.width = 4, .height = 3, .levels = 2});
  GpuTexture* blocks = r.create_texture({.width = 8, .height = 8, .levels = 1, .kind = 1});
  std::vector<uint8_t> bytes(64);
  std::iota(bytes.begin(), bytes.end(), 0);
  r.upload(plain, 0, 0, bytes.data(), 16);   // 3 rows
  r.upload(plain, 0, 1, bytes.data(), 8);    // level 1 is 2 x 1: 1 row
  r.upload(plain, 0, 2, bytes.data(), 8);    // no level 2
  // Counted as plain rows this would be 8 x 16 = 128 bytes, more than the 64 available; as blocks
  // it is 2 x 16 = 32.
  r.upload(blocks, 0, 0, bytes.data(), 16);  // 2 rows of blocks
  ASSERT_EQ(r.uploads.size(), 4u);
  EXPECT_EQ(r.uploads[0].bytes.size(), 48u);
  EXPECT_EQ(r.uploads[1].bytes.size(), 8u);
  EXPECT_TRUE(r.uploads[2].bytes.empty());
  EXPECT_EQ(r.uploads[3].bytes.size(), 32u);

  DrawCall call;
  // Starts at offset 4 and runs for 6 bytes, so the copy must read 4 to 9. The other streams stay
  // null and must come out empty.
  call.streams[1] = {.data = bytes.data() + 4, .length = 6};
  call.indices = bytes.data();
  call.index_count = 3;
  call.vs_constants = bytes.data() + 8;
  call.vs_constants_size = 4;
  r.draw(call);
  // The same three indices now take 4 bytes each, so the second draw records 12 bytes where the
  // first recorded 6.
  call.index32 = true;
  r.draw(call);
  bytes.assign(bytes.size(), 0xFF);  // the caller reuses its memory
  ASSERT_EQ(r.draws.size(), 2u);
  EXPECT_EQ(r.draws[0].streams[1], (std::vector<uint8_t>{4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(r.draws[0].streams[0].empty());
  EXPECT_EQ(r.draws[0].indices, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(r.draws[1].indices.size(), 12u);
  EXPECT_EQ(r.draws[0].vs_constants, (std::vector<uint8_t>{8, 9, 10, 11}));
  EXPECT_TRUE(r.draws[0].ps_constants.empty());
  // One log holds the calls of every kind in order, and the upload to the missing level is in it
  // too.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"create_texture", "create_texture", "upload",
                                               "upload", "upload", "upload", "draw", "draw"}));
}

// The image is 3 x 5 and the level 2 x 2, so the level limits both directions. The 0xEE fill
// reveals any byte written outside the copied pixels.
TEST(RecordingRenderer, ReadBackWritesTheSetImageInsideTheLevel) {
  RecordingRenderer r;
  GpuTexture* target = r.create_texture({.width = 4, .height = 4, .levels = 2, .flags = 1});
  std::vector<uint8_t> out(64, 0xEE);
  EXPECT_FALSE(r.read_back({target, 0, 0}, out.data(), 16));  // no image yet
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));

  std::vector<uint8_t> image(3 * 5 * 4);
  std::iota(image.begin(), image.end(), 0);
  r.set_read_back_image(3, 5, image);
  EXPECT_FALSE(r.read_back({nullptr, 0, 0}, out.data(), 16));
  // Level 1 is 2 x 2: two rows of two pixels, 12 bytes apart.
  ASSERT_TRUE(r.read_back({target, 0, 1}, out.data(), 12));
  // Image rows are 3 x 4 = 12 bytes apart, so row 1 starts at byte 12. Only 8 bytes of each row
  // are expected, as the level is two pixels wide.
  const std::vector<uint8_t> row0(image.begin(), image.begin() + 8);
  const std::vector<uint8_t> row1(image.begin() + 12, image.begin() + 20);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), row0);
  // The 4 bytes between the end of row 0 at 8 and the start of row 1 at 12 are pitch padding and
  // must keep the fill.
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.begin() + 12), std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.begin() + 20), row1);
  // Row 1 ends at 12 + 8 = 20, so this is the first byte after the copy.
  EXPECT_EQ(out[20], 0xEE);
  // Both refused read-backs are recorded along with the one that succeeded.
  EXPECT_EQ(r.read_backs.size(), 3u);
}

TEST(RecordingRenderer, BuffersRefusedAndCounted) {
  RecordingRenderer r;
  GpuBuffer* kept = r.create_buffer(100);
  GpuBuffer* dropped = r.create_buffer(50);
  // Refusal applies only while the switch is on, and buffers made earlier stay live.
  r.refuse_buffers(true);
  EXPECT_EQ(r.create_buffer(70), nullptr);
  r.refuse_buffers(false);
  EXPECT_EQ(r.buffer_sizes, (std::vector<uint32_t>{100, 50, 70}));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->length, 100u);
  r.destroy_buffer(dropped);
  // Destroying null is recorded like any other destroy but takes nothing from the live count.
  r.destroy_buffer(nullptr);
  const std::vector<uint8_t> contents(100, 7);
  // The range 10 to 30 covers 20 bytes, which is what both the recorded copy and the byte counter
  // must show.
  r.update_buffer(kept, contents.data(), 10, 30, BufferWrite::discard);
  ASSERT_EQ(r.buffer_updates.size(), 1u);
  EXPECT_EQ(r.buffer_updates[0].bytes, std::vector<uint8_t>(20, 7));
  EXPECT_EQ(r.buffer_updates[0].mode, BufferWrite::discard);
  const BufferStats stats = r.buffer_stats();
  // Only the 100-byte buffer is left: the 50-byte one was destroyed and the 70-byte one never
  // existed.
  EXPECT_EQ(stats.buffers, 1u);
  EXPECT_EQ(stats.buffer_bytes, 100u);
  EXPECT_EQ(stats.updates, 1u);
  EXPECT_EQ(stats.update_bytes, 20u);
  EXPECT_EQ(r.destroyed_buffers, (std::vector<GpuBuffer*>{dropped, nullptr}));
  EXPECT_EQ(r.live_buffers(), 1u);
}

TEST(RecordingRenderer, FramesAndImagesAreCounted) {
  RecordingRenderer r;
  r.present(nullptr);
  r.present(nullptr);
  // Two rows of 8 bytes: two 4-byte pixels each, with no padding. The two kinds of present are
  // counted apart, so the image does not raise the frame count.
  const std::vector<uint8_t> picture(2 * 8, 1);
  r.present_image(picture.data(), 2, 2, 8);
  EXPECT_EQ(r.frame(), 2u);
  EXPECT_EQ(r.image_frame(), 1u);
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_EQ(r.images[0].pixels, picture);
}

}  // namespace
}  // namespace vl::gfx::testkit
