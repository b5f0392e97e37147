// The release checker against scripted answers of a loopback server, which stands in for
// the GitHub API host through the test hook.
#include "vl/child_process.hpp"
#include "vl/launcher/job_loop.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/releases.hpp"
#include "vl/launcher/testkit/files.hpp"
#include "vl/launcher/testkit/loopback_server.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/testkit/ui.hpp"
#include "vl/testkit/scoped_env.hpp"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Time = UpdateChecker::Time;

// GitHub's answer listing releases with these tags, each with a Velmora.zip.
std::string releasesJson(const std::vector<std::string>& tags) {
  constexpr std::string_view kPages = "https://github.com/velmora/velmora/releases";
  std::string json = "[";
  for (const std::string& tag : tags) {
    // The text starts as "[", so its size exceeds 1 only once an entry is in: the comma goes
    // before every entry but the first, and no tags at all give "[]".
    if (json.size() > 1) json += ",";
    // The adjacent raw strings join into one format string before fmt reads it. Doubled braces
    // come out as single JSON braces, {0} is the tag and {1} the releases page.
    // DownloadOpensOnlyGitHubAddresses searches for these URLs literally, so a change of their
    // shape must be made there too.
    json += fmt::format(R"({{"tag_name":"{0}","name":"Velmora {0}","body":"Notes","html_url":"{1}/tag/{0}",)"
                        R"("draft":false,"prerelease":false,"published_at":"2024-05-01T12:00:00Z",)"
                        R"("assets":[{{"name":"Velmora.zip","browser_download_url":"{1}/download/{0}/Velmora.zip",)"
                        R"("size":1}}]}})",
                        tag, kPages);
  }
  return json + "]";
}

using testkit::contents;

// The order of the members matters. The sandbox comes before the defaults, whose file lies under
// its home folder, and the server before the variable that holds its address. Destruction runs
// backwards, so the executor ends while the UI loop its jobs post to still exists.
class UpdateCheckerTest : public ::testing::Test {
 protected:
  testkit::Sandbox sandbox;
  testkit::LoopbackServer server;
  vl::testkit::ScopedEnv api{"VL_RELEASES_API", server.address().c_str()};
  testkit::UiLoop ui;
  ThreadExecutor background;
  testkit::RecordingNotifier notifier;
  testkit::RecordingWorkspace workspace;
  UserDefaults defaults = UserDefaults::standard();
  // Noon UTC on 1 May 2024. The checkers read this member through a lambda, so a test that changes
  // it also moves the clock of a checker already made.
  Time now = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(12);

  // Each call acts as a fresh start of the launcher: the new checker has only the cache file and
  // the defaults to go by, while the fixture's server, notifier and workspace carry on.
  std::unique_ptr<UpdateChecker> checker() {
    return std::make_unique<UpdateChecker>(ui, background, notifier, workspace, [this] { return now; });
  }

  // A check, run to its end on this thread.
  void check(UpdateChecker& checker) {
    // The completion arrives through the UI loop, which turns only inside runUntil. That is why
    // checking() must still be true right after the call, however fast the server answers. A
    // failed ASSERT leaves this helper only, not the test that called it.
    bool finished = false;
    checker.check(true, [&] { finished = true; });
    EXPECT_TRUE(checker.checking());
    ASSERT_TRUE(ui.runUntil([&] { return finished; }));
    EXPECT_FALSE(checker.checking());
  }

  // Tests call this before they make the checker that should know these releases.
  void writeCache(std::string_view body) const {
    sandbox.writeHomeFile("Library/Application Support/Velmora/releases.json", body);
  }
};

