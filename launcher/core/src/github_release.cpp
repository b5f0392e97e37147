/*
 * Decodes GitHub's list of releases, picks the address to download a release from, and decides
 * whether an address may be opened. The decoding helpers throw DecodeError with a reason that
 * names the faulty value; decodeList catches it and returns one failure message. A single
 * malformed release therefore fails the whole list. Choosing a download only needs an address that
 * parses, while opening one also demands https and the GitHub host.
 */
#include "web_address.hpp"
#include "vl/launcher/releases.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vl::launcher {
namespace {

using nlohmann::json;

// Why a value cannot be read, as part of the player's message.
struct DecodeError {
  // A clause without a full stop, because decodeList sets it inside its own sentence.
  std::string reason;
};

// The result refers into the object and is valid only as long as the object lives. "where" names
// the object in messages, as in "asset 1 of release 2".
const json& member(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) throw DecodeError{fmt::format("{} has no \"{}\"", where, key)};
  return *it;
}

std::string text(const json& object, const char* key, const std::string& where) {
  const json& value = member(object, key, where);
  if (!value.is_string()) throw DecodeError{fmt::format("\"{}\" of {} is not a text", key, where)};
  return value.get<std::string>();
}

// Absent and null are both none.
std::optional<std::string> optionalText(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // A value that is present but not a text still throws.
  return text(object, key, where);
}

bool flag(const json& object, const char* key, const std::string& where) {
  const json& value = member(object, key, where);
  if (!value.is_boolean()) throw DecodeError{fmt::format("\"{}\" of {} is not true or false", key, where)};
  return value.get<bool>();
}

int64_t integer(const json& object, const char* key, const std::string& where) {
  const json& value = member(object, key, where);
  // The library keeps non-negative numbers as unsigned, so one above the signed maximum, such as
  // 9223372036854775808, has to be refused before get would wrap it. A number written as 5.0 is
  // refused too, being a floating-point value.
  const bool fits =
      value.is_number_integer() &&
      (!value.is_number_unsigned() || value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()));
  if (!fits) throw DecodeError{fmt::format("\"{}\" of {} is not a whole number", key, where)};
  return value.get<int64_t>();
}

void requireObject(const json& value, const std::string& where) {
  if (!value.is_object()) throw DecodeError{fmt::format("{} is not an object", where)};
}

GitHubRelease decodeRelease(const json& object, const std::string& where) {
  // Checked first, so that a number or a list is reported as no object rather than as one lacking
  // "tag_name".
  requireObject(object, where);
  // The members are read in the order written, so the first faulty one is the one reported.
  GitHubRelease release{
      .tag_name = text(object, "tag_name", where),
      .name = optionalText(object, "name", where),
      .body = optionalText(object, "body", where),
      .html_url = text(object, "html_url", where),
      .draft = flag(object, "draft", where),
      .prerelease = flag(object, "prerelease", where),
      .published_at = optionalText(object, "published_at", where),
      .assets = {},
  };
  const json& assets = member(object, "assets", where);
  if (!assets.is_array()) throw DecodeError{fmt::format("\"assets\" of {} is not a list", where)};
  for (size_t i = 0; i < assets.size(); ++i) {
    const std::string asset = fmt::format("asset {} of {}", i + 1, where);
    requireObject(assets[i], asset);
    release.assets.push_back({text(assets[i], "name", asset), text(assets[i], "browser_download_url", asset),
                              integer(assets[i], "size", asset)});
  }
  return release;
}

// Whether the address holds something that parsers disagree on: a backslash, a control
// character, or user information (an "@" between "//" and the path, query or fragment).
// libcurl reads "https://evil.example\@github.com/" as host github.com, a browser as
// evil.example.
bool isAmbiguousAddress(std::string_view address) {
  // The casts matter where char is signed: bytes from 0x80 up would be negative there and pass for
  // control characters.
  if (std::any_of(address.begin(), address.end(),
                  [](char c) { return c == '\\' || uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; }))
    return true;
  const size_t start = address.find("//");
  if (start == std::string_view::npos) return false;
  // With "//" at 6 and the next delimiter at 19, the length is 19 - 6 - 2 = 11. Without a
  // delimiter the length runs past the end and substr takes the rest. An "@" after the delimiter
  // is not counted.
  const std::string_view authority = address.substr(start + 2, address.find_first_of("/?#", start + 2) - start - 2);
  return authority.find('@') != std::string_view::npos;
}

}  // namespace

Result<std::vector<GitHubRelease>> GitHubRelease::decodeList(std::string_view body) {
  auto failure = [](std::string_view reason) {
    return fail("The releases list from GitHub could not be read: {}.", reason);
  };
  const json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Tested before the list check, which a discarded value would also fail, to give the more exact
  // reason.
  if (document.is_discarded()) return failure("it is not JSON");
  if (!document.is_array()) return failure("it is not a list");
  std::vector<GitHubRelease> releases;
  try {
    for (size_t i = 0; i < document.size(); ++i)
      releases.push_back(decodeRelease(document[i], fmt::format("release {}", i + 1)));
  } catch (const DecodeError& error) {
    return failure(error.reason);
  }
  return releases;
}

std::optional<std::string> GitHubRelease::download() const {
  auto firstAsset = [&](auto&& wanted) {
    const auto it = std::find_if(assets.begin(), assets.end(), wanted);
    return it == assets.end() ? nullptr : &*it;
  };
  // The exact name wins wherever it stands in the list; otherwise the first ".zip" is taken, and
  // without one the release's page.
  const Asset* chosen = firstAsset([](const Asset& asset) { return asset.name == "Velmora.zip"; });
  if (chosen == nullptr) chosen = firstAsset([](const Asset& asset) { return asset.name.ends_with(".zip"); });
  const std::string& address = chosen != nullptr ? chosen->browser_download_url : html_url;
  // If the chosen address does not parse, the result is none; the release's page is not tried
  // instead.
  if (!detail::parseAddress(address)) return std::nullopt;
  return address;
}

bool isOpenableAddress(std::string_view address) {
  // This comes before parsing because our parser's reading of such an address may differ from that
  // of the program that opens it.
  if (isAmbiguousAddress(address)) return false;
  const std::optional<detail::WebAddress> parsed = detail::parseAddress(address);
  // The host is compared whole, so one that merely contains or ends in the GitHub host does not
  // pass.
  return parsed && parsed->scheme == "https" && parsed->host == kGitHubHost;
}

}  // namespace vl::launcher
