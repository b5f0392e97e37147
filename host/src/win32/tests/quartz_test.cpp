/*
 * Drives the DirectShow filter graph as a guest program would: it creates the object with
 * CoCreateInstance, calls methods by their slot numbers and reads the answers back from guest
 * memory. The fixture puts a recording renderer, a fake audio output and a stepped clock behind
 * it, so a movie advances by the steps a test takes and not by real time. The central path is
 * RenderFile, then Run, then pump(), which steps the clock, ticks the movies through PeekMessageA
 * and gathers messages and log text. Completion is then checked both as a window message and as a
 * queued event. The interfaces of one graph share a single reference count, so references taken
 * have to be balanced by releases.
 */
#include "user32_fixture.hpp"

#include "vl/gfx/testkit/recording_renderer.hpp"
#include "vl/host/audio/output.hpp"
#include "vl/host/audio/test_kit.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/input/key_script.hpp"
#include "vl/host/media/renderer_hook.hpp"
#include "vl/host/media/test_kit.hpp"
#include "vl/host/settings.hpp"
#include "vl/host/win32/paths.hpp"
#include "vl/host/win32/process.hpp"
#include "vl/host/win32/quartz.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vl::host::win32 {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// GetEvent gives this answer when no event is waiting, which is how events() knows that it has
// emptied the queue.
constexpr uint32_t kEAbort = 0x80004004;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kNotify = 0x8001;  // WM_APP + 1
constexpr uint32_t kNotifyParam = 0x1234;
constexpr uint32_t kWmKeyDown = 0x100;
constexpr uint32_t kVkEscape = 0x1B;

// Slots.
constexpr uint32_t kQueryInterface = 0, kAddRef = 1, kRelease = 2, kRenderFile = 13;
// A slot number means something only together with the interface it is used on. Slot 7 is Run on
// the control face but GetEventHandle on the event face, and 13 is RenderFile on the builder but
// SetNotifyWindow on the event face. Both of those faces begin with the three IUnknown and four
// IDispatch methods, so their own methods start at 7.
constexpr uint32_t kRun = 7, kPause = 8, kStop = 9, kGetState = 10;
constexpr uint32_t kGetEventHandle = 7, kGetEvent = 8, kWaitForCompletion = 9, kSetNotifyWindow = 13;

