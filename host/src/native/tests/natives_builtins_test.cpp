// The six built-in handlers, entered as the game's code reaches them.
#include "vl/host/guest_heap.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_builtins.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <immintrin.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace vl::host::native {
namespace {

using namespace testing;

class Builtins : public NativeTest {};

TEST_F(Builtins, DxVersion) {
  const HandlerRun run = run_handler(find_symbol("vl_get_dx_version"));
  EXPECT_EQ(run.eax(), 0x900u);
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_TRUE(run.kept({Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
  EXPECT_EQ(run.top(), run.top_before());
}

TEST_F(Builtins, CrtFloorPushesTheFloorOfItsDouble) {
  const std::pair<double, double> cases[] = {{-0.5, -1.0}, {2.5, 2.0}, {-3.0, -3.0}};
  for (const auto& [value, floor] : cases) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const HandlerRun run = run_handler(find_symbol("vl_crt_floor"), {.words = {uint32_t(bits), uint32_t(bits >> 32)}});
    EXPECT_EQ(run.st(0), floor) << value;
    EXPECT_EQ(run.top(), (run.top_before() + 7) % 8);
    EXPECT_TRUE(run.returned_popping(0));
  }
}

// The processor's own conversion toward zero, which vl_ftol's result equals for every
// double (NaN and out of range give 0x8000000000000000 on both).
uint64_t truncated(double v) { return uint64_t(_mm_cvttsd_si64(_mm_set_sd(v))); }

TEST_F(Builtins, FtolTruncatesPopsAndLeavesTheRoutinesEcx) {
  struct Case {
    double value;
    int64_t result;
    uint32_t ecx;  // kept: the kit's value at entry
  };
  constexpr uint32_t kKept = 0xC0C0C0C0;
  const Case cases[] = {
      {2.7, 2, 0x3E999999},
      {-2.7, -2, 0x3E999999},
      {-2.5, -2, 0xBEFFFFFF},
      {0.7, 0, 0x3E999999},
      {0.3, 0, kKept},
      {std::nan(""), INT64_MIN, kKept},
      {-9223372036854775808.0, INT64_MIN, kKept},
      {9223372036854775808.0, INT64_MIN, kKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const HandlerRun run = run_handler(vl_ftol, {.x87 = {c.value}});
    EXPECT_EQ(run.edx_eax(), uint64_t(c.result));
    EXPECT_EQ(run.after.gpr.ecx.value, c.ecx);
    EXPECT_EQ(run.top(), (run.top_before() + 1) % 8);
    EXPECT_EQ(run.st(0), run.st_before(1));
    EXPECT_TRUE(run.returned_popping(0));
    EXPECT_TRUE(run.kept({Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
  }
  // Against the processor, over values of every size and their halves.
  std::mt19937_64 random(7);
  std::vector<double> values = {0.5, -0.5, 1.5, -1.5, 4503599627370495.5, -4503599627370497.0,
                                std::numeric_limits<double>::infinity(), 9.2233720368547748e18};
  for (int i = 0; i < 2000; ++i) {
    const double magnitude = std::ldexp(double(random() >> 11) / double(1ull << 53), int(random() % 70) - 4);
    values.push_back(i % 2 ? magnitude : -magnitude);
    values.push_back(std::round(magnitude) + 0.5);
  }
  for (const double v : values) EXPECT_EQ(run_handler(vl_ftol, {.x87 = {v}}).edx_eax(), truncated(v)) << v;
}

// The game's mode routines: the number of modes, and each mode's width, height, depth
// and flags.
struct Mode {
  uint32_t width, height, depth;
  uint8_t flags;
};

void script_modes(const std::vector<Mode>& modes) {
  fake_game_routine(game::kVideoModeCount, kCdecl, 0).returns(uint32_t(modes.size()));
  fake_game_routine(game::kVideoModeInfo, kCdecl, 2).does([modes](X86State&, const GameCall& call) {
    const uint32_t block = call.args[0];
    const Mode& m = modes.at(call.args[1]);
    mem::write_u32(block, m.width);
    mem::write_u32(block + 4, m.height);
    mem::write_u32(block + 8, m.depth);
    mem::write<uint8_t>(block + 12, m.flags);
  });
}

// The texts of the list (empty for a mode that is not listed).
std::vector<std::string> mode_texts(uint32_t list, size_t n) {
  std::vector<std::string> texts;
  for (size_t j = 0; j < n; ++j) {
    const uint32_t text = mem::read_u32(list + 4 * uint32_t(j));
    texts.push_back(text == 0 ? "" : mem::read_cstr(text, 100));
  }
  return texts;
}

size_t info_calls() {
  size_t n = 0;
  for (const GameCall& call : game_calls()) n += call.address == game::kVideoModeInfo;
  return n;
}

TEST_F(Builtins, VideoModeListIsBuiltOncePerModeCount) {
  const TraceFn handler = find_symbol("vl_get_video_mode_list");
  script_modes({{800, 600, 32, 0}, {1280, 720, 32, 1}});
  const HandlerRun first = run_handler(handler);
  const uint32_t list = first.eax();
  ASSERT_NE(list, 0u);
  EXPECT_TRUE(first.returned_popping(0));
  EXPECT_EQ(mem::read_u32(game::kVideoModeList), list);
  EXPECT_EQ(mode_texts(list, 2), (std::vector<std::string>{"", "1280 X 720 X 32"}));
  EXPECT_EQ(info_calls(), 2u);

  // The same count: the same list, and no mode is asked for again.
  EXPECT_EQ(run_handler(handler).eax(), list);
  EXPECT_EQ(info_calls(), 2u);

  // Another count: the old blocks go back to the heap and a new list is built. Only
  // modes flagged listable and at least 640 x 480 are listed.
  const uint32_t old_blocks[] = {list, mem::read_u32(list + 4)};
  script_modes({{640, 480, 16, 1}, {639, 480, 32, 1}, {640, 479, 32, 1}, {4294967295u, 4294967295u, 4294967295u, 3}});
  const uint32_t rebuilt = run_handler(handler).eax();
  ASSERT_NE(rebuilt, 0u);
  const std::vector<std::string> texts = mode_texts(rebuilt, 4);
  EXPECT_EQ(texts, (std::vector<std::string>{"640 X 480 X 16", "", "", "4294967295 X 4294967295 X 4294967295"}));
  std::set<uint32_t> live = {rebuilt, mem::read_u32(rebuilt), mem::read_u32(rebuilt + 12)};
  for (const uint32_t old : old_blocks) EXPECT_TRUE(!allocator().owns(old) || live.contains(old)) << old;
  EXPECT_EQ(mem::read_u32(game::kVideoModeList), rebuilt);
}

TEST_F(Builtins, VideoModeListWithoutModes) {
  for (const uint32_t count : {0u, 0xFFFFFFFFu}) {
    mem::write_u32(game::kVideoModeList, 0x12345678);
    fake_game_routine(game::kVideoModeCount, kCdecl, 0).returns(count);
    const HandlerRun run = run_handler(find_symbol("vl_get_video_mode_list"));
    EXPECT_EQ(run.eax(), 0u);
    EXPECT_EQ(mem::read_u32(game::kVideoModeList), 0x12345678u);  // the game's pointer is left alone
    EXPECT_TRUE(run.returned_popping(0));
  }
}

TEST_F(Builtins, VideoModeListOnAnExhaustedHeapBuildsNothingHalfway) {
  const vl::testkit::ChildRun child = in_child([] {
    const TraceFn handler = find_symbol("vl_get_video_mode_list");
    // A list for one mode that is not listed: its block is all the cache holds.
    script_modes({{800, 600, 32, 0}});
    ASSERT_NE(run_handler(handler).eax(), 0u);
    ExhaustedHeap heap;
    script_modes({{800, 600, 32, 0}, {1280, 720, 32, 1}});
    // Each attempt gets one block further before the heap runs out: past the list (the
    // old list's block, given back first), then past the mode block. Every failed
    // attempt must give its blocks back, or the last one could not succeed with one
    // block of each size. The game's pointer no longer points at the freed old list.
    for (const uint32_t bytes : {24u, 100u}) {
      EXPECT_EQ(run_handler(handler).eax(), 0u);
      EXPECT_EQ(mem::read_u32(game::kVideoModeList), 0u);
      heap.give_back(bytes);
    }
    const uint32_t list = run_handler(handler).eax();
    ASSERT_NE(list, 0u);
    EXPECT_EQ(mem::read_u32(game::kVideoModeList), list);
    EXPECT_EQ(mode_texts(list, 2), (std::vector<std::string>{"", "1280 X 720 X 32"}));
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

// The controls object, the call site of the game's loader and the loader itself.
constexpr uint32_t kControls = 0x00B70000, kLoaderSite = 0x00403000, kLoader = 0x00A04000;

TEST_F(Builtins, ControllerSettingsGetTheDefaultJoypadLayoutOnlyWhenTheyHaveNone) {
  struct Case {
    const char* what;
    uint32_t loaded;   // the loader's eax: its low byte is the result
    uint8_t flag;      // the byte at 0xC92148
    int binding;       // a joypad binding that is set, or -1
    bool defaults;
  };
  const Case cases[] = {
      {"no bindings", 0x12345601, 1, -1, true},
      {"the last binding set", 1, 1, 58, false},
      {"the first binding set", 1, 1, 0, false},
      {"the flag clear", 1, 0, -1, false},
      {"a failed load", 0x00000100, 1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_game_fakes();
    mem::write<uint8_t>(game::kJoypadBindingsFlag, c.flag);
    for (uint32_t k = 0; k < 59; ++k) mem::write_u32(game::kJoypadBindings + 32 * k, int(k) == c.binding ? 5 : 0);
    // The loader changes ecx; the layout must still be applied to the controls.
    GameFake& loader = fake_game_routine(kLoader, kStdcall, 1).returns(c.loaded).does(
        [](X86State& s, const GameCall&) { s.gpr.ecx.value = 0; });
    GameFake& layout = fake_game_routine(game::kApplyDefaultJoypad, kStdcall, 1);
    const HandlerRun run = run_redirected(vl_load_controller_settings, kLoaderSite, kLoader,
                                   {.words = {0x77}, .registers = {{Reg::ecx, kControls}}});
    ASSERT_EQ(loader.calls().size(), 1u);
    EXPECT_EQ(loader.calls()[0].ecx(), kControls);
    EXPECT_EQ(loader.calls()[0].args, std::vector<uint32_t>{0x77});
    EXPECT_EQ(run.eax(), c.loaded & 0xFF);
    EXPECT_TRUE(run.returned_popping(1));
    if (c.defaults) {
      ASSERT_EQ(layout.calls().size(), 1u);
      EXPECT_EQ(layout.calls()[0].ecx(), kControls);
      EXPECT_EQ(layout.calls()[0].args, std::vector<uint32_t>{32});
      EXPECT_EQ(run.log, "[INPUT] gta_sa.set has no joypad bindings; the default joypad layout is applied\n");
    } else {
      EXPECT_TRUE(layout.calls().empty());
      EXPECT_EQ(run.log, "");
    }
  }
}

// The game's edge lists, one per case so that every case starts a new index, and the
// u16 counter.
constexpr uint32_t kEdges = 0x00C40000, kCounter = 0x00C48000;
constexpr uint32_t list_of_case(uint32_t n) { return kEdges + 0x400 * n; }

using EdgeList = std::vector<std::pair<uint16_t, uint16_t>>;

void write_edges(uint32_t list, const EdgeList& edges) {
  for (size_t p = 0; p < edges.size(); ++p) {
    mem::write<uint16_t>(list + 4 * uint32_t(p), edges[p].first);
    mem::write<uint16_t>(list + 4 * uint32_t(p) + 2, edges[p].second);
  }
  mem::write<uint16_t>(kCounter, uint16_t(edges.size()));
}

EdgeList read_edges(uint32_t list) {
  EdgeList edges;
  for (uint32_t p = 0; p < mem::read<uint16_t>(kCounter); ++p)
    edges.emplace_back(mem::read<uint16_t>(list + 4 * p), mem::read<uint16_t>(list + 4 * p + 2));
  return edges;
}

// Toggles (a, b): a as the stack word (its upper half is not read), b in the low half of edi.
HandlerRun toggle(uint32_t list, uint16_t a, uint16_t b) {
  return run_handler(vl_toggle_shadow_edge, {.words = {0xFFFF0000u | a},
                                             .registers = {{Reg::ecx, list}, {Reg::edx, kCounter},
                                                           {Reg::edi, 0xABCD0000u | b}}});
}

TEST_F(Builtins, ShadowEdgeToggle) {
  struct Step {
    uint16_t a, b;
    uint32_t position;
    EdgeList after;
  };
  struct Case {
    const char* what;
    EdgeList start;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a new edge is appended, and toggling it back removes it",
       {{1, 2}, {4, 5}},
       {{3, 7, 2, {{1, 2}, {4, 5}, {7, 3}}}, {7, 3, 2, {{1, 2}, {4, 5}}}}},
      {"removing the only edge", {{5, 9}}, {{9, 5, 0, {}}}},
      {"removing the last of several moves nothing", {{1, 2}, {3, 4}}, {{3, 4, 1, {{1, 2}}}}},
      {"a removed edge's place takes the last edge, which is found there afterwards",
       {{1, 2}, {3, 4}, {5, 6}},
       {{4, 3, 1, {{1, 2}, {5, 6}}}, {6, 5, 1, {{1, 2}}}, {2, 1, 0, {}}}},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t list = list_of_case(n++);
    write_edges(list, c.start);
    for (const Step& s : c.steps) {
      const HandlerRun run = toggle(list, s.a, s.b);
      EXPECT_EQ(run.eax(), s.position);
      EXPECT_EQ(read_edges(list), s.after);
      EXPECT_TRUE(run.returned_popping(0));
      EXPECT_TRUE(run.kept({Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
    }
  }
  // Removing the only edge leaves its bytes where they were.
  const uint32_t list = list_of_case(n);
  write_edges(list, {{5, 9}});
  toggle(list, 5, 9);
  EXPECT_EQ(mem::read_u32(list), 0x00090005u);
}

TEST_F(Builtins, ShadowEdgeIndexFollowsTheGamesList) {
  const uint32_t list = list_of_case(10);
  write_edges(list, {{1, 2}, {3, 4}});
  toggle(list, 9, 8);  // indexed, and (8, 9) appended at 2
  // The game resets its counter to start a new list in the same place: indexed again,
  // so the old edges are not found.
  mem::write<uint16_t>(kCounter, 0);
  EXPECT_EQ(toggle(list, 1, 2).eax(), 0u);
  EXPECT_EQ(read_edges(list), (EdgeList{{2, 1}}));
  // Another list: indexed from its own edges.
  const uint32_t other = list_of_case(11);
  write_edges(other, {{3, 4}, {8, 9}});
  EXPECT_EQ(toggle(other, 9, 8).eax(), 1u);
  EXPECT_EQ(read_edges(other), (EdgeList{{3, 4}}));
}

}  // namespace
}  // namespace vl::host::native
