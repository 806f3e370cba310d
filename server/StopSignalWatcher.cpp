#include "server/StopSignalWatcher.h"

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace varkolin {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void StopSignalWatcher::BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StopSignalWatcher::StopSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

StopSignalWatcher::StopSignalWatcher(std::function<void()> onStop) {
  thread_ = std::thread([this, onStop = std::move(onStop)] {
    const sigset_t set = StopSignals();
    // Polls so the watcher can end with the host when nothing was signalled.
    const timespec tick{0, 100 * 1000 * 1000};
    while (!done_.load()) {
      const int signal = sigtimedwait(&set, nullptr, &tick);
      if (signal == SIGINT || signal == SIGTERM) {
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
