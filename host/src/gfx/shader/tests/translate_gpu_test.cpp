// Translated programs compiled by the software GPU's MSL compiler: a table of draws with
// programs, each source compiled once with both entry points; and programs run through
// their compiled entry points against results the test computes in double precision from
// what each instruction means in Direct3D.
#include "vl/gfx/generate_msl.hpp"
#include "vl/gfx/uniforms.hpp"

#include "compiled_sources.hpp"
#include "library.hpp"
#include "program_cases.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vl::gfx {
namespace {

using test::compile;

// Each case has a source of its own, so the table compiles each distinct source once.
TEST(ProgramTable, HoldsFortyDistinctSources) {
  const std::vector<test::ProgramCase> cases = test::all_program_cases();
  std::set<std::string> sources;
  for (const test::ProgramCase& c : cases) {
    // Checked by name here because one empty source would still count as distinct in the set below
    // and slip through the size comparison.
    const std::string source = generate_msl(c.key());
    EXPECT_NE(source, "") << c.name;
    sources.insert(source);
  }
  // Fails when two cases translate to the same text, which means that one of them adds no
  // coverage.
  EXPECT_EQ(sources.size(), cases.size());
  // The equality above would also hold for an empty table, so this floor keeps the table from
  // shrinking unnoticed.
  EXPECT_GE(sources.size(), 40u);
}

class CompiledProgram : public ::testing::TestWithParam<test::ProgramCase> {};

// Both entry points are expected even when a case supplies one listing, because the fixed-function
// stage fills in for the null one.
TEST_P(CompiledProgram, CompilesWithBothEntryPoints) { test::expect_both_entry_points(generate_msl(GetParam().key())); }

// The name becomes the last part of the test's full name, as in
// Draws/CompiledProgram.CompilesWithBothEntryPoints/vs11_transform. GoogleTest accepts letters,
// digits and underscores there and rejects duplicates.
INSTANTIATE_TEST_SUITE_P(Draws, CompiledProgram, ::testing::ValuesIn(test::all_program_cases()),
                         [](const ::testing::TestParamInfo<test::ProgramCase>& info) { return info.param.name; });

// The constant banks, as the MSL structs VSC and PSC lay them out.
template <int Floats>
struct Bank {
  // The compiled code reads this struct as raw bytes, so member order and sizes must match the MSL
  // side: the integers take 256 bytes, the booleans 64, and the float constants start at byte 320.
  int32_t i[16][4];
  uint32_t b[4][4];
  // The tests here use 256 float constants for vertex programs and 224 for pixel programs.
  float c[Floats][4];
};

// The entry point of a compiled draw's function, which the software GPU calls directly.
struct Compiled {
  // Both references are empty when compilation failed, so callers assert on the function before
  // they use entry().
  gpu::Ref<gpu::Library> library;
  gpu::Ref<gpu::Function> function;
  // The cast is unchecked: it needs a non-null function that the software GPU created.
  const vl_msl_entry& entry() const { return static_cast<const soft::SoftFunction&>(*function).entry(); }
};

// Goes from a case to a callable function: key, optional edit of the key, MSL source, library,
// then lookup by name. A compile error is recorded with the whole source and an empty result
// returned, because the fatal ASSERT macros need a function returning void.
Compiled compiled(const test::ProgramCase& draw, const char* function,
                  const std::function<void(ShaderKey&)>& edit = {}) {
  ShaderKey key = draw.key();
  // The default edit is an empty std::function, and calling that would throw.
  if (edit) edit(key);
  const std::string source = generate_msl(key);
  auto library = compile(source);
  if (!library) {
    ADD_FAILURE() << library.error() << "\n" << source;
    return {};
  }
  // The function has to be looked up before the return statement moves the library reference out.
  gpu::Ref<gpu::Function> f = (*library)->new_function(function);
  return {std::move(*library), std::move(f)};
}

// Finds a struct member by name in the entry point's own description, so the tests do not
// hard-code the compiler's layout. A miss records a failure and returns 0; the caller then goes on
// with the bytes at the start of the struct, and the recorded failure is what counts.
uint32_t member_offset(const vl_msl_member* members, uint32_t count, const char* name) {
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(members[i].name, name) == 0) return members[i].offset;
  ADD_FAILURE() << "no member " << name;
  return 0;
}

