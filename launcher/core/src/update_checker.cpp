/*
 * Looks for a release on GitHub newer than the running version, publishes what it finds and can
 * announce it with a notification. checkIfDue or a direct call starts a check; the request runs on
 * the background executor, and its answer is posted back to apply, the one place that records the
 * outcome. The time of the last check, the automatic switch and the last announced tag live in
 * UserDefaults and so outlast the run. Until a check succeeds, the latest release comes from the
 * cached list.
 */
#include "releases_fetch.hpp"
#include "vl/launcher/diagnostics.hpp"
#include "vl/launcher/releases.hpp"

#include <fmt/format.h>

namespace vl::launcher {
namespace {

// The repository asked when the build names none.
constexpr std::string_view kDefaultRepo = "velmora/velmora";
// One day.
constexpr std::chrono::seconds kCheckInterval(86'400);

}  // namespace

// A release or version that is absent or cannot be parsed is never newer, so nothing is offered on
// a guess.
bool isNewer(const std::optional<GitHubRelease>& latest, const std::optional<SemVer>& current) {
  if (!latest || !current) return false;
  const std::optional<SemVer> tag = SemVer::parse(latest->tag_name);
  return tag && *current < *tag;
}

// The last two members are read through defaults_, so the class must declare it before them.
// Automatic checks are on until a stored value says otherwise.
UpdateChecker::UpdateChecker(UiQueue& ui, BackgroundExecutor& background, Notifier& notifier, Workspace& workspace,
                             Clock clock, Announcing announcing)
    : background_(background),
      notifier_(notifier),
      workspace_(workspace),
      clock_(std::move(clock)),
      announcing_(announcing),
      defaults_(UserDefaults::standard()),
      anchor_(this, ui),
      latest_(newest(detail::cachedReleases(), currentVersion())),
      lastChecked_(defaults_.date("lastUpdateCheck")),
      automaticChecks_(defaults_.boolean("checkForUpdates").value_or(true)) {}

// The background job holds its own share of this flag, so it can still read it after the checker
// is gone.
UpdateChecker::~UpdateChecker() { abandoned_->store(true); }

void UpdateChecker::setAutomaticChecks(bool on) {
  publish(automaticChecks_, on);
  defaults_.setBoolean("checkForUpdates", on);
}

bool UpdateChecker::newer() const { return isNewer(latest_, currentVersion()); }

void UpdateChecker::download() const { openOrReleasesPage(latest_ ? latest_->download() : std::nullopt); }

void UpdateChecker::openReleasePage() const {
  openOrReleasesPage(latest_ ? std::optional<std::string>(latest_->html_url) : std::nullopt);
}

// Addresses come from release data, so one that isOpenableAddress refuses is replaced by the
// releases page, just like an absent one.
void UpdateChecker::openOrReleasesPage(const std::optional<std::string>& address) const {
  workspace_.openAddress(address && isOpenableAddress(*address) ? *address : releasesPage());
}

void UpdateChecker::checkIfDue() {
  if (!automaticChecks_) return;
  // Only a successful fetch stores the time, so a failed check leaves the next one due at once.
  if (!lastChecked_ || clock_() - *lastChecked_ >= kCheckInterval) check(false);
}

// While a check is running no second one starts; the new caller's callback is then called
// immediately, not when the running check ends.
void UpdateChecker::check(bool /*userInitiated*/, std::function<void()> finished) {
  if (checking_) {
    if (finished) finished();
    return;
  }
  publish(checking_, true);
  publish(problem_, std::nullopt);
  // The request is built here on the calling thread, since captures are evaluated before the job
  // is handed over.
  background_.run([link = anchor_.link(), request = detail::releasesRequest(defaults_), abandoned = abandoned_,
                    finished = std::move(finished)] {
    std::optional<detail::HttpAnswer> answer;
    if (request) answer = detail::httpGet(request->address, request->headers, detail::kMostReleasesBytes, *abandoned);
    // A request that could not be built takes the same way through apply as an error, so checking_
    // is cleared then too. The answer is dereferenced only when there was a request, which is when
    // it was set.
    link.post([request, answer = std::move(answer), finished](UpdateChecker& checker) {
      checker.apply(request ? detail::releasesFromAnswer(*answer, *request, checker.defaults_)
                            : Result<std::vector<GitHubRelease>>(Error{request.error()}));
      if (finished) finished();
    });
  });
}

// A failure changes only the problem text; the latest release and the time of the last check keep
// their values.
void UpdateChecker::apply(const Result<std::vector<GitHubRelease>>& fetched) {
  if (fetched) {
    const Time now = clock_();
    defaults_.setDate("lastUpdateCheck", now);
    publish(lastChecked_, now);
    publish(latest_, newest(*fetched, currentVersion()));
    // newer() is tested before the tag is read, because it is true only when latest_ holds a
    // release.
    if (announcing_ == Announcing::once && newer() && defaults_.text("notifiedRelease") != latest_->tag_name) {
      // Stored first: a release is announced once, even when the announcement fails.
      defaults_.setText("notifiedRelease", latest_->tag_name);
      announce(*latest_);
    }
  } else {
    publish(problem_, fetched.error());
  }
  publish(checking_, false);
}

void UpdateChecker::announce(const GitHubRelease& release) {
  const std::optional<SemVer> version = SemVer::parse(release.tag_name);
  notifier_.announce({
      .identifier = "update-" + release.tag_name,
      .title = "Velmora " + (version ? version->description() : release.tag_name) + " is available",
      .body = "Open Velmora to download it from GitHub.",
  });
}

std::string UpdateChecker::repo() { return AppInfo::info("VelmoraReleasesRepo").value_or(std::string(kDefaultRepo)); }

std::string UpdateChecker::repositoryPage() { return fmt::format("https://{}/{}", kGitHubHost, repo()); }

std::string UpdateChecker::releasesPage() { return repositoryPage() + "/releases"; }

// VelmoraVersion decides alone when present: if it does not parse there is no version, and the
// bundle's own is not tried.
std::optional<SemVer> UpdateChecker::currentVersion() {
  if (const std::optional<std::string> version = AppInfo::info("VelmoraVersion")) return SemVer::parse(*version);
  return SemVer::parse(AppInfo::info("CFBundleShortVersionString").value_or("unknown"));
}

std::optional<GitHubRelease> UpdateChecker::newest(const std::vector<GitHubRelease>& releases,
                                                   const std::optional<SemVer>& current) {
  // Pre-releases are offered only to a build that is one itself, that is, whose version carries
  // identifiers such as beta.1.
  const bool preReleasesAllowed = current && !current->identifiers.empty();
  const GitHubRelease* best = nullptr;
  std::optional<SemVer> bestVersion;
  for (const GitHubRelease& release : releases) {
    if (release.draft || (release.prerelease && !preReleasesAllowed)) continue;
    const std::optional<SemVer> version = SemVer::parse(release.tag_name);
    if (!version) continue;
    // Picks the highest version whatever the order of the list; of equal versions the first stays.
    // bestVersion is set together with best, so it has a value whenever it is compared.
    if (best == nullptr || *bestVersion < *version) {
      best = &release;
      bestVersion = version;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace vl::launcher
