// Starting SDL leaves the process's signals alone: Ctrl+C keeps its default action
// instead of becoming an SDL quit event that nobody reads.
#include "vl/host/platform/sdl.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace vl::host::platform {
namespace {

TEST(StartSdl, KeepsTheDefaultSignalActions) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(start_sdl(SDL_INIT_AUDIO));
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
  }
  const Status unknown = [] {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    return start_sdl(SDL_INIT_VIDEO);
  }();
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no-such-driver"), std::string::npos) << unknown.error();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);  // the other tests choose their own driver
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace vl::host::platform
