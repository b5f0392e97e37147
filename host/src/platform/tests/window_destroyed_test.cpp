// The destroyed-window hook: it runs before the host window and its surface go, both when
// the game destroys its window and when a second window of the same handle replaces it.
#include "vl/host/platform/window_destroyed.hpp"
#include "window_fixture.hpp"

namespace vl::host::platform {
namespace {

struct Reported {
  uint32_t hwnd;
  bool surface_alive;  // the host window was still there
};

FakeWindowSystem* g_fake = nullptr;
WindowId g_watched = 0;
std::vector<Reported> g_reports;

void record(uint32_t hwnd) { g_reports.push_back({hwnd, g_fake->windows.count(g_watched) == 1}); }

class WindowDestroyedTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    g_fake = fake;
    g_reports.clear();
    set_window_destroyed_hook(record);
  }
  void TearDown() override {
    set_window_destroyed_hook(nullptr);
    WindowTest::TearDown();
  }
};

TEST_F(WindowDestroyedTest, RunsWhileTheSurfaceStillExists) {
  g_watched = open(5, 640, 480);
  destroy_window(5);
  destroy_window(5);  // no window any more: nothing to report
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].hwnd, 5u);
  EXPECT_TRUE(g_reports[0].surface_alive);
  EXPECT_EQ(fake->windows.count(g_watched), 0u);

  g_watched = open(6, 640, 480);
  open(6, 800, 600);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[1].hwnd, 6u);
  EXPECT_TRUE(g_reports[1].surface_alive);
}

}  // namespace
}  // namespace vl::host::platform
