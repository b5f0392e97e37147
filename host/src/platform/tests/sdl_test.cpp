// Starting SDL leaves the process's signals alone: Ctrl+C keeps its default action
// instead of becoming an SDL quit event that nobody reads.
#include "vl/host/platform/sdl.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>

namespace vl::host::platform {
namespace {

TEST(StartSdl, KeepsTheDefaultSignalActions) {
  const testkit::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  const testkit::ScopedEnv video("SDL_VIDEODRIVER", "no-such-driver");
  ASSERT_TRUE(start_sdl(SDL_INIT_AUDIO));
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
  }
  const Status unknown = start_sdl(SDL_INIT_VIDEO);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no-such-driver"), std::string::npos) << unknown.error();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);  // the other tests choose their own driver
}

}  // namespace
}  // namespace vl::host::platform
