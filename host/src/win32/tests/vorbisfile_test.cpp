// vorbisfile.dll through its thunks, over guest callbacks that read in-memory files:
// the decoded tone against libvorbisfile alone and against the sines that were encoded,
// the time queries on the x87 stack, the vorbis_info copy, seeking, reopening, refused
// arguments and failed opens; and the bridge's reads in 64 KiB chunks.
#include "vorbis_fixture.hpp"
#include "vorbisfile_bridge.hpp"

#include "vl/host/audio/test_kit.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/host/win32/vorbisfile.hpp"

#include <fmt/format.h>
#include <vorbis/codec.h>  // libvorbisfile's own codes

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vl::host::win32 {
namespace {

using audio::testing::peak;
using audio::testing::zero_crossings;
using testing::ChildChecks;
using testing::decode_with_library;
using testing::kToneAmplitude;
using testing::kToneFrames;
using testing::kToneRate;
using testing::MemoryFiles;
using testing::scratch;
using testing::tone_ogg;
using ::testing::ExitedWithCode;

constexpr uint32_t kGuestFileSize = 0x300;  // room for the guest's OggVorbis_File
constexpr uint32_t kReadSize = 4096;
constexpr uint32_t kWholeStream = 0xFFFFFFFF;  // link -1

testing::ImportResult call_ov(std::string_view name, std::span<const uint32_t> args) {
  return testing::call_import("vorbisfile.dll", name, args, kCdecl);
}
testing::ImportResult call_ov(std::string_view name, std::initializer_list<uint32_t> args) {
  return call_ov(name, std::span(args.begin(), args.size()));
}

// A double as the two stack words of a cdecl argument.
std::pair<uint32_t, uint32_t> double_words(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return {uint32_t(bits), uint32_t(bits >> 32)};
}

uint32_t top_of_stack(const X86State& state) { return (state.fpu.sw >> 11) & 7; }

std::vector<int16_t> channel(const std::vector<int16_t>& interleaved, int index) {
  std::vector<int16_t> samples;
  for (size_t i = size_t(index); i < interleaved.size(); i += 2) samples.push_back(interleaved[i]);
  return samples;
}

// The arguments of ov_open_callbacks for an in-memory file; a callback named 0 is left out.
struct Open {
  uint32_t file, vf;
  uint32_t initial = 0, ibytes = 0;
  MemoryFiles::Thunks callbacks = MemoryFiles::thunks();
  std::vector<uint32_t> words() const {
    return {file, vf, initial, ibytes, callbacks.read, callbacks.seek, callbacks.close, callbacks.tell};
  }
};

class VorbisfileTest : public testing::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    MemoryFiles::reset();
  }

  // A guest OggVorbis_File: only its address matters.
  static uint32_t new_key() { return scratch(kGuestFileSize); }

  static int32_t open(const Open& call) {
    return int32_t(call_ov("ov_open_callbacks", call.words()).eax);
  }
  // The tone in a new file, opened under vf with all four callbacks.
  static uint32_t open_tone(uint32_t vf) {
    const uint32_t file = MemoryFiles::open(tone_ogg());
    EXPECT_EQ(open({.file = file, .vf = vf}), 0);
    return file;
  }

  // ov_read (16-bit little-endian signed) into one guest buffer until at least `frames`
  // frames came or the stream ended; the interleaved samples.
  static std::vector<int16_t> read_frames(uint32_t vf, size_t frames, uint32_t bitstream = 0) {
    const uint32_t buffer = scratch(kReadSize);
    std::vector<int16_t> samples;
    while (samples.size() < 2 * frames) {
      const auto n = int32_t(call_ov("ov_read", {vf, buffer, kReadSize, 0, 2, 1, bitstream}).eax);
      EXPECT_GE(n, 0) << "ov_read failed";
      if (n <= 0) break;
      const size_t had = samples.size();
      samples.resize(had + size_t(n) / 2);
      std::memcpy(samples.data() + had, mem::ptr(buffer), size_t(n));
    }
    return samples;
  }
  static std::vector<int16_t> read_to_end(uint32_t vf, uint32_t bitstream = 0) {
    return read_frames(vf, SIZE_MAX / 4, bitstream);
  }

  // The file a callback was called for.
  static uint32_t datasource_of(const MemoryFiles::Call& call) {
    return call.function == "read" ? call.args[3] : call.args[0];
  }

  // The guest block that the stream's reads went through.
  static uint32_t bounce_of(uint32_t file) {
    for (const MemoryFiles::Call& call : MemoryFiles::calls_of("read"))
      if (call.args[3] == file) return call.args[0];
    ADD_FAILURE() << "no read of file " << file;
    return 0;
  }
};

