#include "server/StopSignalWatcher.h"

#include <signal.h>

#include <pthread.h>
#include <cerrno>
#include <utility>

namespace varkolin {

namespace {

// Written once by BlockStopSignals before any other thread exists.
sigset_t& StopSignals() {
  static sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    return s;
  }();
  return set;
}

}  // namespace

void StopSignalWatcher::BlockStopSignals(bool service) {
  sigset_t& set = StopSignals();
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  if (!service) {
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    // Closing the terminal the server runs in hangs it up: left to its
    // default the signal would end the process with requests half answered
    // and records unwritten.
    sigaddset(&set, SIGHUP);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StopSignalWatcher::StopSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  const sigset_t& set = StopSignals();
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    if (sigismember(&set, signal) == 1 && sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

namespace {

// The first stop signal the watcher takes, 0 when it takes none.
int FirstStopSignal() {
  const sigset_t& set = StopSignals();
  for (int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
    if (sigismember(&set, signal) == 1) return signal;
  }
  return 0;
}

}  // namespace

StopSignalWatcher::StopSignalWatcher(std::function<void()> onStop) {
  // With no signal blocked there is nothing to wait for, and nothing could
  // wake the wait to end it.
  if (FirstStopSignal() == 0) return;
  thread_ = std::thread([this, onStop = std::move(onStop)] {
    const sigset_t set = StopSignals();
    // Sleeps until a signal comes: an idle server has no reason to wake.
    // The end of the watcher is itself a signal, sent to this thread alone.
    for (;;) {
      const int signal = sigwaitinfo(&set, nullptr);
      if (done_.load()) return;
      if (signal > 0) {
        onStop();
        return;
      }
    }
  });
}

StopSignalWatcher::~StopSignalWatcher() {
  done_ = true;
  if (!thread_.joinable()) return;
  // Aimed at the thread, not the process: it wakes the watcher's wait and
  // nothing else sees it. A watcher that has already returned is still a
  // thread to signal until it is joined.
  pthread_kill(thread_.native_handle(), FirstStopSignal());
  thread_.join();
}

}  // namespace varkolin
