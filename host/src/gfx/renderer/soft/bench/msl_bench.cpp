// What compiling MSL as C++ costs per shader pair: on a cache miss, split into the lexer
// pass (signatures, float literals, entry points), clang and linking into the process,
// with the processor time of the tools beside the wall time (the machine may be busy);
// and on a cache hit, also the first one of a process. Two pairs shaped like the generated
// ones (fixed-function, and translated shader programs) are compiled in turn, each variant
// new to a cache folder of its own; then as many new variants at once, one thread each, as
// a frame's misses compiled together. Figures only: build/bin/vl-msl-bench [pairs]
#include "msl_compiler.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using vl::gfx::soft::msl::CompileTimes;

// The fixed-function pair: one directional and one point light, two texture stages, fog
// and the alpha test.
constexpr const char* kFixedFunction = R"(#include <metal_stdlib>
using namespace metal;
struct LightU { float4 diffuse; float4 specular; float4 ambient; float4 position; float4 direction; float4 p0; float4 p1; };
struct VSU { float4x4 wvp; float4x4 wv; float4x4 tex[8]; float4 viewport; float4 depth_range; float4 global_ambient; float4 mat_diffuse; float4 mat_ambient; float4 mat_specular; float4 mat_emissive; float4 mat_power; LightU lights[8]; };
struct FSU { float4 texture_factor; float4 fog_color; float4 fog; float4 stage_constant[8]; };
struct VIn {
  float4 a0 [[attribute(0)]];
  float4 a1 [[attribute(1)]];
  float4 a2 [[attribute(2)]];
  float4 a3 [[attribute(3)]];
};
struct VOut {
  float4 pos [[position]];
  float4 diffuse;
  float4 specular;
  float fogz;
  float4 t0;
  float4 t1;
};
vertex VOut vs_main(VIn in [[stage_in]], constant VSU& u [[buffer(8)]]) {
  VOut o;
  float4 P = in.a0;
  float4 vdiff = in.a2;
  float4 vspec = float4(0.0);
  float4 vpos = float4(0.0, 0.0, 0.0, 1.0);
  float3 N = float3(0.0);
  o.pos = u.wvp * P;
  o.pos.xy += float2(1.0 / u.viewport.z, -1.0 / u.viewport.w) * o.pos.w;
  vpos = u.wv * P;
  o.fogz = vpos.z;
  N = (u.wv * float4(in.a1.xyz, 0.0)).xyz;
  N = length(N) > 0.0 ? normalize(N) : N;
  float4 mdiff = vdiff;
  float4 mamb = u.mat_ambient;
  float4 mspec = u.mat_specular;
  float4 memis = u.mat_emissive;
  float3 la = float3(0.0);
  float3 ld = float3(0.0);
  float3 ls = float3(0.0);
  float3 V = float3(0.0, 0.0, -1.0);
  {
    LightU L = u.lights[0];
    float3 dir;
    float att = 1.0;
    dir = -L.direction.xyz;
    float ndl = max(dot(N, dir), 0.0);
    la += att * L.ambient.rgb;
    ld += att * ndl * L.diffuse.rgb;
    if (ndl > 0.0) { float3 H = normalize(dir + V); ls += att * pow(max(dot(N, H), 0.0), u.mat_power.x) * L.specular.rgb; }
  }
  {
    LightU L = u.lights[1];
    float3 dir;
    float att = 1.0;
    float3 lv = L.position.xyz - vpos.xyz;
    float d = length(lv);
    dir = d > 0.0 ? lv / d : float3(0.0, 0.0, 1.0);
    float den = L.p0.z + L.p0.w * d + L.p1.x * d * d;
    att = d > L.p0.x ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);
    float ndl = max(dot(N, dir), 0.0);
    la += att * L.ambient.rgb;
    ld += att * ndl * L.diffuse.rgb;
  }
  o.diffuse = saturate(float4(memis.rgb + mamb.rgb * (u.global_ambient.rgb + la) + mdiff.rgb * ld, mdiff.a));
  o.specular = saturate(float4(mspec.rgb * ls, mspec.a));
  float4 t0 = float4((in.a3).xy, 1.0, 0.0);
  t0 = u.tex[0] * t0;
  o.t0 = t0;
  float4 t1 = float4(reflect(float3(0.0, 0.0, 1.0), N), 1.0);
  o.t1 = t1;
  return o;
}
fragment float4 fs_main(VOut in [[stage_in]], constant FSU& u [[buffer(0)]], texture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]], texturecube<float> tex1 [[texture(1)]], sampler smp1 [[sampler(1)]]) {
  float4 diffuse = in.diffuse;
  float4 specular = in.specular;
  float4 cur = diffuse;
  float4 tmp = float4(0.0);
  float4 tx0 = tex0.sample(smp0, in.t0.xy);
  cur = saturate(float4((tx0 * diffuse).rgb, (tx0 * diffuse).a));
  float4 tx1 = tex1.sample(smp1, in.t1.xyz);
  cur = saturate(float4((mix(tx1, cur, u.texture_factor.a)).rgb, cur.a));
  cur.rgb = saturate(cur.rgb + specular.rgb);
  float d = in.fogz;
  float f;
  f = u.fog.y != u.fog.x ? (u.fog.y - d) / (u.fog.y - u.fog.x) : 1.0;
  f = saturate(f);
  cur.rgb = mix(u.fog_color.rgb, cur.rgb, f);
  if (!(round(cur.a * 255.0) > u.fog.w)) discard_fragment();
  return cur;
}
)";

