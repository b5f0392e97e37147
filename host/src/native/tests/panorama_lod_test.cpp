// The LOD-light reader: line kinds, row acceptance, pools, the first row per key and the
// names the game is asked for; the level-load hook over the built-in text.
#include "panorama_scene.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/panorama_lod.hpp"
#include "vl/host/native/panorama_state.hpp"
#include "vl/host/native/testkit/exhausted_heap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace vl::host::native {
namespace {

using namespace testing;
using namespace panorama;

// Parses small texts in the lights format and checks which rows end up in State, under which key
// and with which fields. load() runs the reader inside a simulated handler, while a fake game
// routine turns section names into model indices and records the names it was asked for. A key
// combines the model index with the row's number in its section, so the expectations show both the
// acceptance of rows and their numbering. The last test runs the level-load hook over the built-in
// text, with a fake that knows every name.
constexpr uint32_t kLamppost = 100, kTower = 200;
const std::string kLongName(100, 'n');

// The fake lookup from SetUp captures this object, so the names asked for during a test collect in
// its member in order of the calls.
class LodLights : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    state().rows.clear();
    // The game knows "lamppost", "tower" and the long name; other names leave the cell.
    fake_game_routine(game::kModelIndexByName, kCdecl, 2).does([this](X86State&, const GameCall& call) {
      const std::string name = mem::read_cstr(call.args[0], 256);
      names.push_back(name);
      const std::map<std::string, uint32_t> known{{"lamppost", kLamppost}, {"tower", kTower}, {kLongName, 300}};
      // An unknown name leaves the output cell as the reader prepared it. The reader has to reset
      // the cell before each lookup, or the section would inherit the previous model.
      if (const auto it = known.find(name); it != known.end()) mem::write_u32(call.args[1], it->second);
    });
  }

  // Reads the text; gives the summary line.
  static std::string load(const std::string& text) {
    // The lambda passed to run_handler captures nothing, so the text reaches it through this
    // static pointer. It is set anew before each run, and the text outlives the run.
    static const std::string* current = nullptr;
    current = &text;
    return run_handler([](X86State& state, uint32_t, Memory* memory) {
             load_lod_lights(state, *current);
             return_popping(state, 0);
             return memory;
           }).log;
  }

  std::vector<std::string> names;
};

// A row of 12 fields with offset x; and one of 19 with the texture and pool colour.
std::string row12(float x, const char* red = "255") {
  // Red is passed as text so that a test can write a value that is out of range. std::to_string
  // gives six decimals, so 1 is written as 1.000000.
  return std::string(red) + " 255 255 255 " + std::to_string(x) + " 0 1 1.0 300 0 0 0\n";
}
std::string row19(float x, const char* pool = "shad_exp 8 40 15 255 255 255") {
  // The pool part adds seven fields to the twelve: a texture name and six numbers.
  return "255 255 255 255 " + std::to_string(x) + " 0 1 1.0 300 0 0 0 " + pool + "\n";
}

// Model 100, row 1 gives 0x00640001.
uint32_t key(uint32_t model, uint32_t row) { return model << 16 | row; }

// The tests give each row its own x, so x tells which line of the text was stored under a key.
struct Stored {
  uint32_t key;
  float x;
  uint8_t has_pool;
  bool operator==(const Stored&) const = default;
};

// Found by the test library when a comparison fails. The hexadecimal key lets the model and row
// halves be read apart.
void PrintTo(const Stored& s, std::ostream* out) {
  *out << std::hex << "{0x" << s.key << std::dec << ", " << s.x << ", " << int(s.has_pool) << "}";
}

