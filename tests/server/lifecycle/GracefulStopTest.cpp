// Stopping the real program: by a signal while solves wait in line, by the
// admin routes, and with a solve that outlasts the stop deadline.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/programs/ChainedLinearSystem.h"
#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;
using support::ChainedLinearSystem;

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

std::size_t CountMatches(const std::vector<std::string>& lines, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return std::regex_search(line, pattern); }));
}

// Waits until the daily log holds a line with `part` (lines reach the file
// within a quarter of a second).
bool WaitForLogLine(const ServerProcess& server, const std::string& part,
                    std::chrono::seconds patience = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Contains(server.DailyLog(), part)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string SolveRequest(int port, const std::string& program) {
  return "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(program.size()) +
         "\r\n\r\n" + program;
}

struct StopSignal {
  const char* name;
  int signal;
};

class StopBySignal : public ::testing::TestWithParam<StopSignal> {};

TEST_P(StopBySignal, EverySolveWaitingInLineIsAnsweredAndLogged) {
  constexpr int kSolves = 16;
  // Long enough that most of them still wait for a solver when the signal
  // comes, short enough that the running ones end well within the stop's time.
  const std::string program = ChainedLinearSystem(300);
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();

  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < kSolves; ++i) {
    clients.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(clients.back()->Send(SolveRequest(server.Port(), program)));
  }
  ASSERT_TRUE(WaitForLogLine(server, "--> POST /api/solve"));
  kill(server.Pid(), GetParam().signal);

  // A solve that had started is answered whole; one still in line will not
  // start, and is answered 503 at once.
  std::size_t solved = 0;
  for (auto& client : clients) {
    const std::string answer = client->ReadAll(60s);
    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) {
      ++solved;
      EXPECT_NE(answer.find("\"VKVer\""), std::string::npos) << answer.substr(0, 200);
    } else {
      EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer.substr(0, 200);
      EXPECT_NE(answer.find("The server is stopping; the solve was cancelled."), std::string::npos)
          << answer.substr(0, 200);
    }
  }
  EXPECT_GT(solved, 0u);
  EXPECT_EQ(server.WaitForExit(), std::optional<int>(0)) << server.Output();

  const std::vector<std::string> log = server.DailyLog();
  for (int n = 1; n <= kSolves; ++n) {
    const std::string tag = " [req-" + std::to_string(n) + "]";
    EXPECT_EQ(CountMatches(log, std::regex("--> POST /api/solve from 127\\.0\\.0\\.1 .*\\[req-" +
                                           std::to_string(n) + "\\]$")),
              1u)
        << tag;
    EXPECT_EQ(CountMatches(log, std::regex("<-- POST /api/solve Status (200|503) .*\\[req-" +
                                           std::to_string(n) + "\\]$")),
              1u)
        << tag;
  }
  EXPECT_EQ(CountMatches(log, std::regex("<-- POST /api/solve Status 200 ")), solved);
  EXPECT_EQ(server.JobLog().size(), solved);
}

std::string SignalName(const ::testing::TestParamInfo<StopSignal>& info) {
  return info.param.name;
}

