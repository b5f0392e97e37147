// Versions, the releases list and the choice of the release to show; no network.
#include "vl/launcher/releases.hpp"

#include <gtest/gtest.h>

namespace vl::launcher {
namespace {

// For texts the tests expect to be valid. A failure is recorded but does not stop the test: the
// caller goes on with a default SemVer.
SemVer version(std::string_view text) {
  const std::optional<SemVer> parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, Parsing) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> description;  // none: not a version
  };
  // Numbers come back normalised, so "+1.02.3" reads as 1.2.3. Two rules combine in "1.2.-3": the
  // split at the first "-" leaves "1.2." in front, its empty last piece is dropped, and two
  // numbers are one too few. In "1.2.+" the sign has no digits behind it.
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"v1.2.3", "1.2.3"},
      {"V1.2.3", "1.2.3"},
      {" 1.2.3", "1.2.3"},
      {"\t v1.2.3 \t", "1.2.3"},
      {"\u00A01.2.3\u3000", "1.2.3"},  // no-break and ideographic spaces
      {"1..2.3", "1.2.3"},             // empty pieces are dropped
      {"+1.02.3", "1.2.3"},
      {"2.0.0-beta.2", "2.0.0-beta.2"},
      {"1.2.3-", "1.2.3"},  // an empty pre-release part holds no identifier
      {"1.2.3-rc..1", "1.2.3-rc.1"},
      {"1.2.3-a-b", "1.2.3-a-b"},  // split once, at the first "-"
      {"9223372036854775807.0.0", "9223372036854775807.0.0"},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3+5", std::nullopt},  // build metadata makes it unparseable
      {"1.2.x", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"1.2.+", std::nullopt},
      {"9223372036854775808.0.0", std::nullopt},  // beyond the signed 64-bit range
      {"1.2.3\n", std::nullopt},                  // line breaks are not trimmed
      {"vv1.2.3", std::nullopt},
      {"v", std::nullopt},
      {"", std::nullopt},
      {"unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<SemVer> parsed = SemVer::parse(c.text);
    // Fatal on a mismatch, since the block below dereferences the expected description, which is
    // present only when both sides agree.
    ASSERT_EQ(parsed.has_value(), c.description.has_value()) << "'" << c.text << "'";
    if (parsed) {
      EXPECT_EQ(parsed->description(), *c.description) << c.text;
    }
  }
  // Compares the values themselves, as equal descriptions alone would not show that the empty
  // pre-release part leaves no trace.
  EXPECT_EQ(version("1.2.3-"), version("1.2.3"));
}

TEST(SemVer, Precedence) {
  enum Order { lower, equal, higher };
  struct Case {
    std::string_view a, b;
    Order order;  // of a against b
  };
  // In "1.2.3-+1" against "1.2.3--1" the identifiers after the first "-" are "+1" and "-1", read
  // as 1 and -1, so the first is higher. In "1.2.3-1.b" against "1.2.3-01.a" the pair 1 and 01
  // differs as text but not as a number; the comparison ends there and b is not set against a.
  const Case cases[] = {
      {"1.2.3-beta", "1.2.3", lower},
      {"1.0.0-rc.1", "1.0.0", lower},
      {"1.2.3-alpha.1", "1.2.3-alpha.beta", lower},
      {"1.2.3-alpha", "1.2.3-alpha.1", lower},
      {"1.2.3-beta.2", "1.2.3-beta.11", lower},  // numerically, not as texts
      {"1.2.3-1", "1.2.3-a", lower},             // numeric below non-numeric
      {"1.2.3-B", "1.2.3-a", lower},             // code order
      {"1.2.3-+1", "1.2.3--1", higher},          // signed numeric identifiers
      {"1.9.0", "1.10.0", lower},
      {"2.0.0", "10.0.0", lower},
      {"1.2.4-alpha", "1.2.3", higher},
      {"1.2.3-01", "1.2.3-1", equal},
      {"1.2.3-1.b", "1.2.3-01.a", equal},  // the first differing pair ends the comparison
      {"v1.2.3", "1.2.3", equal},
  };
  for (const Case& c : cases) {
    const SemVer a = version(c.a), b = version(c.b);
    // Equal here means that neither side is below the other, which is why both directions are
    // checked. Operator == is left out, because 1.2.3-01 and 1.2.3-1 rank the same although they
    // are written differently.
    EXPECT_EQ(a < b, c.order == lower) << c.a << " < " << c.b;
    EXPECT_EQ(b < a, c.order == higher) << c.b << " < " << c.a;
  }
}

GitHubRelease release(std::string tag, bool prerelease = false, bool draft = false) {
  GitHubRelease made;
  made.tag_name = std::move(tag);
  // Built from the member, since the parameter has just been moved from. The page thus differs
  // from tag to tag, which lets the tests tell releases apart by it.
  made.html_url = "https://github.com/velmora/velmora/releases/tag/" + made.tag_name;
  made.prerelease = prerelease;
  made.draft = draft;
  return made;
}

