// convertGame against small fake converters in a sandboxed bundle.
#include "vl/launcher/conversion.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/files.hpp"
#include "vl/launcher/testkit/processes.hpp"
#include "vl/launcher/testkit/sandbox.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::contents;

struct Outcome {
  std::vector<ConvertProgress> shown;
  std::optional<ToolError::Kind> error;  // none: the conversion succeeded
  std::string text;                      // the error's text
};

// Blocks until convertGame ends, collects its progress and turns a ToolError into plain values to
// compare. Any other exception escapes and fails the test.
Outcome convert(const std::string& exe, ConversionHandle* handle = nullptr,
                std::function<void()> onFirstProgress = [] {}) {
  Outcome outcome;
  try {
    convertGame(exe, handle, [&](const ConvertProgress& shown) {
      outcome.shown.push_back(shown);
      // The size is 1 for the first event alone, so the hook runs at most once.
      // CancelEndsTheWholeTree relies on this, as a promise can be set a single time.
      if (outcome.shown.size() == 1) onFirstProgress();
    });
  } catch (const ToolError& error) {
    outcome.error = error.kind();
    outcome.text = error.description();
  }
  return outcome;
}

// The sentence a failure ends with, naming the converter's newest log.
std::string logSentence() {
  const std::vector<fs::path> logs = Paths::logFiles();
  EXPECT_FALSE(logs.empty());
  return logs.empty() ? "" : fmt::format(" The log is {} in the Logs tab.", logs.front().filename().native());
}

// A bundle that can convert with a fake converter running the script's lines; "${11}" in
// them is the output folder.
void convertingBundle(const testkit::Sandbox& sandbox, const std::string& script) {
  // The converter's arguments are build, --exe, path, --analysis, path, --manifest, path,
  // --runtime, path, --out, folder, --json, which makes the output folder the eleventh. The braces
  // are needed, as sh reads `$11` as `$1` followed by a 1.
  sandbox.writeTool("vl-converter", "#!/bin/sh\n" + script + "\n");
  sandbox.writeConversionResources();
}

TEST(ConvertGame, ChecksBeforeTheRun) {
  struct Case {
    const char* what;
    bool resources;
    std::optional<int64_t> freeSpace;
    std::string failure;  // "log" for the failure of the fake converter
  };
  // The limit of 1,500,000,000 bytes is itself enough. One byte less is refused, although the
  // message rounds it up to `1.5 GB`; 123,456,789 becomes `123.5 MB`.
  const Case cases[] = {
      {"a missing input", false, std::nullopt, "guest_intrinsics.bc is missing from the app bundle"},
      {"too little space", true, 1'499'999'999,
       "Converting needs about 1.5 GB free; only 1.5 GB is available. Free up space and try again."},
      {"far too little", true, 123'456'789,
       "Converting needs about 1.5 GB free; only 123.5 MB is available. Free up space and try again."},
      {"exactly enough", true, 1'500'000'000, "log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Sandbox sandbox;
    // Exits 0 without making a library, so a run that gets past the checks still fails, with a
    // text that tells it apart.
    sandbox.writeTool("vl-converter", "#!/bin/sh\nexit 0\n");
    if (c.resources) sandbox.writeConversionResources();
    overrideFreeSpace(c.freeSpace);
    const Outcome outcome = convert("/g/gta_sa.exe");
    // The override is not tied to the sandbox, so it is cleared right after the run and cannot
    // reach later tests.
    overrideFreeSpace(std::nullopt);
    EXPECT_EQ(outcome.error, ToolError::Kind::failed);
    if (c.failure == "log") {
      // Past the checks the converter ran; it made no library.
      EXPECT_EQ(outcome.text, "Conversion failed with status 0." + logSentence());
    } else {
      EXPECT_EQ(outcome.text, c.failure);
      EXPECT_FALSE(fs::exists(Paths::buildFolder())) << "nothing is prepared for a run that cannot start";
    }
  }
}

TEST(ConvertGame, CommandLineLogAndOldStamp) {
  testkit::Sandbox sandbox;
  const fs::path arguments = sandbox.home() / "arguments";
  // The script records its arguments one per line, sends a line to standard error, which must land
  // in the log, and exits 3 to make the run fail.
  convertingBundle(sandbox, fmt::format("printf '%s\\n' \"$@\" > '{}'\necho 'converter: working' >&2\nexit 3",
                                        arguments.native()));
  fs::create_directories(Paths::buildFolder());
  std::ofstream(Paths::stamp()) << "{}";

  // A path that starts with a dash could be taken for an option; the expected arguments show it
  // passed as `./-odd/gta_sa.exe`, which names the same file.
  const Outcome outcome = convert("-odd/gta_sa.exe");
  EXPECT_EQ(outcome.text, "Conversion failed with status 3." + logSentence());
  EXPECT_EQ(contents(arguments),
            fmt::format("build\n--exe\n./-odd/gta_sa.exe\n--analysis\n{}\n--manifest\n{}\n--runtime\n{}\n--out\n{}\n"
                        "--json\n",
                        Paths::resource("analysis").native(), Paths::resource("manifest").native(),
                        Paths::resource("runtime/guest_intrinsics.bc").native(), Paths::buildFolder().native()));
  EXPECT_FALSE(fs::exists(Paths::stamp())) << "the old stamp no longer counts";
  const std::vector<fs::path> logs = Paths::logFiles();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].filename().native().starts_with("vl-converter "));
  EXPECT_EQ(contents(logs[0]), "converter: working\n");
}

