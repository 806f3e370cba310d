/*
 * Worker threads take tasks from one shared queue under a mutex, each woken by the condition
 * variable; Stop raises a flag, wakes them all and joins them.
 */
#include "server/http/ReaderPool.h"

#include <utility>

namespace varkolin {

ReaderPool::~ReaderPool() {
  Stop();
}

void ReaderPool::Start(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Read(); });
}

void ReaderPool::Queue(Task task) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    line_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ReaderPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void ReaderPool::Read() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [this] { return stop_ || !line_.empty(); });
      // Only an empty line ends a thread, so after a stop every task already queued still runs.
      if (line_.empty()) return;
      task = std::move(line_.front());
      line_.pop_front();
    }
    task();
  }
}

}  // namespace varkolin
