/*
 * Checks the map reader and what is derived from it on one small map held as text. The map goes
 * through parse_map once per test, and its symbols then feed the function and jump analysis, the
 * JSON texts and the filling of templates. Its symbols are placed to reach the edge cases: targets
 * out of order, two names at one address, a hidden function between two others, and a static local
 * label.
 */
#include "vl/testkit/map_file.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// The shape of lld-link's /map output, cut down.
constexpr const char* kMap = R"( demo

 Timestamp is 00000000 (Repro mode)

 Preferred load address is 0000000000400000

 Start         Length     Name                   Class
 0001:00000000 00000040H .text                   CODE
 0001:00000040 00000010H .text$mn                CODE
 0002:00000000 00000010H .rdata                  DATA

  Address         Publics by Value              Rva+Base               Lib:Object

 0001:00000000       _start                     0000000000401000     a.obj
 0001:00000008       _jt_sw                     0000000000401008     a.obj
 0001:00000010       _case_sw_1                 0000000000401010     a.obj
 0001:0000000c       _case_sw_0                 000000000040100c     a.obj
 0001:00000020       _hidden_ptr_x              0000000000401020     a.obj
 0001:00000030       _last                      0000000000401030     a.obj
 0001:00000030       _site_last                 0000000000401030     a.obj
 0001:00000038       _jtu_open                  0000000000401038     a.obj
 0002:00000000       _table                     0000000000402000     a.obj

 entry point at         0001:00000000

 Static symbols

 0001:00000018       .Llocal                    0000000000401018     a.obj
)";

TEST(MapFile, FunctionsRunToTheNextFunctionOrTheSectionEnd) {
  auto map = vl::testkit::parse_map(kMap);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->sections.size(), 2u);
  EXPECT_EQ(map->sections.at(1).name, ".text");
  EXPECT_EQ(map->sections.at(1).size, 0x50u);  // the end of its last contribution
  // Nine public symbols and the static one; the "entry point at" line adds none.
  EXPECT_EQ(map->symbols.size(), 10u);
  // The map lists case 1 before case 0, so this also shows the sorting by address.
  EXPECT_EQ(map->addresses("case_sw_"), (std::vector<uint32_t>{0x40100C, 0x401010}));

  auto data = vl::testkit::analysis_from_map(*map);
  // Only _start and _last: the hidden function, the jumps, the targets and the inner labels are no
  // entries, and _table lies in a DATA section.
  ASSERT_EQ(data.functions.size(), 2u);
  EXPECT_EQ(data.functions[0].entry, 0x401000u);
  EXPECT_EQ(data.functions[0].last, 0x40101Fu);  // up to the hidden function
  EXPECT_EQ(data.functions[1].entry, 0x401030u);
  EXPECT_EQ(data.functions[1].last, 0x40104Fu);  // up to the section's end
  ASSERT_EQ(data.jumps.size(), 2u);
  // Jumps come by address, so _jt_sw at 0x401008 is first and the unlisted _jtu_open at 0x401038
  // second.
  EXPECT_EQ(data.jumps[0].targets, (std::vector<uint32_t>{0x40100C, 0x401010}));
  EXPECT_TRUE(data.jumps[1].targets.empty());

  auto functions = nlohmann::json::parse(vl::testkit::functions_json(data));
  // Compared as parsed JSON, so the indentation of the text doesn't matter.
  EXPECT_EQ(functions["functions"][1]["ranges"], nlohmann::json::parse(R"([["0x00401030", "0x0040104f"]])"));
  auto jumps = nlohmann::json::parse(vl::testkit::jumptables_json(data));
  EXPECT_EQ(jumps["computed_jumps"][1], nlohmann::json::parse(R"({"site": "0x00401038", "targets": []})"));
  EXPECT_EQ(nlohmann::json::parse(vl::testkit::meta_json("ab"))["exe_sha256"], "ab");
}

TEST(MapFile, SymbolAddressesFillAManifest) {
  auto map = vl::testkit::parse_map(kMap);
  ASSERT_TRUE(map);
  struct Case {
    const char* text;
    std::optional<std::string> filled;
    const char* missing;
  };
  // The first case resolves one placeholder and still gives no text, because a later "{{" stays
  // open; missing then holds everything from that "{{" on, newline included. The second needs both
  // lookups: _site_last with the underscore added, .Llocal as written.
  const Case cases[] = {
      {"- addr: {{site_last}}\n  target: a{{b\n", std::nullopt, "{{b\n"},
      {"- addr: {{site_last}}, {{.Llocal}}\n", "- addr: 0x00401030, 0x00401018\n", ""},
      {"no sites", "no sites", ""},
      {"{{nowhere}}", std::nullopt, "nowhere"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the empty value expected after a success shows that the fill left it
    // alone.
    std::string missing;
    EXPECT_EQ(vl::testkit::fill_symbol_addresses(c.text, *map, missing), c.filled) << c.text;
    EXPECT_EQ(missing, c.missing) << c.text;
  }
}

TEST(MapFile, TextWithoutSectionTableIsNoMap) { EXPECT_FALSE(vl::testkit::parse_map("nothing here\n")); }

}  // namespace