// A successful answer moves the body, the ETag and the check time together; a failed one leaves
// all three as they were, so the stored ETag keeps describing the cached body.
TEST_F(UpdateCheckerTest, AnswersByStatus) {
  const std::string cachedBody = releasesJson({"v0.1.0"});
  const std::string freshBody = releasesJson({"v0.3.0-rc.1", "v0.2.0", "v0.1.0"});
  // 25 hours ago, so that a kept check time and a renewed one cannot be confused.
  const Time before = now - seconds(90'000);
  const std::string limited = "GitHub is limiting requests from this network right now. Try again later.";
  struct Case {
    const char* what;
    testkit::ScriptedAnswer answer;
    std::optional<std::string> problem;  // none: the check succeeds
    std::string cache;                   // releases.json afterwards
    std::optional<std::string> etag;     // "releasesETag" afterwards
    std::string latest;                  // its tag
  };
  // The fresh list puts a release candidate first, and it is expected as the latest. A 200 whose
  // ETag is missing or unusable must drop the old one, which belonged to the replaced body; 1,025
  // bytes is one over the limit. A 304 keeps the old ETag even though the answer carries another.
  const Case cases[] = {
      {"200", {200, freshBody, {{"ETag", "\"new\""}}}, std::nullopt, freshBody, "\"new\"", "v0.3.0-rc.1"},
      {"200 without an ETag", {200, freshBody}, std::nullopt, freshBody, std::nullopt, "v0.3.0-rc.1"},
      {"200 with an ETag folded over two lines",
       {200, freshBody, {{"ETag", "\"a\"\r\n b"}}},
       std::nullopt,
       freshBody,
       std::nullopt,
       "v0.3.0-rc.1"},
      {"200 with an ETag over 1,024 bytes",
       {200, freshBody, {{"ETag", std::string(1025, 'e')}}},
       std::nullopt,
       freshBody,
       std::nullopt,
       "v0.3.0-rc.1"},
      {"304", {304, "", {{"ETag", "\"other\""}}}, std::nullopt, cachedBody, "\"old\"", "v0.1.0"},
      {"404", {404, "{}"}, "No releases were found on GitHub.", cachedBody, "\"old\"", "v0.1.0"},
      {"403", {403, "{}"}, limited, cachedBody, "\"old\"", "v0.1.0"},
      {"429", {429, "{}"}, limited, cachedBody, "\"old\"", "v0.1.0"},
      {"500", {500, "{}"}, "GitHub answered with status 500.", cachedBody, "\"old\"", "v0.1.0"},
      {"an undecodable body",
       {200, "{not json", {{"ETag", "\"new\""}}},
       "The releases list from GitHub could not be read: it is not JSON.",
       cachedBody,
       "\"old\"",
       "v0.1.0"},
      {"a body of 17 MiB",
       {200, std::string(17 << 20, ' '), {{"ETag", "\"new\""}}},
       "GitHub sent more than 16 MiB; the answer was ignored.",
       cachedBody,
       "\"old\"",
       "v0.1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the same stored state, since a success before it has overwritten the
    // cache, the ETag and the time. This comes before the checker is made, which takes its first
    // release from the cache.
    writeCache(cachedBody);
    defaults.setText("releasesETag", "\"old\"");
    defaults.setDate("lastUpdateCheck", before);
    const std::unique_ptr<UpdateChecker> made = checker();
    server.script(c.answer);
    check(*made);

    EXPECT_EQ(made->problem(), c.problem);
    EXPECT_EQ(contents(Paths::releasesCache()), c.cache);  // byte for byte
    EXPECT_EQ(defaults.text("releasesETag"), c.etag);
    // Only a check without a problem counts as made: after the 304 the time is now, after the 500
    // it is still 25 hours ago. The checker and the stored default must agree on it.
    const Time checked = c.problem ? before : now;
    EXPECT_EQ(made->lastChecked(), checked);
    EXPECT_EQ(defaults.date("lastUpdateCheck"), checked);
    ASSERT_TRUE(made->latest());
    EXPECT_EQ(made->latest()->tag_name, c.latest);
  }
}

TEST_F(UpdateCheckerTest, RequestHeaders) {
  // An empty cache with a stored ETag: nothing for a 304 to stand for, so no condition.
  defaults.setText("releasesETag", "\"stale\"");
  const std::unique_ptr<UpdateChecker> made = checker();
  // This answer fills the cache and stores "e1", which gives the second request its condition.
  server.script({200, releasesJson({"v0.1.0"}), {{"ETag", "\"e1\""}}});
  check(*made);
  server.script({304, ""});
  check(*made);
  // A stored ETag with a control character is never sent.
  defaults.setText("releasesETag", "\"e2\"\x01");
  // The checker is still the one that stored "e1", so a third request without a condition also
  // shows that the ETag is taken from the defaults at each check, not from the checker's memory.
  server.script({304, ""});
  check(*made);

  const std::vector<testkit::RecordedRequest> requests = server.requests();
  // An ASSERT, because the lines below index the list.
  ASSERT_EQ(requests.size(), 3u);
  for (const testkit::RecordedRequest& request : requests) {
    EXPECT_EQ(request.target, "/repos/velmora/velmora/releases?per_page=20");
    EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("User-Agent"), "Velmora/0.1.0");
  }
  EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"e1\"");
  EXPECT_EQ(requests[2].header("If-None-Match"), std::nullopt);
}

