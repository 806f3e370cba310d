// A fault signal raised by the process itself (a fault, abort(), its own
// raise or kill) must still end it; only the same signal sent by another
// process asks for a stop. The stop itself is tested on the program
// (GracefulStopTest); here each case runs in a child of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>

#include "server/StopSignalWatcher.h"

namespace varkolin::testing {
namespace {

void WriteToAPageWithoutAccess() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
}
void ExecuteAnInvalidInstruction() {
  __builtin_trap();
}
void Abort() {
  std::abort();
}
void RaiseBus() {
  ::raise(SIGBUS);
}
void RaiseTrap() {
  ::raise(SIGTRAP);
}
void KillSelfWithFpe() {
  ::kill(::getpid(), SIGFPE);
}
void KillSelfWithSys() {
  ::kill(::getpid(), SIGSYS);
}

struct OwnFault {
  const char* name;
  int signal;
  void (*cause)();
};
void PrintTo(const OwnFault& fault, std::ostream* os) {
  *os << fault.name;
}

// The signal's default handling in the child, so that its end shows which
// signal ended it, whatever a sanitizer installed; then the server's
// handling on top. A child that outlives its fault sleeps until the test
// fails it.
void CauseWithFaultHandling(const OwnFault& fault) {
  ::signal(fault.signal, SIG_DFL);
  StopSignalWatcher::HandleFaultSignals();
  fault.cause();
  ::sleep(60);
}

class OwnFaultSignal : public ::testing::TestWithParam<OwnFault> {};

TEST_P(OwnFaultSignal, EndsTheProcessAsItsDefaultDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CauseWithFaultHandling(GetParam()), ::testing::KilledBySignal(GetParam().signal), "");
}

INSTANTIATE_TEST_SUITE_P(
    Server, OwnFaultSignal,
    ::testing::Values(OwnFault{"SegmentationFault", SIGSEGV, WriteToAPageWithoutAccess},
                      OwnFault{"InvalidInstruction", SIGILL, ExecuteAnInvalidInstruction},
                      OwnFault{"Abort", SIGABRT, Abort}, OwnFault{"RaisedBus", SIGBUS, RaiseBus},
                      OwnFault{"RaisedTrap", SIGTRAP, RaiseTrap},
                      OwnFault{"OwnKillFpe", SIGFPE, KillSelfWithFpe},
                      OwnFault{"OwnKillSys", SIGSYS, KillSelfWithSys}),
    [](const ::testing::TestParamInfo<OwnFault>& info) { return std::string(info.param.name); });

// Sent by another process, the signal becomes the stop request SIGTERM is:
// with no watcher here to take it, SIGTERM's default ends the child.
TEST(FaultSignalFromAnotherProcess, AsksForAStopAsSigtermDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGSEGV, SIG_DFL);
        StopSignalWatcher::HandleFaultSignals();
        const pid_t sender = ::fork();
        if (sender == 0) {
          ::kill(::getppid(), SIGSEGV);
          ::_exit(0);
        }
        ::waitpid(sender, nullptr, 0);
        ::sleep(60);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace varkolin::testing
