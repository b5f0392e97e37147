// StablePatch's speech fixes on synthetic tables: the lookup-table patch over a small
// specific-line table and empty or set pairs, and the voice lookups and ped definition
// lines through a fake original routine.
#include "handler_test_support.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/testkit/native_test.hpp"

#include <string>
#include <vector>

namespace vl::host::native {
namespace {

using namespace testing;

const std::string kPatchedLine =
    "[SP] speech: lookup tables patched (turf cheers, girlfriend and shopkeeper lines, gang taunts, typo'd "
    "contexts)\n";

// Every byte the patch may touch: the specific lines up to the special voices' end, and
// the pair tables.
constexpr uint32_t kTablesBegin = 0x8B1000, kTablesEnd = 0x8C6A68 + 16 * 8;

std::vector<uint8_t> tables() {
  std::vector<uint8_t> out(kTablesEnd - kTablesBegin);
  mem::copy_out(out.data(), kTablesBegin, out.size());
  return out;
}

void specific_record(uint32_t index, int16_t key, int16_t fill) {
  const uint32_t record = game::kSpecificLines + 16 * index;
  mem::write<int16_t>(record, key);
  for (uint32_t k = 0; k < 7; ++k) mem::write<int16_t>(record + 2 + 2 * k, fill);
}

void byte_pair(uint32_t at, uint8_t bank, uint8_t first) {
  mem::write<uint8_t>(at, bank);
  mem::write<uint8_t>(at + 1, first);
}

void word_pair(uint32_t at, int16_t bank, int16_t first) {
  mem::write<int16_t>(at, bank);
  mem::write<int16_t>(at + 2, first);
}

void all_special_voices(bool in_use) {
  for (uint32_t l = 0; l < 45; ++l) {
    const uint32_t record = game::kSpecialVoices + 6 * l;
    word_pair(record, in_use ? int16_t(l) : int16_t(-1), in_use ? int16_t(1) : int16_t(-1));
    mem::write<int16_t>(record + 4, 0);
  }
}

class StablePatchSpeech : public NativeTest {
 protected:
  static HandlerRun patch() { return run_hook(find_mid_hook("sp_speech_lookup_tables"), kSite); }
};

TEST_F(StablePatchSpeech, TheTablePatchFillsOnlyEmptyEntriesAndASecondRunChangesNothing) {
  // Specific lines: key 208 with slot 2 empty, key 56 with slot 4 already set, key 184
  // twice (only the first record counts); key 5 lies past the end record.
  specific_record(0, 208, -1);
  specific_record(1, 56, 33);
  specific_record(2, 184, -1);
  specific_record(3, 184, -1);
  specific_record(4, -1, -1);
  specific_record(5, 5, -1);
  // Byte pairs: n = 0 moves; n = 3 keeps the target's own value and its source; n = 7 has
  // a half-set source that stays; the single typo pair moves.
  for (uint32_t n = 0; n <= 208; ++n) {
    byte_pair(game::kBytePairsGangTo + 2 * n, 0xFF, 0xFF);
    byte_pair(game::kBytePairsGangFrom + 2 * n, 0xFF, 0xFF);
  }
  byte_pair(game::kBytePairsGangFrom, 4, 9);
  byte_pair(game::kBytePairsGangFrom + 6, 5, 10);
  byte_pair(game::kBytePairsGangTo + 6, 1, 2);
  byte_pair(game::kBytePairsGangFrom + 14, 6, 0xFF);
  byte_pair(game::kBytePairsShopFrom + 2 * 208, 7, 8);  // the last n
  byte_pair(game::kBytePairsShopTo + 2 * 208, 0xFF, 0xFF);
  byte_pair(game::kBytePairTypoFrom, 3, 1);
  byte_pair(game::kBytePairTypoTo, 0xFF, 0xFF);
  // 16-bit pairs: one of each table, the interleaved ones at their last index, and one
  // past the first table's 46.
  const struct {
    uint32_t from, to, n;
    bool moves;
  } words[] = {{game::kWordPairsAFrom, game::kWordPairsATo, 45, true},
               {game::kWordPairsAFrom, game::kWordPairsATo, 46, false},
               {game::kWordPairsBFrom, game::kWordPairsBTo, 17, true},
               {game::kWordPairsCFrom, game::kWordPairsCTo, 17, true},
               {game::kWordPairsDFrom, game::kWordPairsDTo, 0, true},
               {game::kWordPairsEFrom, game::kWordPairsETo, 51, true}};
  for (const auto& w : words) {
    word_pair(w.from + 4 * w.n, 300, int16_t(w.n));
    word_pair(w.to + 4 * w.n, -1, -1);
  }
  all_special_voices(true);
  const uint32_t free_record = game::kSpecialVoices + 6 * 12;
  word_pair(free_record, -1, -1);
  const std::string old_name(20, 'x');
  mem::copy_in(game::kSpecialVoiceNames + 20 * 12, old_name.data(), old_name.size());
  mem::write<uint8_t>(game::kSpecialVoiceNames + 20 * 13, 'y');

  EXPECT_EQ(patch().log, "[SP] speech: Maccer gets the special voice slot 12\n" + kPatchedLine);
  EXPECT_EQ(mem::read<int16_t>(game::kSpecificLines + 2 + 2 * 2), 102);
  EXPECT_EQ(mem::read<int16_t>(game::kSpecificLines + 16 + 2 + 2 * 4), 33);
  EXPECT_EQ(mem::read<int16_t>(game::kSpecificLines + 32 + 2 + 2 * 0), 93);
  EXPECT_EQ(mem::read<int16_t>(game::kSpecificLines + 32 + 2 + 2 * 4), 86);
  EXPECT_EQ(mem::read<int16_t>(game::kSpecificLines + 48 + 2 + 2 * 0), -1);
  EXPECT_EQ(mem::read<int16_t>(game::kSpecificLines + 80 + 2 + 2 * 3), -1);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairsGangTo), 0x0904);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairsGangFrom), 0xFFFF);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairsGangTo + 6), 0x0201);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairsGangFrom + 6), 0x0A05);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairsGangFrom + 14), 0xFF06);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairsGangTo + 14), 0xFFFF);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairsShopTo + 2 * 208), 0x0807);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairTypoTo), 0x0103);
  EXPECT_EQ(mem::read<uint16_t>(game::kBytePairTypoFrom), 0xFFFF);
  for (const auto& w : words) {
    const uint32_t from = w.from + 4 * w.n, to = w.to + 4 * w.n;
    EXPECT_EQ(mem::read<int16_t>(to), w.moves ? 300 : -1) << std::hex << w.from << " " << w.n;
    EXPECT_EQ(mem::read<int16_t>(to + 2), w.moves ? int16_t(w.n) : -1);
    EXPECT_EQ(mem::read<int16_t>(from), w.moves ? -1 : 300);
  }
  EXPECT_EQ(mem::read_cstr(game::kSpecialVoiceNames + 20 * 12, 40), "maccer");
  for (uint32_t k = 6; k < 20; ++k) EXPECT_EQ(mem::read<uint8_t>(game::kSpecialVoiceNames + 20 * 12 + k), 0) << k;
  EXPECT_EQ(mem::read<uint8_t>(game::kSpecialVoiceNames + 20 * 13), 'y');  // the next slot stays
  EXPECT_EQ(mem::read<int16_t>(free_record), 23);
  EXPECT_EQ(mem::read<int16_t>(free_record + 2), 3);
  EXPECT_EQ(mem::read<int16_t>(free_record + 4), 0);

  // A second run: Maccer keeps his one slot even with another record free.
  word_pair(game::kSpecialVoices + 6 * 30, -1, -1);
  const std::vector<uint8_t> first = tables();
  EXPECT_EQ(patch().log, kPatchedLine);
  EXPECT_EQ(tables(), first);
}

