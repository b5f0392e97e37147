/*
 * Splits web addresses and runs one blocking GET through libcurl. httpGet hands libcurl a Transfer
 * that lives on its own stack; while curl_easy_perform runs, onHeader gathers the ETag, onBody
 * gathers the body and onProgress watches the caller's flag. Once it returns, httpGet turns that
 * state into an HttpAnswer. parseAddress and isLoopbackHost also serve httpGet, which uses no
 * proxy for loopback hosts. Failures are reported in the result, as an empty optional or an error
 * text.
 */
#include "web_address.hpp"

#include "text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vl::launcher::detail {
namespace {

constexpr long kIdleSeconds = 20;
constexpr long kMostRedirects = 10;

void startCurl() {
  // curl_global_init has to finish before other threads use libcurl; call_once makes concurrent
  // first callers wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One URL part as libcurl gives it, freed with curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text = value;
  curl_free(value);
  return text;
}

struct Transfer {
  CURL* curl;
  size_t maxBody;
  HttpAnswer answer;
  std::optional<std::string> etag;  // raw, with the line breaks of its lines
  bool readingEtag = false;         // the last header line was the ETag's
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // The status line of another answer (after a redirect or an interim answer).
    transfer.etag.reset();
    // Cleared along with the text: a folded line would otherwise be appended to an empty optional.
    transfer.readingEtag = false;
  } else if (line.starts_with(' ') || line.starts_with('\t')) {
    // A folded line continues the header before it.
    if (transfer.readingEtag) *transfer.etag += line;
  } else {
    // The blank line that ends the headers has no colon, so it also ends an ETag still being read.
    const size_t colon = line.find(':');
    transfer.readingEtag = colon != std::string_view::npos && equalIgnoringAsciiCase(line.substr(0, colon), "etag");
    if (transfer.readingEtag) transfer.etag = std::string(line.substr(colon + 1));
  }
  return line.size();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return length;  // only a 200 answer's body is used
  // The bytes already kept count too: with maxBody 10 and 8 held, a piece of 2 fits exactly and
  // one of 3 ends the transfer. What was held before stays in the answer.
  if (transfer.answer.body.size() + length > transfer.maxBody) {
    transfer.answer.bodyTooLarge = true;
    return 0;  // ends the transfer
  }
  transfer.answer.body.append(data, length);
  return length;
}

// Called by libcurl at least once a second while the transfer lasts; non-zero ends it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// The header's value without the blanks and the line break around it; the line breaks of
// folded lines inside it stay.
std::string headerValue(std::string_view raw) {
  const size_t first = raw.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = raw.find_last_not_of(" \t\r\n");
  return last < first ? std::string() : std::string(raw.substr(first, last - first + 1));
}

}  // namespace

std::optional<WebAddress> parseAddress(std::string_view text) {
  // c_str() below would end at a NUL, so just the beginning of the text would be parsed.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // The flag admits schemes that libcurl itself cannot transfer. A text with no scheme is still
  // refused, since no flag supplies a default one.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  std::optional<std::string> scheme = part(url.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return WebAddress{asciiLowerCase(*scheme), asciiLowerCase(*host)};
}

bool isLoopbackHost(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) {
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &address) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

HttpAnswer httpGet(const std::string& address, const std::vector<std::string>& headers, size_t maxBody,
                   const std::atomic<bool>& abandoned) {
  startCurl();
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    HttpAnswer failed;
    failed.error = "libcurl could not start a transfer.";
    return failed;
  }
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  // libcurl keeps the pointer and copies nothing, so the list must outlive the perform call.
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list, curl_slist_free_all);

  Transfer transfer{curl.get(), maxBody, {}, {}, false};
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // An http address is accepted as the start, but a redirect to http ends the transfer with an
  // error.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMostRedirects);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kIdleSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kIdleSeconds);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // Without this libcurl would not call onProgress, and `abandoned` would have no effect during
  // the transfer.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &abandoned);
  // A proxy is never asked for this machine's own addresses.
  if (const std::optional<WebAddress> parsed = parseAddress(address); parsed && isLoopbackHost(parsed->host))
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");

  const CURLcode code = curl_easy_perform(handle);
  HttpAnswer& answer = transfer.answer;
  // Read after a failure too: a transfer cut off after its headers has both a status and an error.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  if (transfer.etag) answer.etag = headerValue(*transfer.etag);
  // Stopping at maxBody makes libcurl report a write error; bodyTooLarge already tells the caller,
  // so no error text is added.
  if (code != CURLE_OK && !answer.bodyTooLarge) answer.error = errorText[0] != 0 ? errorText : curl_easy_strerror(code);
  // `answer` is a reference into transfer, so without std::move the body would be copied.
  return std::move(answer);
}

}  // namespace vl::launcher::detail
