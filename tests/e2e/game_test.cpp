// The game program (tests/fixtures/programs/game.c) through the whole pipeline: converted
// by vl-converter and run lifted by vl-runtime, headless, with scripted input on the game
// frames, the movie frames and the pad; what it drew (the captured frames, read with
// libpng), what it played (the captured mix, read by the audio kit's WAV reader) and
// what input it saw (its own lines) are checked against the program's constants, then
// the interpreted run must say and draw the same. Under an X server it presents into the
// game window, holds its last frame and leaves when the user asks it to quit.
#include "mode_run.hpp"
#include "vl/gfx/testkit/png_reader.hpp"
#include "vl/host/audio/test_kit.hpp"
#include "vl/host/platform/x_server_kit.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <span>
#include <thread>

namespace vl::host {
namespace {

using gfx::testkit::PngImage;
using gfx::testkit::read_png;
using testing::interp_only_game;
using testing::mode_run;
using testing::ModeRun;
using vl::testkit::TempDir;

// The program's constants (game.c, game.h, game_scene.c).
constexpr int kFrames = 8;
constexpr uint32_t kSky = 0xA0B8D0;  // the clear and fog colour

// Taps of "a" with the movie's tenth picture, of the space bar with game frame 3 and of the
// pad's A with frame 6; the right arrow held from frame 2 to 4 and the left stick pushed
// up with frame 5 until frame 6. A step made with a frame reaches the program in the next
// one, and a tap is released in the one after.
constexpr const char* kKeys = "10m:a,2:right+,3:space,4:right-,5:lstick@0:100,6:lstick@0:0,6:pad.a";
const std::vector<std::string> kInputLines = {
    "movie: WM_KEYDOWN 0x00000041",    "movie: WM_KEYUP 0x00000041",
    "frame 3: WM_KEYDOWN 0x00000027",  "frame 3: keyboard down 0x000000cd",
    "frame 4: WM_KEYDOWN 0x00000020",  "frame 4: keyboard down 0x00000039",
    "frame 5: WM_KEYUP 0x00000027",    "frame 5: WM_KEYUP 0x00000020",
    "frame 5: keyboard up 0x00000039", "frame 5: keyboard up 0x000000cd",
    "frame 6: joystick y 0xffffff9c",  "frame 7: joystick button down 0x00000001",
    "frame 7: joystick y 0x00000000",  "frame 8: joystick button up 0x00000001",
};

// Where the camera is in each frame: half a unit to the right in frames 3 and 4 (the
// arrow key), half a unit forward in frame 6 (the stick).
struct Camera {
  double x, z;
};
Camera camera_in(int frame) { return {0.5 * std::clamp(frame - 2, 0, 2), frame >= 6 ? 0.5 : 0.0}; }

const std::string kGameDir = std::string(VL_FIXTURES_DIR) + "/e2e_game-game";
const std::string kLifted = std::string(VL_E2E_WORK) + "/game.converted/libgta_sa_native.dylib";

std::vector<std::string> game_args(const std::string& library, const std::filesystem::path& out,
                                   const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--game", kGameDir, "--native", library, "--capture-dir", out.string(),
                                   "--audio-capture", (out / "game.wav").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// A headless run that ends after kFrames frames, every frame and movie picture captured.
ModeRun run_headless(const std::string& library, const std::filesystem::path& out) {
  return mode_run(testing::run_program(game_args(
      library, out,
      {"--no-audio", "--keys", kKeys, "--capture-frames", "all", "--exit-after-frames", std::to_string(kFrames)})));
}

std::filesystem::path frame_file(const std::filesystem::path& out, const char* prefix, int number) {
  return out / fmt::format("{}_{:05}.png", prefix, number);
}

// --- The scene as Direct3D 9 draws it ---------------------------------------------------------

struct Vec3 {
  double x, y, z;
  Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator*(double k) const { return {x * k, y * k, z * k}; }
  Vec3 operator*(Vec3 o) const { return {x * o.x, y * o.y, z * o.z}; }
  double dot(Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
  double length() const { return std::sqrt(dot(*this)); }
  Vec3 normalised() const { return *this * (1 / length()); }
};

constexpr double kEyeHeight = 1.6, kScaleX = 0.75, kScaleY = 1.0;

// Camera space (the view only moves) to the pixel grid, whose pixel centres are whole numbers.
struct ScreenPoint {
  double x, y, w;
};
ScreenPoint project(Vec3 p) { return {320 + 320 * kScaleX * p.x / p.z, 240 - 240 * kScaleY * p.y / p.z, p.z}; }

Vec3 camera_space(Vec3 world, int frame) {
  const Camera c = camera_in(frame);
  return world - Vec3{c.x, kEyeHeight, c.z};
}

uint32_t rgb(Vec3 c) {
  const auto level = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return level(c.x) << 16 | level(c.y) << 8 | level(c.z);
}
Vec3 saturated(Vec3 c) { return {std::clamp(c.x, 0.0, 1.0), std::clamp(c.y, 0.0, 1.0), std::clamp(c.z, 0.0, 1.0)}; }
Vec3 colour_of(uint32_t rgb) {
  return Vec3{double(rgb >> 16 & 255), double(rgb >> 8 & 255), double(rgb & 255)} * (1 / 255.0);
}

// Each channel within `tolerance` levels.
bool near(uint32_t rgb, uint32_t expected, int tolerance) {
  for (const int shift : {16, 8, 0})
    if (std::abs(int(rgb >> shift & 0xFF) - int(expected >> shift & 0xFF)) > tolerance) return false;
  return true;
}

// The box: centre, half size and its turn of 6 degrees a frame from none in frame 1;
// its material and the two lights.
constexpr Vec3 kBoxCentre{0, 0.6, 5};
constexpr double kBoxHalf = 0.6, kTurn = 6 * 3.14159265358979323846 / 180;
constexpr Vec3 kMaterialDiffuse{0.85, 0.25, 0.2}, kMaterialSpecular{0.9, 0.9, 0.9};
constexpr double kPower = 20, kAmbient = 0x30 / 255.0;
constexpr Vec3 kSunDirection{0.48, -0.8, 0.36}, kSunDiffuse{0.9, 0.85, 0.75}, kSunSpecular{0.5, 0.5, 0.5};
constexpr Vec3 kLampPosition{1.6, 1.8, 3.6}, kLampDiffuse{1.0, 0.8, 0.4}, kLampSpecular{1, 1, 1};
constexpr double kLampRange = 10, kLampAttenuation0 = 0.2, kLampAttenuation1 = 0.3;

struct LitColours {
  Vec3 diffuse, specular;
};

// The fixed-function vertex lighting (camera space, local viewer): each light's diffuse
// term N.L and Blinn's specular term (N.H)^power, the point light attenuated by
// 1 / (a0 + a1 d), the material's ambient over the global ambient; each colour saturated.
LitColours light_vertex(Vec3 position, Vec3 normal, int frame) {
  struct Light {
    Vec3 to_light;
    double attenuation;
    Vec3 diffuse, specular;
  };
  const Vec3 lamp = camera_space(kLampPosition, frame) - position;
  const double d = lamp.length();
  const Light lights[] = {
      {kSunDirection * -1, 1, kSunDiffuse, kSunSpecular},
      {lamp * (1 / d), d > kLampRange ? 0 : 1 / (kLampAttenuation0 + kLampAttenuation1 * d), kLampDiffuse,
       kLampSpecular},
  };
  const Vec3 to_eye = (position * -1).normalised();
  Vec3 diffuse{0, 0, 0}, specular{0, 0, 0};
  for (const Light& l : lights) {
    const double n_dot_l = std::max(normal.dot(l.to_light), 0.0);
    diffuse = diffuse + l.diffuse * (l.attenuation * n_dot_l);
    if (n_dot_l > 0)
      specular = specular +
                 l.specular *
                     (l.attenuation * std::pow(std::max(normal.dot((l.to_light + to_eye).normalised()), 0.0), kPower));
  }
  return {saturated(kMaterialDiffuse * kAmbient + kMaterialDiffuse * diffuse), saturated(kMaterialSpecular * specular)};
}

// A face of the box as the program makes it: its outward normal n and edges a and b,
// the corners n-a-b, n-a+b, n+a+b, n+a-b times the half size, the triangles (0, 1, 2)
// and (0, 2, 3).
struct BoxFace {
  const char* name;
  Vec3 n, a, b;
};
constexpr BoxFace kBoxFront{"front", {0, 0, -1}, {1, 0, 0}, {0, 1, 0}};
constexpr BoxFace kBoxRight{"right", {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
constexpr std::array<std::array<int, 3>, 2> kFaceTriangles = {{{0, 1, 2}, {0, 2, 3}}};

// Turned about y as a row vector times the program's world matrix.
Vec3 turned(Vec3 v, int frame) {
  const double angle = kTurn * (frame - 1), c = std::cos(angle), s = std::sin(angle);
  return {v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
}

std::array<Vec3, 4> box_corners(const BoxFace& face, int frame) {
  const double signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  std::array<Vec3, 4> corners;
  for (int i = 0; i < 4; ++i) {
    const Vec3 model = (face.n + face.a * signs[i][0] + face.b * signs[i][1]) * kBoxHalf;
    corners[i] = camera_space(turned(model, frame) + kBoxCentre, frame);
  }
  return corners;
}

// The colour of the lit face at a pixel inside one of its triangles: the vertex colours
// interpolated perspective-correctly, the specular added.
std::optional<uint32_t> box_pixel(const BoxFace& face, int frame, double px, double py) {
  const std::array<Vec3, 4> corners = box_corners(face, frame);
  const Vec3 normal = turned(face.n, frame);
  for (const auto& triangle : kFaceTriangles) {
    ScreenPoint p[3];
    LitColours lit[3];
    for (int i = 0; i < 3; ++i) {
      p[i] = project(corners[triangle[i]]);
      lit[i] = light_vertex(corners[triangle[i]], normal, frame);
    }
    const double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    double b[3];
    for (int i = 0; i < 3; ++i) {
      const ScreenPoint &q = p[(i + 1) % 3], &r = p[(i + 2) % 3];
      b[i] = ((r.x - q.x) * (py - q.y) - (px - q.x) * (r.y - q.y)) / area;
    }
    if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
    double sum = 0;
    for (int i = 0; i < 3; ++i) sum += b[i] / p[i].w;
    Vec3 diffuse{0, 0, 0}, specular{0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const double weight = b[i] / p[i].w / sum;
      diffuse = diffuse + lit[i].diffuse * weight;
      specular = specular + lit[i].specular * weight;
    }
    return rgb(diffuse + specular);
  }
  return std::nullopt;
}

// The pillar's front face, through the vertex program (its face colour) and the pixel
// program (times 0.9): its middle in camera space at `frame`.
constexpr uint32_t kPillarFront = 0x4D80E6;
constexpr Vec3 kPillarFrontMiddle{-2.2, 1.2, 6.5 - 0.35};

// The HUD's first glyph, "V", at (16, 16): 5x7 dots of the font, each 2x2 pixels, in the
// HUD's colour; the rest of its 8x8 cell lets the sky through (alpha-tested away).
constexpr uint8_t kGlyphV[7] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04};
constexpr uint32_t kHudColour = 0xFFE070;

void expect_hud(const PngImage& frame) {
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t dot = x / 2, row = y / 2;
      const bool set = row < 7 && dot < 5 && (kGlyphV[row] >> (4 - dot) & 1);
      ASSERT_EQ(frame.at(16 + x, 16 + y), set ? kHudColour : kSky) << fmt::format("HUD pixel ({},{})", 16 + x, 16 + y);
    }
}

// Beyond the fog's end (40 units) the ground is the fog colour: the rows down to 249 lie
// further than that from an eye 1.6 units up (1.6 * 240 / 9 > 40). Left and right of the
// objects those rows and the sky above them are the fog colour exactly; the nearer ground
// below is not.
void expect_fog(const PngImage& frame) {
  for (const auto& [from, to] : {std::pair{0u, 160u}, {470u, 640u}})
    for (uint32_t y = 200; y <= 249; ++y)
      for (uint32_t x = from; x < to; ++x) ASSERT_EQ(frame.at(x, y), kSky) << fmt::format("({},{})", x, y);
  EXPECT_NE(frame.at(600, 300), kSky);
}

std::pair<uint32_t, uint32_t> pixel_of(Vec3 world, int frame) {
  const ScreenPoint p = project(camera_space(world, frame));
  return {uint32_t(std::lround(p.x)), uint32_t(std::lround(p.y))};
}

void expect_scene(const PngImage& frame, int number) {
  ASSERT_EQ(frame.width, 640u);
  ASSERT_EQ(frame.height, 480u);
  expect_hud(frame);
  expect_fog(frame);
  // The pillar's front face where the camera's move has put it.
  const uint32_t pillar = rgb(colour_of(kPillarFront) * 0.9);
  const auto [px, py] = pixel_of(kPillarFrontMiddle, number);
  EXPECT_TRUE(near(frame.at(px, py), pillar, 2)) << fmt::format("pillar at ({},{}): {:06x}", px, py, frame.at(px, py));
}

// A face of the lit box in frame `number`, at the middle of each of its triangles.
void expect_lit_box(const PngImage& frame, const BoxFace& face, int number) {
  const std::array<Vec3, 4> corners = box_corners(face, number);
  for (const auto& triangle : kFaceTriangles) {
    double x = 0, y = 0;
    for (const int i : triangle) {
      x += project(corners[i]).x / 3;
      y += project(corners[i]).y / 3;
    }
    const uint32_t px = uint32_t(std::lround(x)), py = uint32_t(std::lround(y));
    const std::optional<uint32_t> expected = box_pixel(face, number, px, py);
    ASSERT_TRUE(expected.has_value()) << px << "," << py;
    EXPECT_TRUE(near(frame.at(px, py), *expected, 2)) << fmt::format(
        "box's {} face at ({},{}): {:06x}, expected {:06x}", face.name, px, py, frame.at(px, py), *expected);
  }
}

// --- The intro movie ------------------------------------------------------------------------

// Its pictures (tests/fixtures/programs/CMakeLists.txt): on kMovieColour, picture k (from 1)
// has a white bar whose left edge is at column kBarStep (k - 1), and the bits of k drawn as
// white (1) or black (0) squares below it, the highest bit leftmost.
constexpr uint32_t kMovieColour = 0x3060C0;
constexpr int kMoviePictures = 50;
constexpr uint32_t kBarStep = 6, kBarWidth = 16, kBarTop = 48, kBarBottom = 191;
constexpr uint32_t kBits = 6, kSquareLeft = 8, kSquareStep = 40, kSquareTop = 200, kSquareSide = 24;
// MPEG-1 blurs the bar's edges, and rings beside them, by about a pixel.
constexpr uint32_t kEdgeTolerance = 1, kRinging = 4;

int distance(uint32_t a, uint32_t b) {
  int sum = 0;
  for (const int shift : {16, 8, 0}) sum += std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF));
  return sum;
}

// The number the squares spell, or nothing where a square is neither white nor black.
std::optional<uint32_t> picture_number(const PngImage& picture) {
  uint32_t number = 0;
  for (uint32_t bit = 0; bit < kBits; ++bit) {
    const uint32_t rgb = picture.at(kSquareLeft + bit * kSquareStep + kSquareSide / 2, kSquareTop + kSquareSide / 2);
    if (!near(rgb, 0xFFFFFF, 48) && !near(rgb, 0x000000, 48)) return std::nullopt;
    number = number << 1 | uint32_t(near(rgb, 0xFFFFFF, 48));
  }
  return number;
}

// Across rows of the bar, the pixels nearer white than the movie's colour are exactly the
// bar's columns of picture k, and the rest of the row, past the ringing, is the movie's colour.
void expect_bar_of_picture(const PngImage& picture, uint32_t k) {
  const uint32_t left = kBarStep * (k - 1), right = left + kBarWidth - 1;
  for (uint32_t y = kBarTop + 8; y <= kBarBottom - 8; y += 32) {
    SCOPED_TRACE(fmt::format("row {}", y));
    std::vector<uint32_t> white;
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint32_t rgb = picture.at(x, y);
      if (distance(rgb, 0xFFFFFF) < distance(rgb, kMovieColour)) {
        white.push_back(x);
      } else if (x + kRinging < left || x > right + kRinging) {
        EXPECT_TRUE(near(rgb, kMovieColour, 6)) << fmt::format("({},{}) {:06x}", x, y, rgb);
      }
    }
    ASSERT_FALSE(white.empty());
    EXPECT_EQ(white.back() - white.front() + 1, white.size()) << "the bar is not one run of columns";
    EXPECT_LE(std::max(white.front(), left) - std::min(white.front(), left), kEdgeTolerance) << white.front();
    EXPECT_LE(std::max(white.back(), right) - std::min(white.back(), right), kEdgeTolerance) << white.back();
  }
}

// Every movie picture shown is a picture of the movie with its bar where that picture has
// it; each comes later in the movie than the one before (a player that falls behind skips
// pictures, never shows one twice or goes back), and the last is the movie's last.
void expect_movie(const std::filesystem::path& out) {
  std::vector<uint32_t> shown;
  for (int m = 1; std::filesystem::exists(frame_file(out, "movie", m)); ++m) {
    SCOPED_TRACE(fmt::format("movie picture {}", m));
    const PngImage picture = read_png(frame_file(out, "movie", m));
    ASSERT_EQ(picture.colour_type, PNG_COLOR_TYPE_RGB);
    ASSERT_EQ(picture.width, 320u);
    ASSERT_EQ(picture.height, 240u);
    const std::optional<uint32_t> k = picture_number(picture);
    ASSERT_TRUE(k.has_value());
    ASSERT_GE(*k, 1u);
    ASSERT_LE(*k, uint32_t(kMoviePictures));
    if (!shown.empty()) {
      EXPECT_GT(*k, shown.back());
    }
    expect_bar_of_picture(picture, *k);
    shown.push_back(*k);
  }
  ASSERT_GE(shown.size(), 2u) << "the bar was not seen move";
  EXPECT_EQ(shown.back(), uint32_t(kMoviePictures));
}

// --- The sound --------------------------------------------------------------------------

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = kRate / 10;  // 0.1 s: whole periods of every tone below
constexpr size_t kMovieBlocks = 20;     // the movie's 2 s, with which the mix begins
constexpr double kMovieHz = 1000, kToneHz = 600, kStreamLeftHz = 440, kStreamRightHz = 880;
constexpr double kToneLevel = 8192;                                       // the program's tone
const double kStreamLevel = 0.5 * 32767 * std::pow(10.0, -1000 / 2000.0);  // the stream at -10 dB

double level_in(const std::vector<int16_t>& channel, size_t block, double hz) {
  return audio::testing::tone_amplitude(std::span(channel).subspan(block * kBlock, kBlock), kRate, hz);
}

// The first whole block in which the tone plays at half its level or more.
std::optional<size_t> onset(const std::vector<int16_t>& channel, double hz, double level) {
  for (size_t block = 0; (block + 1) * kBlock <= channel.size(); ++block)
    if (level_in(channel, block, hz) >= level / 2) return block;
  return std::nullopt;
}

void expect_sound(const std::filesystem::path& file) {
  const std::optional<audio::testing::Wav> wav = audio::testing::read_wav(file);
  ASSERT_TRUE(wav.has_value()) << file;
  EXPECT_EQ(wav->rate, kRate);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->bits, 16);
  const std::vector<int16_t> left = audio::testing::channel(*wav, 0), right = audio::testing::channel(*wav, 1);
  const size_t blocks = left.size() / kBlock;
  const std::optional<size_t> tone = onset(left, kToneHz, kToneLevel);
  const std::optional<size_t> stream = onset(left, kStreamLeftHz, kStreamLevel);
  ASSERT_TRUE(tone && stream) << blocks << " blocks";
  // The movie's tone before the game's sounds began, through the movie's 2 s (the first
  // block may hold the decoder's start, the last its end), and nothing of it after.
  const size_t game = std::max(*tone, *stream) + 1;
  ASSERT_GE(*tone, kMovieBlocks - 1) << "the game's tone began before the movie ended";
  for (size_t block = 1; block + 1 < kMovieBlocks; ++block) {
    SCOPED_TRACE(fmt::format("movie block {}", block));
    EXPECT_GT(level_in(left, block, kMovieHz), 1000);
    EXPECT_LT(level_in(left, block, kToneHz), 100);
  }
  ASSERT_LT(game + 1, blocks) << "too little of the game's sound";
  for (size_t block = game; block + 1 < blocks; ++block) {
    SCOPED_TRACE(fmt::format("game block {} of {}", block, blocks));
    EXPECT_NEAR(level_in(left, block, kToneHz), kToneLevel, 0.1 * kToneLevel);
    EXPECT_NEAR(level_in(right, block, kToneHz), kToneLevel, 0.1 * kToneLevel);
    EXPECT_NEAR(level_in(left, block, kStreamLeftHz), kStreamLevel, 0.1 * kStreamLevel);
    EXPECT_NEAR(level_in(right, block, kStreamRightHz), kStreamLevel, 0.1 * kStreamLevel);
    EXPECT_LT(level_in(left, block, kMovieHz), 100);
  }
}

// --- The runs ---------------------------------------------------------------------------

std::vector<std::string> input_lines(const ModeRun& run) {
  std::vector<std::string> found;
  for (const std::string& line : run.lines)
    if (line.starts_with("movie: ") || line.starts_with("frame ")) found.push_back(line);
  return found;
}

void expect_no_failed_check(const ModeRun& run) {
  for (const std::string& line : run.lines) EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
}

class Game : public ::testing::Test {
 protected:
  void SetUp() override { testing::run_headless_under(home_.path()); }
  TempDir home_;
};

TEST_F(Game, DrawnHeardAndPlayedLiftedAndInterpreted) {
  TempDir lifted_out;
  const ModeRun lifted = run_headless(kLifted, lifted_out.path());
  EXPECT_EQ(lifted.status, 0) << lifted.log;
  EXPECT_TRUE(testing::contains(lifted.log, fmt::format("[D3D9] exiting after {} frames as requested\n", kFrames)))
      << lifted.log;
  EXPECT_TRUE(testing::contains(lifted.log, "[DSHOW] \"movies\\intro.mpg\" finished after 50 frames\n"))
      << lifted.log;
  EXPECT_GT(lifted.traces, 0) << lifted.log;
  // The movie started the sound output, once: DirectSoundCreate8 found it running.
  const size_t output_started = lifted.log.find("[AUDIO] capturing the mix to ");
  EXPECT_LT(output_started, lifted.log.find("DirectSoundCreate8: 0x00000000")) << lifted.log;
  EXPECT_GT(output_started, lifted.log.find("[DSHOW] RenderFile(")) << lifted.log;
  EXPECT_EQ(lifted.log.find("[AUDIO] capturing the mix to ", output_started + 1), std::string::npos) << lifted.log;
  expect_no_failed_check(lifted);
  EXPECT_EQ(input_lines(lifted), kInputLines) << lifted.log;

  for (int f = 1; f <= kFrames; ++f) {
    SCOPED_TRACE(fmt::format("frame {}", f));
    expect_scene(read_png(frame_file(lifted_out.path(), "frame", f)), f);
  }
  // The box turned by 24 and by 42 degrees, seen from the moved camera: its front face
  // lit by the sun, its right face by the lamp too, with the lamp's highlight in frame 8.
  for (const int f : {5, 8}) {
    const PngImage frame = read_png(frame_file(lifted_out.path(), "frame", f));
    for (const BoxFace& face : {kBoxFront, kBoxRight}) expect_lit_box(frame, face, f);
  }
  // The camera's move took the pillar away from where it was at first.
  const auto [x, y] = pixel_of(kPillarFrontMiddle, 1);
  const PngImage last = read_png(frame_file(lifted_out.path(), "frame", kFrames));
  EXPECT_FALSE(near(last.at(x, y), rgb(colour_of(kPillarFront) * 0.9), 16)) << fmt::format("({},{})", x, y);
  EXPECT_FALSE(std::filesystem::exists(frame_file(lifted_out.path(), "frame", kFrames + 1)));
  expect_movie(lifted_out.path());
  expect_sound(lifted_out.path() / "game.wav");

  // Interpreted: the same lines, and the same game frames to the byte.
  TempDir interpreted_out;
  const ModeRun interpreted = run_headless(interp_only_game("e2e_game"), interpreted_out.path());
  EXPECT_EQ(interpreted.status, 0) << interpreted.log;
  EXPECT_EQ(interpreted.traces, 0) << interpreted.log;
  EXPECT_EQ(interpreted.lines, lifted.lines) << "interpreted:\n" << interpreted.log << "\nlifted:\n" << lifted.log;
  for (int f = 1; f <= kFrames; ++f) {
    const std::string bytes = testing::slurp(frame_file(interpreted_out.path(), "frame", f));
    EXPECT_FALSE(bytes.empty()) << f;
    EXPECT_EQ(bytes, testing::slurp(frame_file(lifted_out.path(), "frame", f))) << "frame " << f;
  }
}

// SIGINT, SIGTERM and SIGHUP while the program runs on (past its last frame, it waits for
// a window close that never comes headless): the run ends as killed by the signal, after
// its exit work has completed the mix's capture, whose header then counts every sample in
// the file, and the frame times. No captured frame is a partial picture.
TEST_F(Game, ASignalEndsTheRunAfterCompletingItsOutputs) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(fmt::format("signal {}", signal));
    TempDir out;
    const std::filesystem::path wav = out.path() / "game.wav", times = out.path() / "times.csv";
    testing::StartedProgram run(
        game_args(kLifted, out.path(), {"--no-audio", "--capture-frames", "all", "--frame-times", times.string()}));
    // Once the last frame is captured: the program waits from then on.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(frame_file(out.path(), "frame", kFrames)) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.signal(signal);
    const testing::Outcome o = run.wait();
    EXPECT_EQ(o.status, 128 + signal) << o.err;
    const std::optional<audio::testing::Wav> captured = audio::testing::read_wav(wav);
    ASSERT_TRUE(captured.has_value()) << o.err;
    const uint64_t length = std::filesystem::file_size(wav);
    EXPECT_GE(length, 44 + kRate * 4 / 2) << o.err;  // the mix of the movie's first half second at least
    EXPECT_EQ(captured->data_size, length - 44) << o.err;
    EXPECT_EQ(captured->riff_size, length - 8) << o.err;
    EXPECT_TRUE(testing::contains(o.err, "[AUDIO] captured ")) << o.err;
    EXPECT_TRUE(testing::slurp(times).starts_with("frame,ms\n")) << o.err;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
      if (entry.path().extension() == ".png") {
        EXPECT_EQ(read_png(entry.path()).colour_type, PNG_COLOR_TYPE_RGB) << entry.path();
      }
    }
  }
}