TEST_F(UpdateCheckerTest, ANewerReleaseIsAnnouncedOnceAcrossRestarts) {
  {
    // The inner scope ends the first checker before the second is made. What passes between them
    // is the cache file and the defaults.
    const std::unique_ptr<UpdateChecker> first = checker();
    EXPECT_EQ(first->latest(), std::nullopt);
    server.script({200, releasesJson({"v0.2.0", "v0.1.0"}), {{"ETag", "\"a\""}}});
    check(*first);
    EXPECT_TRUE(first->newer());
  }
  ASSERT_EQ(notifier.announced.size(), 1u);
  // The title drops the "v" of the tag, while the identifier and the stored "notifiedRelease" keep
  // it.
  EXPECT_EQ(notifier.announced[0],
            (Notification{"update-v0.2.0", "Velmora 0.2.0 is available", "Open Velmora to download it from GitHub."}));
  EXPECT_EQ(defaults.text("notifiedRelease"), "v0.2.0");

  // A restart: the cache gives the newer release at once, without a request.
  const std::unique_ptr<UpdateChecker> second = checker();
  // Still the one request of the first checker: making the second sent nothing.
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_TRUE(second->latest());
  EXPECT_EQ(second->latest()->tag_name, "v0.2.0");
  EXPECT_TRUE(second->newer());
  // Neither a 304 nor a full list with the same newest tag may announce v0.2.0 again, as
  // "notifiedRelease" already names it.
  server.script({304, ""});
  check(*second);
  server.script({200, releasesJson({"v0.2.0", "v0.1.0"})});
  check(*second);
  EXPECT_EQ(notifier.announced.size(), 1u);

  // Another newer release is announced in its turn.
  server.script({200, releasesJson({"v0.3.0", "v0.2.0"})});
  check(*second);
  ASSERT_EQ(notifier.announced.size(), 2u);
  EXPECT_EQ(notifier.announced[1].identifier, "update-v0.3.0");
}