TEST(ProgramOnTheGpu, M4x4MapsAVertexToTheMatrixProductAndTheHalfPixelOffset) {
  const Compiled vs =
      compiled(test::programs::draw("m4x4", "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0", nullptr), "vs_main");
  ASSERT_TRUE(vs.function);

  // Rows c0-c3 of a perspective-like transform; with this vertex no output is near zero,
  // so the relative tolerance means something.
  const float rows[4][4] = {{1.5f, 0.25f, 0.125f, 3.0f},
                            {0.375f, 2.25f, 0.0625f, -1.0f},
                            {0.5f, 0.75f, 1.0625f, 2.5f},
                            {0.0f, 0.0f, 1.0f, 4.0f}};
  // make_unique zeroes the bank, so constants that a test does not set read as zero.
  auto constants = std::make_unique<Bank<256>>();
  std::memcpy(constants->c, rows, sizeof rows);
  VertexUniforms uniforms{};
  // The width and height feed the half-pixel offset that the expected values below allow for.
  uniforms.viewport = {0, 0, 640, 480};
  vl_msl_bindings bindings{};
  // Vertex functions take their uniforms in slot 8 and the constant bank in slot 9; shade() uses
  // slots 0 and 1 for the fragment side.
  bindings.buffers[8] = &uniforms;
  bindings.buffers[9] = constants.get();

  const float position[4] = {2.0f, 3.5f, 7.25f, 1.0f};
  vl_msl_attribute attributes[VL_MSL_MAX_ATTRIBUTES]{};
  std::memcpy(attributes[0].f, position, sizeof position);
  const vl_msl_entry& e = vs.entry();
  std::vector<std::byte> out(e.output_size);
  e.vertex(&bindings, attributes, 0, 0, out.data());
  float got[4];
  std::memcpy(got, out.data() + member_offset(e.outputs, e.output_count, "pos"), sizeof got);

  double want[4];
  for (int r = 0; r < 4; ++r) {
    want[r] = 0;
    for (int k = 0; k < 4; ++k) want[r] += double(position[k]) * double(rows[r][k]);
  }
  // Clip space spans 2w across the viewport, so half a pixel is w/640 in x and w/480 in y, with y
  // subtracted because it points up. Here w is 7.25 + 4 = 11.25, which moves x from 7.78125 to
  // about 7.79883 and y from 8.078125 to 8.0546875.
  want[0] += want[3] / 640.0;
  want[1] -= want[3] / 480.0;
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[r], want[r], 1e-6 * std::abs(want[r])) << "component " << r;
}

// The colour a compiled fs_main returns for one fragment with these colours v0 and v1.
std::array<float, 4> shade(const Compiled& fs, const Bank<224>& constants, const float (&v0)[4],
                           const float (&v1)[4] = {}) {
  FragmentUniforms uniforms{};
  vl_msl_bindings bindings{};
  bindings.buffers[0] = &uniforms;
  bindings.buffers[1] = &constants;
  const vl_msl_entry& e = fs.entry();
  // The buffer starts zeroed, so interpolated inputs other than the two colours, such as texture
  // coordinates, read as zero.
  std::vector<std::byte> in(e.input_size);
  std::memcpy(in.data() + member_offset(e.inputs, e.input_count, "diffuse"), v0, sizeof v0);
  std::memcpy(in.data() + member_offset(e.inputs, e.input_count, "specular"), v1, sizeof v1);
  const vl_msl_fragment_builtins builtins{{0.5f, 0.5f, 0, 1}, 1};
  std::array<float, 4> colour;
  e.fragment(&bindings, in.data(), &builtins, colour.data());
  return colour;
}

