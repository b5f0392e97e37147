// The launcher program end to end: Velmora run from the build's bundle on the sample game,
// with a fresh home folder, and its output read back.
#include "vl/child_process.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kVelmora = VL_VELMORA_PROGRAM;
const std::string kSampleGame = VL_SAMPLE_GAME_DIR;
const fs::path kResources = VL_RESOURCES_DIR;

struct Ran {
  int status = -1;
  Lines lines;
  std::string err;
};

class Velmora : public testing::Test {
 protected:
  // The program (or xvfb-run with it) in an environment without a window server, a fresh
  // home folder and, when asked, the known-builds hook naming the sample; then the extra
  // variables.
  Ran run(std::vector<std::string> argv, bool knownBuilds = true, const Lines& extra = {}) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view variable(*entry);
      const std::string_view name = variable.substr(0, variable.find('='));
      if (name != "HOME" && name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
          name != "VL_EXTRA_KNOWN_BUILDS")
        environment.emplace_back(variable);
    }
    environment.push_back("HOME=" + home().native());
    if (knownBuilds) environment.push_back(std::string("VL_EXTRA_KNOWN_BUILDS=") + VL_KNOWN_BUILDS_FILE);
    environment.insert(environment.end(), extra.begin(), extra.end());
    vl::ChildOptions options;
    options.environment = environment;
    const vl::Result<vl::ChildResult> result = vl::run_child(argv, options);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    Ran ran;
    if (!result) return ran;
    ran.status = result->status;
    ran.err = result->err;
    std::istringstream lines(result->out);
    for (std::string line; std::getline(lines, line);) ran.lines.push_back(line);
    return ran;
  }
  Ran headless(const Lines& arguments, bool knownBuilds = true) {
    std::vector<std::string> argv = {kVelmora, "--headless"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, knownBuilds);
  }

  fs::path home() const { return home_.path(); }
  fs::path support() const { return home() / "Library/Application Support/Velmora"; }

  // What status prints for the sample's runtime with this resolution: the paths in the
  // support folder ("Application Support") quoted for the shell.
  std::string runtimeLine(const std::string& resolution) const {
    std::string line = fmt::format(
        "{} --game {} --native '{}/build/libgta_sa_native.dylib' --manifest {} --window-mode borderless "
        "--display 0 --resolution {}",
        (fs::path(kVelmora).parent_path() / "vl-runtime").native(), kSampleGame, support().native(),
        (kResources / "manifest").native(), resolution);
    if (fs::exists(kResources / "mods/settings.yaml"))
      line += fmt::format(" --settings-schema {} --settings '{}/mods.conf'",
                          (kResources / "mods/settings.yaml").native(), support().native());
    return line;
  }

  std::string gameLine() const { return "game: " + kSampleGame + "/gta_sa.exe sample supported"; }

 private:
  vl::testkit::TempDir home_;
};

