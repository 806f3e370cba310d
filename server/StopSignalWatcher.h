#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace varkolin {

// Turns the stop signals into a graceful stop instead of an abrupt end:
// SIGINT, SIGQUIT, SIGTERM and SIGHUP (the terminal closed) from a terminal
// or a shell, SIGTERM alone under a service manager (the others then keep
// their usual effect).
// BlockStopSignals must run on the main thread before any other thread
// starts, so every thread inherits the mask and only the watcher takes them.
class StopSignalWatcher {
 public:
  static void BlockStopSignals(bool service);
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
