#include "vl/launcher/testkit/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>

namespace vl::launcher::testkit {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // The sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// When a header was sent more than once, the first recorded one wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalIgnoringCase(key, name)) return value;
  return std::nullopt;
}

struct LoopbackServer::Impl {
  httplib::Server server;
  int port = -1;
  std::thread thread;
  mutable std::mutex lock;  // guards the script and the record
  std::deque<ScriptedAnswer> script;
  std::vector<RecordedRequest> requests;
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    ScriptedAnswer answer{500, "no answer was scripted"};
    {
      // Recording and taking the answer share one lock, so the nth recorded request gets the nth
      // answer if all were scripted beforehand. With two answers queued, a third request keeps the
      // 500 above.
      std::lock_guard lock(impl.lock);
      RecordedRequest recorded{request.target, {}};
      for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
      impl.requests.push_back(std::move(recorded));
      if (!impl.script.empty()) {
        answer = std::move(impl.script.front());
        impl.script.pop_front();
      }
    }
    response.status = answer.status;
    // Straight into the header list: set_header would refuse a value with a line break.
    for (auto& [name, value] : answer.headers) response.headers.emplace(name, value);
    // A type the server never compresses, so the bytes sent are the bytes scripted.
    if (!answer.body.empty()) response.set_content(answer.body, "application/octet-stream");
  });
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port < 0) throw std::runtime_error("the loopback server cannot listen");
  // The socket listens already; connections wait until the thread accepts them.
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // Stopping works only once the server runs.
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  // Stopping makes listen_after_bind return, which lets the join finish. Both must precede the
  // release of Impl, which the thread and the handler hold by reference.
  impl_->server.stop();
  impl_->thread.join();
}

std::string LoopbackServer::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void LoopbackServer::script(ScriptedAnswer answer) {
  std::lock_guard lock(impl_->lock);
  impl_->script.push_back(std::move(answer));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->lock);
  return impl_->requests;
}

SilentServer::SilentServer() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so bind picks a free one; getsockname then overwrites the address
  // with the real port.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() { ::close(socket_); }

std::string SilentServer::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

int SilentServer::accept() const {
  pollfd waiting{socket_, POLLIN, 0};
  // poll gives 0 on timeout and -1 on error, and both become -1 here.
  if (::poll(&waiting, 1, 5000) != 1) return -1;
  return ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace vl::launcher::testkit