TEST_F(Velmora, ConvertsTheSampleThenReportsItUpToDate) {
  const Ran converted = headless({"--game", kSampleGame, "convert"});
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err, "");
  ASSERT_FALSE(converted.lines.empty());
  EXPECT_EQ(converted.lines.front(), gameLine());
  EXPECT_EQ(converted.lines.back(), "conversion: up to date");
  // These lines in this order, others between them.
  const Lines milestones = {"phase: Lifting", "progress: 0% (Lifting the game's functions)", "phase: Compiling",
                            "phase: Linking", "phase: Done", "progress: 100% (Conversion finished)",
                            "conversion: up to date"};
  auto next = converted.lines.begin();
  for (const std::string& milestone : milestones) {
    next = std::find(next, converted.lines.end(), milestone);
    ASSERT_NE(next, converted.lines.end()) << "missing or out of order: " << milestone;
  }
  int last = -1;
  for (const std::string& line : converted.lines) {
    if (!line.starts_with("progress: ")) continue;
    const int percent = std::stoi(line.substr(10));
    EXPECT_GT(percent, last) << line;
    last = percent;
  }

  const Ran status = headless({"--game", kSampleGame, "status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.lines, (Lines{gameLine(), "conversion: up to date", runtimeLine("1920x1080")}));

  // The printed line plays the converted sample as it stands.
  ASSERT_EQ(status.lines.size(), 3u);
  const Ran played = run({"/bin/sh", "-c", status.lines[2]});
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_NE(played.err.find("sample: sum of squares 1..10 = 385"), std::string::npos) << played.err;
}

// A PNG file as libpng reads it: its size and its pixels as RGBA bytes, row by row; an
// empty picture when it cannot be read.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;

  // The mean of the red, green and blue of the pixel.
  int brightness(uint32_t x, uint32_t y) const {
    const uint8_t* pixel = &rgba[(size_t(y) * width + x) * 4];
    return (pixel[0] + pixel[1] + pixel[2]) / 3;
  }

  // The bands of rows that hold the Play screen's green (its verified line and its "up to
  // date" line, symbol and text), each as the width from its first green pixel to its last.
  std::vector<uint32_t> greenLineWidths() const {
    std::vector<uint32_t> widths;
    bool inBand = false;
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t first = width, last = 0;
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* pixel = &rgba[(size_t(y) * width + x) * 4];
        if (pixel[1] > pixel[0] + 50 && pixel[1] > pixel[2] + 30) {
          first = std::min(first, x);
          last = x;
        }
      }
      if (first > last) {
        inBand = false;
        continue;
      }
      if (!inBand) widths.push_back(0);
      inBand = true;
      widths.back() = std::max(widths.back(), last - first + 1);
    }
    return widths;
  }
};

