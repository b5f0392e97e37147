// The test hook that adds known builds from the file VL_EXTRA_KNOWN_BUILDS names.
#include "known_builds_hook.hpp"
#include "vl/exe/identify.hpp"
#include "vl/testkit/pe_builder.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using vl::exe::identify;
using vl::exe::Support;

// Tests here share two pieces of process-wide state, the environment variable and the installed
// rows. Each test writes its rows to a file in its own temporary folder and loads them through the
// public entry point.
class KnownBuildsHook : public testing::Test {
 protected:
  // Unsetting the variable does not touch rows already installed. The load afterwards does: it
  // clears the list and succeeds without a file, so no row leaks into the next test.
  void TearDown() override {
    ::unsetenv("VL_EXTRA_KNOWN_BUILDS");
    ASSERT_TRUE(vl::exe::load_extra_known_builds());
  }

  vl::Status load(const std::string& rows) {
    // The stream is a temporary that closes at the end of this statement, so the rows are on disk
    // before the load reads them. Binary mode keeps "\r\n" exactly as a test wrote it.
    std::ofstream(file_, std::ios::binary) << rows;
    ::setenv("VL_EXTRA_KNOWN_BUILDS", file_.c_str(), 1);
    return vl::exe::load_extra_known_builds();
  }

  // Size and digest come from the bytes themselves, so the row matches exactly that input; name
  // and verdict are passed as one string to let a test choose the blanks between them.
  static std::string row(const std::vector<uint8_t>& bytes, const std::string& name_and_support) {
    return fmt::format("{} {} {}\n", bytes.size(), vl::exe::sha256_hex(bytes), name_and_support);
  }

  const vl::testkit::TempDir dir_;
  // Must stay below `dir_`: members are initialised in the order of declaration, and this path is
  // built from it.
  const fs::path file_ = dir_ / "known_builds.txt";
};

// Uses three images that differ in size and digest: the plain one, one with 512 zero bytes more
// and one with a single byte more. The last gets no row and has to stay unknown.
TEST_F(KnownBuildsHook, RowsGiveKnownVerdicts) {
  std::vector<uint8_t> good = vl::testkit::simple_pe().build();
  std::vector<uint8_t> old = good;
  old.resize(old.size() + 512);
  std::vector<uint8_t> other = good;
  other.push_back(1);

  // The two blanks before "supported" are deliberate input: the split happens at the second, and
  // trimming takes the first off the name. The comment and the empty line have to be skipped.
  ASSERT_TRUE(load("# synthetic builds\n\n" + row(good, "Test build  supported") +
                   row(old, "Old release unsupported")));

  vl::exe::Identity id = identify(good);
  EXPECT_EQ(id.support, Support::supported);
  EXPECT_EQ(id.build, "Test build");
  EXPECT_EQ(id.message, "Supported executable.");

  id = identify(old);
  EXPECT_EQ(id.support, Support::unsupported);
  EXPECT_EQ(id.build, "Old release");
  EXPECT_EQ(id.message,
            "This is the Old release of GTA: San Andreas, which Velmora does not support. "
            "Downgrade your installation to 1.0 US, then select the resulting gta_sa.exe.");

  EXPECT_EQ(identify(other).support, Support::unknown);

  // A row only matches size and digest together.
  ASSERT_TRUE(load(fmt::format("{} {} Wrong size supported\n", good.size() + 1, vl::exe::sha256_hex(good))));
  // The load above replaced the earlier rows, so the only row left has the right digest with a
  // size one too large.
  EXPECT_EQ(identify(good).build, "unrecognized");
}

TEST_F(KnownBuildsHook, EachLoadReplacesTheRows) {
  std::vector<uint8_t> good = vl::testkit::simple_pe().build();
  ASSERT_TRUE(load(row(good, "Test build supported")));
  ASSERT_EQ(identify(good).support, Support::supported);

  ::setenv("VL_EXTRA_KNOWN_BUILDS", "", 1);
  // An empty variable counts as unset: the load succeeds and still drops the earlier rows.
  ASSERT_TRUE(vl::exe::load_extra_known_builds());
  EXPECT_EQ(identify(good).support, Support::unknown);
}

// Each case breaks one rule of the row format and expects the exact error, which begins with the
// file and the line.
TEST_F(KnownBuildsHook, MalformedRowsNameTheFileAndLine) {
  const std::string sha(64, 'a');
  struct Case {
    std::string rows;
    std::string error;  // after "<file>:"
  };
  const Case cases[] = {
      {"12 " + sha + "\n", "1: a row is \"<size> <sha256> <build name> <supported|unsupported>\", got \"12 " +
                               sha + "\""},
      {"12 " + sha + " supported\n",
       "1: a row is \"<size> <sha256> <build name> <supported|unsupported>\", got \"12 " + sha + " supported\""},
      {"\n# c\n12x " + sha + " Name supported\n", "3: size \"12x\" is not a number of bytes"},
      {"-1 " + sha + " Name supported\n", "1: size \"-1\" is not a number of bytes"},
      {"99999999999999999999 " + sha + " Name supported\n",
       "1: size \"99999999999999999999\" is not a number of bytes"},
      {"12 " + std::string(64, 'A') + " Name supported\n",
       "1: sha256 \"" + std::string(64, 'A') + "\" is not 64 lower-case hexadecimal digits"},
      {"12 " + sha.substr(1) + " Name supported\n",
       "1: sha256 \"" + sha.substr(1) + "\" is not 64 lower-case hexadecimal digits"},
      {"12 " + sha + " Name Supported\n", "1: support \"Supported\" is neither supported nor unsupported"},
      {"12 " + sha + " Name supported\n12 " + sha + " Name maybe", "2: support \"maybe\" is neither supported nor unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    vl::Status status = load(c.rows);
    // Stops the test on an unexpected success, as there is no error text to read then.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), file_.native() + ":" + c.error);
  }
}

TEST_F(KnownBuildsHook, AnUnreadableFileIsAnError) {
  ::setenv("VL_EXTRA_KNOWN_BUILDS", "/nonexistent/rows.txt", 1);
  vl::Status status = vl::exe::load_extra_known_builds();
  ASSERT_FALSE(status);
  // A failure to read the file concerns no row, so the text carries the variable's name in place
  // of a file and line prefix.
  EXPECT_EQ(status.error(), "VL_EXTRA_KNOWN_BUILDS: cannot open /nonexistent/rows.txt");
}

TEST_F(KnownBuildsHook, CarriageReturnsAndBlanksAroundRowsAreIgnored) {
  std::vector<uint8_t> good = vl::testkit::simple_pe().build();
  // Mixes every kind of blank: leading spaces, a tab after the size, two spaces after the digest,
  // a tab before the verdict, and a space with a carriage return at the end. The single space
  // inside the name has to survive.
  ASSERT_TRUE(load("  " + fmt::format("{}\t{}  Test build\tsupported \r\n", good.size(), vl::exe::sha256_hex(good))));
  EXPECT_EQ(identify(good).build, "Test build");
}

}  // namespace
