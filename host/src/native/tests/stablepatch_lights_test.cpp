// StablePatch's lights and effects: the mirror buffers and extra directionals by visual
// effects quality, the timecycle's short lines, the light beam's render states and the
// sun's far clip.
#include "handler_test_support.hpp"
#include "render_state_fakes.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

// Runs the light and effect handlers, hooks and one slot, looked up by name, against prepared
// guest memory and fake game routines. A test first writes the guest words a handler reads and
// installs fakes for the routines it calls; it then runs the handler and compares registers,
// resume address, guest memory, recorded calls and log. Timecycle adds one helper that drives the
// line scan and gathers what it left behind. Handlers keep state between runs, such as remembered
// ambient values and lines logged once, so tests that depend on it run in a child and the order of
// runs inside them matters.
class StablePatchLights : public NativeTest {};

TEST_F(StablePatchLights, MirrorBuffersAndExtraDirectionalsFollowTheVisualEffectsQuality) {
  struct Case {
    int32_t quality;
    uint32_t size;
    uint32_t directionals;  // with eax 0 at the hook
  };
  // Quality -1 shares the smallest size with 0, and 1 and 2 share the middle one. Quality 1, for
  // example, must give a 1024x512 buffer and 6 directionals.
  for (const Case& c : {Case{-1, 512, 4}, Case{0, 512, 4}, Case{1, 1024, 6}, Case{2, 1024, 6}, Case{3, 2048, 6}}) {
    SCOPED_TRACE(c.quality);
    // The cell is a signed number: -1 is stored as 0xFFFFFFFF, and an unsigned comparison in the
    // handler would rank it above 3 and pick 2048 instead of 512.
    mem::write_u32(game::kVisualFxQuality, uint32_t(c.quality));
    // A zero here is what lets the handler create the buffers. Without this reset the second case
    // would find the first case's raster and make no calls.
    mem::write_u32(game::kMirrorRaster, 0);
    // Eight different bytes, so that saving or restoring just one of the two words, or swapping
    // them, shows in the comparison after the run.
    mem::write<uint64_t>(game::kRasterMultisampling, 0x0807060504030201);
    // Consecutive handles tell the two rasters apart: the first call's result must end up in
    // kMirrorRaster and the second's in kMirrorDepthRaster.
    uint32_t next_raster = 0x00A00000;
    fake_game_routine(game::kRasterCreate, kCdecl, 4).does([&](X86State& state, const GameCall&) {
      // This has to be checked inside the fake, because the handler puts the old value back before
      // it returns.
      EXPECT_EQ(mem::read<uint64_t>(game::kRasterMultisampling), 0u);  // no multisampling while creating
      state.gpr.eax.value = next_raster++;
    });
    const HandlerRun run = run_handler(find_symbol("sp_create_mirror_buffers"));
    EXPECT_TRUE(run.returned_popping(0));
    const std::vector<GameCall> calls = game_calls();
    ASSERT_EQ(calls.size(), 2u);
    // Both rasters have the same size, half as high as wide; the calls differ in their last word,
    // 5 for the mirror raster and 1 for its depth raster.
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{c.size, c.size / 2, 0, 5}));
    EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{c.size, c.size / 2, 0, 1}));
    EXPECT_EQ(mem::read_u32(game::kMirrorRaster), 0x00A00000u);
    EXPECT_EQ(mem::read_u32(game::kMirrorDepthRaster), 0x00A00001u);
    EXPECT_EQ(mem::read<uint64_t>(game::kRasterMultisampling), 0x0807060504030201u);
    EXPECT_EQ(run.log, "[SP] mirrors: " + std::to_string(c.size) + "x" + std::to_string(c.size / 2) +
                           " mirror buffer with its own z-buffer and no MSAA (visual FX quality " +
                           std::to_string(c.quality) + ")\n");
    // Made already: nothing more.
    clear_game_fakes();
    // kMirrorRaster still holds the first run's handle, so this run must stop before it creates or
    // logs anything.
    EXPECT_EQ(run_handler(find_symbol("sp_create_mirror_buffers")).log, "");

    // The quality counts just while eax is 0. At quality 0, eax 0 gives 4 in ebx and eax 1 gives
    // 6.
    for (const uint32_t eax : {0u, 1u}) {
      const HandlerRun hook = run_hook(find_mid_hook("sp_extra_directionals"), 0x735880,
                                       {.registers = {{Reg::eax, eax}}, .capture_log = false});
      EXPECT_EQ(hook.resume, game::kResumeExtraDirectionals);
      EXPECT_EQ(hook.after.gpr.ebx.value, eax != 0 ? 6u : c.directionals) << eax;
    }
  }
}