// A translated vs_1_1 and ps_1_1 pair: constant banks, relative addressing, a loop.
constexpr const char* kTranslated = R"(#include <metal_stdlib>
using namespace metal;
struct VSU { float4x4 wvp; float4x4 wv; float4 viewport; float4 depth_range; };
struct FSU { float4 texture_factor; float4 fog_color; float4 fog; float4 stage_constant[8]; };
struct VSC { int4 i[16]; uint4 b[4]; float4 c[256]; };
struct PSC { int4 i[16]; uint4 b[4]; float4 c[224]; };
struct VIn {
  float4 a0 [[attribute(0)]];
  float4 a1 [[attribute(1)]];
  short2 a2 [[attribute(2)]];
};
struct VOut {
  float4 pos [[position]];
  float4 diffuse;
  float4 specular;
  float fogz;
  float4 t0;
};
static float4 vs_c(constant VSC& C, int i) {
  switch (i) {
  case 95: return float4(as_type<float>(1065353216u), as_type<float>(0u), as_type<float>(1056964608u), as_type<float>(1065353216u));
  default: break;
  }
  return uint(i) < 256u ? C.c[i] : float4(0.0);
}
vertex VOut vs_main(VIn in [[stage_in]], constant VSU& u [[buffer(8)]], constant VSC& C [[buffer(9)]]) {
  VOut o;
  o.t0 = float4(0.0);
  float4 r0 = float4(0.0);
  float4 r1 = float4(0.0);
  int4 a0 = int4(0);
  int aL = 0;
  float4 oPos = float4(0.0, 0.0, 0.0, 1.0);
  float4 oFog = float4(1.0);
  float4 oD0 = float4(0.0);
  float4 oT0 = float4(0.0);
  float4 v0 = in.a0;
  float4 v1 = in.a1;
  float4 v2 = float4(float2(in.a2), 0.0, 1.0);
  a0.x = (int4(floor(((v2).xxxx)))).x;
  r0 = float4(dot((v0), (vs_c(C, a0.x + 10))), dot((v0), (vs_c(C, a0.x + 11))), dot((v0), (vs_c(C, a0.x + 12))), 0.0);
  r0.w = (float4(1.0, 1.0, 1.0, 1.0)).w;
  oPos = float4(dot((r0), (C.c[0])), dot((r0), (C.c[1])), dot((r0), (C.c[2])), dot((r0), (C.c[3])));
  r1 = (float4(dot((v1).xyz, (C.c[4]).xyz)));
  for (int rep0 = 0, rep0_n = min(C.i[0].x, 255); rep0 < rep0_n; ++rep0) {
  r1 = (max(r1, (C.c[5])) * (C.c[6]) + (C.c[7]));
  }
  oD0 = (r1);
  oT0.xy = (v2).xy;
  oFog.x = ((-(r0).zzzz) * (C.c[8]).xxxx + (C.c[8]).yyyy).x;
  o.pos = oPos;
  o.pos.xy += float2(1.0 / u.viewport.z, -1.0 / u.viewport.w) * o.pos.w;
  o.diffuse = saturate(oD0);
  o.specular = saturate(float4(0.0));
  o.fogz = oFog.x;
  o.t0 = oT0;
  return o;
}
static float4 ps_c(constant PSC& C, int i) {
  return uint(i) < 224u ? C.c[i] : float4(0.0);
}
fragment float4 fs_main(VOut in [[stage_in]], constant FSU& u [[buffer(0)]], constant PSC& C [[buffer(1)]], texture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]]) {
  float4 r0 = float4(0.0);
  float4 r1 = float4(0.0);
  float4 v0 = in.diffuse;
  float4 v1 = in.specular;
  float4 t0 = in.t0;
  float4 oC0 = float4(0.0);
  int aL = 0;
  t0 = (tex0.sample(smp0, (t0).xy));
  r0 = (t0 * v0);
  r1 = saturate((r0 * clamp(C.c[0], -1.0, 1.0)) * 2.0);
  r0.xyz = (select(r0, r1, (v1).wwww > 0.5)).xyz;
  float4 cur = r0;
  float f = saturate(in.fogz);
  cur.rgb = mix(u.fog_color.rgb, cur.rgb, f);
  return cur;
}
)";

