#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace varkolin {

// Looks at the clients of the running solves every few milliseconds, so
// that a solve whose client has gone stops soon after. The host's reaper
// looks at every connection only a few times a second, and each of those
// tenths of a second of a solve run on for nobody is wasted; telling the
// kernel about every solve's socket instead (epoll) cost two system calls
// a request, a sixth of the throughput of small solves. The thread sleeps
// once no solve has run for a second.
class ClientWatch {
 public:
  explicit ClientWatch(std::chrono::milliseconds interval = std::chrono::milliseconds(5));
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // From now until the matching Unwatch returns, `look` runs on the watch's
  // thread every interval (never twice at once). Returns 0 when there is no
  // socket to look at; the caller's own checks remain.
  std::uint64_t Watch(int fd, std::function<void()> look);
  // Once it returns, the watch's `look` is neither running nor will run.
  void Unwatch(std::uint64_t token);

 private:
  void Run();

  const std::chrono::milliseconds interval_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<std::uint64_t, std::function<void()>> watches_;
  std::uint64_t next_ = 1;
  bool stop_ = false;
  // Waiting for a first watch, without a pace.
  bool sleeping_ = false;
  std::thread thread_;
};

}  // namespace varkolin
