/*
 * Runs a program as a child of the test. Launch builds argv and envp, forks and execs, then
 * returns at once. Running polls with WNOHANG and records the exit code the first time the child
 * is seen to end. WaitForExit polls Running up to a deadline. Signal and Kill act only while no
 * exit code is recorded, so a pid that has already been reaped is never signalled.
 */
#include "tests/server/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

// The test's own environment, copied into the child's envp.
extern char** environ;

namespace varkolin::testing {

// Kills and reaps a child that is still running, so none outlives the test or lingers as a zombie.
ChildProcess::~ChildProcess() {
  Kill();
}

void ChildProcess::Launch(const std::string& binary, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::function<bool()>& prepare) {
  // Everything the child needs is built before fork: after it, only calls
  // that are safe in a copy of a threaded process may run.
  std::vector<std::string> argStorage{binary};
  argStorage.insert(argStorage.end(), args.begin(), args.end());
  std::vector<std::string> envStorage;
  // VK_ variables are dropped, and names that env redefines are dropped here and appended below
  // with the new values.
  for (char** e = environ; *e != nullptr; ++e) {
    // The child's own settings replace the same names of this process.
    const char* equals = std::strchr(*e, '=');
    const bool replaced =
        equals != nullptr && env.count(std::string(*e, static_cast<std::size_t>(equals - *e))) != 0;
    if (std::strncmp(*e, "VK_", 3) != 0 && !replaced) envStorage.emplace_back(*e);
  }
  for (const auto& [name, value] : env) envStorage.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (std::string& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Cleared before fork, so a reused object does not report the previous child's exit.
  exitCode_.reset();
  pid_ = fork();
  if (pid_ == 0) {
    // execve returns only on failure, so both a false prepare and a failed exec end the child with
    // 127.
    if (prepare()) execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // A failed fork leaves pid_ negative, which Running, Signal and Kill treat as no child.
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || exitCode_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // An exit by signal becomes 128 plus its number: SIGKILL (9) gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (Running()) {
    if (std::chrono::steady_clock::now() > until) {
      // Kill records 137, and -1 then overwrites it to mark the timeout.
      Kill();
      exitCode_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitCode_;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0 && !exitCode_) kill(pid_, signal);
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !exitCode_) {
    kill(pid_, SIGKILL);
    // Blocks until the killed child is reaped, so the exit code is recorded only once the child is
    // gone.
    waitpid(pid_, nullptr, 0);
    exitCode_ = 128 + SIGKILL;
  }
}

}  // namespace varkolin::testing
