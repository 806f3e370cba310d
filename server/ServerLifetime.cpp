/*
 * Coordinates a single server stop across threads, with all state guarded by lock_. RequestStop
 * sets stopRequested_ and starts the deadline thread under the lock, then runs OnStopBegins and
 * StopHost outside it. Finish sets finished_ and wakes wake_, which ends the deadline wait, a
 * pending delayed request and any WaitForStop. The destructor calls Finish before joining both
 * threads, so neither wait runs to its full time.
 */
#include "server/ServerLifetime.h"

#include <utility>

namespace varkolin {

ServerLifetime::ServerLifetime(Options options) : options_(std::move(options)) {}

ServerLifetime::~ServerLifetime() {
  Finish();
  if (delayed_.joinable()) delayed_.join();
  if (deadline_.joinable()) deadline_.join();
}

void ServerLifetime::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopRequested_ || finished_) return;
    stopRequested_ = true;
    deadline_ = std::thread([this] {
      std::unique_lock<std::mutex> wait(lock_);
      if (wake_.wait_for(wait, options_.Deadline, [this] { return finished_; })) return;
      wait.unlock();
      if (options_.OnDeadline) options_.OnDeadline();
    });
  }
  // The callbacks run after the lock is released, so a callback that calls back into this object
  // cannot deadlock on lock_.
  wake_.notify_all();
  if (options_.OnStopBegins) options_.OnStopBegins();
  if (options_.StopHost) options_.StopHost();
}

void ServerLifetime::RequestStopAfter(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(lock_);
  if (delayed_.joinable() || finished_) return;
  delayed_ = std::thread([this, delay] {
    {
      std::unique_lock<std::mutex> wait(lock_);
      if (wake_.wait_for(wait, delay, [this] { return finished_; })) return;
    }
    RequestStop();
  });
}

bool ServerLifetime::StopRequested() const {
  std::lock_guard<std::mutex> lock(lock_);
  return stopRequested_;
}

bool ServerLifetime::WaitForStop(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> wait(lock_);
  return wake_.wait_for(wait, timeout, [this] { return stopRequested_ || finished_; });
}

void ServerLifetime::Finish() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    finished_ = true;
  }
  wake_.notify_all();
}

}  // namespace varkolin