TEST(ProgramOnTheGpu, Ps11MulReadsItsConstantClampedToPlusMinusOne) {
  const Compiled fs = compiled(test::programs::draw("mul", nullptr, "ps_1_1\nmul r0, v0, c0"), "fs_main");
  ASSERT_TRUE(fs.function);

  // The first two values lie outside the range and must act as 1 and -1; the last two must pass
  // unchanged.
  const float c0[4] = {2.5f, -3.0f, 0.5f, -0.25f};
  const float v0[4] = {0.5f, 0.25f, 0.75f, 0.8f};
  auto constants = std::make_unique<Bank<224>>();
  std::memcpy(constants->c[0], c0, sizeof c0);
  const std::array<float, 4> got = shade(fs, *constants, v0);

  for (int k = 0; k < 4; ++k) {
    const double want = double(v0[k]) * std::clamp(double(c0[k]), -1.0, 1.0);
    // Exact comparison works because the clamped constants are 1, -1, 0.5 and -0.25: multiplying
    // by a power of two does not round.
    EXPECT_EQ(got[k], float(want)) << "component " << k;
  }
}

// Instructions, addressing and flow control run on the GPU: each program writes oT0-oT7,
// which the key passes on, from the constants below.
using Vec = std::array<double, 4>;

constexpr Vec kC0 = {0.75, -1.5, 2.25, 0.5}, kC1 = {-0.25, 2.0, 1.25, 3.0}, kC2 = {1.5, 0.5, -2.0, 0.125};
// Loaded into c4 to c7, where they serve both as matrix rows and as distinct targets for relative
// addressing.
constexpr Vec kRows[4] = {
    {0.5, -1.0, 2.0, 0.25}, {1.5, 0.75, -0.5, 1.0}, {-2.0, 0.125, 1.0, 3.0}, {0.0, 1.0, 0.5, -1.5}};
// The first two components tell the rounding modes apart: -1.25 gives -1 to nearest but -2 rounded
// down, and 2.7 gives 3 or 2.
constexpr Vec kC8 = {-1.25, 2.7, 0.4, -0.6}, kOne = {1, 1, 1, 1};

// Takes a plain function pointer, so the lambdas passed in cannot capture; they can still name the
// constants above because those are constexpr at namespace scope.
Vec each(const Vec& a, double (*f)(double)) { return {f(a[0]), f(a[1]), f(a[2]), f(a[3])}; }
Vec each(const Vec& a, const Vec& b, double (*f)(double, double)) {
  return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2]), f(a[3], b[3])};
}
// Expected value of an instruction whose scalar result is copied to the four components, such as
// dp3 or rcp.
Vec all(double x) { return {x, x, x, x}; }
double dot(const Vec& a, const Vec& b, int n) {
  double sum = 0;
  for (int k = 0; k < n; ++k) sum += a[k] * b[k];
  return sum;
}
Vec operator+(const Vec& a, const Vec& b) {
  return each(a, b, [](double x, double y) { return x + y; });
}

struct RunProgram {
  const char* listing;
  // Outputs that a listing leaves unwritten are expected to be zero, as the empty entries of the
  // vs_1_1 program show.
  Vec want[8];  // oT0-oT7
};