// The timecycle line's 52 outputs and the 54 argument words: line, format, outputs.
class Timecycle : public StablePatchLights {
 protected:
  static constexpr uint32_t kOutputs = 0x00A10000, kLine = 0x00A20000, kFormat = 0x00A20100;

  // Runs a line the scan reads `fields` fields of; the scan writes ambient values
  // 10 + k (first read) and the original answers `fields`. Gives the ambient outputs and
  // the words of each scan.
  struct Line {
    HandlerRun run;
    // Read back after the handler has returned, so these show its replacements and not merely what
    // the scan wrote.
    std::vector<float> ambient;
    // One entry means that the line was accepted as scanned, two that it was scanned again with
    // the fallback format.
    std::vector<std::vector<uint32_t>> scans;
  };
  static Line line(uint32_t fields, float first_ambient) {
    std::vector<uint32_t> words = {kLine, kFormat};
    // Output i sits at word 2 + i, after the line and the format, which makes 54 words in total.
    for (uint32_t i = 0; i < 52; ++i) words.push_back(kOutputs + 4 * i);
    std::vector<std::vector<uint32_t>> scans;
    fake_game_routine(kOriginal, kCdecl, 54).does([&](X86State& state, const GameCall& call) {
      const std::vector<uint32_t> all(call.args.begin(), call.args.end());
      // Just the first scan writes. In a second scan word 2 is already the fourth output, so
      // writing there would put ambient values in the wrong place and hide what the handler
      // restored.
      if (scans.empty()) {
        for (uint32_t k = 0; k < 3; ++k) mem::write<float>(all[2 + k], first_ambient + float(k));
      }
      scans.push_back(all);
      state.gpr.eax.value = fields;
    });
    Line result;
    result.run = run_redirected(find_symbol("sp_timecyc_line"), kSite, kOriginal, {.words = words});
    for (uint32_t k = 0; k < 3; ++k) result.ambient.push_back(mem::read<float>(kOutputs + 4 * k));
    result.scans = scans;
    return result;
  }
};