TEST_F(StablePatchSpeech, WithEverySpecialVoiceInUseNoNameIsWritten) {
  specific_record(0, -1, -1);
  all_special_voices(true);
  const std::vector<uint8_t> before = tables();
  const HandlerRun run = patch();
  EXPECT_EQ(run.log, kPatchedLine);
  EXPECT_EQ(run.resume, kSite);
  EXPECT_EQ(tables(), before);
}

class StablePatchVoiceNames : public NativeTest {
 protected:
  static constexpr uint32_t kName = 0x00900000, kP2 = 0x1234;
};

TEST_F(StablePatchVoiceNames, MisspeltVoicesAreRetriedUnderTheirSpellingAndOthersAreLeftAlone) {
  struct Case {
    const char* name;
    uint32_t first;              // the original's result for the name as given
    uint32_t retried;            // its result for the literal
    const char* literal;         // nullptr: no retry
    int32_t eax;
  } cases[] = {
      {"VOICE_GEN_BMYPI", 0xFFFF, 0x0007, "VOICE_GEN_BYMPI", 7},
      {"VOICE_GEN_WMYSGRAD", 0x1234FFFF, 0xFFFE, "VOICE_GEN_WMYSGRD", -2},
      {"VOICE_GEN_BMYPI", 0x00000005, 0, nullptr, 5},    // found: no retry
      {"VOICE_GEN_UNKNOWN", 0x0000FFFF, 0, nullptr, -1},  // unknown and failing: unchanged, silent
  };
  for (const Case& c : cases) {
    mem::write_cstr(kName, c.name);
    GameFake& original = fake_game_routine(kOriginal, kCdecl, 2).does([&](X86State& s, const GameCall& call) {
      s.gpr.eax.value = call.args[0] == kName ? c.first : c.retried;
    });
    const HandlerRun run = run_redirected(find_symbol("sp_get_voice_typos"), kSite, kOriginal, {.words = {kName, kP2}});
    EXPECT_TRUE(run.returned_popping(0)) << c.name;
    EXPECT_EQ(int32_t(run.eax()), c.eax) << c.name;
    ASSERT_EQ(original.calls().size(), c.literal ? 2u : 1u) << c.name;
    if (!c.literal) {
      EXPECT_EQ(run.log, "") << c.name;
      continue;
    }
    const GameCall& retry = original.calls()[1];
    EXPECT_EQ(mem::read_cstr(retry.args[0], 64), c.literal);
    EXPECT_EQ(retry.args[1], kP2);
    EXPECT_EQ(run.log, std::string("[SP] speech: ") + c.name + " found as " + c.literal + " (" +
                           std::to_string(c.eax) + ")\n");
  }
}

