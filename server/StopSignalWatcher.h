#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace varkolin {

// Turns the signals that would end the process into a graceful stop, so that
// no answer is cut and no log line lost: SIGTERM, and the signals nothing in
// the server uses whose default is to end the process (SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU and the
// real-time signals); from a terminal or a shell also SIGINT, SIGQUIT and
// SIGHUP (the terminal closed), which under a service manager keep their
// usual effect. SIGPIPE and SIGXFSZ are ignored instead (IgnoreWriteSignals):
// the write that raised them fails on its own, and that failure is handled
// where it happens. The fault signals (HandleFaultSignals) stop the server
// the same way when another process sends them; a fault of the process's
// own still ends it.
// BlockStopSignals must run on the main thread before any other thread
// starts, so every thread inherits the mask and only the watcher takes them.
class StopSignalWatcher {
 public:
  static void BlockStopSignals(bool service);
  // A client that hangs up mid-answer must cost that answer, and a log file
  // at the size limit its lines, not the process.
  static void IgnoreWriteSignals();
  // SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP and SIGSYS sent with
  // kill or sigqueue from another process ask for a stop as SIGTERM does;
  // raised by a fault, by abort() or otherwise by the process itself, they
  // go to whatever handled them before (the default ends the process).
  // Not blocked as the stop signals are: a blocked fault signal would pass
  // over a sanitizer's report of the fault.
  static void HandleFaultSignals();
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
