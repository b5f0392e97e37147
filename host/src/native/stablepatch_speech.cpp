// The speech lookup tables, voice-name lookups and ped voice names. The tables live in the
// game's data segment; every fix only fills an entry that is empty, so the patch may run
// again without changing anything more.
#include "vl/host/native/stablepatch_speech.hpp"

#include "vl/host/native/natives_handler.hpp"
#include "vl/host/native/stablepatch_guest.hpp"
#include "vl/host/native/stablepatch_helpers.hpp"

#include <cctype>
#include <string>
#include <string_view>

namespace vl::host::native {
namespace {

// Specific lines that lack a value: {key, slot, value}.
struct SpecificLine {
  int16_t key;
  // Counts 16-bit values from offset 2 of the record, just past the key, so slot 0 lies at +2 and
  // slot 4 at +10.
  int16_t slot;
  int16_t value;
};
// A key may have several rows, as 184 has for slots 0 and 4; each row makes its own walk over the
// game's records.
constexpr SpecificLine kSpecific[] = {
    {208, 2, 102}, {209, 2, 104}, {210, 2, 96}, {211, 2, 97},  {212, 2, 101}, {213, 2, 99},  {214, 2, 100},
    {215, 2, 98},  {216, 2, 103}, {217, 2, 107}, {218, 2, 105}, {219, 2, 106}, {56, 4, 9},    {114, 4, 64},
    {133, 4, 67},  {161, 4, 68},  {162, 4, 69},  {163, 4, 70},  {164, 4, 71},  {165, 4, 72},  {166, 4, 73},
    {167, 4, 74},  {168, 4, 75},  {169, 4, 76},  {170, 4, 77},  {171, 4, 78},  {179, 4, 80},  {181, 4, 82},
    {227, 4, 83},  {115, 4, 107}, {184, 0, 93},  {184, 4, 86},  {5, 3, 67},    {7, 3, 66},    {8, 3, 109},
};

constexpr uint32_t kSpecificRecordBytes = 16;
constexpr int16_t kEndKey = -1;

// Walks the game's records once per row until the key matches or the end key turns up. The end key
// is the only bound on the walk, so the guest table must already be in memory with its terminator.
// A key that isn't found is passed over silently.
void fill_specific_lines() {
  for (const SpecificLine& row : kSpecific)
    for (uint32_t record = game::kSpecificLines;; record += kSpecificRecordBytes) {
      const int16_t key = sp::i16_at(record);
      if (key == kEndKey) break;
      if (key != row.key) continue;
      // For {208, 2, 102} the value's address is record + 2 + 4, so 102 goes to offset 6 of the
      // record with key 208.
      const uint32_t value = record + 2 + 2 * uint32_t(row.slot);
      // Only -1 counts as lacking a value; whatever else the game's data holds there stays.
      if (sp::i16_at(value) == -1) mem::write<int16_t>(value, row.value);
      // The walk ends at the first record with the key, whether or not its slot was filled; later
      // records with the same key are not looked at.
      break;
    }
}

// A {bank, first sound} pair of bytes or of 16-bit values: set when neither half is the
// empty value, empty when both are.
template <typename T>
void move_pair(uint32_t from, uint32_t to) {
  // 0xFF for bytes and -1 for 16-bit values, so neither can serve as a real bank or sound number.
  constexpr T kEmpty = T(-1);
  const T bank = mem::read<T>(from), first = mem::read<T>(from + sizeof(T));
  const bool source_set = bank != kEmpty && first != kEmpty;
  const bool target_empty = mem::read<T>(to) == kEmpty && mem::read<T>(to + sizeof(T)) == kEmpty;
  // A half-filled pair is neither a valid source nor a free target, so both sides then stay as
  // they are.
  if (!source_set || !target_empty) return;
  mem::write<T>(to, bank);
  mem::write<T>(to + sizeof(T), first);
  // Emptying the source makes this a move and not a copy: the pair is listed in one place, and a
  // second run finds no source and stops above.
  mem::write<T>(from, kEmpty);
  mem::write<T>(from + sizeof(T), kEmpty);
}

struct Move {
  uint32_t from;
  uint32_t to;
};

void move_byte_pairs() {
  constexpr Move kMoves[] = {{game::kBytePairsGangFrom, game::kBytePairsGangTo},
                             {game::kBytePairsGirlfriendFrom, game::kBytePairsGirlfriendTo},
                             {game::kBytePairsShopFrom, game::kBytePairsShopTo},
                             {game::kBytePairsTauntFrom, game::kBytePairsTauntTo}};
  // The bound is inclusive: 209 pairs of two bytes in each table, the last at offset 416.
  for (uint32_t n = 0; n <= 208; ++n)
    for (const Move& m : kMoves) move_pair<uint8_t>(m.from + 2 * n, m.to + 2 * n);
  move_pair<uint8_t>(game::kBytePairTypoFrom, game::kBytePairTypoTo);
}

// A 16-bit pair takes four bytes, so pair 3 lies 12 bytes into both tables.
void move_word_pairs(const Move& m, uint32_t n) { move_pair<int16_t>(m.from + 4 * n, m.to + 4 * n); }

// Each table has its own length, and the counts here are the only bound on what is read and
// written; B and C share a loop because both have 18 pairs.
void move_16bit_pairs() {
  for (uint32_t n = 0; n < 46; ++n) move_word_pairs({game::kWordPairsAFrom, game::kWordPairsATo}, n);
  for (uint32_t n = 0; n < 18; ++n) {
    move_word_pairs({game::kWordPairsBFrom, game::kWordPairsBTo}, n);
    move_word_pairs({game::kWordPairsCFrom, game::kWordPairsCTo}, n);
  }
  for (uint32_t n = 0; n < 20; ++n) move_word_pairs({game::kWordPairsDFrom, game::kWordPairsDTo}, n);
  for (uint32_t n = 0; n < 52; ++n) move_word_pairs({game::kWordPairsEFrom, game::kWordPairsETo}, n);
}

constexpr uint32_t kSpecialVoiceCount = 45;
// Three 16-bit values to a record. The names sit in a separate table under the same index, so a
// record and its name must be written together.
constexpr uint32_t kSpecialVoiceBytes = 6;
constexpr uint32_t kVoiceNameBytes = 20;
constexpr std::string_view kMaccer = "maccer";
constexpr int16_t kMaccerVoice[] = {23, 3, 0};

uint32_t special_voice(uint32_t index) { return game::kSpecialVoices + kSpecialVoiceBytes * index; }
uint32_t special_voice_name(uint32_t index) { return game::kSpecialVoiceNames + kVoiceNameBytes * index; }

// The three numbers and the name must all match. A record with the same numbers under another name
// is not taken for Maccer's.
bool holds_maccer(uint32_t index) {
  const uint32_t record = special_voice(index);
  for (uint32_t k = 0; k < 3; ++k)
    if (sp::i16_at(record + 2 * k) != kMaccerVoice[k]) return false;
  return mem::read_cstr(special_voice_name(index), kVoiceNameBytes) == kMaccer;
}

// Maccer's voice in the first free special record, unless an earlier run gave it one.
void give_maccer_a_voice() {
  // The whole table is searched before a free record is looked for; otherwise a free record ahead
  // of the existing one would be given a second copy.
  for (uint32_t l = 0; l < kSpecialVoiceCount; ++l)
    if (holds_maccer(l)) return;
  for (uint32_t l = 0; l < kSpecialVoiceCount; ++l) {
    const uint32_t record = special_voice(l);
    // A record is free when its first two values are both -1; the third is not looked at. If none
    // of the 45 is free, the loop runs out and nothing is written or logged.
    if (sp::i16_at(record) != -1 || sp::i16_at(record + 2) != -1) continue;
    // Clears all 20 bytes first, so that nothing of an earlier, longer name is left behind the six
    // letters.
    for (uint32_t k = 0; k < kVoiceNameBytes; ++k) mem::write<uint8_t>(special_voice_name(l) + k, 0);
    mem::write_cstr(special_voice_name(l), kMaccer);
    for (uint32_t k = 0; k < 3; ++k) mem::write<int16_t>(record + 2 * k, kMaccerVoice[k]);
    log_line(Family::stablepatch, "speech: Maccer gets the special voice slot {}", l);
    return;
  }
}

constexpr size_t kVoiceNameReadBytes = 64;

// The correct spelling's guest literal for a misspelt voice name; 0 for any other name or
// when the literal could not be made.
uint32_t corrected_voice(std::string_view name) {
  // The match is exact and case-sensitive. The literal is made when its misspelling is first met
  // and kept for later calls, and so is a 0 from a failed attempt.
  if (name == "VOICE_GEN_BMYPI") {
    static const uint32_t literal = sp::guest_literal("VOICE_GEN_BYMPI");
    return literal;
  }
  if (name == "VOICE_GEN_WMYSGRAD") {
    static const uint32_t literal = sp::guest_literal("VOICE_GEN_WMYSGRD");
    return literal;
  }
  return 0;
}

constexpr uint32_t kPedLineFields = 14;
constexpr size_t kModelNameBytes = 32;
constexpr size_t kPedVoiceBytes = 60;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast to an unsigned byte is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char above 127 can be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::toupper(uint8_t(c)));
  return out;
}

}  // namespace