// A ped definition line: the scan's 16 words, the model name at P4 and the voices at P15
// and P16.
constexpr uint32_t kLine = 0x00910000, kModel = 0x00911000, kVoice1 = 0x00912000, kVoice2 = 0x00913000;

HandlerRun scan_line(uint32_t fields, const char* model, const char* v1, const char* v2) {
  mem::write_cstr(kModel, model);
  mem::write_cstr(kVoice1, v1);
  mem::write_cstr(kVoice2, v2);
  std::vector<uint32_t> words;
  for (uint32_t n = 1; n <= 16; ++n) words.push_back(0x00920000 + n);
  words[0] = kLine;
  words[3] = kModel;
  words[14] = kVoice1;
  words[15] = kVoice2;
  GameFake& original = fake_game_routine(kOriginal, kCdecl, 16).returns(fields);
  HandlerRun run = run_redirected(find_symbol("sp_peds_ide_voice_names"), kSite, kOriginal, {.words = words});
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_EQ(run.eax(), fields);
  EXPECT_EQ(original.calls().size(), 1u);
  if (!original.calls().empty()) {
    EXPECT_EQ(original.calls()[0].args, words);
  }
  return run;
}

TEST_F(StablePatchVoiceNames, TwoModelsWithBothVoicesMisspeltGetTheirR) {
  struct Case {
    uint32_t fields;
    const char *model, *v1, *v2;
    const char* fixed;  // nullptr: left alone
  } cases[] = {
      {14, "SBFYST", "VOICE_GEN_SBFYST", "VOICE_GEN_SBFYST", "VOICE_GEN_SBFYSTR"},
      {14, "swfyst", "VOICE_GEN_SWFYST", "VOICE_GEN_SWFYST", "VOICE_GEN_SWFYSTR"},
      {14, "SBFYST", "VOICE_GEN_SBFYST", "VOICE_GEN_SBFORI", nullptr},
      {14, "SBFYST", "voice_gen_sbfyst", "VOICE_GEN_SBFYST", nullptr},  // the voices compare exactly
      {14, "swfyst", "VOICE_GEN_SBFYST", "VOICE_GEN_SBFYST", nullptr},
      {13, "SBFYST", "VOICE_GEN_SBFYST", "VOICE_GEN_SBFYST", nullptr},
  };
  for (const Case& c : cases) {
    const HandlerRun run = scan_line(c.fields, c.model, c.v1, c.v2);
    EXPECT_EQ(mem::read_cstr(kVoice1, 64), c.fixed ? c.fixed : c.v1) << c.model << c.fields;
    EXPECT_EQ(mem::read_cstr(kVoice2, 64), c.fixed ? c.fixed : c.v2) << c.model << c.fields;
    EXPECT_EQ(run.log, c.fixed ? std::string("[SP] speech: ") + c.model + " uses " + c.fixed + "\n" : "");
  }
}

}  // namespace
}  // namespace vl::host::native
