/*
 * Builds a synthetic but game-like frame entirely on the processor: block-compressed textures with
 * mip chains, then 2,000 bumpy grid patches with their matrices, vertices and indices.
 * make_game_frame encodes the textures first, then lets make_patch append each patch's geometry to
 * the shared arrays of the frame while one fixed-seed generator supplies the variation. The order
 * of the random draws is therefore part of the content: adding or moving one changes every value
 * drawn after it. Only the draw records are reordered at the end, opaque ones first and blended
 * ones by falling depth.
 */
#include "game_frame_data.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vl::gfx::bench {
namespace {

constexpr uint32_t kDraws = 2000, kTextures = 28;

// A small linear congruential generator: the same frame on every run and both sides.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // The multiplication wraps modulo 2^64, which unsigned arithmetic defines. Only the top 31 bits
  // are handed out, because the low bits of such a generator repeat after short periods.
  uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state_ >> 33);
  }
  // Takes one of 100,000 evenly spaced steps, from low up to just short of high.
  float uniform(float low, float high) { return low + (high - low) * float(next() % 100000) / 100000.0f; }

 private:
  uint64_t state_;
};

using Rgba = std::array<int, 4>;

// A texel of texture `id` at a level: stripes, a checker and a tint per texture, finer
// detail on the more detailed levels, and an alpha pattern.
Rgba texel(uint32_t id, uint32_t level, uint32_t x, uint32_t y, uint32_t size) {
  const float fx = float(x) / float(size), fy = float(y) / float(size);
  // The factors of fx and fy are whole numbers, so the stripes complete full periods across the
  // texture and meet without a seam when it repeats.
  const float stripes = 0.5f + 0.5f * std::sin((fx * float(3 + id % 5) + fy * float(1 + id % 3)) * 6.2831853f);
  // Eight squares each way. At sizes of 4 and below x * 8 / size is always even, so the checker
  // vanishes from the smallest levels.
  const bool checker = ((x * 8 / size) ^ (y * 8 / size)) & 1;
  // Each level loses 12 in red and gains 12 in blue before clamping, so the choice of mip level
  // shows in the picture.
  const int level_tint = int(level) * 12;
  const int r = std::clamp(int(60 + 150 * stripes) + (checker ? 30 : -20) - level_tint, 0, 255);
  const int g = std::clamp(int(40 + 40 * float(id % 7)) + (checker ? 20 : 0), 0, 255);
  const int b = std::clamp(int(200 - 120 * stripes) + level_tint, 0, 255);
  const int a = std::clamp(int(140 + 115 * (0.5f + 0.5f * std::cos((fx + fy) * 12.566f))), 0, 255);
  return {r, g, b, a};
}

uint16_t to_565(const Rgba& c) { return uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3)); }
// Copies the top bits into the freed low ones so that the range stays full: 31 becomes 248 | 7 =
// 255, and 0 stays 0.
Rgba from_565(uint16_t c) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2, 255};
}

int distance(const Rgba& a, const Rgba& b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
  return d;
}

