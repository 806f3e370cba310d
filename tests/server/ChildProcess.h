#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varkolin::testing {

// A program the test runs as its child: launched with the test's
// environment less its VK_* variables, watched without blocking, and
// killed when the object goes while the child still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `binary` with `args` and `env` added to the environment, and
  // returns at once. `prepare` runs in the child before the program
  // replaces it (it may only make calls that are safe in a copy of a
  // threaded process) and answers false when the child cannot go on.
  void Launch(const std::string& binary, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::function<bool()>& prepare);
  bool Running();
  // Waits for the exit; nullopt when it did not end within the deadline
  // (then it is killed).
  std::optional<int> WaitForExit(std::chrono::seconds deadline);
  // Sends `signal` to a child that has not been seen to end.
  void Signal(int signal);
  // Ends a child that has not been seen to end, at once.
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;  // 128 + the signal for one that ended by a signal
};

}  // namespace varkolin::testing
