#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varkolin {

// A few threads that take the reads of files, one at a time each, so that
// no read holds up an event loop; the others wait in line without holding a
// thread.
class ReaderPool {
 public:
  using Task = std::function<void()>;

  ReaderPool() = default;
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  void Start(std::size_t threads);
  void Queue(Task task);
  // Runs what is in line, then joins the threads: a queued request keeps
  // its connection, and with it the host, alive.
  void Stop();

 private:
  void Read();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> line_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace varkolin