std::vector<RunProgram> run_programs() {
  // For the expp and logp rows: log2(2.7) is about 1.433, so the exponent is 1 and the mantissa
  // 2.7 / 2 = 1.35.
  const double x = kC8[1], exponent = std::floor(std::log2(x));
  // In the addressing rows, mova turns -1.25 into -1, so c[a0.x + 6] reads c5, and 2.7 into 3, so
  // c[a0.y + 1] reads c4. The same -1.25 moved into a0 by vs_1_1 becomes -2 and reads c4 instead.
  return {
      {"vs_2_0\nadd oT0, c0, c1\nmad oT1, c0, c1, c2\ndp3 oT2, c0, c1\ndp4 oT3, c0, c1\nslt oT4, c0, c1\n"
       "sge oT5, c0, c1\nlrp oT6, c2, c0, c1\ndst oT7, c0, c1",
       {kC0 + kC1,
        each(each(kC0, kC1, [](double a, double b) { return a * b; }), kC2, [](double p, double c) { return p + c; }),
        all(dot(kC0, kC1, 3)),
        all(dot(kC0, kC1, 4)),
        each(kC0, kC1, [](double a, double b) { return a < b ? 1.0 : 0.0; }),
        each(kC0, kC1, [](double a, double b) { return a >= b ? 1.0 : 0.0; }),
        {kC2[0] * (kC0[0] - kC1[0]) + kC1[0], kC2[1] * (kC0[1] - kC1[1]) + kC1[1], kC2[2] * (kC0[2] - kC1[2]) + kC1[2],
         kC2[3] * (kC0[3] - kC1[3]) + kC1[3]},
        {1.0, kC0[1] * kC1[1], kC0[2], kC1[3]}}},
      {"vs_2_0\nrcp oT0, c0.y\nrsq oT1, c1.y\nexp oT2, c0\nlog oT3, c0\nlit oT4, c2\npow oT5, c0.y, c1.x\n"
       "crs oT6.xyz, c0, c1\nnrm oT7, c0",
       {all(1 / kC0[1]),
        all(1 / std::sqrt(kC1[1])),
        each(kC0, std::exp2),
        each(kC0, [](double a) { return std::log2(std::abs(a)); }),
        {1.0, kC2[0], std::pow(kC2[1], kC2[3]), 1.0},
        all(std::pow(std::abs(kC0[1]), kC1[0])),
        {kC0[1] * kC1[2] - kC0[2] * kC1[1], kC0[2] * kC1[0] - kC0[0] * kC1[2], kC0[0] * kC1[1] - kC0[1] * kC1[0], 0.0},
        each(kC0, [](double a) { return a / std::sqrt(dot(kC0, kC0, 3)); })}},
      {"vs_2_0\nfrc oT0, c0\nsgn oT1, c2\nabs oT2, c0\nmin oT3, c0, c1\nmax oT4, c0, -c1\nsincos oT5.xy, c0.x\n"
       "m4x4 oT6, c0, c4\nm3x3 oT7.xyz, c1, c4",
       {each(kC0, [](double a) { return a - std::floor(a); }),
        {1, 1, -1, 1},
        each(kC0, std::fabs),
        each(kC0, kC1, [](double a, double b) { return std::min(a, b); }),
        each(kC0, kC1, [](double a, double b) { return std::max(a, -b); }),
        {std::cos(kC0[0]), std::sin(kC0[0]), 0, 0},
        {dot(kC0, kRows[0], 4), dot(kC0, kRows[1], 4), dot(kC0, kRows[2], 4), dot(kC0, kRows[3], 4)},
        {dot(kC1, kRows[0], 3), dot(kC1, kRows[1], 3), dot(kC1, kRows[2], 3), 0}}},
      // mova rounds to nearest; loop steps aL; rep stops at 255; breakc, if and ifc.
      {"vs_2_0\nmova a0.x, c8.x\nmov oT0, c[a0.x + 6]\nmova a0.y, c8.y\nmov oT1, c[a0.y + 1]\n"
       "mov r1, c9\nloop aL, i0\nadd r1, r1, c[aL.x + 0]\nendloop\nmov oT2, r1\n"
       "mov r2, c9\nrep i1\nadd r2, r2, c10\nendrep\nmov oT3, r2\n"
       "mov r3, c9\nrep i1\nadd r3, r3, c10\nbreakc_ctl3 r3.x, c11.x\nendrep\nmov oT4, r3\n"
       "if b0\nmov oT5, c0\nelse\nmov oT5, c1\nendif\nif b1\nmov oT6, c0\nelse\nmov oT6, c1\nendif\n"
       "mov r4, c9\nifc_ctl4 c0.y, c0.x\nmov r4, c10\nendif\nmov oT7, r4",
       {kRows[1], kRows[0], kRows[0] + kRows[1] + kRows[2], all(255), all(5), kC0, kC1, kOne}},
      // vs_1_1: mov into a0 rounds down; expp and logp.
      {"vs_1_1\nmov a0.x, c8.x\nmov oT0, c[a0.x + 6]\nexpp oT1, c8.y\nlogp oT2, c8.y\nmov oT3, a0",
       {kRows[0],
        {std::exp2(std::floor(x)), x - std::floor(x), std::exp2(x), 1},
        {exponent, x / std::exp2(exponent), std::log2(x), 1},
        {-2, 0, 0, 0},
        {},
        {},
        {},
        {}}},
  };
}

