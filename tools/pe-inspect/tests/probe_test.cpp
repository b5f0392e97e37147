// The probe's command line, reports and exit statuses, run in-process.
#include "vl/exe/identify.hpp"
#include "vl/testkit/pe_builder.hpp"
#include "vl/tools/probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vl/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the probe in-process on small files built in a temporary directory and compares its exit
// status, stdout and stderr with exact expected values. Each test lays out files through the
// fixture, passes an argument list to the wrapper around run_probe and inspects the returned
// triple. Between them the tests expect status 64 for bad usage, 1 for locating errors, 3 for
// unknown files, and 0 or 2 for known builds. Hashes and messages come from the vl::exe functions
// on the same bytes, so what is checked is the reporting, not the hashing.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome probe(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = vl::tools::run_probe(args, out, err);
  return {status, out.str(), err.str()};
}

const std::string kUsage = std::string(vl::tools::kProbeUsage) + "\n";

class Probe : public testing::Test {
 protected:
  // Must stay declared before dir_: members are initialised in declaration order, and dir_ reads
  // its path.
  vl::testkit::TempDir temp_;
  const fs::path dir_ = temp_.path();

  // Creates missing parent directories first. The stream is a temporary, so the file is flushed
  // and closed before the path is returned and the probe can read it at once.
  fs::path write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

};

TEST_F(Probe, BadUsagePrintsTheUsageLine) {
  // Covers no path, an empty path and two paths, with the flag in several positions. An empty
  // argument after a path is a usage error; the next test shows one before a path being accepted.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--json"},
      {""},
      {"a.exe", "b.exe"},
      {"--json", "a.exe", "b.exe"},
      {"a.exe", "--json", "b.exe", "--json"},
      {"a.exe", ""},
  };
  for (const auto& args : cases) {
    Outcome run = probe(args);
    EXPECT_EQ(run.status, 64) << testing::PrintToString(args);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Probe, LocatingAndReadingErrorsEndWithStatus1) {
  // The directory has to exist, or the third row would end in "does not exist" instead of the
  // missing gta_sa.exe message.
  fs::create_directories(dir_ / "empty");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-j"}, "vl-probe: -j does not exist\n"},
      {{"--json", (dir_ / "missing").native()}, "vl-probe: " + (dir_ / "missing").native() + " does not exist\n"},
      {{"", (dir_ / "empty").native()}, "vl-probe: no gta_sa.exe found in " + (dir_ / "empty").native() + "\n"},
  };
  // An unrecognised option such as -j is taken as a path, hence status 1 here and not the usage
  // status.
  for (const auto& c : cases) {
    Outcome run = probe(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Probe, UnknownFilesReportTheirClassification) {
  fs::path text = write(dir_ / "notes.txt", {'h', 'i', '\n'});
  Outcome run = probe({text.native()});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "");
  vl::exe::Identity id = vl::exe::identify(std::vector<uint8_t>{'h', 'i', '\n'});
  EXPECT_EQ(run.out, text.native() + "\n  build   not a PE executable\n  size    3 bytes\n  sha256  " + id.sha256 +
                         "\n  status  unknown\n\n" + id.message + "\n");

  // A zero-length file is still read and classified, so it gives 3 rather than the error status 1.
  fs::path empty = write(dir_ / "empty.exe", {});
  EXPECT_EQ(probe({empty.native()}).status, 3);

  std::vector<uint8_t> modified = vl::testkit::simple_pe().build();
  // Zero padding to this exact size turns the verdict into "modified 1.0 US"; the same image
  // unpadded is "unrecognized" in the JSON test below.
  modified.resize(14'383'616);
  fs::path game = write(dir_ / "game" / "gta_sa.exe", modified);
  // The argument is the directory, yet the reported path must be the gta_sa.exe inside it.
  run = probe({"--json", (dir_ / "game").native()});
  EXPECT_EQ(run.status, 3);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["path"], game.native());
  EXPECT_EQ(json["build"], "modified 1.0 US");
  EXPECT_EQ(json["size"], 14'383'616);
}

