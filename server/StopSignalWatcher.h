#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace varkolin {

// Turns SIGINT and SIGTERM into a graceful stop instead of an abrupt end.
// BlockStopSignals must run on the main thread before any other thread
// starts, so every thread inherits the mask and only the watcher takes them.
class StopSignalWatcher {
 public:
  static void BlockStopSignals();
  // True when a stop signal is waiting (used by waits before the watcher runs).
  static bool StopSignalPending();

  explicit StopSignalWatcher(std::function<void()> onStop);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace varkolin