TEST_F(VorbisfileTest, DecodesTheToneThroughTheGuestCallbacks) {
  const testing::LibraryDecode alone = decode_with_library(tone_ogg());
  ASSERT_EQ(alone.open_result, 0);
  ASSERT_EQ(alone.samples.size(), 2 * kToneFrames);
  const uint32_t vf = new_key();
  std::memset(mem::ptr(vf), 0xA5, kGuestFileSize);
  const uint32_t file = open_tone(vf);

  // The length goes on the guest x87 stack: st0 = 2.0 s, TOP one lower.
  const uint32_t top = top_of_stack(state());
  call_ov("ov_time_total", {vf, kWholeStream});
  EXPECT_EQ(top_of_stack(state()), (top + 7) & 7);
  EXPECT_EQ(x87_pop(state()), 2.0);

  // One guest copy of vorbis_info, in the 32-bit layout, handed out at every call.
  const uint32_t info = call_ov("ov_info", {vf, kWholeStream}).eax;
  ASSERT_NE(info, 0u);
  EXPECT_EQ(call_ov("ov_info", {vf, kWholeStream}).eax, info);
  EXPECT_EQ(mem::read_u32(info + 4), 2u);
  EXPECT_EQ(mem::read_u32(info + 8), kToneRate);
  for (uint32_t i = 0; i < alone.info.size(); ++i)
    EXPECT_EQ(int32_t(mem::read_u32(info + 4 * i)), int32_t(alone.info[i])) << "word " << i;
  EXPECT_EQ(mem::read_u32(info + 28), 0u);  // no codec setup for the guest

  const uint32_t bitstream = scratch(4);
  mem::write_u32(bitstream, 0x55555555);
  const std::vector<int16_t> samples = read_to_end(vf, bitstream);
  EXPECT_EQ(samples.size(), 2 * kToneFrames);
  EXPECT_TRUE(samples == alone.samples) << "the guest path decodes otherwise than libvorbisfile alone";
  EXPECT_EQ(mem::read_u32(bitstream), 0u);  // the one logical stream

  // Two sign changes a cycle: 1760 on the left and 3520 on the right in 2.0 s.
  const std::vector<int16_t> left = channel(samples, 0), right = channel(samples, 1);
  EXPECT_NEAR(zero_crossings(left), 2 * 2.0 * testing::kLeftHz, 0.01 * 2 * 2.0 * testing::kLeftHz);
  EXPECT_NEAR(zero_crossings(right), 2 * 2.0 * testing::kRightHz, 0.01 * 2 * 2.0 * testing::kRightHz);
  EXPECT_NEAR(peak(left), kToneAmplitude, 0.1 * kToneAmplitude);
  EXPECT_NEAR(peak(right), kToneAmplitude, 0.1 * kToneAmplitude);

  // Every read went through one bounce block, item size 1, with the guest's datasource.
  const uint32_t bounce = bounce_of(file);
  for (const MemoryFiles::Call& read : MemoryFiles::calls_of("read")) {
    EXPECT_EQ(read.args[0], bounce);
    EXPECT_EQ(read.args[1], 1u);
    EXPECT_EQ(read.args[3], file);
  }

  // ov_clear closes through the guest and gives both blocks back.
  EXPECT_EQ(call_ov("ov_clear", {vf}).eax, 0u);
  const std::vector<MemoryFiles::Call> closes = MemoryFiles::calls_of("close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].args, std::vector<uint32_t>{file});
  EXPECT_FALSE(allocator().owns(bounce));
  EXPECT_FALSE(allocator().owns(info));
  EXPECT_EQ(int32_t(call_ov("ov_read", {vf, scratch(kReadSize), kReadSize, 0, 2, 1, 0}).eax), kOvEInval);

  // The guest's OggVorbis_File was only a key.
  const uint8_t* key = mem::ptr(vf);
  EXPECT_TRUE(std::all_of(key, key + kGuestFileSize, [](uint8_t b) { return b == 0xA5; }));
}

TEST_F(VorbisfileTest, SeekingToOneSecondCarriesOnTheSineFromThere) {
  const uint32_t vf = new_key();
  open_tone(vf);
  read_frames(vf, 10000);
  const auto [low, high] = double_words(1.0);
  EXPECT_EQ(call_ov("ov_time_seek", {vf, low, high}).eax, 0u);
  call_ov("ov_time_tell", {vf});
  EXPECT_EQ(x87_pop(state()), 1.0);

  // The next 2048 frames follow both sines from frame 44100. Coding error stays near 1 %
  // of full scale; one frame off would be 12 % of the half-scale amplitude at 880 Hz.
  const std::vector<int16_t> samples = read_frames(vf, 2048);
  ASSERT_GE(samples.size(), 2 * 2048u);
  double worst = 0;
  for (uint32_t i = 0; i < 2048; ++i)
    for (int c = 0; c < 2; ++c)
      worst = std::max(worst, std::abs(samples[2 * i + c] - testing::tone_sample(c, kToneRate + i)));
  EXPECT_LT(worst, 0.03 * 32767);
}

TEST_F(VorbisfileTest, AStreamWithoutASeekCallbackDecodesButCannotSeek) {
  const uint32_t vf = new_key();
  Open call{.file = MemoryFiles::open(tone_ogg()), .vf = vf};
  call.callbacks.seek = 0;
  ASSERT_EQ(open(call), 0);
  EXPECT_TRUE(read_to_end(vf) == decode_with_library(tone_ogg()).samples);
  const auto [low, high] = double_words(1.0);
  EXPECT_EQ(int32_t(call_ov("ov_time_seek", {vf, low, high}).eax), OV_ENOSEEK);
  EXPECT_TRUE(MemoryFiles::calls_of("seek").empty());
}

TEST_F(VorbisfileTest, InitialBytesComeBeforeTheCallbacksBytes) {
  // The guest has read the first 1000 bytes itself; its file holds the rest.
  const std::vector<uint8_t>& tone = tone_ogg();
  const uint32_t initial = scratch(1000);
  std::memcpy(mem::ptr(initial), tone.data(), 1000);
  const uint32_t vf = new_key();
  Open call{.file = MemoryFiles::open({tone.begin() + 1000, tone.end()}),
            .vf = vf,
            .initial = initial,
            .ibytes = 1000};
  call.callbacks.seek = 0;  // offsets in the file are not the stream's
  ASSERT_EQ(open(call), 0);
  EXPECT_TRUE(read_to_end(vf) == decode_with_library(tone).samples);
}

TEST_F(VorbisfileTest, ASecondOpenUnderTheSameKeyClosesTheFirstStream) {
  const uint32_t vf = new_key();
  const uint32_t first = open_tone(vf);
  const uint32_t first_info = call_ov("ov_info", {vf, kWholeStream}).eax;
  const uint32_t first_bounce = bounce_of(first);

  const uint32_t second = open_tone(vf);
  // The first stream closes after the second opened, and its blocks go back.
  const std::vector<MemoryFiles::Call>& calls = MemoryFiles::calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().function, "close");
  EXPECT_EQ(calls.back().args, std::vector<uint32_t>{first});
  EXPECT_EQ(MemoryFiles::calls_of("close").size(), 1u);
  EXPECT_FALSE(allocator().owns(first_bounce));
  EXPECT_FALSE(allocator().owns(first_info));

  // The key now reads the second file.
  const size_t before = calls.size();
  read_to_end(vf);
  for (size_t i = before; i < calls.size(); ++i)
    EXPECT_EQ(datasource_of(calls[i]), second) << calls[i].function;
  call_ov("ov_clear", {vf});
  EXPECT_EQ(MemoryFiles::calls().back().args, std::vector<uint32_t>{second});
}