TEST(ConvertGame, AStampPlaceThatCannotBeClearedFailsAtOnce) {
  testkit::Sandbox sandbox;
  const fs::path ran = sandbox.home() / "ran";
  convertingBundle(sandbox, fmt::format("touch '{}'", ran.native()));
  // Makes the stamp's place a folder with something in it, which cannot be deleted like a file.
  fs::create_directories(Paths::stamp() / "inside");
  const Outcome outcome = convert("/g/gta_sa.exe");
  EXPECT_EQ(outcome.error, ToolError::Kind::failed);
  EXPECT_TRUE(outcome.text.starts_with("cannot replace " + Paths::stamp().native() + ": ")) << outcome.text;
  EXPECT_FALSE(fs::exists(ran)) << "the converter never started";
}

TEST(ConvertGame, ReadsLinesAsTheyArrive) {
  testkit::Sandbox sandbox;
  // Mixes the ways output can reach the reader: a line split in two by the 0.2 s pause, two lines
  // in one write, a line that is no event, and a last line without its line feed.
  convertingBundle(sandbox,
                   "printf '{\"event\":\"stage\",'; sleep 0.2; printf '\"stage\":\"lift\"}\\n'\n"  // one line, two reads
                   "printf '%s\\n%s\\n' '{\"event\":\"progress\",\"stage\":\"lift\",\"done\":1,\"total\":2}' "
                   "'{\"event\":\"progress\",\"stage\":\"lift\",\"done\":2,\"total\":2}'\n"  // two lines, one read
                   "echo 'not an event'\n"
                   "echo '{\"event\":\"error\",\"message\":\"first\",\"fix\":\"Fix one.\"}'\n"
                   "echo '{\"event\":\"stage\",\"stage\":\"compile\"}'\n"
                   "echo '{\"event\":\"error\",\"message\":\"Lifting failed.\",\"fix\":\"\"}'\n"
                   "printf '{\"event\":\"result\",\"dylib\":\"x\"}'\n"  // no line feed: never a line
                   "exit 1");
  const Outcome outcome = convert("/g/gta_sa.exe");
  // Lifting fills the first half of the bar: 1 of 2 functions is 0.25 and 2 of 2 is 0.5, where
  // compiling begins. The plain text, the error events and the unfinished result line add no
  // entry.
  const std::vector<ConvertProgress> expected = {
      {"Lifting", 0, "Lifting the game's functions"},
      {"Lifting", 0.25, "Lifted 1 of 2 functions"},
      {"Lifting", 0.5, "Lifting the last, largest functions; this can take a few minutes"},
      {"Compiling", 0.5, progress({.event = "stage", .stage = "compile"})->line},
  };
  EXPECT_EQ(outcome.shown, expected);
  // The later error counts; its empty fix adds nothing.
  EXPECT_EQ(outcome.text, "Lifting failed." + logSentence());
}

