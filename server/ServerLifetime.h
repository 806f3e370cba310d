#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace varkolin {

// Where every way of stopping the server meets (the Q key, the stop
// signals, the admin routes). The first request tells the listeners that
// the stop begins, asks the host to stop gracefully and starts the stop
// deadline: should the host not have stopped by then (a solve that does
// not heed its cancellation), the deadline action ends the process.
class ServerLifetime {
 public:
  struct Options {
    std::function<void()> StopHost;
    // Runs once, on the thread of the first request, before StopHost.
    std::function<void()> OnStopBegins;
    std::chrono::milliseconds Deadline{10000};
    // Runs on a thread of its own when the deadline passes; it is expected
    // to end the process.
    std::function<void()> OnDeadline;
  };

  explicit ServerLifetime(Options options);
  // Finish, then waits for the threads; a deadline action already under
  // way is waited for.
  ~ServerLifetime();
  ServerLifetime(const ServerLifetime&) = delete;
  ServerLifetime& operator=(const ServerLifetime&) = delete;

  // From any thread, any number of times; only the first counts.
  void RequestStop();
  // The same request after `delay`, from a thread of its own; at most once.
  void RequestStopAfter(std::chrono::milliseconds delay);
  bool StopRequested() const;
  // Waits at most `timeout`; true when the server is stopping or has
  // stopped (Finish).
  bool WaitForStop(std::chrono::milliseconds timeout);
  // The host has stopped: the deadline and a pending delayed request lapse,
  // later requests do nothing and every wait ends.
  void Finish();

 private:
  Options options_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
  bool finished_ = false;
  std::thread delayed_;
  std::thread deadline_;
};

}  // namespace varkolin