TEST_F(Probe, JsonReportHasSixMembersInOrder) {
  fs::path exe = write(dir_ / "x.exe", vl::testkit::simple_pe().build());
  Outcome before = probe({"--json", exe.native()});
  Outcome after = probe({exe.native(), "--json", "--json"});
  EXPECT_EQ(before.out, after.out);
  EXPECT_EQ(before.status, 3);
  // ordered_json keeps the members as written; plain json sorts its keys and would hide a wrong
  // order.
  auto json = nlohmann::ordered_json::parse(before.out);
  // One line, no whitespace outside the strings: what the parser writes back compactly.
  EXPECT_EQ(json.dump() + "\n", before.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "status", "build", "size", "sha256", "message"}));
  vl::exe::Identity id = vl::exe::identify(vl::testkit::simple_pe().build());
  EXPECT_EQ(json["path"], exe.native());
  EXPECT_EQ(json["status"], "unknown");
  EXPECT_EQ(json["build"], "unrecognized");
  // Checked apart from the value, because a floating-point number would compare equal too.
  EXPECT_TRUE(json["size"].is_number_unsigned());
  EXPECT_EQ(json["size"], id.size);
  EXPECT_EQ(json["sha256"], id.sha256);
  EXPECT_EQ(json["message"], id.message);
}

TEST_F(Probe, JsonEscapesThePath) {
  // Holds a backslash followed by the letter t right beside a real tab, so confusing the two would
  // show.
  fs::path odd = dir_ / "q\"b\\t\tl\nc\r-caf\xc3\xa9";
  fs::path exe = write(odd / "gta_sa.exe", {});
  Outcome run = probe({"--json", odd.native()});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.out.find(R"(q\"b\\t\tl\nc\u000d-caf)" "\xc3\xa9" "/gta_sa.exe\""), std::string::npos)
      << run.out;
  EXPECT_EQ(nlohmann::json::parse(run.out)["path"], exe.native());
}

#if VL_TEST_HOOKS
// Known verdicts through the test hook, with rows naming synthetic files.
TEST_F(Probe, KnownBuildsGiveStatus0And2) {
  std::vector<uint8_t> good = vl::testkit::simple_pe().build();
  std::vector<uint8_t> old = good;
  // One extra byte changes both size and hash, giving the second row its own key.
  old.push_back(0);
  fs::path rows = dir_ / "rows.txt";
  std::ofstream(rows) << fmt::format("{} {} Test build supported\n{} {} Old release unsupported\n", good.size(),
                                     vl::exe::sha256_hex(good), old.size(), vl::exe::sha256_hex(old));
  ::setenv("VL_EXTRA_KNOWN_BUILDS", rows.c_str(), 1);
  ASSERT_TRUE(vl::exe::load_extra_known_builds());

  fs::path good_exe = write(dir_ / "good" / "gta_sa.exe", good);
  fs::path old_exe = write(dir_ / "old.exe", old);
  Outcome run = probe({(dir_ / "good").native()});
  EXPECT_EQ(run.status, 0);
  // The supported text report stops at the status line, although the JSON form still carries a
  // message.
  EXPECT_EQ(run.out, fmt::format("{}\n  build   Test build\n  size    {} bytes\n  sha256  {}\n  status  supported\n",
                                 good_exe.native(), good.size(), vl::exe::sha256_hex(good)));

  run = probe({"--json", (dir_ / "good").native()});
  EXPECT_EQ(run.status, 0);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["status"], "supported");
  EXPECT_EQ(json["build"], "Test build");
  EXPECT_EQ(json["message"], "Supported executable.");

  run = probe({old_exe.native()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("  status  unsupported\n\nThis is the Old release of GTA: San Andreas"), std::string::npos)
      << run.out;

  ::unsetenv("VL_EXTRA_KNOWN_BUILDS");
  // The environment is process-wide, so the variable is removed and loading repeated; it must
  // succeed without the variable as well.
  ASSERT_TRUE(vl::exe::load_extra_known_builds());
}
#endif

}  // namespace
