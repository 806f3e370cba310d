#include "server/http/ClientWatch.h"

#include <utility>

namespace varkolin {

ClientWatch::ClientWatch(std::chrono::milliseconds interval) : interval_(interval) {
  thread_ = std::thread([this] { Run(); });
}

ClientWatch::~ClientWatch() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::uint64_t ClientWatch::Watch(int fd, std::function<void()> look) {
  if (fd < 0) return 0;
  bool wake = false;
  std::uint64_t token = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    token = next_++;
    wake = sleeping_;
    watches_.emplace(token, std::move(look));
  }
  if (wake) wake_.notify_one();
  return token;
}

void ClientWatch::Unwatch(std::uint64_t token) {
  if (token == 0) return;
  // Looks run under the lock, so a look under way ends before this erases.
  std::lock_guard<std::mutex> lock(lock_);
  watches_.erase(token);
}

void ClientWatch::Run() {
  // Between the solves of a busy server the thread keeps its pace instead
  // of going to sleep and being woken for the next solve, a wake-up a
  // request; it sleeps once the server has been without solves a while.
  constexpr std::chrono::seconds kStayAwake{1};
  auto lastWatched = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(lock_);
  while (!stop_) {
    if (watches_.empty() && std::chrono::steady_clock::now() - lastWatched > kStayAwake) {
      sleeping_ = true;
      wake_.wait(lock, [this] { return stop_ || !watches_.empty(); });
      sleeping_ = false;
      continue;
    }
    if (wake_.wait_for(lock, interval_, [this] { return stop_; })) return;
    if (watches_.empty()) continue;
    lastWatched = std::chrono::steady_clock::now();
    for (auto& [token, look] : watches_) look();
  }
}

}  // namespace varkolin
