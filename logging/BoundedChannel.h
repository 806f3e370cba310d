#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace varkolin {

// A fixed-capacity queue for many writers and one reader. A write to a full
// or completed channel fails at once instead of waiting: a caller that logs
// must never block on the files.
template <class T>
class BoundedChannel {
 public:
  enum class WaitResult { DataAvailable, Completed, Cancelled };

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
      wake = readerWaiting_;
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
    readerWaiting_ = true;
    ready_.wait(lock, [&] { return !items_.empty() || completed_ || cancel.load(); });
    readerWaiting_ = false;
    if (!items_.empty()) return WaitResult::DataAvailable;
    if (cancel.load()) return WaitResult::Cancelled;
    return WaitResult::Completed;
  }

  // Taking the lock before notifying closes the gap between a reader's check
  // of the cancel flag and its wait.
  void WakeReaders() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    ready_.notify_all();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool completed_ = false;
  bool readerWaiting_ = false;
};

}  // namespace varkolin