// The colour half of a block (DXT1 and DXT5 alike), four-colour mode: the darkest and
// brightest texels as end points, each texel the nearest of the four colours.
void encode_colours(const std::array<Rgba, 16>& texels, uint8_t* out) {
  auto luma = [](const Rgba& c) { return c[0] * 3 + c[1] * 6 + c[2]; };
  const auto [low, high] = std::minmax_element(texels.begin(), texels.end(),
                                               [&](const Rgba& a, const Rgba& b) { return luma(a) < luma(b); });
  uint16_t c0 = to_565(*high), c1 = to_565(*low);
  // DXT1 selects four colours only when c0 > c1 as packed numbers, and brightness does not ensure
  // that: pure green is brighter by this luma than pure red but packs to 0x07E0 against 0xF800.
  // Swapping before the palette is built keeps the indices right.
  if (c0 < c1) std::swap(c0, c1);
  const Rgba e0 = from_565(c0), e1 = from_565(c1);
  std::array<Rgba, 4> palette = {e0, e1, Rgba{}, Rgba{}};
  for (int i = 0; i < 3; ++i) {
    palette[2][i] = (2 * e0[i] + e1[i]) / 3;
    palette[3][i] = (e0[i] + 2 * e1[i]) / 3;
  }
  uint32_t indices = 0;
  for (int t = 0; t < 16; ++t) {
    int best = 0;
    for (int p = 1; p < 4; ++p)
      if (distance(texels[t], palette[p]) < distance(texels[t], palette[best])) best = p;
    if (c0 == c1) best = 0;  // one colour: a block of equal end points is the three-colour mode
    indices |= uint32_t(best) << (2 * t);
  }
  out[0] = uint8_t(c0);
  out[1] = uint8_t(c0 >> 8);
  out[2] = uint8_t(c1);
  out[3] = uint8_t(c1 >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(indices >> (8 * i));
}

// DXT5's alpha half: the largest and smallest alpha as end points (eight-value mode).
void encode_alpha(const std::array<Rgba, 16>& texels, uint8_t* out) {
  // The bounds start inverted so that the first texel sets both. Afterwards a0 >= a1, and a0 > a1
  // is what selects the eight-value mode.
  int a0 = 0, a1 = 255;
  for (const Rgba& t : texels) {
    a0 = std::max(a0, t[3]);
    a1 = std::min(a1, t[3]);
  }
  std::array<int, 8> palette = {a0, a1};
  // Entries 2 to 7 step from a0 towards a1. With 240 and 100, entry 2 is (6 * 240 + 100) / 7 = 220
  // and entry 7 is (240 + 6 * 100) / 7 = 120.
  for (int i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  uint64_t indices = 0;
  for (int t = 0; t < 16; ++t) {
    int best = 0;
    for (int p = 1; p < 8; ++p)
      if (std::abs(texels[t][3] - palette[p]) < std::abs(texels[t][3] - palette[best])) best = p;
    // Equal end points select the six-value mode, where indices 6 and 7 mean 0 and 255. Index 0
    // means a0 in both modes.
    if (a0 == a1) best = 0;
    indices |= uint64_t(best) << (3 * t);
  }
  out[0] = uint8_t(a0);
  out[1] = uint8_t(a1);
  for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(indices >> (8 * i));
}

GameTexture make_texture(uint32_t id) {
  GameTexture t;
  // Odd ids become DXT5 and even ones DXT1, so the frame mixes both formats.
  t.dxt5 = id % 2 == 1;
  const uint32_t block_bytes = t.dxt5 ? 16 : 8;
  for (uint32_t level = 0; level < kGameTextureLevels; ++level) {
    // Levels of 2 x 2 and 1 x 1 texels still occupy one whole block.
    const uint32_t size = kGameTextureSize >> level, blocks = std::max<uint32_t>(1, size / 4);
    std::vector<uint8_t> bytes(size_t(blocks) * blocks * block_bytes);
    for (uint32_t by = 0; by < blocks; ++by)
      for (uint32_t bx = 0; bx < blocks; ++bx) {
        std::array<Rgba, 16> texels;
        // Texel coordinates are clamped to the level, so a block larger than its level repeats the
        // edge: at size 1 all 16 entries are texel (0, 0).
        for (uint32_t i = 0; i < 16; ++i)
          texels[i] = texel(id, level, std::min(bx * 4 + i % 4, size - 1), std::min(by * 4 + i / 4, size - 1), size);
        uint8_t* block = bytes.data() + (size_t(by) * blocks + bx) * block_bytes;
        if (t.dxt5) encode_alpha(texels, block);
        // The colour half is the last 8 bytes: offset 8 in a DXT5 block, after the alpha, and
        // offset 0 in a DXT1 block.
        encode_colours(texels, block + block_bytes - 8);
      }
    t.levels.push_back(std::move(bytes));
  }
  return t;
}

// Row-vector matrices, as Direct3D uses them.
Matrix rotation_y(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}};
}
Matrix rotation_x(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}};
}
Matrix translation(float x, float y, float z) { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}}; }

// D3DXMatrixPerspectiveFovLH.
Matrix perspective(float fov_y, float aspect, float near, float far) {
  const float ys = 1.0f / std::tan(fov_y / 2), xs = ys / aspect, q = far / (far - near);
  // View-space z ends up in w, and depth after the division runs from 0 at near to 1 at far, the
  // Direct3D range.
  return {{{xs, 0, 0, 0}, {0, ys, 0, 0}, {0, 0, q, 1}, {0, 0, -near * q, 0}}};
}

// The depth is kept only for sorting and is dropped when the draw goes into the frame.
struct Patch {
  GameDraw draw;
  float depth;
};

