/*
 * Tracks open sessions by weak pointer and drives one repeating timer over them: Add starts the
 * timer chain when it is idle, each tick expires late sessions and checks clients inline, and the
 * chain ends once the table empties or StopLooking cancels it.
 */
#include "server/http/SessionTable.h"

#include <algorithm>
#include <chrono>

namespace varkolin {

SessionTable::SessionTable(Control control, const HttpLimits& limits)
    : limits_(limits), timer_(std::move(control)) {}

void SessionTable::Add(const std::shared_ptr<HttpSession>& session) {
  std::lock_guard<std::mutex> lock(lock_);
  sessions_.emplace(session.get(), session);
  if (looking_) return;
  looking_ = true;
  boost::asio::post(timer_.get_executor(), [this] { Look(); });
}

void SessionTable::Remove(HttpSession* session) {
  std::lock_guard<std::mutex> lock(lock_);
  sessions_.erase(session);
}

std::size_t SessionTable::Count() {
  std::lock_guard<std::mutex> lock(lock_);
  return sessions_.size();
}

void SessionTable::StopLooking() {
  timer_.cancel();
}

// Every connection's deadline, looked at a few times a second: often enough
// for limits of seconds, and as often as the shortest limit needs.
void SessionTable::Look() {
  const HttpLimits& limit = limits_;
  const auto shortest = std::min({limit.Head, limit.Idle, limit.BodyGrace, limit.ClientCheck * 8});
  // A shortest limit of 1 s gives a 125 ms tick, while 4 s would give 500 ms, which is clamped to
  // 250 ms.
  const auto tick =
      std::clamp(shortest / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  timer_.expires_after(tick);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    const HttpConnection::Clock::time_point now = HttpConnection::Clock::now();
    ForEach(
        [now](HttpSession& s) {
          s.ExpireIfLate(now);
          s.CheckClient();
        },
        false);
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Cleared under the same lock Add checks, so a later Add starts a new chain instead of
      // finding looking_ still set.
      if (sessions_.empty()) {
        looking_ = false;
        return;
      }
    }
    Look();
  });
}

}  // namespace varkolin
