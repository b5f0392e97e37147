// What the StablePatch fixes share: the guest strings, the random generators, the
// pattern search, the one-time messages, the frame helpers and the script space.
#include "clump_fixture.hpp"
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

class StablePatchHelpers : public NativeTest {};

TEST_F(StablePatchHelpers, FindPatternListsEveryMatchInTheRange) {
  constexpr uint32_t b = 0x500000;
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x11, 0x22, 0x44, 0x11, 0x22, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
  for (uint32_t i = 0; i < sizeof bytes; ++i) mem::write<uint8_t>(b + i, bytes[i]);
  struct Case {
    uint32_t start, end;
    const char* pattern;
    std::vector<uint32_t> found;
  };
  const Case cases[] = {
      {b, b + 8, "11 22 33 11", {b}},
      {b, b + 8, "11 22 ? 11", {b, b + 3}},       // any byte in the third place
      {b, b + 8, "112233", {b}},                  // tokens of two digits need no blanks
      {b, b + 2, "11 22 33", {}},                 // longer than the range
      {b, b + 8, "11 22", {b, b + 3, b + 6}},     // the last byte at end - 1
      {b, b + 7, "11 22", {b, b + 3}},            // and none beyond it
      {b + 10, b + 14, "aa AA", {b + 10, b + 11, b + 12}},  // overlapping
      {b, b + 14, "", {}},
      {b, b + 14, "   ", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sp::find_pattern(c.start, c.end, c.pattern), c.found) << c.pattern << " to +" << c.end - b;
}

TEST_F(StablePatchHelpers, TrimSpacesTakesOnlyOuterSpaces) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"   ", "   "},     {"  a  b ", "a  b"},
      {"\ta\t", "\ta\t"}, {" \ta b\t ", "\ta b\t"}, {"plain", "plain"},
  };
  for (const auto& [line, trimmed] : cases) EXPECT_EQ(sp::trim_spaces(line), trimmed) << '"' << line << '"';
}

TEST_F(StablePatchHelpers, GuestLineKeepsTheFirst511BytesInOneBuffer) {
  const std::string long_line(600, 'x');
  const uint32_t line = sp::guest_line(long_line);
  ASSERT_NE(line, 0u);
  EXPECT_EQ(mem::read_cstr(line, 1000), std::string(511, 'x'));
  EXPECT_EQ(sp::guest_line("short"), line);
  EXPECT_EQ(mem::read_cstr(line, 1000), "short");

  const uint32_t literal = sp::guest_literal("a literal");
  ASSERT_NE(literal, 0u);
  EXPECT_EQ(mem::read_cstr(literal, 100), "a literal");
}

