#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/common/HttpMessage.h"
#include "server/http/ClientProbe.h"
#include "server/http/HttpConnection.h"
#include "server/http/HttpRouter.h"
#include "server/http/SolveScheduler.h"

namespace varkolin {

// One connection's requests: each head and body read within its time
// limits, routed, answered on the connection's loop, on a reader thread or
// in a solver slot, and the connection kept for the next request or closed.
class HttpSession : public HttpConnection, public SolveScheduler::Waiting {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, Server& host, SolveScheduler::Lane& lane);
  ~HttpSession() override;

  void Start();
  // A stop began: a request that has arrived, in whole or in part, is
  // answered, and the connection closed after it.
  void Shutdown();
  // The stop ran out of time: a running solve is asked to end. From any
  // thread: the session's own executor is busy while it solves.
  void CancelSolve() {
    if (solving_) cancel_ = true;
  }
  // The stop's deadline: a request still arriving, head or body, is refused
  // at once instead of being waited for.
  void CutRequest();
  // From the host's timer and the client watch, while a solve runs or waits.
  void CheckClient();
  // On a reader thread, for a route that reads files.
  void ExecuteRead();
  // On a helper thread, holding the slot that passed to this solve.
  void RunWaited() override;
  void Withdrawn() override;

 protected:
  void WaitForRequest(bool first) override;

 private:
  std::shared_ptr<HttpSession> Self() {
    return std::static_pointer_cast<HttpSession>(shared_from_this());
  }
  void ReadHead();
  void TakeHead();
  void OnHead(boost::beast::error_code ec);
  std::string TooLargeText() const;
  void WriteInterim();
  void ReadBody();
  void RefuseSlowBody();
  // Whether a read that ended was cut by the stop; refuses it if so.
  bool RefusedAtStop();
  void OnBody(boost::beast::error_code ec, std::size_t n);
  void Run();
  void RunSolve();
  void ExecuteSolve();
  HttpResponse Solve(bool holdsSlot = true);
  void ClientLeft();
  void OnSolved(HttpResponse response);
  void Answer(HttpResponse response);
  void Refuse(const std::string& method, const std::string& path, int status,
              const std::string& reason, bool hostile = true);
  // The refusal's answer, logged by the caller; `settled` is told, once it
  // is written or has failed, that it replaced an answer.
  void SendRefusal(int status, const std::string& reason,
                   const std::function<void(const HttpDelivery&)>& settled = {});
  void WriteRefusal(int status, const std::string& reason,
                    std::function<void(const HttpDelivery&)> told);

  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  SolveScheduler::Lane& lane_;
  HttpRequest request_;
  const HttpRouter::Route* route_ = nullptr;
  bool head_ = false;
  bool keepAlive_ = true;
  bool closeAfter_ = false;
  bool awaitingFirst_ = true;
  bool unreadBody_ = false;
  bool http11_ = false;
  bool cutByStop_ = false;
  ClientProbe probe_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> gone_{false};
  Clock::time_point headDeadline_;
  Clock::time_point bodyStart_;
  std::size_t bodyBytes_ = 0;
};

}  // namespace varkolin