// Failures with no HTTP answer at all: a refused connection, and addresses that the checker itself
// turns down.
TEST_F(UpdateCheckerTest, FailuresBeforeAnyAnswer) {
  struct Case {
    const char* address;
    std::optional<std::string> problem;  // none: any text from libcurl
  };
  const Case cases[] = {
      {"http://127.0.0.1:1", std::nullopt},  // nothing listens there
      {"http://192.0.2.1:80", "VL_RELEASES_API must be an https address or an http address of the loopback interface."},
      {"ftp://127.0.0.1/", "VL_RELEASES_API must be an https address or an http address of the loopback interface."},
  };
  for (const Case& c : cases) {
    // Overrides the fixture's variable for one round of the loop.
    const vl::testkit::ScopedEnv elsewhere("VL_RELEASES_API", c.address);
    const std::unique_ptr<UpdateChecker> made = checker();
    check(*made);
    ASSERT_TRUE(made->problem()) << c.address;
    // The text for a refused connection comes from libcurl and may vary, so for that case the test
    // asks only that it is not empty.
    if (c.problem) {
      EXPECT_EQ(*made->problem(), *c.problem);
    }
    EXPECT_FALSE(made->problem()->empty());
    EXPECT_EQ(made->lastChecked(), std::nullopt);
  }
  // A rejected address does not make the checker fall back to the one set before.
  EXPECT_TRUE(server.requests().empty());
}

// Counts what is posted to it and runs none of it.
class CountingQueue : public UiQueue {
 public:
  // The count is atomic because a post may come from an executor's thread while the test reads it.
  void post(std::function<void()>) override { ++posted; }
  std::atomic<int> posted{0};
};

// A check whose server never answers is abandoned with its checker: its transfer ends at
// once rather than at the network time-out, the executor's end waits for it, and nothing
// reaches the queue.
TEST_F(UpdateCheckerTest, ACheckInFlightEndsWithItsChecker) {
  const testkit::SilentServer silent;
  vl::testkit::ScopedEnv silentApi("VL_RELEASES_API", silent.address().c_str());

  CountingQueue queue;
  // Declared outside the inner scope, so that the server's side of the connection stays open after
  // the checker is gone and can see the other side close.
  vl::Fd connection;
  {
    // The executor is declared first and so destroyed last: the checker gives up its transfer,
    // then the executor waits for the job to finish. In the opposite order the executor would wait
    // for a transfer that nobody had ended.
    ThreadExecutor executor;
    UpdateChecker made(queue, executor, notifier, workspace, [this] { return now; });
    made.check(true);
    // Waits for the connection, so the scope ends with the transfer truly under way.
    connection.reset(silent.accept());
    ASSERT_GE(connection.get(), 0) << "the check connects";
  }
  // The request, then the end of the connection, well before the 20-second time-out.
  bool closed = false;
  char buffer[4096];
  // The first reads return the bytes of the request, which keeps the loop going. A read of 0
  // (closed) or -1 (reset) ends it with success; 2 seconds without either make poll return 0 and
  // leave closed false.
  for (pollfd readable{connection.get(), POLLIN, 0}; !closed && ::poll(&readable, 1, 2000) == 1;)
    closed = ::read(connection.get(), buffer, sizeof buffer) <= 0;
  EXPECT_TRUE(closed) << "the transfer outlived its checker";
  // Leaves time for a late post to show up before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(queue.posted, 0);
}

TEST_F(UpdateCheckerTest, OneCheckAtATime) {
  const std::unique_ptr<UpdateChecker> made = checker();
  // One answer is enough, since the second call must not send a request.
  server.script({404, "{}"});
  bool first = false, second = false;
  made->check(false, [&] { first = true; });
  made->check(true, [&] { second = true; });  // returns at once
  EXPECT_TRUE(second);
  // The first completion cannot have run yet, because the UI loop has not turned; the second was
  // called directly from check.
  EXPECT_FALSE(first);
  ASSERT_TRUE(ui.runUntil([&] { return first; }));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(made->problem(), "No releases were found on GitHub.");
}