uint32_t sp_speech_lookup_tables(X86State&, uint32_t address) {
  fill_specific_lines();
  move_byte_pairs();
  move_16bit_pairs();
  give_maccer_a_voice();
  log_line(Family::stablepatch,
           "speech: lookup tables patched (turf cheers, girlfriend and shopkeeper lines, gang taunts, typo'd "
           "contexts)");
  // Handing back the address it was given, the hook leaves the point where the game resumes
  // unchanged.
  return address;
}

Memory* sp_get_voice_typos(X86State& state, uint32_t, Memory* memory) {
  const uint32_t name = arg_word(state, 1), second = arg_word(state, 2);
  // The game's result has 16 bits; without the sign extension a -1 would arrive as 65535 and the
  // test below would miss it.
  int32_t result = sp::sign_extended(call_original(state, {name, second}, kCdecl));
  if (result < 0) {
    const std::string text = mem::read_cstr(name, kVoiceNameReadBytes);
    // The name is looked up again only when the first lookup failed and a corrected spelling
    // exists, with the same second argument. Otherwise the negative result goes back unchanged.
    if (const uint32_t literal = corrected_voice(text)) {
      result = sp::sign_extended(call_original(state, {literal, second}, kCdecl));
      log_line(Family::stablepatch, "speech: {} found as {} ({})", text, mem::read_cstr(literal, kVoiceNameReadBytes),
               result);
    }
  }
  state.gpr.eax.value = uint32_t(result);
  return_popping(state, 0);
  return memory;
}

