/*
 * Takes mod setting values through a real mods.conf in a sandboxed support folder, in both
 * directions. A missing or unreadable file loads as no values. What save writes is read back by
 * the launcher's own loader and by the settings library, which have to agree on the file and on
 * the schema.
 */
#include "vl/launcher/mod_settings.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/settings/schema.hpp"
#include "vl/settings/values.hpp"

#include <gtest/gtest.h>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;

// Both schema readers are given this text, so it has to stay within what each of them accepts.
constexpr std::string_view kSchema =
    "- key: test.flag\n  type: bool\n  default: true\n  title: Flag\n"
    "- key: test.count\n  type: int\n  min: 0\n  max: 10\n  default: 4\n  title: Count\n";

TEST(ModValuesFile, LoadReadsModsConfOfTheSupportFolder) {
  testkit::Sandbox sandbox;
  const std::vector<ModSettingSpec> specs = ModSettingsSchema::parse(kSchema);
  EXPECT_EQ(ModSettingValues::load(specs), ModSettingValues{});  // no file

  sandbox.writeHomeFile("Library/Application Support/Velmora/mods.conf", "test.count = 7\ntest.flag = maybe\n");
  // "maybe" is no bool, so test.flag is absent from the loaded values; load does not put the
  // default in its place.
  EXPECT_EQ(ModSettingValues::load(specs), (ModSettingValues{{{"test.count", "7"}}}));

  fs::remove(Paths::supportFolder() / "mods.conf");
  fs::create_directory(Paths::supportFolder() / "mods.conf");  // unreadable as a file
  EXPECT_EQ(ModSettingValues::load(specs), ModSettingValues{});
}

TEST(ModValuesFile, SaveWritesWhatTheRuntimeReads) {
  testkit::Sandbox sandbox;
  const std::vector<ModSettingSpec> specs = ModSettingsSchema::parse(kSchema);
  const ModSettingValues values{{{"test.count", "9"}}};
  values.save(specs);  // creates the support folder, writing every setting
  // test.flag was never set, but save wrote its default, so it now comes back as an explicit
  // value.
  EXPECT_EQ(ModSettingValues::load(specs), (ModSettingValues{{{"test.count", "9"}, {"test.flag", "true"}}}));

  const settings::Parsed<settings::Schema> schema = settings::parse_schema(kSchema, "settings.yaml");
  ASSERT_TRUE(schema.ok());
  const settings::Parsed<settings::Values> read = settings::load_values(Paths::supportFolder() / "mods.conf", schema.value);
  ASSERT_TRUE(read.ok()) << read.diagnostics.front().text();
  EXPECT_EQ(read.value.integer("test.count"), 9);
  EXPECT_TRUE(read.value.flag("test.flag"));
}

}  // namespace
}  // namespace vl::launcher
