#include "server/StopSignalWatcher.h"

#include <signal.h>

#include <cerrno>
#include <ctime>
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
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StopSignalWatcher::StopSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  const sigset_t& set = StopSignals();
  for (int signal : {SIGINT, SIGQUIT, SIGTERM}) {
    if (sigismember(&set, signal) == 1 && sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

StopSignalWatcher::StopSignalWatcher(std::function<void()> onStop) {
  thread_ = std::thread([this, onStop = std::move(onStop)] {
    const sigset_t set = StopSignals();
    // Polls so the watcher can end with the host when nothing was signalled.
    const timespec tick{0, 100 * 1000 * 1000};
    while (!done_.load()) {
      if (sigtimedwait(&set, nullptr, &tick) > 0) {
        onStop();
        return;
      }
    }
  });
}

StopSignalWatcher::~StopSignalWatcher() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace varkolin
