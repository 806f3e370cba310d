#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/http/HttpLimits.h"
#include "server/http/HttpSession.h"

namespace varkolin {

// The open sessions of a host and the look at their deadlines. A timer on
// the host's control strand looks at every connection a few times a second
// while there are any (the connections keep their deadlines as plain
// numbers, which costs less than a timer of their own), and sleeps with the
// server when there are none.
class SessionTable {
 public:
  using Control = boost::asio::strand<boost::asio::io_context::executor_type>;

  // `limits` is read at each look: the host may set them before it runs.
  SessionTable(Control control, const HttpLimits& limits);

  void Add(const std::shared_ptr<HttpSession>& session);
  void Remove(HttpSession* session);
  std::size_t Count();
  // The looks end; for the end of the host.
  void StopLooking();

  // Runs the action for each open session, on its own executor or right here.
  template <class Action>
  void ForEach(Action action, bool onSessionExecutor = true);

 private:
  void Look();

  const HttpLimits& limits_;
  boost::asio::steady_timer timer_;
  std::mutex lock_;
  // Under lock_: the timer runs while there are sessions.
  bool looking_ = false;
  std::unordered_map<HttpSession*, std::weak_ptr<HttpSession>> sessions_;
};

template <class Action>
void SessionTable::ForEach(Action action, bool onSessionExecutor) {
  std::vector<std::shared_ptr<HttpSession>> alive;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& [raw, weak] : sessions_) {
      if (std::shared_ptr<HttpSession> session = weak.lock()) alive.push_back(std::move(session));
    }
  }
  for (std::shared_ptr<HttpSession>& session : alive) {
    if (onSessionExecutor) {
      boost::asio::post(session->GetExecutor(), [session, action] { action(*session); });
    } else {
      action(*session);
    }
  }
}

}  // namespace varkolin
