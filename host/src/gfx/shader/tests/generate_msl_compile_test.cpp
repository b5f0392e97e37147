// The generated sources compiled by the software GPU's MSL compiler: a table of keys built
// from device states, a copy with a seeded typo that must fail, and the uniform structs
// checked member by member against the blocks the renderer copies into them.
#include "vl/gfx/generate_msl.hpp"
#include "vl/gfx/gpu/device.hpp"
#include "vl/gfx/uniforms.hpp"
#include "vl/testkit/temp_dir.hpp"

#include "draw_cases.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace vl::gfx {
namespace {

// Every compile of this program goes to a cache of its own, so each source really
// compiles.
class CacheFolder : public ::testing::Environment {
 public:
  void SetUp() override { setenv("XDG_CACHE_HOME", folder_.path().c_str(), 1); }

 private:
  testkit::TempDir folder_;
};
const auto* const kCacheFolder = ::testing::AddGlobalTestEnvironment(new CacheFolder);

Result<gpu::Ref<gpu::Library>> compile(const std::string& source) {
  static const gpu::Ref<gpu::Device> device = gpu::system_default_device();
  return device->new_library(source, {});
}

TEST(CompiledDrawTable, HoldsSixtyDistinctKeys) {
  std::set<std::string> keys;
  for (const test::DrawCase& c : test::all_draw_cases()) {
    const ShaderKey key = c.key();
    keys.emplace(reinterpret_cast<const char*>(&key), sizeof key);
  }
  EXPECT_GE(keys.size(), 60u);
}

class CompiledDraw : public ::testing::TestWithParam<test::DrawCase> {};

TEST_P(CompiledDraw, CompilesWithBothEntryPoints) {
  const std::string source = generate_msl(GetParam().key());
  ASSERT_FALSE(source.empty());
  const auto library = compile(source);
  ASSERT_TRUE(library) << library.error() << "\n" << source;
  EXPECT_TRUE((*library)->new_function("vs_main"));
  EXPECT_TRUE((*library)->new_function("fs_main"));
}

INSTANTIATE_TEST_SUITE_P(DeviceStates, CompiledDraw, ::testing::ValuesIn(test::all_draw_cases()),
                         [](const ::testing::TestParamInfo<test::DrawCase>& info) { return info.param.name; });

TEST(CompiledSource, AnUnknownFunctionFailsTheCompile) {
  std::string source = generate_msl(test::all_draw_cases().front().key());
  const size_t at = source.find("saturate(");
  ASSERT_NE(at, std::string::npos);
  source.replace(at, std::strlen("saturate("), "saturatte(");
  const auto library = compile(source);
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("use of undeclared identifier 'saturatte'"), std::string::npos) << library.error();
}

// The members of VSU, LightU and FSU at the offsets of the blocks the renderer copies
// into them unchanged, and their sizes.
struct Member {
  const char* type;
  const char* name;  // null for the size of the whole struct
  size_t offset;
};
const Member kMembers[] = {
    {"LightU", "diffuse", offsetof(LightU, diffuse)},
    {"LightU", "specular", offsetof(LightU, specular)},
    {"LightU", "ambient", offsetof(LightU, ambient)},
    {"LightU", "position", offsetof(LightU, position)},
    {"LightU", "direction", offsetof(LightU, direction)},
    {"LightU", "p0", offsetof(LightU, p0)},
    {"LightU", "p1", offsetof(LightU, p1)},
    {"LightU", nullptr, sizeof(LightU)},
    {"VSU", "wvp", offsetof(VertexUniforms, wvp)},
    {"VSU", "wv", offsetof(VertexUniforms, wv)},
    {"VSU", "tex", offsetof(VertexUniforms, tex)},
    {"VSU", "viewport", offsetof(VertexUniforms, viewport)},
    {"VSU", "depth_range", offsetof(VertexUniforms, depth_range)},
    {"VSU", "global_ambient", offsetof(VertexUniforms, global_ambient)},
    {"VSU", "mat_diffuse", offsetof(VertexUniforms, mat_diffuse)},
    {"VSU", "mat_ambient", offsetof(VertexUniforms, mat_ambient)},
    {"VSU", "mat_specular", offsetof(VertexUniforms, mat_specular)},
    {"VSU", "mat_emissive", offsetof(VertexUniforms, mat_emissive)},
    {"VSU", "mat_power", offsetof(VertexUniforms, mat_power)},
    {"VSU", "lights", offsetof(VertexUniforms, lights)},
    {"VSU", nullptr, sizeof(VertexUniforms)},
    {"FSU", "texture_factor", offsetof(FragmentUniforms, texture_factor)},
    {"FSU", "fog_color", offsetof(FragmentUniforms, fog_color)},
    {"FSU", "fog", offsetof(FragmentUniforms, fog)},
    {"FSU", "stage_constant", offsetof(FragmentUniforms, stage_constant)},
    {"FSU", nullptr, sizeof(FragmentUniforms)},
};

std::string layout_assert(const Member& m) {
  if (!m.name) return fmt::format("static_assert(sizeof({0}) == {1}, \"size of {0}\");\n", m.type, m.offset);
  return fmt::format("static_assert(__builtin_offsetof({0}, {1}) == {2}, \"{0}.{1}\");\n", m.type, m.name, m.offset);
}

TEST(CompiledSource, UniformStructsHaveTheBlocksLayout) {
  const std::string source = generate_msl(ShaderKey{});
  std::string tail;
  for (const Member& m : kMembers) tail += layout_assert(m);
  const auto library = compile(source + tail);
  ASSERT_TRUE(library) << library.error();
  // The tail does check: one member off by a float4 fails the compile.
  const auto wrong = compile(source + tail + layout_assert({"VSU", "lights", offsetof(VertexUniforms, lights) + 16}));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("VSU.lights"), std::string::npos) << wrong.error();
}

}  // namespace
}  // namespace vl::gfx