TEST_F(StablePatchHelpers, GuestStringsWithoutAHeapAreZero) {
  const vl::testkit::ChildRun child = in_child([] {
    ExhaustedHeap heap;
    EXPECT_EQ(sp::guest_literal("text"), 0u);
    EXPECT_EQ(sp::guest_line("text"), 0u);
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(StablePatchHelpers, RandomGeneratorsFollowTheRecurrenceEachWithItsState) {
  const vl::testkit::ChildRun child = in_child([] {
    const std::vector<uint32_t> expected = expected_draws(4);
    std::vector<uint32_t> shared = {sp::next_rand31(), sp::next_rand31()};
    // The plates' generator starts from the seed too, whatever the shared one drew.
    EXPECT_EQ(sp::ps2_random(), expected[0]);
    EXPECT_EQ(sp::ps2_random(), expected[1]);
    shared.push_back(sp::next_rand31());
    // sp_rand31 hands out the shared generator's next draw.
    const HandlerRun run = run_handler(find_symbol("sp_rand31"));
    EXPECT_TRUE(run.returned_popping(0));
    shared.push_back(run.eax());
    EXPECT_EQ(shared, expected);
    uint32_t highest = 0;
    for (int i = 0; i < 1'000'000; ++i) highest = std::max(highest, sp::next_rand31());
    EXPECT_LE(highest, 0x7FFFFFFFu);
    EXPECT_GT(highest, 0x7FF00000u);  // the top bits do come up
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(StablePatchHelpers, AMessageReachedByManyThreadsIsPrintedOnce) {
  const vl::testkit::ChildRun child = in_child([] {
    static OnceFlag reached;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { sp::log_once(reached, "a fix reached"); });
    for (std::thread& t : threads) t.join();
    sp::log_once(reached, "a fix reached");
  });
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(child.err, "[SP] a fix reached\n");  // once, and nothing else
}

TEST_F(StablePatchHelpers, GuestNotationReadsThroughOperandWords) {
  mem::write_u32(game::kScaleXOperand, 0x600000);
  mem::write<float>(0x600000, 0.0015625f);
  mem::write_u32(game::kScreenWidth, uint32_t(-1));
  EXPECT_EQ(sp::scale_x(), 0.0015625f);
  mem::write<float>(0x600000, 2.0f);  // another patch replaced the constant: read again
  EXPECT_EQ(sp::scale_x(), 2.0f);
  EXPECT_EQ(screen_width(), -1);

  constexpr uint32_t entity = 0x610000;
  mem::write<int16_t>(entity + 0x22, -2);
  mem::write<uint8_t>(entity + 0x36, 0x2B);  // status 5, type 3
  EXPECT_EQ(sp::model_index(entity), -2);
  EXPECT_EQ(sp::entity_type(entity), 3);
  EXPECT_EQ(sp::entity_status(entity), 5);
  mem::write_u32(game::kModelInfos + 4 * 400, 0x620000);
  EXPECT_EQ(sp::model_info(400), 0x620000u);

  mem::write_u32(game::kScriptBaseOperand, 0xA49960);
  mem::write_u32(game::kMissionVariableOperand, 0xA476AC);
  mem::write_u32(game::kMainScriptSizeOperand, 200000);
  mem::write_u32(game::kMissionSizeOperand, 69000);
  const sp::ScriptSpace space = sp::ScriptSpace::read();
  EXPECT_EQ(space.mission_variable, 0xA476ACu);
  EXPECT_EQ(space.mission_begin(), 0xA49960u + 200000);
  EXPECT_EQ(space.mission_end(), 0xA49960u + 269000);
}

TEST_F(StablePatchHelpers, AtomicsOfAClumpEndAtTheHeadOrANullLink) {
  // Run in a child: a walk past a null link reads the guard pages at guest 0.
  const vl::testkit::ChildRun child = in_child([] {
    ClumpFixture fixture(0x660000);
    const uint32_t a = fixture.atomic(0), b = fixture.atomic(0);
    const auto visited = [](uint32_t clump) {
      std::vector<uint32_t> atomics;
      sp::for_each_atomic(clump, [&](uint32_t atomic) { atomics.push_back(atomic); });
      return atomics;
    };
    const uint32_t ring = fixture.clump({a, b});
    EXPECT_EQ(visited(ring), (std::vector<uint32_t>{a, b}));
    const uint32_t unset = fixture.clump({});
    mem::write_u32(unset + 8, 0);  // a clump not set up: no list at all
    EXPECT_EQ(visited(unset), std::vector<uint32_t>{});
    mem::write_u32(a + 64, 0);  // a ring broken after its first atomic
    EXPECT_EQ(visited(ring), std::vector<uint32_t>{a});
    EXPECT_EQ(visited(0), std::vector<uint32_t>{});
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

// A frame record with identity rotation rows, position (7, 8, 9) and every flag set.
void write_frame(uint32_t frame) {
  const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t i = 0; i < 3; ++i) mem::write<float>(frame + 16 + 16 * r + 4 * i, rows[r][i]);
  mem::write_u32(frame + 28, 0xFFFFFFFF);
  for (uint32_t i = 0; i < 3; ++i) mem::write<float>(frame + 64 + 4 * i, float(7 + i));
}

std::vector<float> rotation_and_position(uint32_t frame) {
  std::vector<float> values;
  for (const uint32_t at : {16u, 20u, 24u, 32u, 36u, 40u, 48u, 52u, 56u, 64u, 68u, 72u})
    values.push_back(std::round(mem::read<float>(frame + at) * 1000) / 1000);
  return values;
}

TEST_F(StablePatchHelpers, FrameRotationsKeepThePositionAndClearTheFlags) {
  constexpr uint32_t frame = 0x630000, other = 0x630100, vehicle = 0x640000;
  write_frame(frame);
  sp::set_component_rotation(frame, 2, float(M_PI / 2), false);  // about Z
  EXPECT_EQ(rotation_and_position(frame), (std::vector<float>{0, 1, 0, -1, 0, 0, 0, 0, 1, 7, 8, 9}));
  EXPECT_EQ(mem::read_u32(frame + 28), ~0x20003u);
  sp::set_component_rotation(frame, 0, float(M_PI / 2), false);  // then about X
  EXPECT_EQ(rotation_and_position(frame), (std::vector<float>{0, 0, 1, -1, 0, 0, 0, -1, 0, 7, 8, 9}));
  sp::set_component_rotation(0, 0, 1.0f, false);  // no frame: nothing

  write_frame(other);
  mem::write_u32(vehicle + 0x648 + 4 * 3, frame);
  mem::write_u32(vehicle + 0x648 + 4 * 5, other);
  sp::copy_frame_rotation(vehicle, 3, 4);  // no frame at 4: nothing
  sp::copy_frame_rotation(vehicle, 3, 5);
  EXPECT_EQ(rotation_and_position(other), (std::vector<float>{0, 0, 1, -1, 0, 0, 0, -1, 0, 7, 8, 9}));
  EXPECT_EQ(mem::read_u32(other + 28), ~0x20003u);
}

// frame_from_id inside a handler, as the fixes call it: the root and the id are the
// argument words, the frame found is eax.
Memory* finds_frame(X86State& state, uint32_t, Memory* memory) {
  state.gpr.eax.value = sp::frame_from_id(state, arg_word(state, 1), arg_word(state, 2));
  return_popping(state, 0);
  return memory;
}

TEST_F(StablePatchHelpers, FrameFromIdSearchesChildrenBeforeSiblings) {
  // root -> a (id 1) -> c (id 3); a's sibling b (id 3). Ids sit at +0 of each frame.
  constexpr uint32_t root = 0x650000, a = 0x650200, b = 0x650400, c = 0x650600;
  mem::write_u32(root + 152, a);
  mem::write_u32(a + 152, c);
  mem::write_u32(a + 156, b);
  for (const auto& [frame, id] : {std::pair{a, 1u}, {b, 3u}, {c, 3u}}) mem::write_u32(frame, id);
  fake_game_routine(game::kFrameNodeId, kCdecl, 1).does([](X86State& state, const GameCall& call) {
    state.gpr.eax.value = mem::read_u32(call.args[0]);
  });
  const std::pair<uint32_t, uint32_t> cases[] = {{3, c}, {1, a}, {9, 0}};
  for (const auto& [id, found] : cases) EXPECT_EQ(run_handler(finds_frame, {.words = {root, id}}).eax(), found) << id;
}

}  // namespace
}  // namespace vl::host::native