TEST_F(Timecycle, AShortLineIsReadAgainAndTakesThePreviousLinesAmbientValues) {
  // The child starts with no remembered ambient values and a reparse count of zero, which the
  // expected numbers in the log rely on.
  expect_in_child([] {
    // 50 fields is the smallest count accepted as a whole line; 49, at the end of this test, is
    // still short. This run must come first, as it supplies the values the short line takes over.
    const Line whole = line(50, 10.0f);
    EXPECT_TRUE(whole.run.returned_popping(0));
    EXPECT_TRUE(whole.run.kept({Reg::ebx, Reg::esi, Reg::edi, Reg::ebp}));
    EXPECT_EQ(whole.run.eax(), 50u);
    EXPECT_EQ(whole.ambient, (std::vector<float>{10.0f, 11.0f, 12.0f}));
    // The fake scan writes just the first three outputs, so the 1.0 in the last one comes from the
    // handler.
    EXPECT_EQ(mem::read<float>(kOutputs + 4 * 51), 1.0f);
    ASSERT_EQ(whole.scans.size(), 1u);
    EXPECT_EQ(whole.run.log, "");

    const Line short_line = line(30, 20.0f);
    EXPECT_EQ(short_line.run.eax(), 30u);
    // The first scan did write 20, 21 and 22; the handler has replaced them with the values of the
    // whole line before.
    EXPECT_EQ(short_line.ambient, (std::vector<float>{10.0f, 11.0f, 12.0f}));
    ASSERT_EQ(short_line.scans.size(), 2u);
    const std::vector<uint32_t>& reparse = short_line.scans[1];
    EXPECT_EQ(reparse[0], kLine);
    // A conversion with an asterisk stores nothing and takes no pointer, which is why the words
    // after the format begin at a later output than the caller's did.
    EXPECT_EQ(mem::read_cstr(reparse[1], 400).substr(0, 12), "%*d %d %d %d");
    // The fallback format's 51 words: the line, the format and outputs 4 to 52 (the fake
    // reads 54, so only the first 51 are the handler's).
    for (uint32_t i = 2; i < 51; ++i) EXPECT_EQ(reparse[i], kOutputs + 4 * (i + 1)) << i;
    EXPECT_EQ(short_line.run.log,
              "[SP] timecyc: line with 30 of 52 values reparsed with the RAINY_COUNTRYSIDE format (1 so far)\n");
    EXPECT_EQ(line(49, 0.0f).run.log,
              "[SP] timecyc: line with 49 of 52 values reparsed with the RAINY_COUNTRYSIDE format (2 so far)\n");
  });
}

TEST_F(Timecycle, WithoutGuestRoomTheGameReadsTheLineItself) {
  expect_in_child([] {
    // Must be in place before the handler's first run in this child, so that its request for guest
    // memory fails.
    ExhaustedHeap heap;
    // A marker in the output that would otherwise become 1.0; it must still be 7.0 afterwards.
    mem::write<float>(kOutputs + 4 * 51, 7.0f);
    const Line short_line = line(30, 20.0f);
    EXPECT_TRUE(short_line.run.returned_popping(0));
    EXPECT_EQ(short_line.run.eax(), 30u);
    // One scan with the caller's own words, and nothing of the fix written.
    ASSERT_EQ(short_line.scans.size(), 1u);
    EXPECT_EQ(short_line.scans[0][1], kFormat);
    EXPECT_EQ(short_line.scans[0][2], kOutputs);
    EXPECT_EQ(short_line.ambient, (std::vector<float>{20.0f, 21.0f, 22.0f}));
    EXPECT_EQ(mem::read<float>(kOutputs + 4 * 51), 7.0f);
    EXPECT_EQ(short_line.run.log, "");
  });
}

// Keeps just the render state writes, in call order, so that reads of a state don't disturb the
// comparison.
std::vector<std::vector<uint32_t>> sets_of(const std::vector<GameCall>& calls) {
  std::vector<std::vector<uint32_t>> sets;
  for (const GameCall& call : calls)
    if (call.address == kStateSet) sets.push_back(call.args);
  return sets;
}

TEST_F(StablePatchLights, TheLightBeamRestoresOnlyStatesItSaved) {
  expect_in_child([] {
    fake_render_states();
    // The hook goes on three bytes past its own address with 1 in eax, whether or not it set a
    // state.
    auto hook = [](const char* name, std::vector<uint32_t> words) {
      const HandlerRun run = run_hook(find_mid_hook(name), 0x6E0000, {.words = words, .capture_log = false});
      EXPECT_EQ(run.resume, 0x6E0003u);
      EXPECT_EQ(run.eax(), 1u);
    };
    // Never pushed: nothing set, 20's companions 29 and 30 neither.
    hook("sp_lightbeam_pop_state", {20});
    hook("sp_lightbeam_pop_state", {11});
    EXPECT_TRUE(sets_of(game_calls()).empty());
    // State 29 is pushed before 20, and 30 not at all. Popping 20 therefore restores 20 and its
    // companion 29 and leaves 30 alone. The fake reads state n as 100 + n, hence 120 and 129.
    hook("sp_lightbeam_push_state", {29, 5});
    hook("sp_lightbeam_push_state", {20, 1});
    hook("sp_lightbeam_pop_state", {20});
    EXPECT_EQ(sets_of(game_calls()),
              (std::vector<std::vector<uint32_t>>{{29, 5}, {20, 1}, {20, 120}, {29, 129}}));
  });
}

