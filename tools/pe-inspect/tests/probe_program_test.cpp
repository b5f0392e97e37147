// The vl-probe program itself, on the sample fixture, as the launcher and the demo run it.
#include "vl/tools/probe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vl/child_process.hpp"
#include "vl/testkit/temp_dir.hpp"

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace so that it
// names the C library's variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vl::testkit::TempDir;

// The status stays -1 when the child could not be run, which matches none of the statuses expected
// below.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs vl-probe with the arguments; `known_builds` becomes VL_EXTRA_KNOWN_BUILDS (unset when empty).
Outcome run_probe_program(const std::vector<std::string>& args, const std::string& known_builds = "") {
  vl::ChildOptions options;
  // The child gets a copy of this process's environment without the hook variable, so a value set
  // in the calling shell cannot change a verdict.
  options.environment.emplace();
  // The 22 characters compared include the "=", so a variable whose longer name merely starts the
  // same way is still copied.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VL_EXTRA_KNOWN_BUILDS=", 22) != 0) options.environment->emplace_back(*e);
  if (!known_builds.empty()) options.environment->push_back("VL_EXTRA_KNOWN_BUILDS=" + known_builds);
  std::vector<std::string> argv = {VL_PROBE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto ran = vl::run_child(argv, options);
  if (!ran) {
    // Marks the test as failed but does not end it; the caller carries on with the default
    // Outcome.
    ADD_FAILURE() << ran.error();
    return {};
  }
  return {ran->status, ran->out, ran->err};
}

const std::string kSample = VL_FIXTURES_DIR "/sample.exe";

// Keys come back in the order they were written, so comparing them with kMembers checks the order
// as well as the names.
std::vector<std::string> keys_of(const std::string& line) {
  std::vector<std::string> keys;
  auto json = nlohmann::ordered_json::parse(line);
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  return keys;
}

const std::vector<std::string> kMembers{"path", "status", "build", "size", "sha256", "message"};

// An unrecognized file is a verdict and not an error: the full report is still printed, err stays
// empty and the status is 3.
TEST(ProbeProgram, SampleIsUnknownWithoutTheHook) {
  Outcome run = run_probe_program({"--json", kSample});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
  EXPECT_EQ(keys_of(run.out), kMembers);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["status"], "unknown");
  EXPECT_EQ(json["build"], "unrecognized");
  EXPECT_EQ(json["size"], fs::file_size(kSample));
}

// The second path ends the parsing before any file is opened, and --json does not change the form
// of the usage text.
TEST(ProbeProgram, TwoPathsPrintTheUsage) {
  Outcome run = run_probe_program({"--json", kSample, kSample});
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(vl::tools::kProbeUsage) + "\n");
}

#if VL_TEST_HOOKS
// The same file gave status 3 above; only the rows named through the environment turn it into 0.
TEST(ProbeProgram, SampleIsSupportedWithTheBuildsRowFile) {
  Outcome run = run_probe_program({"--json", kSample}, VL_KNOWN_BUILDS_FILE);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(keys_of(run.out), kMembers);
  auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["path"], kSample);
  EXPECT_EQ(json["status"], "supported");
  EXPECT_EQ(json["build"], "sample");
  EXPECT_EQ(json["message"], "Supported executable.");

  run = run_probe_program({kSample}, VL_KNOWN_BUILDS_FILE);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\n  status  supported\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\n\n"), std::string::npos) << "no message after a supported verdict";
}

TEST(ProbeProgram, ABadRowFileEndsTheProgramAtStartUp) {
  const TempDir dir;
  const fs::path rows = dir.write("rows.txt", "# rows\n123 not-a-digest sample supported\n");
  Outcome run = run_probe_program({"--json", kSample}, rows.native());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vl-probe: " + rows.native() +
                         ":2: sha256 \"not-a-digest\" is not 64 lower-case hexadecimal digits\n");

  // An empty argument list alone would give 64 and the usage text, so a status of 1 shows which
  // check ran first.
  run = run_probe_program({}, (dir / "missing-rows.txt").native());
  EXPECT_EQ(run.status, 1) << "the row file is read before the arguments";
  EXPECT_EQ(run.err, "vl-probe: VL_EXTRA_KNOWN_BUILDS: cannot open " + (dir / "missing-rows.txt").native() + "\n");
}
#endif

}  // namespace
