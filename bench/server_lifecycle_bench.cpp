// The program's start and stop as a service manager sees them, on an idle
// server: from starting the process to its "READY=1", and from SIGTERM to
// the end of the process. This process stands in for systemd (its name and
// a notification socket), so the program takes the service path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/net/LoopbackPort.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using varkolin::support::FreePort;

// ServiceRun owns a temporary folder holding the notification socket and the log directory, and
// the child process; the destructor kills and reaps any child still running and removes the
// folder, so a run that breaks early leaves nothing behind.
class ServiceRun {
 public:
  ServiceRun() {
    char pattern[] = "/tmp/varkolin-lifecycle-bench-XXXXXX";
    folder_ = mkdtemp(pattern);
    socketPath_ = folder_ / "notify";
    // A datagram Unix socket bound at folder/notify receives the server's state messages;
    // SOCK_CLOEXEC keeps it out of the exec'd child.
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 characters leaves the zero-initialised last byte as the
    // terminator.
    socketPath_.string().copy(at.sun_path, sizeof at.sun_path - 1);
    bind(notify_, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  ~ServiceRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(notify_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void Start() {
    std::vector<std::string> args{VARKOLIN_SERVER_BINARY, std::to_string(FreePort())};
    std::vector<std::string> env;
    // The parent's environment passes through except VK_ variables and any NOTIFY_SOCKET, so only
    // the log directory and socket set below reach the server.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "VK_", 3) != 0 && std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
        env.emplace_back(*e);
    }
    env.push_back("VK_SRVR_LOG_DIR=" + (folder_ / "log").string());
    env.push_back("NOTIFY_SOCKET=" + socketPath_.string());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The argv and envp arrays are built before fork, so the child only redirects its standard
    // streams to /dev/null and execs; exit code 127 marks a failed execve.
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }

  // Each datagram is compared whole with the message and others are skipped; false is returned
  // when any single wait passes 30 seconds without a datagram.
  bool Await(const std::string& message) {
    char buffer[256];
    for (;;) {
      pollfd in{notify_, POLLIN, 0};
      if (poll(&in, 1, 30000) <= 0) return false;
      const ssize_t n = recv(notify_, buffer, sizeof buffer, 0);
      if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == message) return true;
    }
  }

  void Terminate() { kill(pid_, SIGTERM); }
  // Clearing pid_ after reaping keeps the destructor from signalling a finished process; death by
  // a signal returns -1.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path folder_;
  fs::path socketPath_;
  int notify_ = -1;
  pid_t pid_ = -1;
};

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void BM_StartToReady(benchmark::State& state) {
  for (auto _ : state) {
    ServiceRun run;
    const Clock::time_point start = Clock::now();
    run.Start();
    if (!run.Await("READY=1")) {
      state.SkipWithError("no READY=1");
      break;
    }
    // Manual time covers only the fork to READY=1; terminating and reaping follow and are not
    // counted.
    state.SetIterationTime(Seconds(start, Clock::now()));
    run.Terminate();
    run.Wait();
  }
}

void BM_SigtermToExit(benchmark::State& state) {
  for (auto _ : state) {
    ServiceRun run;
    run.Start();
    if (!run.Await("READY=1")) {
      state.SkipWithError("no READY=1");
      break;
    }
    // The clock starts after READY=1, so only SIGTERM to the reaped exit is measured.
    const Clock::time_point start = Clock::now();
    run.Terminate();
    if (run.Wait() != 0) {
      state.SkipWithError("exit code not 0");
      break;
    }
    state.SetIterationTime(Seconds(start, Clock::now()));
  }
}

// Iterations are fixed at 20 because each one starts and stops a real server process.
BENCHMARK(BM_StartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SigtermToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // The program takes the service path when its parent is called so.
  prctl(PR_SET_NAME, "systemd");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
