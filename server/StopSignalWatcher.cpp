#include "server/StopSignalWatcher.h"

#include <signal.h>
#include <unistd.h>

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
  // Sent by a person or a script, by a timer nobody here arms, or by the
  // kernel at the soft CPU limit (the hard one ends the process anyway):
  // left to their default they end it with answers cut and records
  // unwritten.
  for (int signal :
       {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU}) {
    sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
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

void StopSignalWatcher::IgnoreWriteSignals() {
  signal(SIGPIPE, SIG_IGN);
  // The write that crosses the file-size limit then fails with EFBIG, and
  // the logger counts and reports the lines it loses as on a full disk.
  signal(SIGXFSZ, SIG_IGN);
}

namespace {

constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

// What each fault signal did before HandleFaultSignals; written before any
// other thread exists and only read afterwards.
struct sigaction previousFaultActions[NSIG];

// Async-signal-safe: kill, getpid, sigaction and raise only.
void OnFaultSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // A code of 0 or below is a signal sent by kill, sigqueue or tgkill; a
  // code above 0 is the kernel's own (a fault, a seccomp filter), which no
  // other process may give.
  if (info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid()) {
    // SIGTERM is always among the signals the watcher takes; before the
    // watcher runs, it waits as pending like any stop signal.
    ::kill(::getpid(), SIGTERM);
  } else {
    // The signal stays blocked until this handler returns: the one raised
    // here is taken then by the earlier handling, with the fault's context
    // (a faulting instruction that ran again would raise it anew as well).
    ::sigaction(signal, &previousFaultActions[signal], nullptr);
    ::raise(signal);
  }
  errno = savedErrno;
}

}  // namespace

void StopSignalWatcher::HandleFaultSignals() {
  struct sigaction action {};
  action.sa_sigaction = OnFaultSignal;
  sigemptyset(&action.sa_mask);
  // On the alternate stack where a thread has one, so that a stack overflow
  // still reaches a sanitizer's handler; restarted, so that a signal sent
  // with kill does not fail a system call in the thread it lands on.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  for (const int signal : kFaultSignals) {
    // Called again, it must not take itself for the earlier handling.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == OnFaultSignal)
      continue;
    ::sigaction(signal, &action, &previousFaultActions[signal]);
  }
}

bool StopSignalWatcher::StopSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  const sigset_t& set = StopSignals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) == 1 && sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

namespace {

// The signal that wakes the watcher to end it: SIGTERM is always among the
// signals it takes, 0 before BlockStopSignals ran.
int WakeSignal() {
  return sigismember(&StopSignals(), SIGTERM) == 1 ? SIGTERM : 0;
}

}  // namespace

StopSignalWatcher::StopSignalWatcher(std::function<void()> onStop) {
  // With no signal blocked there is nothing to wait for, and nothing could
  // wake the wait to end it.
  if (WakeSignal() == 0) return;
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
  pthread_kill(thread_.native_handle(), WakeSignal());
  thread_.join();
}

}  // namespace varkolin