// Every signal whose default would end the process, but for the two a
// failed write raises (below) and SIGKILL. The fault signals are sent with
// kill here, from another process: a fault of the process's own still ends
// it (StopSignalWatcherTest).
INSTANTIATE_TEST_SUITE_P(
    Server, StopBySignal,
    ::testing::Values(StopSignal{"SIGTERM", SIGTERM}, StopSignal{"SIGINT", SIGINT},
                      StopSignal{"SIGQUIT", SIGQUIT}, StopSignal{"SIGHUP", SIGHUP},
                      StopSignal{"SIGUSR1", SIGUSR1}, StopSignal{"SIGUSR2", SIGUSR2},
                      StopSignal{"SIGALRM", SIGALRM}, StopSignal{"SIGVTALRM", SIGVTALRM},
                      StopSignal{"SIGPROF", SIGPROF}, StopSignal{"SIGIO", SIGIO},
                      StopSignal{"SIGPWR", SIGPWR}, StopSignal{"SIGSTKFLT", SIGSTKFLT},
                      StopSignal{"SIGXCPU", SIGXCPU}, StopSignal{"SIGRTMIN", SIGRTMIN},
                      StopSignal{"SIGRTMAX", SIGRTMAX}, StopSignal{"SIGABRT", SIGABRT},
                      StopSignal{"SIGSEGV", SIGSEGV}, StopSignal{"SIGBUS", SIGBUS},
                      StopSignal{"SIGILL", SIGILL}, StopSignal{"SIGFPE", SIGFPE},
                      StopSignal{"SIGTRAP", SIGTRAP}, StopSignal{"SIGSYS", SIGSYS}),
    SignalName);

class IgnoredSignal : public ::testing::TestWithParam<StopSignal> {};

// A closed connection and a file at the size limit raise these as a write
// fails; the failed write is handled where it happens, and the signal must
// not end the process. A signal that ends a process has done so by the time
// kill returns, so the answer after it shows that it was ignored.
TEST_P(IgnoredSignal, LeavesTheServerServing) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  ASSERT_EQ(kill(server.Pid(), GetParam().signal), 0);

  httplib::Client client = server.Client();
  const auto answer = client.Post("/api/solve", "x = 42\n", "text/plain");
  ASSERT_TRUE(answer) << server.Output();
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("\"calculated_vals\":{\"x\":42}"), std::string::npos) << answer->body;
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
}

INSTANTIATE_TEST_SUITE_P(Server, IgnoredSignal,
                         ::testing::Values(StopSignal{"SIGPIPE", SIGPIPE},
                                           StopSignal{"SIGXFSZ", SIGXFSZ}),
                         SignalName);

class AdminStop : public ::testing::TestWithParam<const char*> {};

TEST_P(AdminStop, AnswersThenStopsGracefully) {
  const std::string path = GetParam();
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  httplib::Client client = server.Client();

  const auto get = client.Get(path);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);

  const auto answer = client.Post(path, "", "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"status":"ShuttingDown"})");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(server.WaitForExit(), std::optional<int>(0)) << server.Output();

  const std::vector<std::string> log = server.DailyLog();
  EXPECT_TRUE(Contains(log, "[INF] --> Received shutdown command via admin endpoint"));
  EXPECT_FALSE(Contains(log, "<-- POST " + path));
}

INSTANTIATE_TEST_SUITE_P(Server, AdminStop,
                         ::testing::Values("/api/admin/shutdown", "/api/admin/restart"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(11);
                         });

// A solve that would run many times the stop's ten seconds (minutes, even
// in an optimised build) is cancelled when the host's own deadline comes and
// answered 503, and the process ends. Should a solve still not have ended
// when the process's deadline comes, the process ends all the same, saying
// so; which of the two a run meets depends on the machine's speed, and
// either way nothing keeps the process alive.
TEST(StopDeadline, SolveStillRunningDoesNotKeepTheProcessAlive) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  RawConnection client(server.Port());
  ASSERT_TRUE(client.Send(SolveRequest(server.Port(), EndlessFit(30000, 100000))));
  ASSERT_TRUE(WaitForLogLine(server, "--> POST /api/solve"));

  kill(server.Pid(), SIGTERM);
  EXPECT_EQ(server.WaitForExit(60s), std::optional<int>(0)) << server.Output();
  // The logger was flushed on the way out.
  const std::vector<std::string> log = server.DailyLog();
  const bool cancelled = Contains(log, "[INF] <-- POST /api/solve Status 503");
  const bool endedAtDeadline = Contains(
      log, "[WRN] The stop did not complete within 10 s: ending with requests still running.");
  EXPECT_TRUE(cancelled || endedAtDeadline) << server.Output();
}

}  // namespace
}  // namespace varkolin::testing