TEST_F(StablePatchLights, ALightBeamStateThatCannotBeReadIsNotRestored) {
  expect_in_child([] {
    fake_render_states();
    ExhaustedHeap heap;
    // The push runs first, so the pop also shows that a failed read leaves no saved entry behind.
    for (const auto& [name, words] : {std::pair{"sp_lightbeam_push_state", std::vector<uint32_t>{20, 1}},
                                      {"sp_lightbeam_pop_state", {20}}}) {
      const HandlerRun run = run_hook(find_mid_hook(name), 0x6E0000, {.words = words, .capture_log = false});
      EXPECT_EQ(run.resume, 0x6E0003u);
    }
    // The push still sets the state as the game's call would; the pop has nothing to put back.
    EXPECT_EQ(sets_of(game_calls()), (std::vector<std::vector<uint32_t>>{{20, 1}}));
  });
}

TEST_F(StablePatchLights, TheSunIsDrawnAtAFarClipOfAtMost600) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A clip above 600 is cut to 600 and a smaller one is kept. NaN compares false with 600 and must
  // pass through, so the limit may replace the value just when it is greater.
  for (const auto& [far_clip, pushed] : {std::pair{800.0f, 600.0f}, {600.0f, 600.0f}, {550.0f, 550.0f}, {nan, nan}}) {
    SCOPED_TRACE(far_clip);
    operand(game::kSunFarClipOperand, far_clip);
    const HandlerRun run = run_hook(find_mid_hook("sp_sun_size_far_clip"), 0x6FC5A4, {.capture_log = false});
    EXPECT_EQ(run.resume, game::kResumeSunFarClip);
    // An x87 push lowers the top of stack by one modulo 8: a top of 0 becomes 7.
    EXPECT_EQ(run.top(), (run.top_before() + 7) % 8);
    if (std::isnan(pushed)) {
      EXPECT_TRUE(std::isnan(run.st(0)));
    } else {
      EXPECT_EQ(run.st(0), double(pushed));
    }
  }
}


TEST_F(StablePatchLights, TheDirectionalLightTakesTheSunsCurrentDirection) {
  expect_in_child([] {
    // The direction table (12 bytes a direction) and the cell with the current index.
    constexpr uint32_t kDirections = 0x00A40000, kIndexCell = 0x00A40100;
    // Two levels of indirection: one operand holds the table's address, the other the address of
    // the cell that holds the index.
    mem::write_u32(game::kSunDirectionsOperand, kDirections);
    mem::write_u32(game::kSunDirectionIndexOperand, kIndexCell);
    for (uint32_t i = 0; i < 4 * 3; ++i) mem::write_u32(kDirections + 4 * i, 0x100 + i);
    // Index 2 starts at word 6, so ecx, edx and eax receive 0x106, 0x107 and 0x108. Index 3 is the
    // last direction filled in.
    for (const uint32_t index : {0u, 2u, 3u}) {
      SCOPED_TRACE(index);
      mem::write_u32(kIndexCell, index);
      const HandlerRun run = run_hook(find_mid_hook("sp_directional_from_sun"), 0x735610);
      EXPECT_EQ(run.resume, game::kResumeDirectionalFromSun);
      EXPECT_EQ(run.after.gpr.ecx.value, 0x100 + 3 * index);
      EXPECT_EQ(run.after.gpr.edx.value, 0x101 + 3 * index);
      EXPECT_EQ(run.eax(), 0x102 + 3 * index);
      EXPECT_TRUE(run.kept({Reg::ebx, Reg::esp, Reg::ebp, Reg::esi, Reg::edi}));
      EXPECT_EQ(run.log, index == 0 ? "[SP] lights: the directional light follows the sun\n" : "");
    }
  });
}

