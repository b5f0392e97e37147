// The release checker: asks GitHub for the launcher's releases at most once a day or on
// request, keeps the last answer with its entity tag, compares tags with the launcher's
// own version and announces a newer release once. It installs nothing.
#pragma once

#include "vl/launcher/observable.hpp"
#include "vl/launcher/ui.hpp"
#include "vl/launcher/user_defaults.hpp"
#include "vl/result.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher {

// A semantic version read from a tag or a version text; build metadata is not part of it.
struct SemVer {
  std::array<int64_t, 3> core{};         // major, minor, patch
  std::vector<std::string> identifiers;  // pre-release identifiers; empty for a release

  // Spaces and tabs (not line breaks) trimmed, one leading "v" or "V" dropped, then three
  // decimal numbers joined by "." (empty pieces dropped), optionally "-" and pre-release
  // identifiers joined by "."; none for any other text (so "1.2.3+5" is none).
  static std::optional<SemVer> parse(std::string_view text);
  // "1.4.0" or "2.0.0-beta.2".
  std::string description() const;

  // Precedence: the numbers, then a release above its pre-releases, then the identifiers
  // pairwise (numeric ones by value and below the others, the others by code order), then
  // the shorter list lower.
  friend bool operator<(const SemVer& a, const SemVer& b);
  bool operator==(const SemVer&) const = default;
};

// One entry of GitHub's releases list; the fields carry the JSON keys' names.
struct GitHubRelease {
  struct Asset {
    std::string name;
    std::string browser_download_url;
    int64_t size = 0;
    bool operator==(const Asset&) const = default;
  };

  std::string tag_name;
  std::optional<std::string> name;
  std::optional<std::string> body;  // the release notes, Markdown
  std::string html_url;             // the release's web page
  bool draft = false;
  bool prerelease = false;
  std::optional<std::string> published_at;  // ISO 8601, kept as text
  std::vector<Asset> assets;

  // A JSON array of release objects. Unknown keys are ignored; a missing required key or a
  // value of the wrong type fails the whole list, with the text the player reads.
  static Result<std::vector<GitHubRelease>> decodeList(std::string_view json);

  // The download of the first asset named "Velmora.zip", else of the first whose name ends
  // in ".zip", else the release page; none when that text is no valid address.
  std::optional<std::string> download() const;

  bool operator==(const GitHubRelease&) const = default;
};

// The GitHub web host, where the launcher's repository, releases and downloads are.
inline constexpr std::string_view kGitHubHost = "github.com";

// Whether the launcher opens the address in the browser: https on the GitHub web host only,
// and never an address with a backslash, a control character or user information.
bool isOpenableAddress(std::string_view address);

// The checker's published fields change only on the user-interface thread, where all of
// its functions are called; the queue and the executor must outlive it.
class UpdateChecker : public Observable {
 public:
  using Time = std::chrono::system_clock::time_point;
  using Clock = std::function<Time()>;

  // Whether a newer release is announced (once, remembered under "notifiedRelease"), or
  // never, which leaves "notifiedRelease" as it is for a checker that can announce.
  enum class Announcing { once, never };

  // Reads the user defaults and the cached list (never the network). Checks run on the
  // background executor. The clock tells the time of a check and whether one is due.
  UpdateChecker(UiQueue& ui, BackgroundExecutor& background, Notifier& notifier, Workspace& workspace,
                Clock clock = std::chrono::system_clock::now, Announcing announcing = Announcing::once);
  // A check still in flight is abandoned: its transfer ends within about a second and its
  // result is dropped.
  ~UpdateChecker();

  // Published.
  const std::optional<GitHubRelease>& latest() const { return latest_; }
  bool checking() const { return checking_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<Time>& lastChecked() const { return lastChecked_; }
  bool automaticChecks() const { return automaticChecks_; }
  // Publishes the switch and stores it at once.
  void setAutomaticChecks(bool on);

  // Whether latest's tag is a version above the launcher's own.
  bool newer() const;

  // Opens latest's download in the browser, or the releases page when there is no latest
  // or its address is not one the launcher opens.
  void download() const;
  // Opens latest's release page in the browser, with the same fallback.
  void openReleasePage() const;

  // Starts a check when automatic checks are on and none succeeded in the last 86,400
  // seconds (a last check in the future is not yet that long ago).
  void checkIfDue();
  // Returns at once; the request runs on the background executor and the result is applied on
  // the user-interface thread, which then calls finished (when the checker still lives).
  // While a check runs, another returns at once, calling finished. Whether the player asked
  // for the check changes nothing in it.
  void check(bool userInitiated, std::function<void()> finished = {});

  static std::string repo();            // owner/name of the launcher's repository
  static std::string repositoryPage();  // its web page
  static std::string releasesPage();    // its releases web page
  static std::optional<SemVer> currentVersion();
  // The release to show: the highest version among the releases that are no drafts, whose
  // tags parse and (unless the current version is itself a pre-release) that GitHub does
  // not flag as pre-releases; the first of equal ones. None when none qualifies.
  static std::optional<GitHubRelease> newest(const std::vector<GitHubRelease>& releases,
                                             const std::optional<SemVer>& current);

  // What the program posts when the player clicks a release notification.
  static constexpr std::string_view showUpdates = "VelmoraShowUpdates";

 private:
  void apply(const Result<std::vector<GitHubRelease>>& fetched);
  void announce(const GitHubRelease& release);
  // The address when the launcher opens it, else the releases page, in the browser.
  void openOrReleasesPage(const std::optional<std::string>& address) const;

  BackgroundExecutor& background_;
  Notifier& notifier_;
  Workspace& workspace_;
  Clock clock_;
  Announcing announcing_;
  UserDefaults defaults_;
  ModelAnchor<UpdateChecker> anchor_;
  std::optional<GitHubRelease> latest_;
  bool checking_ = false;
  std::optional<std::string> problem_;
  std::optional<Time> lastChecked_;
  bool automaticChecks_ = true;
  std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
};

// newer for these values.
bool isNewer(const std::optional<GitHubRelease>& latest, const std::optional<SemVer>& current);

}  // namespace vl::launcher