Picture readPng(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file.c_str()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) return {};
  return picture;
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Velmora, SnapshotsOfTheConvertedSample) {
  ASSERT_EQ(headless({"--game", kSampleGame, "convert"}).status, 0);
  const Lines offscreen = {"QT_QPA_PLATFORM=offscreen"};
  std::vector<std::string> pictures;
  for (const char* screen : {"play", "settings", "storage", "logs", "updates"}) {
    SCOPED_TRACE(screen);
    const fs::path file = home() / (std::string(screen) + ".png");
    const Ran ran = run({kVelmora, "--headless", "--game", kSampleGame, "--screen", screen, "snapshot", file.native()},
                        true, offscreen);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.lines, Lines{"snapshot: " + file.native()});
    const Picture picture = readPng(file);
    EXPECT_EQ(picture.width, 900u);
    EXPECT_EQ(picture.height, 680u);
    // The light appearance: the bottom corners of the sidebar and of the screen are light.
    if (!picture.rgba.empty()) {
      EXPECT_GT(picture.brightness(20, 670), 200);
      EXPECT_GT(picture.brightness(880, 670), 200);
    }
    pictures.push_back(bytesOf(file));
    // The Play screen shows the verified executable and the finished conversion, each a
    // line of green text after its symbol.
    const std::vector<uint32_t> green = picture.greenLineWidths();
    if (std::string_view(screen) == "play") {
      ASSERT_EQ(green.size(), 2u) << "the verified line and \"Converted and up to date\"";
      for (uint32_t width : green) EXPECT_GT(width, 120u) << "a symbol with its text";
    }
  }
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t j = i + 1; j < pictures.size(); ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " and " << j;

  // The file name as given, relative to the working directory; twice the pixels at scale 2.
  const Ran scaled = run({"/bin/sh", "-c", "cd \"$HOME\" && exec \"$0\" --headless --game \"$1\" snapshot p.png",
                          kVelmora, kSampleGame},
                         true, {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=2"});
  EXPECT_EQ(scaled.status, 0);
  EXPECT_EQ(scaled.err, "");
  EXPECT_EQ(scaled.lines, Lines{"snapshot: p.png"});
  const Picture scaledPicture = readPng(home() / "p.png");
  EXPECT_EQ(scaledPicture.width, 1800u);
  EXPECT_EQ(scaledPicture.height, 1360u);
}

TEST_F(Velmora, HeadlessAnswers) {
  struct Case {
    const char* what;
    Lines arguments;
    bool knownBuilds;
    int status;
    Lines lines;  // "*" stands for any one line
  };
  const std::string usage =
      "usage: Velmora --headless [--game DIR] status|convert|snapshot FILE.png|report FILE.zip|check-updates";
  const Case cases[] = {
      {"no arguments, no launcher.json", {}, true, 64, {"no game folder; pass --game DIR"}},
      {"the sample without the hook", {"--game", kSampleGame}, false, 2,
       {"game: " + kSampleGame + "/gta_sa.exe unrecognized unknown", "*"}},
      {"a file more for the snapshot", {"--game", kSampleGame, "snapshot", "first.png", "second.png"}, true, 64,
       {gameLine(), usage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ran ran = headless(c.arguments, c.knownBuilds);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.err, "");
    ASSERT_EQ(ran.lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i)
      if (c.lines[i] != "*") {
        EXPECT_EQ(ran.lines[i], c.lines[i]);
      }
  }
  EXPECT_FALSE(fs::exists(support() / "launcher.json"));
}

TEST_F(Velmora, TheSavedDisplayPastTheLastBecomesTheFirst) {
  fs::create_directories(support());
  std::ofstream(support() / "launcher.json")
      << fmt::format(R"({{"display": 3, "gamePath": "{}", "height": 0, "skipIntro": false, "width": 0, )"
                     R"("windowMode": "borderless"}})",
                     kSampleGame);
  const Ran ran = headless({});
  EXPECT_EQ(ran.status, 0);
  ASSERT_EQ(ran.lines.size(), 3u);
  EXPECT_EQ(ran.lines[2], runtimeLine("1920x1080"));
}

TEST_F(Velmora, AnXServerThatCannotBeReachedIsNoDisplay) {
  const Ran ran = run({kVelmora, "--headless", "--game", kSampleGame}, true,
                      {"DISPLAY=:9876", "QT_QPA_PLATFORM=xcb"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "") << "nothing from Qt either";
  ASSERT_EQ(ran.lines.size(), 3u);
  EXPECT_EQ(ran.lines[2], runtimeLine("1920x1080"));
}

TEST_F(Velmora, WithoutHeadlessFirstTheWindowIsAsked) {
  for (const Lines& argv : {Lines{kVelmora}, Lines{kVelmora, "status", "--headless"}, Lines{kVelmora, "--Headless"}}) {
    const Ran ran = run(argv);
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(ran.lines.empty());
    EXPECT_EQ(ran.err, "Velmora: no window server; set DISPLAY or use --headless\n");
  }
}

// A converter with a sleeping worker that holds the build folder's lock, run by a copy of
// the program in a bundle of its own; the first run waits until it is interrupted, the
// next converts at once.
constexpr std::string_view kLockingConverter = R"(#!/bin/sh
exec 9> "${11}/converter.lock"
flock -n 9 || { echo '{"event":"error","message":"The build folder is in use by another vl-converter."}'; exit 1; }
if [ -e "${11}/interrupted" ]; then
  touch "${11}/libgta_sa_native.dylib"
  echo '{"event":"result"}'
  exit 0
fi
touch "${11}/interrupted"
echo $$ > "${11}/group"
sleep 60 &
echo '{"event":"stage","stage":"lift"}'
wait
)";

TEST_F(Velmora, AnInterruptedConversionTakesTheConverterAlong) {
  const vl::testkit::TempDir bundle;
  const fs::path programs = bundle.path() / "bin";
  fs::create_directories(programs);
  fs::copy_file(kVelmora, programs / "Velmora");  // a link would find the build's own bundle
  const fs::path game = home() / "game";
  fs::create_directories(game);
  bundle.write("bin/vl-probe", fmt::format("#!/bin/sh\necho '{{\"path\":\"{}/gta_sa.exe\",\"status\":\"supported\","
                                           "\"build\":\"1.0 US\",\"size\":1,\"sha256\":\"{}\",\"message\":\"\"}}'\n",
                                           game.native(), std::string(64, 'c')));
  bundle.write("bin/vl-converter", kLockingConverter);
  for (const char* tool : {"vl-probe", "vl-converter"}) fs::permissions(programs / tool, fs::perms::owner_all);
  bundle.write("Resources/runtime/guest_intrinsics.bc", "bitcode");
  bundle.write("Resources/analysis/functions.json", "[]");
  const std::vector<std::string> convert = {(programs / "Velmora").native(), "--headless", "--game", game.native(),
                                            "convert"};

  // In a process group of its own, as a terminal starts a command.
  auto output = vl::make_pipe();
  ASSERT_TRUE(output);
  vl::ChildOptions options;
  options.environment = std::vector<std::string>{"HOME=" + home().native(), "PATH=/usr/bin:/bin"};
  options.stdout_fd = output->write.get();
  options.own_process_group = true;
  const vl::Result<pid_t> launcher = vl::spawn_child(convert, options);
  ASSERT_TRUE(launcher) << launcher.error();
  output->write.reset();
  FILE* lines = ::fdopen(::dup(output->read.get()), "r");
  ASSERT_NE(lines, nullptr);
  Lines printed;
  char line[4096];
  while (std::fgets(line, sizeof line, lines) != nullptr) {
    printed.emplace_back(line);
    if (printed.back().starts_with("phase: ")) break;
  }
  ASSERT_FALSE(printed.empty());
  ASSERT_EQ(printed.back(), "phase: Lifting\n");
  ASSERT_EQ(::killpg(*launcher, SIGINT), 0);  // Ctrl+C
  while (std::fgets(line, sizeof line, lines) != nullptr) printed.emplace_back(line);
  std::fclose(lines);
  EXPECT_EQ(printed.back(), "convert: Conversion cancelled.\n");
  const vl::Result<int> ended = vl::wait_child(*launcher);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, 128 + SIGINT) << "ended by the signal";

  const fs::path build = home() / "Library/Application Support/Velmora/build";
  const pid_t group = std::stoi(bytesOf(build / "group"));
  bool gone = false;
  for (int tenth = 0; tenth < 50 && !gone; ++tenth) {
    gone = ::killpg(group, 0) != 0 && errno == ESRCH;
    if (!gone) ::usleep(100'000);
  }
  EXPECT_TRUE(gone) << "a process of the converter's group outlived the launcher";

  vl::ChildOptions plain;
  plain.environment = options.environment;
  const vl::Result<vl::ChildResult> again = vl::run_child(convert, plain);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->status, 0) << again->out;
  EXPECT_TRUE(again->out.ends_with("conversion: up to date\n")) << again->out;
}

// A user with no entry in the password database and no HOME has no home folder: the
// launcher says so rather than keep its folders under the working folder.
TEST_F(Velmora, WithoutAHomeFolderItStops) {
  constexpr uid_t kStranger = 54321;
  if (::getuid() != 0 || ::getpwuid(kStranger) != nullptr) GTEST_SKIP() << "needs root and a uid without an entry";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
  const std::string drop = fmt::format("/usr/bin/setpriv --reuid={0} --regid={0} --clear-groups", kStranger);
  const vl::testkit::TempDir work;  // where a launcher without a home would keep its folders
  fs::permissions(work.path(), fs::perms::all);
  for (const std::string& home : {std::string("unset"), std::string("HOME= ")}) {
    SCOPED_TRACE(home);
    const std::string command = (home == "unset" ? "" : home) + drop + " \"$0\" --headless --game \"$1\" status";
    vl::ChildOptions options;
    options.environment = environment;
    options.working_dir = work.path();
    const vl::Result<vl::ChildResult> ran = vl::run_child({"/bin/sh", "-c", command, kVelmora, kSampleGame}, options);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->status, 1);
    EXPECT_EQ(ran->out,
              "Velmora needs a home folder: HOME is unset or empty and the user has no entry in the password "
              "database.\n");
    EXPECT_TRUE(fs::is_empty(work.path())) << "nothing kept under the working folder";
  }
}

// Run under its own CTest lock: xvfb-run picks a free display number, racing others.
TEST_F(Velmora, UnderAnXServerTheScreenGivesTheResolution) {
  const Ran ran = run({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", kVelmora, "--headless", "--game",
                       kSampleGame});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  ASSERT_EQ(ran.lines.size(), 3u);
  EXPECT_EQ(ran.lines[2], runtimeLine("1280x1024"));
}

}  // namespace
