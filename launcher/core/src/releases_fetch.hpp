// The release checker's one request: what it asks, and what the answer means.
#pragma once

#include "vl/launcher/releases.hpp"
#include "vl/launcher/user_defaults.hpp"
#include "vl/result.hpp"
#include "web_address.hpp"

#include <string>
#include <vector>

namespace vl::launcher::detail {

// A 200 body longer than this ends the transfer.
inline constexpr size_t kMostReleasesBytes = 16 << 20;

struct ReleasesRequest {
  std::string address;
  std::vector<std::string> headers;
  std::vector<GitHubRelease> cached;  // the list a 304 answer stands for
};

// The releases list from the cache file; empty when it is missing or cannot be decoded.
std::vector<GitHubRelease> cachedReleases();

// The request for the repository's 20 newest releases, conditional on the stored entity
// tag when the cache holds releases. Fails only when the test hook names an address that
// may not be asked.
Result<ReleasesRequest> releasesRequest(const UserDefaults& defaults);

// The releases the answer gives. A 200 answer that decodes is written to the cache and its
// entity tag stored (or the stored one removed); every other outcome leaves both alone.
Result<std::vector<GitHubRelease>> releasesFromAnswer(const HttpAnswer& answer, const ReleasesRequest& request,
                                                      const UserDefaults& defaults);

}  // namespace vl::launcher::detail