TEST(UpdateChecker, NewestChoosesTheHighestEligibleRelease) {
  struct Case {
    const char* what;
    std::vector<GitHubRelease> releases;
    std::optional<std::string_view> current;
    std::optional<std::string> chosenUrl;  // told apart by the page; none: no release
  };
  GitHubRelease first = release("v1.2.0");
  // The same version as the one above without the "v", given its own page so that the test can see
  // which of the two was taken.
  GitHubRelease second = release("1.2.0");
  second.html_url = "https://github.com/second";
  // newest ranks the list but does not ask whether the result is an update: with current version
  // 1.0.0 it still returns v1.0.0. The current version only decides whether flagged pre-releases
  // count, so 1.0.0-rc.1 admits v2.0.0-rc.1 while 1.0.0 does not. Comparing the choice with the
  // running version is left to isNewer.
  const Case cases[] = {
      {"drafts and unparseable tags are skipped",
       {release("v9.0.0", false, true), release("nightly"), release("v1.0.0")},
       "0.1.0",
       release("v1.0.0").html_url},
      {"a release version skips flagged pre-releases",
       {release("v2.0.0-rc.1", true), release("v1.0.0")},
       "1.0.0",
       release("v1.0.0").html_url},
      {"a pre-release version takes them",
       {release("v2.0.0-rc.1", true), release("v1.0.0")},
       "1.0.0-rc.1",
       release("v2.0.0-rc.1").html_url},
      {"without a version no pre-release", {release("v2.0.0-rc.1", true)}, std::nullopt, std::nullopt},
      {"the flag decides, not the tag",
       {release("v3.0.0-beta"), release("v2.0.0")},
       "1.0.0",
       release("v3.0.0-beta").html_url},
      {"the first of equal versions wins", {first, second}, "0.1.0", first.html_url},
      {"the order of the answer does not matter otherwise",
       {release("v1.0.0"), release("v1.10.0"), release("v1.9.0")},
       "0.1.0",
       release("v1.10.0").html_url},
      {"nothing to choose", {}, "0.1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<SemVer> current = c.current ? SemVer::parse(*c.current) : std::nullopt;
    const std::optional<GitHubRelease> chosen = UpdateChecker::newest(c.releases, current);
    EXPECT_EQ(chosen ? std::optional(chosen->html_url) : std::nullopt, c.chosenUrl) << c.what;
  }
}

TEST(UpdateChecker, NewerNeedsTwoVersionsInOrder) {
  const std::optional<SemVer> current = SemVer::parse("0.1.0");
  // Strictly higher is required: 0.1.0 itself is not newer, and neither is 0.1.0-rc.1, which ranks
  // below it. If the release, its version or the current version cannot be had, the answer is
  // false, so no update is announced on a guess.
  EXPECT_TRUE(isNewer(release("v0.2.0"), current));
  EXPECT_FALSE(isNewer(release("v0.1.0"), current));
  EXPECT_FALSE(isNewer(release("v0.1.0-rc.1"), current));
  EXPECT_FALSE(isNewer(release("latest"), current));
  EXPECT_FALSE(isNewer(std::nullopt, current));
  EXPECT_FALSE(isNewer(release("v9.0.0"), std::nullopt));  // a launcher version that does not parse
}

TEST(UpdateChecker, RepositoryAndPages) {
  EXPECT_EQ(UpdateChecker::repo(), "velmora/velmora");
  EXPECT_EQ(UpdateChecker::repositoryPage(), "https://github.com/velmora/velmora");
  EXPECT_EQ(UpdateChecker::releasesPage(), "https://github.com/velmora/velmora/releases");
  // The version is written out here, so raising the launcher's version means changing this line
  // too.
  EXPECT_EQ(UpdateChecker::currentVersion(), SemVer::parse("0.1.0"));
  EXPECT_EQ(UpdateChecker::showUpdates, "VelmoraShowUpdates");
}

TEST(GitHubRelease, DownloadPrefersVelmoraZip) {
  GitHubRelease made = release("v1.0.0");
  // The preferred file stands last, which shows that the name decides and not the position. Each
  // pop_back then takes away the best remaining choice: first Velmora.zip, then the other zip,
  // until the release page is all that is left.
  made.assets = {{"notes.txt", "https://github.com/n.txt", 1},
                 {"Other.zip", "https://github.com/other.zip", 2},
                 {"Velmora.zip", "https://github.com/velmora.zip", 3}};
  EXPECT_EQ(made.download(), "https://github.com/velmora.zip");
  made.assets.pop_back();
  EXPECT_EQ(made.download(), "https://github.com/other.zip");
  made.assets.pop_back();
  EXPECT_EQ(made.download(), made.html_url);  // only a text file: the release page
  made.html_url = "not an address";
  // The page is the last resort, and it is offered only when it is an address that may be opened.
  EXPECT_EQ(made.download(), std::nullopt);
}

TEST(GitHubRelease, OnlyHttpsAddressesOnTheWebHostAreOpened) {
  struct Case {
    std::string_view address;
    bool opened;
  };
  const Case cases[] = {
      {"https://github.com/velmora/velmora/releases", true},
      {"HTTPS://GitHub.com/velmora", true},
      {"http://github.com/velmora", false},
      {"https://api.github.com/repos", false},
      {"https://github.com.example.org/", false},
      {"https://example.org/github.com", false},
      {"https://github.com@example.org/", false},
      {"https://evil.example\\@github.com/", false},
      {"https://evil.example@github.com/", false},
      {"https://user@github.com/velmora", false},
      {"https://github.com/velmora/velmora/releases?q=a@b#c@d", true},
      {"https://github.com/velmora/a@b", true},
      {"https://github.com\\velmora", false},
      {"https://github.com/velmora\nx", false},
      {"https://github.com/velmora\tx", false},
      {"https://github.com/velmora\x7Fx", false},
      {std::string_view("https://github.com\0.example.org/", 32), false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"github.com/velmora", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOpenableAddress(c.address), c.opened) << c.address;
}

TEST(GitHubRelease, DecodingTheList) {
  // The unknown keys "id" and "x" must be ignored. The second release has a null name and leaves
  // out body and published_at altogether; both forms have to decode to an empty optional.
  const Result<std::vector<GitHubRelease>> full = GitHubRelease::decodeList(R"([
    {"tag_name": "v1.0.0", "name": "One", "body": "Notes", "html_url": "https://github.com/r/1",
     "draft": false, "prerelease": true, "published_at": "2024-05-01T12:00:00Z", "id": 7,
     "assets": [{"name": "Velmora.zip", "browser_download_url": "https://github.com/d", "size": 123, "x": null}]},
    {"tag_name": "v0.9.0", "name": null, "html_url": "https://github.com/r/0", "draft": true,
     "prerelease": false, "assets": []}
  ])");
  // Fatal, because the lines below read the list, which exists only if decoding succeeded.
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->size(), 2u);
  EXPECT_EQ((*full)[0], (GitHubRelease{"v1.0.0",
                                       "One",
                                       "Notes",
                                       "https://github.com/r/1",
                                       false,
                                       true,
                                       "2024-05-01T12:00:00Z",
                                       {{"Velmora.zip", "https://github.com/d", 123}}}));
  EXPECT_EQ(
      (*full)[1],
      (GitHubRelease{"v0.9.0", std::nullopt, std::nullopt, "https://github.com/r/0", true, false, std::nullopt, {}}));

  // One bad value fails the whole list.
  struct Case {
    std::string_view json;
    std::string_view reason;
  };
  // The required fields in valid form, so that each text built from them has a single fault and
  // the reason reported can only be that one.
  constexpr std::string_view kRest = R"("html_url": "h", "draft": false, "prerelease": false)";
  const std::string withoutTag = "[{" + std::string(kRest) + R"(, "assets": []}])";
  const std::string numberName = R"([{"tag_name": "v1", "name": 5, )" + std::string(kRest) + R"(, "assets": []}])";
  const std::string fractionSize = R"([{"tag_name": "v1", )" + std::string(kRest) +
                                   R"(, "assets": [{"name": "a", "browser_download_url": "u", "size": 1.5}]}])";
  // Positions in the reasons count from 1, so the sole release is "release 1". The last three
  // entries fail further out: an element that is no object, a top level that is no list, and text
  // that is not JSON at all.
  const Case failures[] = {
      {withoutTag, "release 1 has no \"tag_name\""},
      {numberName, "\"name\" of release 1 is not a text"},
      {fractionSize, "\"size\" of asset 1 of release 1 is not a whole number"},
      {R"([{"tag_name": "v1", "html_url": "h", "draft": "no", "prerelease": false, "assets": []}])",
       "\"draft\" of release 1 is not true or false"},
      {R"([[]])", "release 1 is not an object"},
      {R"({"message": "Not Found"})", "it is not a list"},
      {"[{", "it is not JSON"},
  };
  for (const Case& c : failures) {
    const Result<std::vector<GitHubRelease>> decoded = GitHubRelease::decodeList(c.json);
    ASSERT_FALSE(decoded) << c.json;
    // Every reason is wrapped in the same sentence. Broken JSON arrives as an error value like the
    // others, not as an exception.
    EXPECT_EQ(decoded.error(), "The releases list from GitHub could not be read: " + std::string(c.reason) + ".");
  }
}

}  // namespace
}  // namespace vl::launcher