// Lays a GUID out in guest scratch memory and returns its address. The fields sit at offsets 0, 4
// and 6 as integers, followed at 8 by eight bytes copied in the order given, 16 bytes in all.
uint32_t guid(uint32_t data1, uint16_t data2, uint16_t data3, std::array<uint8_t, 8> data4) {
  const uint32_t at = scratch(16);
  mem::write_u32(at, data1);
  mem::write<uint16_t>(at + 4, data2);
  mem::write<uint16_t>(at + 6, data3);
  std::memcpy(mem::ptr(at + 8), data4.data(), 8);
  return at;
}
// The three interface ids below share this tail and differ only in their first field.
constexpr std::array<uint8_t, 8> kQuartzTail = {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
uint32_t clsid_filter_graph() {
  return guid(0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
}
uint32_t iid_graph_builder() { return guid(0x56A868A9, 0x0AD4, 0x11CE, kQuartzTail); }
uint32_t iid_media_control() { return guid(0x56A868B1, 0x0AD4, 0x11CE, kQuartzTail); }
uint32_t iid_media_event_ex() { return guid(0x56A868C0, 0x0AD4, 0x11CE, kQuartzTail); }
// No byte value occurs twice in this id, so a field printed in the wrong order would show up in
// the logged text.
uint32_t iid_refused() { return guid(0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}); }

// The static initialiser runs once per process, so the first test installs the fakes and later
// tests go on using them.
void use_fake_output() {
  static const bool installed = [] {
    return audio::set_output_system(std::make_unique<audio::testing::FakeClock>(),
                                    std::make_unique<audio::testing::FakeDevice>());
  }();
  ASSERT_TRUE(installed);
}

// A process with the test movies in the game folder's "movies", a recording renderer behind
// the movie hook, a stepped movie clock and one window that takes the keys.
class QuartzTest : public User32Test {
 protected:
  void SetUp() override {
    User32Test::SetUp();
    use_fake_output();
    const fs::path movies = process().game_dir / "movies";
    fs::create_directories(movies);
    // SetUp runs before every test, so overwrite_existing is needed where an earlier test has
    // already left its copies.
    for (const char* name : {"intro.mpg", "silent.mpg"}) {
      fs::copy_file(media::testing::movie_file(name), movies / name, fs::copy_options::overwrite_existing);
    }
    // A non-ASCII name reaches the host in its narrowed form.
    fs::copy_file(media::testing::movie_file("intro.mpg"), movies / "intr?.mpg", fs::copy_options::overwrite_existing);
    set_current_directory(std::string(kGameRoot));
    settings().skip_intro = false;
    // The callback holds this fixture's address, so TearDown has to clear it before renderer_ is
    // destroyed.
    media::set_renderer_source([this]() -> gfx::Renderer* { return &renderer_; });
    ensure_class("movie window");
    window_ = create_window("movie window", "movie");
    user32("SetFocus", {window_});
    // Messages caused by creating and focusing the window are thrown away, so a test counts only
    // what it provokes itself.
    drain_queue();
  }
  void TearDown() override {
    // The key script, the renderer source and the skip setting outlive the fixture object, so each
    // is put back for the next test.
    input::set_key_script({});
    media::set_renderer_source({});
    settings().skip_intro = false;
    User32Test::TearDown();
  }

  // A new graph seen through IGraphBuilder.
  static uint32_t create_graph() {
    const uint32_t out = scratch(4);
    EXPECT_EQ(call_import("ole32.dll", "CoCreateInstance", {clsid_filter_graph(), 0, 1, iid_graph_builder(), out}).eax,
              0u);
    return mem::read_u32(out);
  }
  // Asks the object for another of its interfaces. The answer carries a reference of its own on
  // the shared count, so the caller has one more release to make.
  static uint32_t face(uint32_t object, uint32_t iid) {
    const uint32_t out = scratch(4);
    EXPECT_EQ(call_method(object, kQueryInterface, {iid, out}).eax, 0u);
    return mem::read_u32(out);
  }
  // Returns the log and not the result code, because RenderFile answers 0 even for a movie it
  // skips; only the log tells the outcomes apart.
  static std::string render(uint32_t builder, std::u16string_view path) {
    const ImportResult r = call_method(builder, kRenderFile, {guest_wide(path), 0});
    EXPECT_EQ(r.eax, 0u);
    return r.log;
  }
  static uint32_t state_of(uint32_t control) {
    const uint32_t out = scratch(4);
    // The marker exposes a GetState that reports success without writing. The states seen in these
    // tests are 0 for stopped, 1 for paused and 2 for running.
    mem::write_u32(out, 0xDEADBEEF);
    EXPECT_EQ(call_method(control, kGetState, {0, out}).eax, 0u);
    return mem::read_u32(out);
  }
  // GetEvent's answers until E_ABORT: the codes it gave.
  static std::vector<uint32_t> events(uint32_t event) {
    std::vector<uint32_t> codes;
    const uint32_t code = scratch(4), p1 = scratch(4), p2 = scratch(4);
    // The bound keeps a queue that never empties from hanging the test. After four events the loop
    // stops and the check below it fails unless the queue is empty by then.
    for (int i = 0; i < 4; ++i) {
      mem::write_u32(p1, 0xDEADBEEF);
      if (call_method(event, kGetEvent, {code, p1, p2, 1000}).eax != 0) break;
      codes.push_back(mem::read_u32(code));
      EXPECT_EQ(mem::read_u32(p1), 0u);
    }
    EXPECT_EQ(call_method(event, kGetEvent, {code, p1, p2, 1000}).eax, kEAbort);
    return codes;
  }

  // Pumps PeekMessageA (which ticks the movies) with the clock stepped by 30 ms each time,
  // until the log says a movie finished or `limit` pumps have gone by. Every message taken,
  // with the number of images shown when it came.
  struct Pumped {
    std::vector<std::pair<Msg, size_t>> messages;
    std::string log;
  };
  // Ends at the given number of "finished after" lines or at the limit. The default of 200 pumps
  // covers 6 s, three times the length of a 2.0 s test movie.
  Pumped pump(int limit = 200, int stop_after_finishes = 1) {
    Pumped out;
    // A guest MSG takes 28 bytes. Its first four words are the window, the message, wParam and
    // lParam, and a Msg keeps them in that order as elements 0 to 3.
    const uint32_t msg = scratch(28);
    int finishes = 0;
    for (int i = 0; i < limit && finishes < stop_after_finishes; ++i) {
      // The test movies show 50 pictures in 2.0 s, one every 40 ms, so a 30 ms step cannot pass
      // two picture times at once.
      clock_.step(0.03);
      // The last argument, 1, takes the message off the queue. A call fetches at most one, so
      // several messages posted in one tick are spread over later pumps.
      const ImportResult r = user32("PeekMessageA", {msg, 0, 0, 0, 1});
      out.log += r.log;
      if (r.log.find("finished after") != std::string::npos) ++finishes;
      if (r.eax != 0) {
        out.messages.push_back({Msg{mem::read_u32(msg), mem::read_u32(msg + 4), mem::read_u32(msg + 8),
                                    mem::read_u32(msg + 12)},
                                renderer_.images.size()});
      }
    }
    // Whatever is still queued is paired with the final image count, which may be higher than the
    // count when the message was posted.
    for (const Msg& m : drain_queue()) out.messages.push_back({m, renderer_.images.size()});
    return out;
  }
  // Counts the completion messages and checks for each that it went to the test window with wParam
  // 0 and the lParam registered through SetNotifyWindow.
  size_t notifies(const Pumped& pumped) const {
    size_t n = 0;
    for (const auto& [m, images] : pumped.messages) {
      if (m[1] == kNotify) {
        EXPECT_EQ(m[0], window_);
        EXPECT_EQ(m[2], 0u);
        EXPECT_EQ(m[3], kNotifyParam);
        ++n;
      }
    }
    return n;
  }

  gfx::testkit::RecordingRenderer renderer_;
  media::testing::SteppedClock clock_;
  uint32_t window_ = 0;
};

TEST_F(QuartzTest, PlaysTheMovieToTheRendererThenCompletesOnce) {
  std::string error;
  // The script entry sends Escape at the third movie image. The key must reach the window exactly
  // then, and the movie still plays on to its 50th picture.
  input::set_key_script(input::parse_key_script("3m:escape", error));
  ASSERT_EQ(error, "");
  const uint32_t builder = create_graph();
  ASSERT_NE(builder, 0u);
  EXPECT_EQ(render(builder, u"movies\\intro.mpg"),
            "[DSHOW] RenderFile(\"movies\\intro.mpg\"): 320x240, 2.0 s, with audio\n");
  const uint32_t control = face(builder, iid_media_control());
  const uint32_t event = face(builder, iid_media_event_ex());
  EXPECT_EQ(call_method(event, kSetNotifyWindow, {window_, kNotify, kNotifyParam}).eax, 0u);
  EXPECT_EQ(state_of(control), 0u);
  EXPECT_EQ(call_method(control, kRun).eax, 0u);
  EXPECT_EQ(state_of(control), 2u);

  const Pumped pumped = pump(200, 1);
  EXPECT_NE(pumped.log.find("[DSHOW] \"movies\\intro.mpg\" finished after 50 frames\n"), std::string::npos);
  ASSERT_EQ(renderer_.images.size(), 50u);
  for (const auto& image : renderer_.images) {
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 240u);
    // A row of 320 pixels at 4 bytes each takes 1280 bytes, so the rows carry no padding.
    EXPECT_EQ(image.pitch, 1280u);
  }
  std::vector<size_t> escapes;
  for (const auto& [m, images] : pumped.messages) {
    if (m[1] == kWmKeyDown && m[2] == kVkEscape) escapes.push_back(images);
  }
  EXPECT_EQ(escapes, std::vector<size_t>{3});
  EXPECT_EQ(notifies(pumped), 1u);
  // Code 1 is EC_COMPLETE. It is queued for GetEvent in addition to the window message counted
  // above.
  EXPECT_EQ(events(event), std::vector<uint32_t>{1});
  EXPECT_EQ(state_of(control), 2u);  // a completed graph stays running

  // Completion is signalled once per graph, even when it runs again.
  EXPECT_EQ(call_method(control, kRun).eax, 0u);
  EXPECT_EQ(notifies(pump(3)), 0u);
  EXPECT_EQ(events(event), std::vector<uint32_t>{});

  // Creation and the two face() calls took three references, so the releases answer 2, 1 and
  // finally 0.
  for (const uint32_t f : {event, control}) EXPECT_EQ(call_method(f, kRelease).eax, f == event ? 2u : 1u);
  EXPECT_EQ(call_method(builder, kRelease).eax, 0u);
}