TEST(ConvertGame, FailureMessages) {
  struct Case {
    const char* what;
    std::string script;
    std::string message;  // before the sentence naming the log
  };
  // Status 0 without a library fails, and so does a library with status 1. The converter's own
  // message, when there is one, replaces the status sentence, and its advice follows either. 137
  // is 128 + 9, the shell's number for a death by SIGKILL.
  const Case cases[] = {
      {"an error with advice", "echo '{\"event\":\"error\",\"message\":\"No x86.bc.\",\"fix\":\"Reinstall.\"}'; exit 1",
       "No x86.bc. Reinstall."},
      {"advice without a message", "echo '{\"event\":\"error\",\"fix\":\"Reinstall.\"}'; exit 2",
       "Conversion failed with status 2. Reinstall."},
      {"an error but status 0 and no library", "echo '{\"event\":\"error\",\"message\":\"Odd.\"}'; exit 0", "Odd."},
      {"a library but status 1", "touch \"${11}/libgta_sa_native.dylib\"; exit 1", "Conversion failed with status 1."},
      {"killed", "kill -9 $$", "Conversion failed with status 137."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Sandbox sandbox;
    convertingBundle(sandbox, c.script);
    const Outcome outcome = convert("/g/gta_sa.exe");
    EXPECT_EQ(outcome.error, ToolError::Kind::failed);
    EXPECT_EQ(outcome.text, c.message + logSentence());
  }
}

TEST(ConvertGame, SuccessRemovesTheScratchFiles) {
  testkit::Sandbox sandbox;
  // Leaves scratch files beside the library, plus other.txt, which must survive: the clean-up may
  // not simply empty the folder.
  convertingBundle(sandbox,
                   "cd \"${11}\" && mkdir -p shards && touch shards/shard_0000.bc shards/shard_0000.o functable.o "
                   "libSystem.tbd tso.txt unresolved_jumps.txt libgta_sa_native.dylib other.txt\n"
                   "echo '{\"event\":\"result\",\"dylib\":\"libgta_sa_native.dylib\"}'");
  const Outcome outcome = convert("/g/gta_sa.exe");
  EXPECT_EQ(outcome.error, std::nullopt) << outcome.text;
  EXPECT_EQ(outcome.shown, (std::vector<ConvertProgress>{{"Done", 1.0, "Conversion finished"}}));
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(Paths::buildFolder()))
    left.push_back(entry.path().filename());
  // directory_iterator gives no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"libgta_sa_native.dylib", "other.txt"}));
}

