#include "server/http/HttpListener.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

namespace varkolin {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The backlog a burst of connects needs; the kernel lowers it to somaxconn.
constexpr int kMinBacklog = 512;
// Connections taken from the backlog at once before the acceptor waits again.
constexpr int kAcceptBatch = 64;

// More descriptors than the soft limit's usual 1024 are needed for a few
// thousand connections; the hard limit is the system's word.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int Backlog() {
  int somaxconn = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
  return std::max(kMinBacklog, somaxconn);
}

}  // namespace

HttpListener::HttpListener(std::vector<asio::io_context*> loops, Admit admit)
    : loops_(std::move(loops)), admit_(std::move(admit)), acceptor_(io_), retry_(io_) {}

bool HttpListener::Bind(const std::string& address, int port) {
  RaiseDescriptorLimit();
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return false;
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return false;
  // SO_REUSEADDR alone: a restart binds at once past TIME_WAIT sockets,
  // while a second copy of the server still cannot take the port (which
  // SO_REUSEPORT would allow, splitting the connections between them).
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(Backlog(), ec);
  // Taking the waiting connections one after another must not block.
  if (!ec) acceptor_.non_blocking(true, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return false;
  }
  return true;
}

void HttpListener::Start() {
  guard_.emplace(asio::make_work_guard(io_));
  asio::post(io_, [this] { Accept(); });
  thread_ = std::thread([this] { io_.run(); });
}

void HttpListener::Join() {
  if (thread_.joinable()) thread_.join();
}

HttpListener::Socket HttpListener::NextSocket(std::size_t& loop) {
  loop = next_++ % loops_.size();
  return Socket(asio::make_strand(*loops_[loop]));
}

bool HttpListener::TakeWaiting() {
  std::size_t loop = 0;
  Socket socket = NextSocket(loop);
  boost::system::error_code none;
  acceptor_.accept(socket, none);
  if (none) return false;
  admit_(std::move(socket), loop);
  return true;
}

void HttpListener::Accept() {
  const std::size_t loop = next_++ % loops_.size();
  acceptor_.async_accept(asio::make_strand(*loops_[loop]),
                         [this, loop](boost::system::error_code ec, Socket socket) {
                           if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
                           if (ec) {
                             // Out of descriptors or memory: try again shortly rather than spin.
                             retry_.expires_after(std::chrono::milliseconds(50));
                             retry_.async_wait([this](boost::system::error_code wait) {
                               if (!wait && acceptor_.is_open()) Accept();
                             });
                             return;
                           }
                           admit_(std::move(socket), loop);
                           // A burst of connects waits in the backlog: take all that are there
                           // before waiting for the next, each on the next loop.
                           for (int taken = 0; taken < kAcceptBatch && TakeWaiting(); ++taken) {
                           }
                           Accept();
                         });
}

void HttpListener::Stop(std::function<void()> then) {
  asio::post(io_, [this, then = std::move(then)] {
    // Connections the kernel has completed are open to their clients, who
    // may have sent their requests already: closing the listener would
    // reset them unanswered. Take every one before closing it.
    while (TakeWaiting()) {
    }
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    guard_.reset();
    then();
  });
}

std::optional<std::string> HttpListener::Refuse(Socket& socket) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const ssize_t sent =
      ::send(socket.native_handle(), kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  std::optional<std::string> failed;
  if (sent < 0) {
    failed = "the connection failed: " + std::string(std::strerror(errno));
  } else if (static_cast<std::size_t>(sent) < kBusy.size()) {
    failed = "the connection took " + std::to_string(sent) + " of " + std::to_string(kBusy.size()) +
             " bytes";
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  return failed;
}

}  // namespace varkolin