TEST(ProgramOnTheGpu, InstructionsAddressingAndFlowControl) {
  // The bank starts zeroed and c9 is left that way on purpose: the loop and rep programs start
  // their sums from it.
  auto constants = std::make_unique<Bank<256>>();
  const auto set = [&](int n, const Vec& v) {
    for (int k = 0; k < 4; ++k) constants->c[n][k] = float(v[k]);
  };
  set(0, kC0);
  set(1, kC1);
  set(2, kC2);
  for (int r = 0; r < 4; ++r) set(4 + r, kRows[r]);
  set(8, kC8);
  set(10, kOne);
  set(11, {5, 0, 0, 0});
  // i0 holds count 3, start 4 and step 1, so the loop adds c4, c5 and c6. i1 asks for 300 passes,
  // above the limit of 255, so adding c10 gives 255 in each component; the breakc variant leaves
  // once the sum reaches the 5 in c11.x.
  const int32_t i0[4] = {3, 4, 1, 0}, i1[4] = {300, 0, 0, 0};
  std::memcpy(constants->i[0], i0, sizeof i0);
  std::memcpy(constants->i[1], i1, sizeof i1);
  constants->b[0][0] = 1;  // b0 true, b1 false
  VertexUniforms uniforms{};
  uniforms.viewport = {0, 0, 640, 480};
  vl_msl_bindings bindings{};
  bindings.buffers[8] = &uniforms;
  bindings.buffers[9] = constants.get();

  for (const RunProgram& p : run_programs()) {
    SCOPED_TRACE(p.listing);
    test::ProgramCase draw = test::programs::draw("run", p.listing, nullptr);
    // The draw has neither a pixel program nor textures to ask for coordinates, so the mask is set
    // by hand, one bit for each of the eight sets compared below.
    const Compiled vs = compiled(draw, "vs_main", [](ShaderKey& k) { k.texcoord_mask = 0xFF; });
    ASSERT_TRUE(vs.function);
    const vl_msl_entry& e = vs.entry();
    std::vector<std::byte> out(e.output_size);
    // Zeroed attributes are enough because these listings declare no inputs and compute from
    // constants alone.
    const vl_msl_attribute attributes[VL_MSL_MAX_ATTRIBUTES]{};
    e.vertex(&bindings, attributes, 0, 0, out.data());
    for (int n = 0; n < 8; ++n) {
      float got[4];
      std::memcpy(got, out.data() + member_offset(e.outputs, e.output_count, fmt::format("t{}", n).c_str()),
                  sizeof got);
      // The absolute part of the tolerance covers expected zeros, and the relative part covers
      // large results: 255 may be off by about 0.0026.
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], p.want[n][k], 1e-6 + 1e-5 * std::abs(p.want[n][k])) << "oT" << n << " component " << k;
    }
  }
}

