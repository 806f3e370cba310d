#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace varkolin {

// A fixed-capacity ring that overwrites its oldest element when full. Every
// operation holds the queue's lock for its whole length; what it answers is
// a copy, usable without the lock.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::int32_t capacity) : capacity_(capacity) {
    if (capacity <= 0) throw std::out_of_range("Capacity must be greater than zero.");
    buffer_.resize(static_cast<std::size_t>(capacity));
  }

  void Enqueue(T element) {
    std::lock_guard<std::mutex> lock(lock_);
    buffer_[static_cast<std::size_t>((head_ + count_) % capacity_)] = std::move(element);
    if (count_ == capacity_) {
      head_ = (head_ + 1) % capacity_;
    } else {
      ++count_;
    }
  }

  std::int32_t Count() const {
    std::lock_guard<std::mutex> lock(lock_);
    return count_;
  }

  std::int32_t Capacity() const { return capacity_; }

  // Oldest first.
  std::vector<T> ToArray() const {
    std::lock_guard<std::mutex> lock(lock_);
    return CopyNewest(count_);
  }

  // The newest min(n, Count()) elements, oldest of them first; none for n <= 0.
  std::vector<T> ToArray(std::int32_t n) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (n <= 0) return {};
    return CopyNewest(n < count_ ? n : count_);
  }

 private:
  std::vector<T> CopyNewest(std::int32_t length) const {
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(length));
    const std::int32_t start = (head_ + count_ - length) % capacity_;
    for (std::int32_t i = 0; i < length; ++i) {
      out.push_back(buffer_[static_cast<std::size_t>((start + i) % capacity_)]);
    }
    return out;
  }

  mutable std::mutex lock_;
  std::vector<T> buffer_;
  const std::int32_t capacity_;
  std::int32_t head_ = 0;
  std::int32_t count_ = 0;
};

}  // namespace varkolin
