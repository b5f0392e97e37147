// An HTTP server on 127.0.0.1 in the test's own process: it answers each request with the
// next scripted answer and records what was asked.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::launcher::testkit {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  // Sent exactly as given, even a value holding a line break.
  std::vector<std::pair<std::string, std::string>> headers = {};
};

struct RecordedRequest {
  std::string target;  // the path and query
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the header of that name (any letter case); none when it was not sent.
  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackServer {
 public:
  LoopbackServer();  // listening on a free port at once
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string address() const;  // "http://127.0.0.1:PORT"

  // Queues the answer for a coming request; a request without one gets status 500.
  void script(ScriptedAnswer answer);
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A server on 127.0.0.1 that lets the kernel take connections and never answers them, as
// a stalled network does.
class SilentServer {
 public:
  SilentServer();  // listening on a free port at once
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string address() const;  // "http://127.0.0.1:PORT"
  // The next connection made to it, waiting up to 5 seconds; -1 when none came. The caller
  // closes it.
  int accept() const;

 private:
  int socket_;
  int port_ = 0;
};

}  // namespace vl::launcher::testkit
