/*
 * Builds the request for the releases list and turns the answer into releases, using a cache file
 * and a stored entity tag to avoid fetching an unchanged list. releasesRequest loads the cache
 * into the request it returns; the caller carries out the transfer and hands both the answer and
 * that same request to releasesFromAnswer. A 304 therefore yields the list that was loaded when
 * the tag was sent, without reading the file again.
 */
#include "releases_fetch.hpp"

#include "files.hpp"
#include "vl/launcher/diagnostics.hpp"
#include "vl/launcher/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace vl::launcher::detail {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kApiAddress = "https://api.github.com";
constexpr std::string_view kEtagKey = "releasesETag";
// The limit is inclusive: a tag of 1024 bytes is kept, one of 1025 is not.
constexpr size_t kLongestEtag = 1024;

bool hasControlCharacter(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass for
  // control characters.
  return std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; });
}

// An entity tag the launcher keeps: short and free of control characters, which could
// otherwise end the header it is sent in.
bool isUsableEtag(std::string_view etag) { return etag.size() <= kLongestEtag && !hasControlCharacter(etag); }

// The address that stands for the API host.
Result<std::string> apiAddress() {
#if VL_TEST_HOOKS
  // Test hook: VL_RELEASES_API names another API host, which may be plain http only on
  // this machine's loopback interface.
  if (const char* hook = std::getenv("VL_RELEASES_API"); hook != nullptr && *hook != 0) {
    const std::optional<WebAddress> address = parseAddress(hook);
    if (!address || !(address->scheme == "https" || (address->scheme == "http" && isLoopbackHost(address->host))))
      return fail("VL_RELEASES_API must be an https address or an http address of the loopback interface.");
    // Trailing slashes are dropped because the request path brings its own leading one.
    std::string base = hook;
    while (base.ends_with('/')) base.pop_back();
    return base;
  }
#endif
  return std::string(kApiAddress);
}

}  // namespace

std::vector<GitHubRelease> cachedReleases() {
  const std::optional<std::string> text = readFile(Paths::releasesCache());
  if (!text) return {};
  Result<std::vector<GitHubRelease>> releases = GitHubRelease::decodeList(*text);
  // A cache that cannot be decoded is treated like a missing one, which makes the next request
  // unconditional.
  return releases ? std::move(*releases) : std::vector<GitHubRelease>();
}

Result<ReleasesRequest> releasesRequest(const UserDefaults& defaults) {
  const Result<std::string> api = apiAddress();
  if (!api) return Error{api.error()};
  ReleasesRequest request{
      .address = fmt::format("{}/repos/{}/releases?per_page=20", *api, UpdateChecker::repo()),
      .headers = {"Accept: application/vnd.github+json",
                  "User-Agent: Velmora/" + AppInfo::info("CFBundleShortVersionString").value_or("unknown")},
      .cached = cachedReleases(),
  };
  // Without a cache there is nothing a 304 could stand for: a lost cache is always refilled.
  if (!request.cached.empty())
    if (const std::optional<std::string> etag = defaults.text(kEtagKey); etag && !hasControlCharacter(*etag))
      request.headers.push_back("If-None-Match: " + *etag);
  return request;
}

Result<std::vector<GitHubRelease>> releasesFromAnswer(const HttpAnswer& answer, const ReleasesRequest& request,
                                                      const UserDefaults& defaults) {
  // Tested before the general error, so an answer with both set gets the message on size. The
  // figure in the text repeats kMostReleasesBytes (16 << 20 bytes) and has to change with it.
  if (answer.bodyTooLarge) return fail("GitHub sent more than 16 MiB; the answer was ignored.");
  if (answer.error) return Error{*answer.error};
  switch (answer.status) {
    case 304:
      return request.cached;
    case 200: {
      // Decoding comes before any storing, so a broken body cannot replace a usable cache.
      Result<std::vector<GitHubRelease>> releases = GitHubRelease::decodeList(answer.body);
      if (!releases) return releases;
      // Saving is best effort: the fetched list is returned even when the folder or file cannot be
      // written.
      std::error_code ignored;
      fs::create_directories(Paths::supportFolder(), ignored);
      (void)writeFileAtomically(Paths::releasesCache(), answer.body);
      // Without a usable new tag the old one must go, since it describes an earlier body and a
      // later 304 to it would vouch for the wrong list.
      if (answer.etag && isUsableEtag(*answer.etag))
        defaults.setText(kEtagKey, *answer.etag);
      else
        defaults.remove(kEtagKey);
      return releases;
    }
    case 404:
      return fail("No releases were found on GitHub.");
    case 403:
    case 429:
      return fail("GitHub is limiting requests from this network right now. Try again later.");
    default:
      return fail("GitHub answered with status {}.", answer.status);
  }
}

}  // namespace vl::launcher::detail
