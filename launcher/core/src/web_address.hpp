// Web addresses and the one request the launcher makes, both through libcurl.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher::detail {

struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets
};

// The parts of an absolute address, as libcurl reads it; none for a text that is no valid
// address with a scheme and a host.
std::optional<WebAddress> parseAddress(std::string_view text);

// Whether the host is an IP address of this machine's loopback interface (127.0.0.0/8 or
// ::1), written as such.
bool isLoopbackHost(std::string_view host);

struct HttpAnswer {
  long status = 0;                   // 0 when no answer arrived
  std::string body;                  // of a 200 answer only
  std::optional<std::string> etag;   // the ETag header, its folded lines joined as sent
  std::optional<std::string> error;  // why the transfer failed; none when an answer arrived
  bool bodyTooLarge = false;         // a 200 body past the limit ended the transfer
};

// A GET of the address over http or https with the headers ("Name: value"), following
// redirects to https addresses only. A transfer that is idle for 20 seconds fails, and so
// does one whose `abandoned` turns true (within about a second). The body of a 200 answer
// is kept up to maxBody bytes; one longer ends the transfer.
HttpAnswer httpGet(const std::string& address, const std::vector<std::string>& headers, size_t maxBody,
                   const std::atomic<bool>& abandoned);

}  // namespace vl::launcher::detail
