/*
 * Checks how mod settings are built from a schema file, a values file and key=value overrides. The
 * tests write these inputs to a temporary folder, pass them to init_mod_settings and then read
 * either the error text or the values through mod_settings(). Those values are shared by the whole
 * process, so a test must initialise them before it reads them.
 */
#include "vl/testkit/temp_dir.hpp"
#include "vl/host/mod_settings.hpp"

#include <gtest/gtest.h>

namespace vl::host {
namespace {

using vl::testkit::TempDir;

// The range 0 to 240 is what makes 999 an invalid limit in the last test.
constexpr std::string_view kSchema =
    "- key: fix.enabled\n"
    "  type: bool\n"
    "  default: true\n"
    "  title: Enabled\n"
    "- key: fix.limit\n"
    "  type: int\n"
    "  min: 0\n"
    "  max: 240\n"
    "  default: 60\n"
    "  title: Limit\n";

// An empty schema path is valid and declares nothing, so any override fails as unknown.
TEST(ModSettings, NoSchemaKnowsNoKey) {
  ASSERT_TRUE(init_mod_settings("", "", {}));
  EXPECT_TRUE(mod_schema().specs.empty());
  const auto set = init_mod_settings("", "", {"fix.enabled=true"});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "--set fix.enabled=true: unknown setting \"fix.enabled\"");
}

TEST(ModSettings, SchemaValuesAndOverridesInThatOrder) {
  TempDir dir;
  const auto schema = dir.write("settings.yaml", kSchema);
  const auto values = dir.write("mods.conf", "fix.limit = 30\nfix.enabled = false\n");
  ASSERT_TRUE(init_mod_settings(schema, values, {"fix.limit=90", "fix.limit=120"}));
  EXPECT_EQ(mod_settings().integer("fix.limit"), 120);  // the later --set wins
  EXPECT_FALSE(mod_settings().flag("fix.enabled"));     // from the values file
  EXPECT_EQ(mod_settings().schema(), &mod_schema());

  // A values file that names nothing keeps the defaults.
  ASSERT_TRUE(init_mod_settings(schema, dir.path() / "missing.conf", {}));
  // The second call starts afresh: neither 120 nor false survives from the first.
  EXPECT_EQ(mod_settings().integer("fix.limit"), 60);
  EXPECT_TRUE(mod_settings().flag("fix.enabled"));
}

TEST(ModSettings, Errors) {
  TempDir dir;
  const auto schema = dir.write("settings.yaml", kSchema);
  const auto stray = dir.write("stray.conf", "fix.limit = 5\nother.key = 1\n");
  const auto bad_schema = dir.write("bad.yaml", "- key: A\n  type: bool\n  default: true\n- key: b\n  type: x\n");
  struct Case {
    std::filesystem::path schema, values;
    std::vector<std::string> sets;
    std::string error;
  };
  // Overrides are split at "=" without trimming, so "fix.limit = 5" looks up a key that ends in a
  // space. The values file does accept spaces there.
  const std::vector<Case> cases = {
      {schema, stray, {}, "stray.conf:2: unknown setting \"other.key\""},
      {schema, "", {"fix.limit"}, "--set fix.limit: expected key=value"},
      {schema, "", {"fix.limit = 5"}, "--set fix.limit = 5: unknown setting \"fix.limit \""},
      {schema, "", {"fix.enabled="}, "--set fix.enabled=: fix.enabled must be true or false, not \"\""},
      {dir.path() / "none.yaml", "", {}, ""},
  };
  for (const Case& c : cases) {
    const auto result = init_mod_settings(c.schema, c.values, c.sets);
    ASSERT_FALSE(result) << c.error;
    // An empty text means that only the failure is checked, as for the missing schema file.
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Every schema diagnostic, joined by line feeds.
  const auto bad = init_mod_settings(bad_schema, "", {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("bad.yaml:1: "), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("\nbad.yaml:4: "), std::string::npos) << bad.error();
  // Line feeds stand between diagnostics, not after the last.
  EXPECT_NE(bad.error().back(), '\n');
}

// Overrides are applied one by one without rollback: 7 is stored before 999 fails.
TEST(ModSettings, EarlierOverridesStayWhenALaterOneFails) {
  TempDir dir;
  ASSERT_FALSE(init_mod_settings(dir.write("s.yaml", kSchema), "", {"fix.limit=7", "fix.limit=999"}));
  EXPECT_EQ(mod_settings().integer("fix.limit"), 7);
}

}  // namespace
}  // namespace vl::host
