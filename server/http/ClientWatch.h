#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace varkolin {

// Tells the moment a client's socket has news while its request is being
// solved: a reset, a hang-up, the end of its input or more bytes. A timer
// that looks at every socket would find a client that left only at its next
// tick, and each tick of a solve run on for nobody is wasted; this thread
// sleeps until the kernel says a watched socket changed, so it costs nothing
// while no solve runs and nothing is sent.
class ClientWatch {
 public:
  ClientWatch();
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // From now until the matching Unwatch returns, `look` runs on the watch's
  // thread whenever the socket reports news (never twice at once). Returns 0
  // when the socket cannot be watched; the caller's own checks remain.
  std::uint64_t Watch(int fd, std::function<void()> look);
  // Once it returns, the watch's `look` is neither running nor will run.
  void Unwatch(std::uint64_t token);

 private:
  struct Entry {
    int fd;
    std::function<void()> look;
  };
  void Run();

  int epoll_ = -1;
  int wake_ = -1;
  std::mutex lock_;
  std::unordered_map<std::uint64_t, Entry> watches_;
  std::uint64_t next_ = 1;
  std::thread thread_;
};

}  // namespace varkolin