// Runs the original with all sixteen words first, then edits the strings it has filled in. The
// caller gets the original's count either way.
Memory* sp_peds_ide_voice_names(X86State& state, uint32_t, Memory* memory) {
  auto p = [&](uint32_t n) { return arg_word(state, n); };
  const uint32_t n = call_original(state,
                                   {p(1), p(2), p(3), p(4), p(5), p(6), p(7), p(8), p(9), p(10), p(11), p(12), p(13),
                                    p(14), p(15), p(16)},
                                   kCdecl);
  // With any other count the output strings may not have been filled, so they are neither read nor
  // changed.
  if (n == kPedLineFields) {
    const std::string model = mem::read_cstr(p(4), kModelNameBytes);
    const std::string v1 = mem::read_cstr(p(15), kPedVoiceBytes), v2 = mem::read_cstr(p(16), kPedVoiceBytes);
    for (const std::string_view name : {"sbfyst", "swfyst"}) {
      const std::string expected = "VOICE_GEN_" + upper(name);
      // The model may be in either case, but both voices must be exactly the expected upper-case
      // name; if one differs, both are kept.
      if (!equal_ignoring_case(model, name) || v1 != expected || v2 != expected) continue;
      // Model "sbfyst" with VOICE_GEN_SBFYST twice gets VOICE_GEN_SBFYSTR twice: 17 characters in
      // place of 16.
      mem::write_cstr(p(15), expected + "R");
      mem::write_cstr(p(16), expected + "R");
      log_line(Family::stablepatch, "speech: {} uses {}R", model, expected);
    }
  }
  state.gpr.eax.value = n;
  return_popping(state, 0);
  return memory;
}

}  // namespace vl::host::native