// Processor seconds of the tools that have ended so far.
double children_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Totals {
  CompileTimes sum;
  double total = 0;
  double tools_cpu = 0;
  int count = 0;
  void add(const CompileTimes& t, double cpu) {
    tools_cpu += cpu;
    sum.precompiling += t.precompiling;
    sum.lexing += t.lexing;
    sum.compiling += t.compiling;
    sum.loading += t.loading;
    total += t.lexing + t.precompiling + t.compiling + t.loading;
    ++count;
  }
};

void print(const char* what, double seconds) {
  if (seconds < 1e-3)
    std::printf("%-52s %10.1f us\n", what, seconds * 1e6);
  else
    std::printf("%-52s %10.2f ms\n", what, seconds * 1e3);
}

// A variant the cache has not seen: the same code under another name of a constant.
std::string variant(int i) {
  return fmt::format("{}\nconstant float variant_{} = {}.0;\n", i % 2 ? kTranslated : kFixedFunction, i, i);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  std::string folder = (std::filesystem::temp_directory_path() / "vl-msl-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 1;
  setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  const vl::gfx::soft::msl::Compiler compiler(vl::gfx::soft::msl::bundled_header_folder(),
                                              vl::gfx::soft::msl::default_toolchain());
  Totals miss, hit;
  // The hits stay loaded, as in a game; each miss is closed first, so that its hit opens
  // the cached object afresh, as a later run does.
  std::vector<vl::gfx::soft::msl::CompiledLibrary> kept;
  for (int i = 0; i < pairs; ++i) {
    const std::string source = variant(i);
    for (Totals* totals : {&miss, &hit}) {
      const double cpu = children_seconds();
      auto compiled = compiler.compile(source, vl::gfx::gpu::MathMode::safe);
      if (!compiled) {
        std::fprintf(stderr, "vl-msl-bench: %s\n", compiled.error().c_str());
        return 1;
      }
      totals->add(compiled->times, children_seconds() - cpu);
      if (totals == &hit) kept.push_back(std::move(*compiled));
    }
  }
  const double n = miss.count;
  std::printf("MSL compiled as C++, %d shader pairs (half fixed-function, half translated)\n", pairs);
  print("first miss: precompiled header", miss.sum.precompiling);
  miss.total -= miss.sum.precompiling;
  print("miss: lexer pass and entry points", miss.sum.lexing / n);
  print("miss: clang++", miss.sum.compiling / n);
  print("miss: linking into the process", miss.sum.loading / n);
  print("miss: per shader pair", miss.total / n);
  print("miss: processor time of the tools", miss.tools_cpu / n);
  print("hit: lexer pass and entry points", hit.sum.lexing / n);
  print("hit: linking into the process", hit.sum.loading / n);
  print("hit: per shader pair", hit.total / n);
  {
    // What a later run's first shader waits for: the hit, and the compiler asked its version.
    const auto start = std::chrono::steady_clock::now();
    const vl::gfx::soft::msl::Compiler later(vl::gfx::soft::msl::bundled_header_folder(),
                                             vl::gfx::soft::msl::default_toolchain());
    if (!later.compile(variant(0), vl::gfx::gpu::MathMode::safe)) return 1;
    print("hit: the first of a new process",
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }

  // The same number of new variants compiled at once, as a frame's misses would be.
  std::vector<std::thread> threads;
  std::vector<char> ok(pairs);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pairs; ++i)
    threads.emplace_back(
        [&, i] { ok[i] = char(bool(compiler.compile(variant(pairs + i), vl::gfx::gpu::MathMode::safe))); });
  for (std::thread& t : threads) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
    std::fprintf(stderr, "vl-msl-bench: a parallel compile failed\n");
    return 1;
  }
  print(fmt::format("{} misses at once: all of them", pairs).c_str(), wall);
  print(fmt::format("{} misses at once: per shader pair", pairs).c_str(), wall / pairs);
  kept.clear();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