TEST_F(VorbisfileTest, AFailedOpenReportsTheLibrarysCodeAndLeavesNothing) {
  const std::string text(6000, 'x');
  const std::vector<uint8_t> cases[] = {
      {text.begin(), text.end()},                   // not Ogg
      {tone_ogg().begin(), tone_ogg().begin() + 300},  // the headers cut short
  };
  const uint32_t buffer = scratch(kReadSize);
  for (const std::vector<uint8_t>& bytes : cases) {
    const int code = decode_with_library(bytes).open_result;
    ASSERT_LT(code, 0);
    const uint32_t vf = new_key();
    const uint32_t file = MemoryFiles::open(bytes);
    const testing::ImportResult result =
        call_ov("ov_open_callbacks", Open{.file = file, .vf = vf}.words());
    EXPECT_EQ(int32_t(result.eax), code);
    EXPECT_EQ(result.log, fmt::format("[VORBIS] ov_open_callbacks(vf=0x{:08x}) failed: {}\n", vf, code));
    EXPECT_FALSE(allocator().owns(bounce_of(file)));
    // Nothing under the key; the guest's datasource stays open for the guest to close.
    EXPECT_EQ(int32_t(call_ov("ov_read", {vf, buffer, kReadSize, 0, 2, 1, 0}).eax), kOvEInval);
    call_ov("ov_clear", {vf});
    EXPECT_TRUE(MemoryFiles::calls_of("close").empty());
  }
  EXPECT_EQ(decode_with_library(cases[0]).open_result, OV_ENOTVORBIS);
}

