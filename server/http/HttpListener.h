#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varkolin {

// Takes connections on a thread of its own, so that a burst of connects
// delays no loop's requests, and hands each to the next event loop in turn.
class HttpListener {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // A taken connection, already on the loop's strand, and that loop's index.
  using Admit = std::function<void(Socket, std::size_t)>;

  HttpListener(std::vector<boost::asio::io_context*> loops, Admit admit);
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Takes the port exclusively. False when the address or port cannot be
  // bound.
  bool Bind(const std::string& address, int port);
  bool IsOpen() const { return acceptor_.is_open(); }
  void Start();
  // Takes every connection the kernel has completed, closes the listener
  // and then runs `then` on the listener's thread.
  void Stop(std::function<void()> then);
  // Once stopped.
  void Join();

  // Beyond the connection bound a connection is answered at once and closed,
  // rather than left waiting in a queue that would only grow.
  // Why the answer did not go out whole, if it did not.
  static std::optional<std::string> Refuse(Socket& socket);

 private:
  void Accept();
  Socket NextSocket(std::size_t& loop);
  // Takes one connection already waiting in the backlog; false when none is.
  bool TakeWaiting();

  std::vector<boost::asio::io_context*> loops_;
  Admit admit_;
  std::atomic<std::size_t> next_{0};
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::thread thread_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
};

}  // namespace varkolin
