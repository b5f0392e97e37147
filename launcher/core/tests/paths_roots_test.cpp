// Where the real roots lie. These tests only compute paths: nothing is made or read there.
#include "vl/launcher/paths.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;

// Sets HOME (or unsets it for none) for one test and puts it back afterwards.
class HomeVariable : public vl::testkit::ScopedEnv {
 public:
  explicit HomeVariable(const char* value) : ScopedEnv("HOME", value) {}
};

TEST(PathRoots, HomeIsHomeElseThePasswordDatabase) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // The result of getpwuid lies in storage that a later call may overwrite, so the folder is
  // copied into a path before Paths is asked anything.
  const fs::path fromDatabase = entry->pw_dir;
  struct Case {
    const char* home;
    fs::path expected;
  };
  // An empty HOME expects the same folder as an unset one. Taken as it stands, it would turn the
  // two folders below into relative paths such as "Library/Logs/Velmora".
  const Case cases[] = {{"/home/someone", "/home/someone"}, {nullptr, fromDatabase}, {"", fromDatabase}};
  for (const Case& c : cases) {
    // Scoped to the loop body, so HOME is put back before the next case sets its own value.
    HomeVariable home(c.home);
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    EXPECT_EQ(Paths::roots().home, c.expected);
    EXPECT_EQ(Paths::supportFolder(), c.expected / "Library/Application Support/Velmora");
    EXPECT_EQ(Paths::logsFolder(), c.expected / "Library/Logs/Velmora");
  }
}

TEST(PathRoots, LocationsUnderTheHomeFolder) {
  HomeVariable home("/home/someone");
  const fs::path support = "/home/someone/Library/Application Support/Velmora";
  EXPECT_EQ(Paths::buildFolder(), support / "build");
  EXPECT_EQ(Paths::nativeLibrary(), support / "build/libgta_sa_native.dylib");
  EXPECT_EQ(Paths::shards(), support / "build/shards");
  EXPECT_EQ(Paths::stamp(), support / "build/stamp.json");
  EXPECT_EQ(Paths::documents(), support / "Documents");
}

TEST(PathRoots, TheBundleIsTheRunningProgramsFolder) {
  const fs::path program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(Paths::roots().programs, program.parent_path());
  EXPECT_EQ(Paths::tool("vl-probe"), program.parent_path() / "vl-probe");
  // Resources is a sibling of the programs folder: a program at /b/bin/test gives
  // /b/Resources/mods/settings.yaml, hence the two parent_path calls.
  EXPECT_EQ(Paths::resource("mods/settings.yaml"), program.parent_path().parent_path() / "Resources/mods/settings.yaml");
  EXPECT_EQ(Paths::resource("analysis"), program.parent_path().parent_path() / "Resources/analysis");
}

}  // namespace
}  // namespace vl::launcher