TEST_F(StablePatchLights, AMaterialsAmbientAndDiffuseAreSavedWithItsColour) {
  // The save list's cursor cell, the list, the material's colour block and the colour slot.
  constexpr uint32_t kCursorCell = 0x00A50000, kList = 0x00A50100, kColours = 0x00A50200, kSlot = 0x00A50300;
  mem::write_u32(kCursorCell, kList);
  // Filler on both sides of the expected writes, to expose a store outside the entry.
  for (uint32_t k = 0; k < 48; k += 4) mem::write_u32(kList + k, 0xEEEEEEEE);
  mem::write_u32(kColours + 4, word(0.25f));  // ambient
  mem::write_u32(kColours + 8, word(0.75f));  // diffuse
  const HandlerRun run = run_hook(find_mid_hook("sp_light_materials_save"), 0x4C8300,
                                  {.registers = {{Reg::ecx, kCursorCell}, {Reg::edx, kColours}, {Reg::esi, kSlot},
                                                 {Reg::edi, 0xFF8040C0}},
                                   .capture_log = false});
  EXPECT_EQ(run.resume, game::kResumeLightMaterialsSave);
  // The hook reuses esi and edi for the second pair, so the colour must reach its slot before they
  // are overwritten.
  EXPECT_EQ(mem::read_u32(kSlot), 0xFF8040C0u);
  // One 20-byte entry: its first word is the game's own, then two (address, value) pairs.
  const std::vector<uint32_t> entry = {mem::read_u32(kList), mem::read_u32(kList + 4), mem::read_u32(kList + 8),
                                       mem::read_u32(kList + 12), mem::read_u32(kList + 16), mem::read_u32(kList + 20)};
  EXPECT_EQ(entry, (std::vector<uint32_t>{0xEEEEEEEE, kColours + 4, word(0.25f), kColours + 8, word(0.75f),
                                          0xEEEEEEEE}));
  // The cursor moves on by five words, so the next save starts right behind this entry.
  EXPECT_EQ(mem::read_u32(kCursorCell), kList + 20);
  EXPECT_EQ(run.after.gpr.ebx.value, kList + 20);
  EXPECT_EQ(run.after.gpr.esi.value, kColours + 8);
  EXPECT_EQ(run.after.gpr.edi.value, word(0.75f));
  EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::esp, Reg::ebp}));
}

TEST_F(StablePatchLights, TheRoadReflectionQuadIsPushedAtDepthOne) {
  expect_in_child([] {
    const HandlerRun run = run_hook(find_mid_hook("sp_road_reflection_depth"), 0x6FB990);
    EXPECT_EQ(run.resume, game::kResumeRoadReflectionDepth);
    EXPECT_EQ(run.top(), (run.top_before() + 7) % 8);
    EXPECT_EQ(run.st(0), 1.0);
    // The push moves the old registers down by one; what was in st(7) is gone.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(run.st(i), run.st_before(i - 1)) << i;
    EXPECT_EQ(run.log, "[SP] road reflections: the reflection quad uses depth 1.0\n");
    EXPECT_EQ(run_hook(find_mid_hook("sp_road_reflection_depth"), 0x6FB990).log, "");
  });
}

TEST_F(StablePatchLights, TheLightsFlickerWithAFixedSmallRandomness) {
  // The result is compared as bits and must be the same for NaN, which shows that the argument
  // plays no part.
  for (const float value : {0.0f, 1.0f, -3.5f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(word(find_slot("sp_light_status_randomness")(value)), 0x3827C5ACu) << value;
}

}  // namespace
}  // namespace vl::host::native
