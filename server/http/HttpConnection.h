#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/common/HttpMessage.h"
#include "server/http/ClientWatch.h"
#include "server/http/HttpLimits.h"
#include "server/http/SolveScheduler.h"

namespace varkolin {

class DenseMatrixBudget;
class HttpRouter;
class HttpSession;

// The connection under a session: its deadlines, the writing of an answer,
// and the drain before the close, so that no answer is lost to a reset.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  // What a connection needs of the host that took it.
  class Server {
   public:
    virtual const HttpLimits& Limit() const = 0;
    virtual bool Stopping() const = 0;
    virtual void Opened(const std::shared_ptr<HttpSession>& session) = 0;
    virtual void Closed(HttpSession* session) = 0;
    // The Host and Origin checks.
    virtual bool Allows(const HttpRequest& request) const = 0;
    virtual const HttpRouter& Routes() const = 0;
    virtual HttpResponse StaticFile(const HttpRequest& request) const = 0;
    // hostile: see HttpHost::RefusalLog. Once the refusal is written, or
    // has failed: `undelivered` says why its client did not get it.
    virtual void Refused(const std::string& method, const std::string& path, int status,
                         const std::string& reason, bool hostile,
                         const std::optional<HttpDelivery>& undelivered) = 0;
    virtual void QueueRead(std::shared_ptr<HttpSession> session) = 0;
    virtual SolveScheduler& Solves() = 0;
    virtual ClientWatch& Clients() = 0;

   protected:
    ~Server() = default;
  };

  HttpConnection(boost::asio::ip::tcp::socket socket, Server& host);
  virtual ~HttpConnection();

  auto GetExecutor() { return stream_.get_executor(); }
  void Close();
  // The stop's last moment: an answer still being written is cut off with a
  // reset, so that its client cannot take what it read for a whole answer.
  void EndAtStop();
  // From the host's timer: cuts off an operation whose deadline has passed.
  void ExpireIfLate(Clock::time_point now);

 protected:
  enum class State { Waiting, Head, Body, Quick, Solving, Writing, Lingering, Closed };

  // After an answer that keeps the connection: the wait for the next request.
  virtual void WaitForRequest(bool first) = 0;

  // Bytes of a request are here, read or still in the socket.
  bool RequestPending();
  void Arm(Clock::time_point when);
  void Arm(std::chrono::milliseconds after) { Arm(Clock::now() + after); }
  bool Disarm();
  // A stopping server keeps an idle connection open a moment only. A
  // request that then comes on a kept-alive connection is late: its client
  // was idle when the stop began. A new connection's first request is not:
  // its client may have sent it before the stop, its bytes still on their
  // way from the socket to the session.
  void AwaitLateRequest(bool keptAlive);
  // At least the minimum rate on average: a client that drips a body, or
  // reads an answer, runs out of time however steadily it does.
  std::chrono::milliseconds Allowance(std::size_t bytes) const;
  // An answer waits in memory for as long as its client takes to read it,
  // so it is held against the process's memory budget until it is written
  // or dropped. Holds `bytes` for the next Write; the reason when a large
  // answer does not fit (a small one always does).
  std::optional<std::string> HoldAnswer(std::size_t bytes);
  // An answer made inside a solve's share, held beyond the budget from
  // before the share ends until HoldAnswer, so that nothing takes its room
  // meanwhile: it is in memory already.
  void KeepAnswer(std::size_t bytes);
  // A request body waits in memory from its head until its answer, however
  // long its client takes to send it and its solve to start, so it is held
  // against the same budget. Raises the request's hold to `bytes`; the
  // reason when a large body does not fit (a small one always does).
  std::optional<std::string> HoldBody(std::size_t bytes);
  void ReleaseBody();
  // The body's hold passes to the share of the solve that reads it.
  void PassBody(DenseMatrixBudget& share);
  // Holds the answer's memory unless HoldAnswer did. `settled`, when set,
  // learns whether the answer reached its client.
  void Write(std::string head, std::string body, bool close,
             std::function<void(const HttpDelivery&)> settled = {}, int status = 0);
  // Gives a text's memory back: assigning an empty string keeps it.
  static void Free(std::string& text);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  Server& host_;
  // Taken by whoever looks at the socket from outside its executor.
  std::mutex socketLock_;
  State state_ = State::Waiting;
  bool lateToStop_ = false;
  std::atomic<bool> solving_{false};
  std::atomic<bool> closed_{false};
  std::string out_;

 private:
  void WriteSome();
  void Written();
  // The answer being written did not reach its client whole.
  void Undelivered(std::string reason);
  std::string FailureText(bool late, const boost::system::error_code& ec, std::size_t whole) const;
  void ReleaseAnswer();
  // Resets the connection: what its client has not read is thrown away.
  void Drop();
  void Linger();
  void Drain();

  std::atomic<Clock::rep> deadline_{0};
  std::atomic<std::uint64_t> generation_{0};
  bool timedOut_ = false;
  Clock::time_point lingerUntil_;
  Clock::time_point lingerCap_;
  std::string outBody_;
  std::size_t written_ = 0;
  bool closeAfterWrite_ = false;
  Clock::time_point writeEnd_;
  std::size_t heldAnswer_ = 0;
  std::size_t heldBody_ = 0;
  std::function<void(const HttpDelivery&)> settled_;
  int status_ = 0;
  std::array<char, 4096> scratch_{};
};

}  // namespace varkolin