TEST_F(UpdateCheckerTest, CheckIfDue) {
  struct Case {
    const char* what;
    std::optional<seconds> lastCheckedAgo;  // none: never checked
    bool automatic;
    bool due;
  };
  // The interval is 86,400 seconds and includes its end: one second less is not due. The negative
  // age puts the last check an hour ahead of the clock, which is not due either.
  const Case cases[] = {
      {"never checked", std::nullopt, true, true},         {"86,399 seconds ago", seconds(86'399), true, false},
      {"86,400 seconds ago", seconds(86'400), true, true}, {"in the future", seconds(-3'600), true, false},
      {"switched off", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the time an earlier case left, so that "never checked" really finds none.
    defaults.remove("lastUpdateCheck");
    if (c.lastCheckedAgo) defaults.setDate("lastUpdateCheck", now - *c.lastCheckedAgo);
    defaults.setBoolean("checkForUpdates", c.automatic);
    const std::unique_ptr<UpdateChecker> made = checker();
    // All cases script the same 404, so an answer left over from a case that sends nothing cannot
    // change a later one. As a failure, it does not touch the stored check time either.
    server.script({404, "{}"});
    made->checkIfDue();
    EXPECT_EQ(made->checking(), c.due);
    if (c.due) {
      // Lets the check finish before its checker is destroyed and the next case begins.
      EXPECT_TRUE(ui.runUntil([&] { return !made->checking(); }));
    }
  }

  // A last check in the future is due 24 hours after that time.
  defaults.setDate("lastUpdateCheck", now + seconds(3'600));
  defaults.setBoolean("checkForUpdates", true);
  const std::unique_ptr<UpdateChecker> made = checker();
  // The checker was made before the clock moves. The new time is exactly 86,400 seconds after the
  // stored one, again the first moment that is due.
  now += seconds(3'600 + 86'400);
  made->checkIfDue();
  EXPECT_TRUE(made->checking());
  EXPECT_TRUE(ui.runUntil([&] { return !made->checking(); }));
}

TEST_F(UpdateCheckerTest, AutomaticChecksSwitch) {
  sandbox.writeHomeFile("Library/Preferences/Velmora.json", R"({"checkForUpdates": "no", "lastUpdateCheck": 7})");
  const std::unique_ptr<UpdateChecker> made = checker();
  EXPECT_TRUE(made->automaticChecks());  // a value of the wrong type reads as absent
  EXPECT_EQ(made->lastChecked(), std::nullopt);
  int changes = 0;
  made->observe([&] { ++changes; });
  // The change must notify the observer once and be stored at once, since the checker made below
  // reads it from the file.
  made->setAutomaticChecks(false);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(defaults.boolean("checkForUpdates"), false);
  EXPECT_FALSE(checker()->automaticChecks());
}

TEST_F(UpdateCheckerTest, DownloadOpensOnlyGitHubAddresses) {
  checker()->download();  // no release yet
  writeCache(releasesJson({"v0.2.0"}));
  // The cached release has its download on GitHub, so that address itself is opened.
  checker()->download();
  std::string foreign = releasesJson({"v0.2.0"});
  const std::string from = "https://github.com/velmora/velmora/releases/download/v0.2.0/Velmora.zip";
  // The text must occur in the JSON exactly as releasesJson writes it; otherwise find gives npos
  // and replace throws.
  foreign.replace(foreign.find(from), from.size(), "https://example.org/Velmora.zip");
  writeCache(foreign);
  checker()->download();
  // Without a release, and with a download on another host, the general releases page is opened
  // instead.
  EXPECT_EQ(workspace.calls,
            (std::vector<std::string>{"open https://github.com/velmora/velmora/releases", "open " + from,
                                      "open https://github.com/velmora/velmora/releases"}));

  // The release page follows the same rule.
  workspace.calls.clear();
  checker()->openReleasePage();  // the foreign download does not matter here
  const std::string page = "https://github.com/velmora/velmora/releases/tag/v0.2.0";
  // The download was already foreign; now the page is too, and openReleasePage falls back as
  // download does.
  foreign.replace(foreign.find(page), page.size(), "https://example.org/tag");
  writeCache(foreign);
  checker()->openReleasePage();
  EXPECT_EQ(workspace.calls,
            (std::vector<std::string>{"open " + page, "open https://github.com/velmora/velmora/releases"}));
}

}  // namespace
}  // namespace vl::launcher