// A guest read that answers -1 is a read error, which libvorbisfile reports, as the native
// library does, instead of reading forever.
TEST_F(VorbisfileTest, AGuestReadErrorFailsTheOpenWithOvERead) {
  const uint32_t vf = new_key();
  const uint32_t file = MemoryFiles::open(tone_ogg());
  MemoryFiles::fail_reads(file, 0, 0xFFFFFFFF);
  const testing::ImportResult result = call_ov("ov_open_callbacks", Open{.file = file, .vf = vf}.words());
  EXPECT_EQ(int32_t(result.eax), OV_EREAD);
  EXPECT_EQ(MemoryFiles::calls_of("read").size(), 1u);
}

TEST_F(VorbisfileTest, RefusedArgumentsRunNoGuestCode) {
  const uint32_t vf = new_key(), other = new_key(), unknown = new_key();
  const uint32_t file = open_tone(vf);
  const uint32_t buffer = scratch(kReadSize);
  const auto [low, high] = double_words(1.0);
  Open no_read{.file = file, .vf = other};
  no_read.callbacks.read = 0;
  struct Case {
    const char* what;
    std::string_view name;
    std::vector<uint32_t> args;
    int32_t result;
  };
  const Case cases[] = {
      {"no key", "ov_open_callbacks", Open{.file = file, .vf = 0}.words(), kOvEFault},
      {"no read callback", "ov_open_callbacks", no_read.words(), kOvEFault},
      {"initial bytes leaving the guest space", "ov_open_callbacks",
       Open{.file = file, .vf = other, .initial = 0xFFFFFF00, .ibytes = 0x200}.words(), kOvEInval},
      {"initial bytes in the null guard", "ov_open_callbacks",
       Open{.file = file, .vf = other, .initial = 0x100, .ibytes = 16}.words(), kOvEInval},
      {"a length of 0", "ov_read", {vf, buffer, 0, 0, 2, 1, 0}, kOvEInval},
      {"a negative length", "ov_read", {vf, buffer, 0xFFFFF000, 0, 2, 1, 0}, kOvEInval},
      {"a null buffer", "ov_read", {vf, 0, kReadSize, 0, 2, 1, 0}, kOvEInval},
      {"a buffer leaving the guest space", "ov_read", {vf, 0xFFFFF000, 0x2000, 0, 2, 1, 0}, kOvEInval},
      {"a link word outside the guest space", "ov_read", {vf, buffer, kReadSize, 0, 2, 1, 0xFFFFFFFE},
       kOvEInval},
      {"a stream not open", "ov_read", {unknown, buffer, kReadSize, 0, 2, 1, 0}, kOvEInval},
      {"info of a stream not open", "ov_info", {unknown, kWholeStream}, 0},
      {"seeking a stream not open", "ov_time_seek", {unknown, low, high}, kOvEInval},
      {"clearing a stream not open", "ov_clear", {unknown}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t calls = MemoryFiles::calls().size();
    const testing::ImportResult result = call_ov(c.name, c.args);
    EXPECT_EQ(int32_t(result.eax), c.result);
    EXPECT_EQ(result.log, "");
    EXPECT_EQ(MemoryFiles::calls().size(), calls);
  }
  // The time queries of a stream not open answer -131 on the x87 stack.
  for (const char* name : {"ov_time_total", "ov_time_tell"}) {
    call_ov(name, {unknown, kWholeStream});
    EXPECT_EQ(x87_pop(state()), double(kOvEInval)) << name;
  }
  // Nothing opened under `other`; the open stream still decodes from where it was.
  EXPECT_EQ(int32_t(call_ov("ov_read", {other, buffer, kReadSize, 0, 2, 1, 0}).eax), kOvEInval);
  EXPECT_GT(int32_t(call_ov("ov_read", {vf, buffer, kReadSize, 0, 2, 1, 0}).eax), 0);
}

// The bridge from libvorbisfile's callbacks, called as libvorbisfile calls it.
class VorbisBridgeTest : public VorbisfileTest {
 protected:
  static vorbis::GuestSource source(uint32_t file) {
    const MemoryFiles::Thunks t = MemoryFiles::thunks();
    return {file, t.read, t.seek, t.close, t.tell, scratch(vorbis::kBounceSize)};
  }
};

TEST_F(VorbisBridgeTest, ReadsCrossTheBounceBlockInChunksOf64KiB) {
  constexpr uint32_t kNoLimit = 0xFFFFFFFF;
  struct Case {
    const char* what;
    uint32_t file_size, read_limit;
    size_t size, nmemb;
    std::vector<uint32_t> asked;  // the guest calls' byte counts
    size_t items;
  };
  const Case cases[] = {
      {"100000 bytes", 200000, kNoLimit, 1, 100000, {65536, 34464}, 100000},
      {"25000 items of 4 bytes", 200000, kNoLimit, 4, 25000, {65536, 34464}, 25000},
      {"three whole chunks", 300000, kNoLimit, 1, 3 * 65536, {65536, 65536, 65536}, 3 * 65536},
      {"a short guest read ends the read", 200000, 1000, 1, 100000, {65536}, 1000},
      {"the file ends in the second chunk", 70000, kNoLimit, 1, 100000, {65536, 34464}, 70000},
      {"the file ends with the first chunk", 65536, kNoLimit, 1, 100000, {65536, 34464}, 65536},
      {"an item left part-read is not counted", 10, kNoLimit, 4, 100, {400}, 2},
      {"an empty file", 0, kNoLimit, 1, 2048, {2048}, 0},
      {"items of no bytes", 1000, kNoLimit, 0, 100, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles::reset();
    std::vector<uint8_t> bytes(c.file_size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 251);
    const uint32_t file = MemoryFiles::open(bytes);
    MemoryFiles::limit_reads(file, c.read_limit);
    vorbis::GuestSource guest = source(file);
    std::vector<uint8_t> out(c.size * c.nmemb, 0xEE);

    EXPECT_EQ(vorbis::read_bridge(out.data(), c.size, c.nmemb, &guest), c.items);
    std::vector<uint32_t> asked;
    for (const MemoryFiles::Call& read : MemoryFiles::calls_of("read")) {
      EXPECT_EQ(read.args[0], guest.bounce);
      asked.push_back(read.args[2]);
    }
    EXPECT_EQ(asked, c.asked);
    const size_t copied = std::min<size_t>(c.file_size, std::min<size_t>(c.read_limit, out.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + copied, bytes.begin())) << "the bytes read";
  }
}

TEST_F(VorbisBridgeTest, ANegativeGuestCountIsAReadError) {
  struct Case {
    const char* what;
    uint64_t fail_after;
    uint32_t answer;
    std::vector<uint32_t> asked;
    size_t items;
  };
  const Case cases[] = {
      {"an error at once", 0, 0xFFFFFFFF, {65536}, size_t(-1)},
      {"any count with the top bit set", 0, 0x80000000, {65536}, size_t(-1)},
      {"an error after the first chunk keeps its bytes", 65536, 0xFFFFFFFF, {65536, 34464}, 65536},
      {"a count too large but positive is one chunk", 0, 0x7FFFFFFF, {65536, 34464}, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles::reset();
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 251);
    const uint32_t file = MemoryFiles::open(bytes);
    MemoryFiles::fail_reads(file, c.fail_after, c.answer);
    vorbis::GuestSource guest = source(file);
    std::vector<uint8_t> out(100000);
    EXPECT_EQ(vorbis::read_bridge(out.data(), 1, out.size(), &guest), c.items);
    std::vector<uint32_t> asked;
    for (const MemoryFiles::Call& read : MemoryFiles::calls_of("read")) asked.push_back(read.args[2]);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(VorbisBridgeTest, SeekTellAndCloseAsTheGuestSeesThem) {
  const uint32_t file = MemoryFiles::open(std::vector<uint8_t>(100));
  vorbis::GuestSource guest = source(file);
  EXPECT_EQ(vorbis::seek_bridge(&guest, 10, SEEK_SET), 0);
  EXPECT_EQ(vorbis::seek_bridge(&guest, -4, SEEK_CUR), 0);
  EXPECT_EQ(vorbis::seek_bridge(&guest, int64_t(1) << 32, SEEK_SET), -1);  // past the end
  EXPECT_EQ(vorbis::tell_bridge(&guest), 6L);
  EXPECT_EQ(vorbis::close_bridge(&guest), 0);
  guest.datasource = 99;  // no such file: the guest tells -1
  EXPECT_EQ(vorbis::tell_bridge(&guest), -1L);

  std::vector<std::vector<uint32_t>> args;
  for (const MemoryFiles::Call& call : MemoryFiles::calls()) args.push_back(call.args);
  const std::vector<std::vector<uint32_t>> expected = {
      {file, 10, 0, 0}, {file, 0xFFFFFFFC, 0xFFFFFFFF, 1}, {file, 0, 1, 0}, {file}, {file}, {99}};
  EXPECT_EQ(args, expected);
}

// Calls in a death-test child, whose standard error is captured already.
int32_t vorbis_in_child(std::string_view name, std::span<const uint32_t> args) {
  return int32_t(call_guest(current_thread()->state, thunk_for("vorbisfile.dll", name, 0), args, false));
}

int32_t open_in_child(const std::vector<uint8_t>& bytes, uint32_t vf) {
  return vorbis_in_child("ov_open_callbacks", Open{.file = MemoryFiles::open(bytes), .vf = vf}.words());
}

// A refused open, then two that succeed.
[[noreturn]] void open_three_streams(const std::vector<uint8_t>& refused) {
  testing::start_process();
  ChildChecks checks;
  checks.check(open_in_child(refused, scratch(kGuestFileSize)) < 0, "the refused open");
  checks.check(open_in_child(tone_ogg(), scratch(kGuestFileSize)) == 0, "the first open");
  checks.check(open_in_child(tone_ogg(), scratch(kGuestFileSize)) == 0, "the second open");
  checks.finish();
}

TEST(VorbisfileDeathTest, OnlyTheFirstSuccessfulOpenOfTheProcessReports) {
  const std::vector<uint8_t> text(6000, 'x');
  EXPECT_EXIT(open_three_streams(text), ExitedWithCode(0),
              fmt::format("^\\[VORBIS\\] ov_open_callbacks\\(vf=0x[0-9a-f]{{8}}\\) failed: {}\n"
                          "\\[VORBIS\\] first stream: 2 channel\\(s\\), 44100 Hz, 2\\.0 s\n$",
                          decode_with_library(text).open_result));
}

// Opens a stream, then takes every block the guest heap has left.
[[noreturn]] void open_with_the_heap_exhausted() {
  testing::start_process();
  ChildChecks checks;
  const uint32_t vf = scratch(kGuestFileSize), other = scratch(kGuestFileSize);
  const uint32_t buffer = scratch(kReadSize);
  checks.check(open_in_child(tone_ogg(), vf) == 0, "the open before");
  for (const uint32_t size : {200u << 20, 1u << 20, vorbis::kBounceSize, 32u})
    while (allocator().alloc(size) != 0) {
    }
  const size_t calls = MemoryFiles::calls().size();
  checks.check(open_in_child(tone_ogg(), other) == kOvEFault, "no bounce block: OV_EFAULT");
  checks.check(MemoryFiles::calls().size() == calls, "no guest callback ran");
  const uint32_t info[] = {vf, kWholeStream};
  checks.check(vorbis_in_child("ov_info", info) == 0, "no guest memory for the info copy");
  const uint32_t read[] = {vf, buffer, kReadSize, 0, 2, 1, 0};
  checks.check(vorbis_in_child("ov_read", read) > 0, "the open stream still decodes");
  checks.finish();
}

TEST(VorbisfileDeathTest, AnExhaustedGuestHeapFailsTheOpenAndTheInfoCopy) {
  EXPECT_EXIT(open_with_the_heap_exhausted(), ExitedWithCode(0),
              "\\[VORBIS\\] ov_open_callbacks\\(vf=0x[0-9a-f]{8}\\) failed: -129\n$");
}

}  // namespace
}  // namespace vl::host::win32