// Pixel instructions and source modifiers run on the GPU, against what they mean in
// Direct3D: ps_1_x constants clamped to [-1, 1], ps_2_0 ones not.
TEST(ProgramOnTheGpu, PixelInstructionsAndModifiers) {
  // The values make the selecting instructions go both ways: 0.3 in v0 falls below the 0.5
  // threshold of cnd, and -0.4 in v1 is the negative input for cmp. The x components of c0 and c1
  // lie outside [-1, 1], so clamped and unclamped reads differ.
  const float v0[4] = {0.8f, 0.3f, 0.55f, 0.9f}, v1[4] = {0.1f, -0.4f, 0.7f, 0.25f};
  const float c0[4] = {1.75f, -0.5f, 0.25f, 0.6f}, c1[4] = {-2.0f, 0.9f, -0.3f, 0.45f};
  auto constants = std::make_unique<Bank<224>>();
  std::memcpy(constants->c[0], c0, sizeof c0);
  std::memcpy(constants->c[1], c1, sizeof c1);
  const auto clamped = [](float c) { return std::clamp(double(c), -1.0, 1.0); };
  const auto bx2 = [](float v) { return 2.0 * (double(v) - 0.5); };
  // Worked through, 0.6 * 0.1 + -0.4 * -0.4 + 0.1 * 0.7 gives about 0.29.
  const auto dot_bx2_v1 = bx2(v0[0]) * v1[0] + bx2(v0[1]) * v1[1] + bx2(v0[2]) * v1[2];
  // c1.x enters unclamped because the row that uses this is ps_2_0: 0.08 - 0.12 - 2 = -2.04, where
  // a clamped read would give -1.04.
  const auto dot2_plus_c1x = double(v0[0]) * v1[0] + double(v0[1]) * v1[1] + c1[0];

  struct Row {
    const char* listing;
    // The lambdas capture the test's local arrays by reference, so the rows must not outlive this
    // test body.
    std::function<double(int)> want;  // component k
  };
  // The rows cover saturation and the older form of cnd. For mul_d2_sat the x component is 0.8 * 1
  // / 2 = 0.4, while y is -0.075 and saturates to 0. In ps_1_1 cnd tests r0.w alone, and 0.9
  // exceeds 0.5, so the four components come from c1.
  const Row rows[] = {
      {"ps_1_4\nmad r0, v0_bx2, c0_bias, 1-v1",
       [&](int k) { return bx2(v0[k]) * (clamped(c0[k]) - 0.5) + (1.0 - v1[k]); }},
      {"ps_1_4\nadd_x2 r0, v0, -v1_x2", [&](int k) { return 2.0 * (double(v0[k]) - 2.0 * v1[k]); }},
      {"ps_1_4\nsub r0, 1-v0, v1_bias", [&](int k) { return (1.0 - v0[k]) - (double(v1[k]) - 0.5); }},
      {"ps_1_4\nmul_d2_sat r0, v0, c0", [&](int k) { return std::clamp(v0[k] * clamped(c0[k]) / 2.0, 0.0, 1.0); }},
      {"ps_1_4\ncnd r0, v0, c0, c1", [&](int k) { return v0[k] > 0.5f ? clamped(c0[k]) : clamped(c1[k]); }},
      {"ps_1_1\nmov r0, v0\ncnd r0, r0.w, c1, c0", [&](int k) { return clamped(c1[k]); }},
      {"ps_1_2\ncmp r0, v1, c0, c1", [&](int k) { return v1[k] >= 0.0f ? clamped(c0[k]) : clamped(c1[k]); }},
      {"ps_1_1\nlrp r0, v0.w, v1, c1", [&](int k) { return v0[3] * double(v1[k]) + (1.0 - v0[3]) * clamped(c1[k]); }},
      {"ps_1_4\ndp3 r0, v0_bx2, v1", [&](int) { return dot_bx2_v1; }},
      {"ps_2_0\ncmp oC0, v1, c0, c1", [&](int k) { return v1[k] >= 0.0f ? c0[k] : c1[k]; }},
      {"ps_2_0\ndp2add r0, v0, v1, c1.x\nmov oC0, r0", [&](int) { return dot2_plus_c1x; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listing);
    const Compiled fs = compiled(test::programs::draw("pixel", nullptr, row.listing), "fs_main");
    ASSERT_TRUE(fs.function);
    const std::array<float, 4> got = shade(fs, *constants, v0, v1);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], row.want(k), 1e-6) << "component " << k;
  }
}

}  // namespace
}  // namespace vl::gfx