TEST_F(LodLights, LinesRowsAndPools) {
  struct Case {
    const char* what;
    std::string text;
    // In key order rather than text order: rows before any section have model 0xFFFF and so come
    // last.
    std::vector<Stored> stored;
    // Counts section lines, not models: a repeated heading counts again, and so does one with an
    // unknown name.
    size_t sections;
  };
  // Row numbers restart at 0 with each heading and the first row under a key stays. In the last
  // case the second lamppost section numbers its rows 0 and 1; key 0 is taken, so only the row
  // with x = 3 is stored. A pool with radius 31, intensity 0 or 256, or a colour of 256 is dropped
  // while its light is kept, whereas a bad field among the first twelve drops the whole row.
  const Case cases[] = {
      {"padded additional-coronas section", "  %additional_coronas\t\r\n" + row12(1), {{key(0xFFFE, 0), 1, 0}}, 1},
      {"comments, empty lines and a last line without a feed",
       "# a comment\n\n   \t\r\n%lamppost\r\n" + row12(1) + "#" + row12(2) + row12(3).substr(0, row12(3).size() - 1),
       {{key(kLamppost, 0), 1, 0}, {key(kLamppost, 1), 3, 0}}, 1},
      {"rows before any section, and an unknown name", row12(1) + "%nosuchmodel\n" + row12(2),
       {{key(0, 0), 2, 0}, {key(0xFFFF, 0), 1, 0}}, 1},
      {"12 fields, 19 fields, and the texture \"-\"",
       "%lamppost\n" + row12(1) + row19(2) + row19(3, "- 8 40 15 255 255 255"),
       {{key(kLamppost, 0), 1, 0}, {key(kLamppost, 1), 2, 1}, {key(kLamppost, 2), 3, 0}}, 1},
      {"a strongly red pool is dropped",
       "%lamppost\n" + row19(1, "shad_exp 8 40 15 200 90 90") + row19(2, "shad_exp 8 40 15 200 100 90"),
       {{key(kLamppost, 0), 1, 0}, {key(kLamppost, 1), 2, 1}}, 1},
      {"pool values out of range",
       "%lamppost\n" + row19(1, "shad_exp 31 40 15 255 255 255") + row19(2, "shad_exp 30 0 15 255 255 255") +
           row19(3, "shad_exp 30 255 256 255 255 255") + row19(4, "shad_exp 30 255 255 255 256 255"),
       {{key(kLamppost, 0), 1, 0}, {key(kLamppost, 1), 2, 0}, {key(kLamppost, 2), 3, 0}, {key(kLamppost, 3), 4, 0}},
       1},
      {"malformed rows do not take a row number",
       "%lamppost\n" + row12(1, "256") + "255 255 255 255 inf 0 1 1.0 300 0 0 0\n" +
           "255 255 255 255 1 0 1 1.0 300 0 0\n" + "255 255 255 255 1 0 1 1.0 300 0 0 0 shad 8\n" + row12(5),
       {{key(kLamppost, 0), 5, 0}}, 1},
      {"a repeated section stores none of its rows",
       "%lamppost\n" + row12(1) + row12(2) + "%tower\n" + row12(3) + "%lamppost\n" + row12(4) + row12(5),
       {{key(kLamppost, 0), 1, 0}, {key(kLamppost, 1), 2, 0}, {key(kTower, 0), 3, 0}}, 3},
      {"a repeated section with more rows stores the extra ones",
       "%lamppost\n" + row12(1) + "%lamppost\n" + row12(2) + row12(3),
       {{key(kLamppost, 0), 1, 0}, {key(kLamppost, 1), 3, 0}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing clears the rows between the cases, so the exact comparison also proves that each
    // read starts from an empty table.
    const std::string line = load(c.text);
    std::vector<Stored> stored;
    for (const auto& [k, light] : state().rows) stored.push_back({k, light.offset.x, light.has_pool});
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(line, "[P2] LOD lights: " + std::to_string(c.stored.size()) + " lights for " +
                        std::to_string(c.sections) + " models read from lod_lights.dat\n");
    EXPECT_EQ(state().rows_loaded, 1);
  }
}

TEST_F(LodLights, EveryFieldOfAStoredRow) {
  // The first row has leading zeros and long fractions, and its colour has alpha 0, which must be
  // kept as written.
  load("%lamppost\n255 000 000 0.091000000000 0.05300000 24.6200000 0.10 300.0 00 2 0\n" +
       std::string("10 20 30 40 -4.5 -26.25 14.75 0.45 800.00 07 1 12 shad_exp 8 40 15 90 80 70\n"));
  ASSERT_EQ(state().rows.size(), 2u);
  const DatLight& twelve = state().rows.at(key(kLamppost, 0));
  EXPECT_EQ((std::vector<int>{twelve.colour.red, twelve.colour.green, twelve.colour.blue, twelve.colour.alpha}),
            (std::vector<int>{255, 0, 0, 0}));
  EXPECT_FLOAT_EQ(twelve.offset.x, 0.091f);
  EXPECT_FLOAT_EQ(twelve.offset.y, 0.053f);
  EXPECT_FLOAT_EQ(twelve.offset.z, 24.62f);
  EXPECT_FLOAT_EQ(twelve.size, 0.10f);
  EXPECT_FLOAT_EQ(twelve.draw_distance, 300);
  EXPECT_EQ((std::vector<int32_t>{twelve.blink_type, twelve.no_distance, twelve.searchlight}),
            (std::vector<int32_t>{0, 2, 0}));
  EXPECT_EQ(twelve.has_pool, 0);
  // A row of twelve fields leaves the pool values at 0.
  EXPECT_EQ(twelve.pool_radius, 0);

  const DatLight& full = state().rows.at(key(kLamppost, 1));
  EXPECT_EQ((std::vector<float>{full.offset.x, full.offset.y, full.offset.z, full.size, full.draw_distance}),
            (std::vector<float>{-4.5f, -26.25f, 14.75f, 0.45f, 800}));
  EXPECT_EQ((std::vector<int32_t>{full.blink_type, full.no_distance, full.searchlight}),
            (std::vector<int32_t>{7, 1, 12}));
  EXPECT_EQ(full.has_pool, 1);
  EXPECT_EQ((std::vector<float>{full.pool_radius, full.pool_intensity}), (std::vector<float>{8, 40}));
  // The text gives three numbers for the pool's colour; the alpha of 255 is filled in by the
  // reader.
  EXPECT_EQ((std::vector<int>{full.pool_colour.red, full.pool_colour.green, full.pool_colour.blue,
                              full.pool_colour.alpha}),
            (std::vector<int>{90, 80, 70, 255}));
}

TEST_F(LodLights, NamesReachTheGameWholeAfterTheBufferGrows) {
  // The long name forces a larger buffer, and the short one after it shows that the name is
  // terminated properly: otherwise the tail of the long name would follow "tower".
  load("%lamppost\n" + row12(1) + "%" + kLongName + "\n" + row12(2) + "%tower\n" + row12(3));
  EXPECT_EQ(names, (std::vector<std::string>{"lamppost", kLongName, "tower"}));
  EXPECT_EQ(state().rows.count(key(300, 0)), 1u);
  // One character longer than the longest name so far, so a buffer sized exactly for that one
  // would cut it.
  load("%" + kLongName + "x\n" + row12(1));
  EXPECT_EQ(names.back(), kLongName + "x");
}

// Without the guest cell, or without room for a name, no row is read; the flag and the
// summary line still come.
TEST_F(LodLights, NoRowsWhenTheGuestHeapIsExhausted) {
  // Runs in a child so that the exhausted heap cannot affect the tests that follow.
  const vl::testkit::ChildRun child = in_child([&] {
    ExhaustedHeap heap;
    // A name of 300 characters cannot fit into the 4 bytes given back below, so the second read
    // fails at the name buffer rather than at the cell.
    const std::string text = "%" + std::string(300, 'm') + "\n" + row12(1);
    EXPECT_EQ(load(text), "[P2] LOD lights: 0 lights for 0 models read from lod_lights.dat\n");
    heap.give_back(4);  // the cell, still no name buffer
    EXPECT_EQ(load(text), "[P2] LOD lights: 0 lights for 0 models read from lod_lights.dat\n");
    // The row must not be stored under a fallback model either when its section's name could not
    // be looked up.
    EXPECT_TRUE(state().rows.empty());
    EXPECT_EQ(state().rows_loaded, 1);
    EXPECT_TRUE(names.empty());
  });
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(LodLights, TheLevelLoadHookReadsTheBuiltInText) {
  const MidHookFn hook = find_mid_hook("p2_load_level_dat");
  ASSERT_EQ(hook, &p2_load_level_dat);
  // Each model name of the built-in text gets an index of its own.
  std::map<std::string, uint32_t> models;
  // Replaces the lookup from SetUp. The index is computed before the insertion, so the first name
  // gets 1000 and the next 1001, while a repeated name keeps the index it has.
  fake_game_routine(game::kModelIndexByName, kCdecl, 2).does([&](X86State&, const GameCall& call) {
    const auto [it, added] = models.emplace(mem::read_cstr(call.args[0], 256), 1000 + uint32_t(models.size()));
    mem::write_u32(call.args[1], it->second);
  });
  // Leftovers of a previous level, which the hook has to remove: lamps, position keys and stamps
  // refer to each other by index and must go together.
  state().lamps.push_back(Lamp{});
  state().entity_by_position[1] = 0;
  state().entity_stamps.push_back(1);

  const HandlerRun run = run_hook(hook, 0x005B9000);
  EXPECT_EQ(run.resume, 0x005B9000u);
  // The hook runs in the middle of game code, which goes on using these registers afterwards.
  EXPECT_TRUE(run.kept({Reg::eax, Reg::ecx, Reg::edx, Reg::ebx, Reg::esi, Reg::edi, Reg::ebp, Reg::esp}));
  EXPECT_TRUE(state().lamps.empty());
  EXPECT_TRUE(state().entity_by_position.empty());
  EXPECT_TRUE(state().entity_stamps.empty());

  // Every data line of the text is a valid row of a model of its own.
  std::istringstream lines{std::string(kLodLightsDat)};
  size_t data_lines = 0, sections = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] == '%') ++sections;
    else if (line[0] != '#') ++data_lines;
  }
  // Equality needs each data line to be accepted and no two to share a key; a rejected row or a
  // repeated heading in the text would make the table smaller.
  EXPECT_EQ(state().rows.size(), data_lines);
  EXPECT_EQ(run.log, "[P2] LOD lights: " + std::to_string(data_lines) + " lights for " + std::to_string(sections) +
                         " models read from lod_lights.dat\n");
  // The first model's first row is the text's first data line.
  const DatLight& first = state().rows.begin()->second;
  // The first name looked up has the lowest index, so its row 0 has the smallest key and stands at
  // the beginning.
  EXPECT_EQ(state().rows.begin()->first, 1000u << 16);
  EXPECT_EQ(first.offset.z, 6.2f);
  EXPECT_EQ(first.draw_distance, 800.0f);
  EXPECT_EQ(first.pool_radius, 8.0f);
}

}  // namespace
}  // namespace vl::host::native
