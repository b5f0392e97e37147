// The launcher program end to end: Velmora run from the build's bundle on the sample game,
// with a fresh home folder, and its output read back.
#include "vl/child_process.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <fmt/format.h>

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

  // What status prints for the sample's runtime with this resolution.
  std::string runtimeLine(const std::string& resolution) const {
    std::string line = fmt::format(
        "vl-runtime --game {} --native {}/build/libgta_sa_native.dylib --manifest {} --window-mode borderless "
        "--display 0 --resolution {}",
        kSampleGame, support().native(), (kResources / "manifest").native(), resolution);
    if (fs::exists(kResources / "mods/settings.yaml"))
      line += fmt::format(" --settings-schema {} --settings {}/mods.conf", (kResources / "mods/settings.yaml").native(),
                          support().native());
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