// Graphs without a movie complete on their first Run.
TEST_F(QuartzTest, AGraphWithoutAMovieCompletesWhenItRuns) {
  struct Case {
    std::u16string path;
    bool skip_intro;
    // Serves as a flag: a nonzero value is replaced by the real window when the row is run.
    uint32_t notify_window;  // 0: none
    std::string log;
  };
  const Case cases[] = {
      {u"movies\\intro.mpg", true, 1, "[DSHOW] RenderFile(\"movies\\intro.mpg\"): skipped by --skip-intro\n"},
      {u"movies\\missing.mpg", false, 1,
       "[DSHOW] RenderFile(\"movies\\missing.mpg\"): cannot open as MPEG-1, skipping it\n"},
      {u"C:\\elsewhere\\intro.mpg", false, 0,
       "[DSHOW] RenderFile(\"C:\\elsewhere\\intro.mpg\"): cannot open as MPEG-1, skipping it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // Has to be set before render(), because RenderFile is the call that reports the skip.
    settings().skip_intro = c.skip_intro;
    const uint32_t builder = create_graph();
    EXPECT_EQ(render(builder, c.path), c.log);
    const uint32_t control = face(builder, iid_media_control());
    const uint32_t event = face(builder, iid_media_event_ex());
    // With window 0 no message is posted, yet the completion event must still be found in the
    // queue below.
    call_method(event, kSetNotifyWindow, {c.notify_window != 0 ? window_ : 0, kNotify, kNotifyParam});
    EXPECT_EQ(call_method(control, kRun).eax, 0u);
    // The clock is not stepped between Run and this point, so completion does not depend on movie
    // time passing.
    const std::vector<Msg> queued = drain_queue();
    EXPECT_EQ(std::count_if(queued.begin(), queued.end(), [](const Msg& m) { return m[1] == kNotify; }),
              c.notify_window != 0 ? 1 : 0);
    EXPECT_EQ(events(event), std::vector<uint32_t>{1});
    EXPECT_TRUE(renderer_.images.empty());
    for (const uint32_t f : {event, control, builder}) call_method(f, kRelease);
  }
}

TEST_F(QuartzTest, ANonAsciiPathIsLoggedAndResolvedInItsNarrowedForm) {
  const uint32_t builder = create_graph();
  // The last letter of the name does not fit the narrow form and becomes "?", which matches the
  // copy of intro.mpg that SetUp stored under that name. Hence the size, length and audio track of
  // the intro.
  EXPECT_EQ(render(builder, u"movies\\intr\u00F6.mpg"),
            "[DSHOW] RenderFile(\"movies\\intr?.mpg\"): 320x240, 2.0 s, with audio\n");
  // The same graph takes a second RenderFile, and the log describes the new movie.
  EXPECT_EQ(render(builder, u"movies\\silent.mpg"),
            "[DSHOW] RenderFile(\"movies\\silent.mpg\"): 320x240, 2.0 s, no audio track\n");
  call_method(builder, kRelease);
}

// A FIFO would block the open itself and /dev/zero never ends: neither is a movie.
TEST_F(QuartzTest, AMovieThatIsNoRegularFileIsSkippedAtOnce) {
  const fs::path intro = process().game_dir / "movies" / "intro.mpg";
  const uint32_t builder = create_graph();
  const std::string skipped = "[DSHOW] RenderFile(\"movies\\intro.mpg\"): cannot open as MPEG-1, skipping it\n";
  // mkfifo and create_symlink both fail on a name that exists, so the previous entry is removed
  // before each of them.
  fs::remove(intro);
  ASSERT_EQ(mkfifo(intro.c_str(), 0600), 0);
  EXPECT_EQ(render(builder, u"movies\\intro.mpg"), skipped) << "a FIFO";
  fs::remove(intro);
  fs::create_symlink("/dev/zero", intro);
  EXPECT_EQ(render(builder, u"movies\\intro.mpg"), skipped) << "a link to /dev/zero";
  fs::remove(intro);
  // Puts the real movie back under its name. Without an overwrite option copy_file fails on an
  // existing target, so the link had to go first.
  fs::copy_file(media::testing::movie_file("intro.mpg"), intro);
  call_method(builder, kRelease);
}

// A name that runs into the end of the guest space is read no further: it names no file.
TEST_F(QuartzTest, ANameRunningOffTheGuestSpaceIsSkipped) {
  // Two UTF-16 units of 2 bytes fill the last 4 bytes of the space, leaving no room for a
  // terminator. The reader has to stop after "mo" by itself.
  constexpr uint32_t kLastUnits = kGuestAccessibleEnd - 4;
  mem::write<char16_t>(kLastUnits, u'm');
  mem::write<char16_t>(kLastUnits + 2, u'o');
  const uint32_t builder = create_graph();
  const ImportResult r = call_method(builder, kRenderFile, {kLastUnits, 0});
  EXPECT_EQ(r.eax, 0u);
  EXPECT_EQ(r.log, "[DSHOW] RenderFile(\"mo\"): cannot open as MPEG-1, skipping it\n");
  call_method(builder, kRelease);
}

// Pointers outside the guest space (into the null guard, or across its end) are E_POINTER
// with nothing written and nothing taken; a null one keeps its meaning, but a null out
// pointer of a creation or QueryInterface is refused too (its object would leak).
TEST_F(QuartzTest, BadPointersAreEPointerAndChangeNothing) {
  constexpr uint32_t kEPointer = 0x80004003;
  constexpr uint32_t kGetTypeInfoCount = 3, kGetNotifyFlags = 15;
  const uint32_t builder = create_graph();
  const uint32_t control = face(builder, iid_media_control());
  const uint32_t event = face(builder, iid_media_event_ex());
  ASSERT_EQ(call_method(control, kRun).eax, 0u);  // no movie: EC_COMPLETE waits in the queue
  const uint32_t out = scratch(4), p1 = scratch(4), p2 = scratch(4);
  // The high value also tests the arithmetic: 0xFFFFFFF0 plus the 16 bytes of a GUID wraps to 0 in
  // 32 bits, so a plain comparison of the end address would let it pass.
  for (const uint32_t bad : {0x100u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(bad);
    mem::write_u32(out, 0xDEADBEEF);
    const uint32_t iid = iid_graph_builder();
    // Each row makes one of the three pointers bad and leaves the other two valid, so every
    // pointer has to be checked on its own.
    for (const std::array<uint32_t, 3>& ids : {std::array{bad, iid, out}, std::array{clsid_filter_graph(), bad, out},
                                                std::array{clsid_filter_graph(), iid, bad}})
      EXPECT_EQ(call_import("ole32.dll", "CoCreateInstance", {ids[0], 0, 1, ids[1], ids[2]}).eax, kEPointer);
    EXPECT_EQ(call_method(builder, kQueryInterface, {bad, out}).eax, kEPointer);
    EXPECT_EQ(call_method(builder, kQueryInterface, {iid, bad}).eax, kEPointer);
    EXPECT_EQ(call_method(control, kGetState, {0, bad}).eax, kEPointer);
    for (const std::array<uint32_t, 3>& places : {std::array{bad, p1, p2}, std::array{out, bad, p2}, std::array{out, p1, bad}})
      EXPECT_EQ(call_method(event, kGetEvent, {places[0], places[1], places[2], 0}).eax, kEPointer);
    EXPECT_EQ(call_method(event, kWaitForCompletion, {0, bad}).eax, kEPointer);
    for (const uint32_t slot : {kGetTypeInfoCount, kGetEventHandle, kGetNotifyFlags})
      EXPECT_EQ(call_method(event, slot, {bad}).eax, kEPointer) << slot;
    EXPECT_EQ(mem::read_u32(out), 0xDEADBEEFu);
  }
  EXPECT_EQ(call_import("ole32.dll", "CoCreateInstance", {clsid_filter_graph(), 0, 1, iid_graph_builder(), 0}).eax,
            kEPointer);
  EXPECT_EQ(call_method(builder, kQueryInterface, {iid_media_control(), 0}).eax, kEPointer);
  // No reference was taken by any of them, and the event is still there.
  EXPECT_EQ(call_method(builder, kAddRef).eax, 4u);
  EXPECT_EQ(events(event), std::vector<uint32_t>{1});
  // Four references are open here: the creation, the two faces and the AddRef just above.
  for (int i = 0; i < 4; ++i) call_method(builder, kRelease);
}

TEST_F(QuartzTest, RunTwiceListsTheGraphOnceAndStopKeepsThePosition) {
  const uint32_t builder = create_graph();
  render(builder, u"movies\\silent.mpg");
  const uint32_t control = face(builder, iid_media_control());
  EXPECT_EQ(call_method(control, kRun).eax, 0u);
  EXPECT_EQ(call_method(control, kRun).eax, 0u);
  // Ten steps make 0.3 s, well short of the 2.0 s movie, so the graph is still in the middle when
  // it is paused.
  pump(10, 1);
  const size_t shown = renderer_.images.size();
  EXPECT_GT(shown, 0u);
  EXPECT_EQ(call_method(control, kPause).eax, 0u);
  EXPECT_EQ(state_of(control), 1u);
  // Five steps are 150 ms, time for at least three pictures if the movie were still running.
  pump(5, 1);
  EXPECT_EQ(renderer_.images.size(), shown);
  EXPECT_EQ(call_method(control, kStop).eax, 0u);
  EXPECT_EQ(state_of(control), 0u);
  pump(5, 1);
  EXPECT_EQ(renderer_.images.size(), shown);
  EXPECT_EQ(call_method(control, kRun).eax, 0u);
  // The movie ends only once, so asking for two finishes makes the pump use all 200 rounds. A
  // graph listed twice would have time to show extra pictures or a second finish line.
  const Pumped rest = pump(200, 2);
  // One walk a tick: the movie's 50 pictures in all, and one line when it ends.
  EXPECT_EQ(renderer_.images.size(), 50u);
  size_t lines = 0;
  for (size_t at = rest.log.find("finished after"); at != std::string::npos; at = rest.log.find("finished after", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
  call_method(control, kRelease);
  call_method(builder, kRelease);
}

TEST_F(QuartzTest, TheFacesShareOneCountAndDieTogether) {
  // This second graph stays alive to lend its method table once the other graph's faces are gone.
  const uint32_t live = create_graph();
  const uint32_t live_control = face(live, iid_media_control());
  const uint32_t builder = create_graph();
  const uint32_t control = face(builder, iid_media_control());
  // Creation, face() and this AddRef make 3. Two releases through the builder and one through the
  // control face bring the count to 0.
  EXPECT_EQ(call_method(control, kAddRef).eax, 3u);
  EXPECT_EQ(call_method(builder, kRelease).eax, 2u);
  EXPECT_EQ(call_method(builder, kRelease).eax, 1u);  // any face drops the shared count
  EXPECT_EQ(state_of(control), 0u);
  EXPECT_EQ(call_method(control, kRun).eax, 0u);  // alive: completes at once without a movie
  EXPECT_EQ(call_method(control, kRelease).eax, 0u);

  // Every face is gone now: the methods of a live graph's faces, called with one of them,
  // find no graph.
  auto slot = [](uint32_t object, uint32_t index) { return mem::read_u32(mem::read_u32(object) + 4 * index); };
  EXPECT_EQ(call_thunk(slot(live, kRelease), {builder}).eax, 0u);
  EXPECT_EQ(call_thunk(slot(live, kAddRef), {control}).eax, 0u);
  EXPECT_EQ(call_thunk(slot(live, kRenderFile), {builder, guest_wide(u"movies\\intro.mpg"), 0}).eax, kEFail);
  EXPECT_EQ(call_thunk(slot(live_control, kRun), {control}).eax, kEFail);
  const uint32_t out = scratch(4);
  mem::write_u32(out, 0xDEADBEEF);
  // Unlike Run and RenderFile, GetState answers success for a dead face and writes 0, the stopped
  // state, over the marker.
  EXPECT_EQ(call_thunk(slot(live_control, kGetState), {control, 0, out}).eax, 0u);
  EXPECT_EQ(mem::read_u32(out), 0u);
  // The calls with dead faces left the live graph's count alone: it still goes from 2 to 1 and
  // then to 0.
  EXPECT_EQ(call_method(live_control, kRelease).eax, 1u);
  EXPECT_EQ(call_method(live, kRelease).eax, 0u);
}

TEST_F(QuartzTest, ARefusedInterfaceIsLoggedOnEveryCall) {
  const uint32_t out = scratch(4);
  const std::string line = "[DSHOW] QueryInterface({12345678-9ABC-DEF0-0123-456789ABCDEF}) refused\n";
  mem::write_u32(out, 0xDEADBEEF);
  const ImportResult created =
      call_import("ole32.dll", "CoCreateInstance", {clsid_filter_graph(), 0, 1, iid_refused(), out});
  EXPECT_EQ(created.eax, kENoInterface);
  EXPECT_EQ(created.log, line);
  // A refusal clears the out pointer, whereas a bad pointer among the arguments leaves it
  // untouched.
  EXPECT_EQ(mem::read_u32(out), 0u);

  const uint32_t builder = create_graph();
  // The second round shows that the line is not held back after it has been logged once.
  for (int i = 0; i < 2; ++i) {
    mem::write_u32(out, 0xDEADBEEF);
    const ImportResult r = call_method(builder, kQueryInterface, {iid_refused(), out});
    EXPECT_EQ(r.eax, kENoInterface);
    EXPECT_EQ(r.log, line);
    EXPECT_EQ(mem::read_u32(out), 0u);
  }
  const uint32_t event = face(builder, iid_media_event_ex());
  mem::write_u32(out, 0xDEADBEEF);
  EXPECT_EQ(call_method(event, kGetEventHandle, {out}).eax, kENotImpl);
  EXPECT_EQ(mem::read_u32(out), 0u);
  // This graph has never run, and still the wait returns success with completion code 1.
  EXPECT_EQ(call_method(event, kWaitForCompletion, {1000, out}).eax, 0u);
  EXPECT_EQ(mem::read_u32(out), 1u);
  call_method(event, kRelease);
  // Reaching 0 here proves that the two refused queries took no reference.
  EXPECT_EQ(call_method(builder, kRelease).eax, 0u);
}

// The key script's save runs guest code, which may release a graph while the tick walks
// the playing graphs: a graph released before the walk reaches it, or while it is being
// advanced, is neither presented nor finished afterwards and dies with the tick.
TEST_F(QuartzTest, AGraphReleasedDuringTheTickIsNeitherAdvancedNorFinished) {
  // The save fires while the first graph shows its image. Releasing the second graph covers one
  // the walk has yet to reach; releasing the first covers the one being advanced.
  for (const bool release_later_graph : {true, false}) {
    SCOPED_TRACE(release_later_graph);
    renderer_.images.clear();
    const uint32_t first = create_graph();
    render(first, u"movies\\intro.mpg");
    const uint32_t second = create_graph();
    render(second, u"movies\\silent.mpg");
    const uint32_t released = release_later_graph ? second : first;
    // The original sink is kept so that it can be put back after the pump; the replacement differs
    // only in its save callback.
    const input::ScriptSink sink = input::script_sink();
    input::ScriptSink saving = sink;
    saving.save = [released](uint32_t) { EXPECT_EQ(call_method(released, kRelease).eax, 0u); };
    input::set_script_sink(saving);
    std::string error;
    input::set_key_script(input::parse_key_script("1m:save1", error));

    // The first graph is started first, so the walk reaches it first and its image 1 triggers the
    // save.
    for (const uint32_t graph : {first, second}) {
      const uint32_t control = face(graph, iid_media_control());
      call_method(control, kRun);
      // Dropping the control face at once leaves the creation reference alone, so the single
      // release in the save callback brings the count to 0.
      call_method(control, kRelease);
    }
    clock_.step(0.03);
    tick_movies();
    // The first graph showed image 1, whose save released one graph.
    EXPECT_EQ(renderer_.images.size(), release_later_graph ? 1u : 2u);
    const Pumped rest = pump(200, 1);
    input::set_script_sink(sink);
    // If the second graph was released, the first shows all its 50 pictures. If the first was
    // released, its one picture and the 50 of the second make 51.
    EXPECT_EQ(renderer_.images.size(), release_later_graph ? 50u : 51u);
    const std::string survivor = release_later_graph ? "intro" : "silent";
    const std::string gone = release_later_graph ? "silent" : "intro";
    EXPECT_NE(rest.log.find("\"movies\\" + survivor + ".mpg\" finished"), std::string::npos) << rest.log;
    EXPECT_EQ(rest.log.find("\"movies\\" + gone + ".mpg\" finished"), std::string::npos) << rest.log;
    // Only the survivor is left to release; the other graph lost its last reference in the save
    // callback.
    call_method(release_later_graph ? first : second, kRelease);
  }
}

}  // namespace
}  // namespace vl::host::win32
