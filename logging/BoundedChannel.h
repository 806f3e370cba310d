#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace varkolin {

// A fixed-capacity queue for many writers and one reader. A write to a full
// or completed channel fails at once instead of waiting: a caller that logs
// must never block on the files. A writer wakes the waiting reader only once
// the queue holds what that reader waits for, so a reader that lets a backlog
// gather is not woken by every write.
template <class T>
class BoundedChannel {
 public:
  enum class WaitResult { DataAvailable, Completed, Cancelled, TimedOut };

  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // Moves the item in only when it is accepted.
  bool TryWrite(T&& item) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (completed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
      // Only the first write that gives the reader what it waits for wakes
      // it: the writes that follow while the woken reader waits for a CPU
      // need no wake-up call of their own. The reader announces itself again
      // before it sleeps again.
      if (readerWaiting_ && items_.size() >= wakeAt_) {
        readerWaiting_ = false;
        wake = true;
      }
    }
    if (wake) ready_.notify_one();
    return true;
  }

  // Appends up to maxCount items to out; answers how many.
  std::size_t TryReadMany(std::vector<T>& out, std::size_t maxCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t taken = 0;
    while (taken < maxCount && !items_.empty()) {
      out.push_back(std::move(items_.front()));
      items_.pop_front();
      ++taken;
    }
    return taken;
  }

  bool HasItems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !items_.empty();
  }

  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

  // No further writes are accepted; what is queued can still be read.
  void Complete() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completed_ = true;
    }
    ready_.notify_all();
  }

  // Blocks until an item is there, the channel is completed and empty, or
  // cancel is set (followed by WakeReaders).
  WaitResult WaitToRead(const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (items_.empty() && !completed_ && !cancel.load()) SleepUntilWoken(lock, 1);
    readerWaiting_ = false;
    if (!items_.empty()) return WaitResult::DataAvailable;
    if (cancel.load()) return WaitResult::Cancelled;
    return WaitResult::Completed;
  }

  // Blocks until the queue holds count items, cancel is set (followed by
  // WakeReaders), the channel is completed, or the deadline passes; answers
  // the first of these it finds, in that order of precedence. A queue too
  // small to hold count items counts as holding enough once it is full.
  WaitResult WaitForBacklog(std::size_t count, std::chrono::steady_clock::time_point deadline,
                            const std::atomic<bool>& cancel) {
    const std::size_t wakeAt = std::max<std::size_t>(1, std::min(count, capacity_));
    std::unique_lock<std::mutex> lock(mutex_);
    WaitResult result = WaitResult::TimedOut;
    for (;;) {
      if (items_.size() >= wakeAt || (earlyRead_ && !items_.empty())) {
        result = WaitResult::DataAvailable;
      } else if (cancel.load()) {
        result = WaitResult::Cancelled;
      } else if (completed_) {
        result = WaitResult::Completed;
      } else if (std::chrono::steady_clock::now() < deadline) {
        SleepUntilWoken(lock, wakeAt, &deadline);
        continue;
      }
      break;
    }
    readerWaiting_ = false;
    earlyRead_ = false;
    return result;
  }

  // Ends a reader's WaitForBacklog before its count is reached: for a
  // backlog that is heavy by what its items hold rather than by how many
  // there are.
  void RequestEarlyRead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      earlyRead_ = true;
    }
    ready_.notify_one();
  }

  // Taking the lock before notifying closes the gap between a reader's check
  // of the cancel flag and its wait.
  void WakeReaders() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    ready_.notify_all();
  }

 private:
  // Called with the conditions checked under the same lock, so a write or a
  // cancel between the check and the sleep still finds the reader announced.
  void SleepUntilWoken(std::unique_lock<std::mutex>& lock, std::size_t wakeAt,
                       const std::chrono::steady_clock::time_point* deadline = nullptr) {
    readerWaiting_ = true;
    wakeAt_ = wakeAt;
    if (deadline != nullptr) {
      ready_.wait_until(lock, *deadline);
    } else {
      ready_.wait(lock);
    }
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool completed_ = false;
  bool readerWaiting_ = false;
  std::size_t wakeAt_ = 1;
  bool earlyRead_ = false;
};

}  // namespace varkolin