// Under an X server, without a frame limit: the window shows the last frame the program
// presented, as captured, and Super-Q makes the runtime send WM_CLOSE, after which the
// program ends by itself with its own exit code.
TEST(GameUnderX, HoldsItsLastFrameUntilAskedToQuit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  platform::XServerKit x;
  ASSERT_TRUE(x.valid()) << "no X server with XTest";
  TempDir home, out;
  setenv("HOME", home.path().c_str(), 1);
  testing::StartedProgram runtime(
      game_args(kLifted, out.path(), {"--no-audio", "--capture-frames", std::to_string(kFrames)}));
  const unsigned long window = x.wait_for_window("Velmora game", 60);
  const std::filesystem::path last = frame_file(out.path(), "frame", kFrames);
  std::vector<uint32_t> shown;
  PngImage captured;
  if (window != 0) {
    // The capture is written once the frame was presented; the window then holds it.
    for (int i = 0; i < 600 && !std::filesystem::exists(last); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    captured = read_png(last);
    shown = x.pixels(window);
    x.focus(window);
    x.keys({{XK_Super_L, true}, {XK_q, true}, {XK_q, false}, {XK_Super_L, false}});
  }
  const ModeRun run = mode_run(runtime.wait());
  ASSERT_NE(window, 0u) << "no window appeared\n" << run.log;
  ASSERT_EQ(captured.colour_type, PNG_COLOR_TYPE_RGB) << run.log;
  ASSERT_EQ(shown.size(), size_t(captured.width) * captured.height) << run.log;
  size_t differing = 0;
  for (uint32_t y = 0; y < captured.height; ++y)
    for (uint32_t x_ = 0; x_ < captured.width; ++x_)
      differing += shown[size_t(y) * captured.width + x_] != captured.at(x_, y);
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(run.status, 0) << run.log;
  expect_no_failed_check(run);
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), fmt::format("frame {}: WM_CLOSE 0x00000000", kFrames)),
            run.lines.end())
      << run.log;
  ASSERT_FALSE(run.lines.empty()) << run.log;
  EXPECT_EQ(run.lines.back(), "game: PASS, 0 failed checks") << run.log;
  EXPECT_TRUE(testing::contains(run.log, "[EXIT] process exited with code 0\n")) << run.log;
}

}  // namespace
}  // namespace vl::host