// A bumpy grid of gx x gy quads, facing the camera (a wall) or lying under it (a floor),
// its first texture repeated a few times across it.
Patch make_patch(Random& random, uint32_t index, GameFrame& frame) {
  // 5 to 15 quads each way, which makes 50 to 450 triangles and at most 16 x 16 = 256 vertices per
  // patch.
  const uint32_t gx = 5 + random.next() % 11, gy = 5 + random.next() % 11;
  const float depth = random.uniform(12, 320);
  const bool floor = random.next() % 5 < 2;
  const float width = random.uniform(6, 40), height = random.uniform(6, 30);
  // The sideways range grows with depth, so distant patches spread across the view instead of
  // gathering at its centre.
  const float x = random.uniform(-0.75f, 0.75f) * depth * 0.75f;
  const float y = floor ? random.uniform(-12, -4) : random.uniform(-0.5f, 0.5f) * depth * 0.55f;
  const float repeat = random.uniform(1, 4);
  const float offset_u = random.uniform(0, 1), offset_v = random.uniform(0, 1);
  Patch p;
  GameDraw& d = p.draw;
  p.depth = depth;
  d.blended = index % 10 < 3;
  d.textures[0] = index % kTextures;
  // Never the texture of stage 0: the two numbers differ by 6 * index + 3, which is odd and so no
  // multiple of 28.
  d.textures[1] = (index * 7 + 3) % kTextures;
  // With row vectors the leftmost matrix applies first: tilt, then turn, then move into place.
  // Translating earlier would swing the patch around the camera.
  d.world = multiply(multiply(floor ? rotation_x(1.5707963f) : rotation_x(random.uniform(-0.4f, 0.4f)),
                              rotation_y(random.uniform(-1.0f, 1.0f))),
                     translation(x, y, depth));
  d.first_vertex = uint32_t(frame.vertices.size());
  const uint32_t alpha = d.blended ? 90 + random.next() % 110 : 255;
  for (uint32_t j = 0; j <= gy; ++j)
    for (uint32_t i = 0; i <= gx; ++i) {
      const float s = float(i) / float(gx), t = float(j) / float(gy);
      const uint32_t shade = 150 + random.next() % 106;
      const uint32_t diffuse = alpha << 24 | shade << 16 | (shade * 7 / 8) << 8 | (shade * 3 / 4);
      frame.vertices.push_back({(s - 0.5f) * width, (t - 0.5f) * height, 0.6f * std::sin(float(i + 2 * j)), diffuse,
                                s * repeat, t * repeat, s * 0.5f + offset_u, t * 0.5f + offset_v});
    }
  d.vertex_count = (gx + 1) * (gy + 1);
  d.first_index = uint32_t(frame.indices.size());
  for (uint32_t j = 0; j < gy; ++j)
    for (uint32_t i = 0; i < gx; ++i) {
      // The corners of a quad; c lies one row of gx + 1 vertices after a. With gx = 5 the first
      // quad is 0, 1, 6, 7, giving triangles 0 6 1 and 1 6 7 with the same winding. The numbers
      // count from the patch's own first vertex, which keeps them within 16 bits.
      const uint16_t a = uint16_t(j * (gx + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + gx + 1), e = uint16_t(c + 1);
      for (uint16_t v : {a, c, b, b, c, e}) frame.indices.push_back(v);
    }
  d.index_count = uint32_t(frame.indices.size()) - d.first_index;
  frame.triangles += d.index_count / 3;
  return p;
}

}  // namespace

// Level 0 has 64 blocks a row, so 512 bytes as DXT1 and 1,024 as DXT5. Levels of 4 texels and
// below take one block.
uint32_t block_row_bytes(const GameTexture& texture, uint32_t level) {
  return std::max<uint32_t>(1, (kGameTextureSize >> level) / 4) * (texture.dxt5 ? 16 : 8);
}

GameFrame make_game_frame(SceneSize size) {
  // The braces zero the triangle count, to which make_patch only adds.
  GameFrame frame{};
  for (uint32_t id = 0; id < kTextures; ++id) frame.textures.push_back(make_texture(id));
  frame.view = kIdentity;
  frame.projection = perspective(1.0471976f, float(size.width) / float(size.height), 1, 1000);
  frame.fog_start = 60;
  frame.fog_end = 340;
  frame.fog_colour = 0xFF8090A0;
  frame.clear_colour = 0xFF8090A0;
  Random random(76);
  std::vector<Patch> opaque, blended;
  for (uint32_t i = 0; i < kDraws; ++i) {
    Patch p = make_patch(random, i, frame);
    (p.draw.blended ? blended : opaque).push_back(p);
  }
  // Blending depends on order, so the farthest patch comes first. The stable sort leaves patches
  // of equal depth in creation order, so the result is fully determined.
  std::stable_sort(blended.begin(), blended.end(), [](const Patch& a, const Patch& b) { return a.depth > b.depth; });
  for (const Patch& p : opaque) frame.draws.push_back(p.draw);
  for (const Patch& p : blended) frame.draws.push_back(p.draw);
  return frame;
}

namespace {
SceneSize same_size(SceneSize size) { return size; }
}  // namespace

const Scene kGameFrame = {"game", "2,000 draws, DXT mip chains, trilinear, two stages, fog, 30 % blended",
                          run_game_frame_software, run_game_frame_llvmpipe, same_size, false};

}  // namespace vl::gfx::bench