TEST(ConvertGame, CancelEndsTheWholeTree) {
  // Each fake makes a scratch folder, writes the ids of its tree to IDS (the converter
  // first), prints one event once the whole tree runs, and waits.
  const std::string start =
      "mkdir -p \"${11}/shards\" && touch \"${11}/shards/shard_0000.bc\"\n"
      "echo $$ >> IDS\n"
      "sh -c 'sleep 60 & echo $! >> IDS; sleep 60 & echo $! >> IDS; wait' &\n"
      "echo $! >> IDS\n"
      "while [ $(wc -l < IDS) -lt 4 ]; do sleep 0.01; done\n"
      "echo '{\"event\":\"stage\",\"stage\":\"lift\"}'\n";
  struct Case {
    const char* what;
    std::string script;
    bool gracePeriod;  // only the group's SIGKILL after the grace period ends the tree
  };
  // An ignored signal stays ignored in child processes, so `trap '' TERM` covers the sleeps too. A
  // trap with a command is reset in them, so there SIGTERM ends them.
  const Case cases[] = {
      {"two sleeping grandchildren; the converter exits 0", "trap 'exit 0' TERM\n" + start + "wait", false},
      {"a tree that ignores SIGTERM", "trap '' TERM\n" + start + "wait", true},
      // The new worker holds the converter's output open: only the group's SIGKILL once
      // the converter has exited lets the run end.
      {"a worker started after the tree was listed", "trap 'sleep 60 & echo $! >> IDS; exit 0' TERM\n" + start + "wait",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Sandbox sandbox;
    const fs::path ids = sandbox.home() / "ids";
    std::string script = c.script;
    // Puts the quoted path in place of each IDS. Inside the quoted trap and sh -c texts the added
    // quotes close and reopen the quoting, so the path must hold no blanks. Nor may it contain
    // IDS, or the loop would not end.
    for (size_t at; (at = script.find("IDS")) != std::string::npos;) script.replace(at, 3, "'" + ids.native() + "'");
    convertingBundle(sandbox, script);

    ConversionHandle handle;
    std::promise<void> running;
    // convertGame blocks, so it runs on another thread while this one cancels. The promise is set
    // by the first event, which the script prints once four ids are written, so the cancel meets a
    // complete tree.
    auto run = std::async(std::launch::async, [&] { return convert("/g/gta_sa.exe", &handle, [&] { running.set_value(); }); });
    ASSERT_EQ(running.get_future().wait_for(20s), std::future_status::ready);
    const auto cancelledAt = std::chrono::steady_clock::now();
    handle.cancel();
    const Outcome outcome = run.get();
    const auto took = std::chrono::steady_clock::now() - cancelledAt;

    EXPECT_EQ(outcome.error, ToolError::Kind::cancelled);
    EXPECT_EQ(outcome.text, "Conversion cancelled.");
    // The shard that the script made must go on a cancel as well, not just after a success.
    EXPECT_FALSE(fs::exists(Paths::shards()));
    // The four ids are the converter, its sub-shell and two sleeps. The last case adds a fifth,
    // hence the check for at least four.
    const std::vector<pid_t> tree = testkit::waitForIds(ids, 4);
    EXPECT_GE(tree.size(), 4u);
    // The last of them may still be on its way out.
    EXPECT_TRUE(testkit::allEnd(tree, tree.empty() ? 0 : tree[0])) << "a process of the tree outlived the run";
    if (c.gracePeriod) {
      // A SIGKILL sent straight after SIGTERM would end this run far sooner than 4.9 seconds. The
      // other cases have no time check.
      EXPECT_GE(took, 4900ms) << "SIGKILL came before the grace period was over";
    }
  }
}

TEST(ConvertGame, CancelBeforeTheConverterStarts) {
  testkit::Sandbox sandbox;
  const fs::path ids = sandbox.home() / "ids";
  // If a cancel ended only the sleep, `wait` would return and the script would go on to write
  // `survived`, report a result and make a library. fmt prints doubled braces as single ones, so
  // `${{11}}` becomes `${11}`.
  convertingBundle(sandbox, fmt::format("echo $$ >> '{0}'\nsleep 30 & echo $! >> '{0}'\nwait\n"
                                        "sleep 2\ntouch \"${{11}}/survived\"\n"
                                        "echo '{{\"event\":\"result\",\"dylib\":\"x\"}}'\n"
                                        "touch \"${{11}}/libgta_sa_native.dylib\"",
                                        ids.native()));
  ConversionHandle handle;
  // The handle has to remember the cancel, as there is no process yet to stop.
  handle.cancel();
  const Outcome outcome = convert("/g/gta_sa.exe", &handle);
  EXPECT_EQ(outcome.error, ToolError::Kind::cancelled);
  EXPECT_EQ(outcome.shown, std::vector<ConvertProgress>{});
  EXPECT_FALSE(fs::exists(Paths::buildFolder() / "survived")) << "the converter ran on after the cancel";
  // No ids at all is acceptable here: the converter may be stopped before its first line runs.
  const std::vector<pid_t> tree = testkit::waitForIds(ids, 0);
  EXPECT_TRUE(testkit::allEnd(tree, tree.empty() ? 0 : tree[0]));
}

}  // namespace
}  // namespace vl::launcher
