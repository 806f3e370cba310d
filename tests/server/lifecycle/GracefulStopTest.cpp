// Stopping the real program: by a signal while solves wait in line, by the
// admin routes, and with a solve that outlasts the stop deadline. A stop
// lets the solves sent before it finish within its deadline: those in line
// keep their places.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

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

// As many solves run at once as the server gives slots: one per core but
// two, at least one.
std::size_t SolverSlots() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores > 2 ? cores - 2 : 1;
}

// Waits until the server takes no new connection: its stop has begun.
bool WaitUntilConnectionsAreRefused(int port, std::chrono::seconds patience = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!RawConnection(port).Connected()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct StopSignal {
  const char* name;
  int signal;
};

class StopBySignal : public ::testing::TestWithParam<StopSignal> {};

// Every slot is held by a fit that runs until its client leaves, and short
// solves wait in line behind them when the signal comes. Once the stop has
// begun the holders leave: the solves in line kept their places, take the
// slots as they free, and are answered with their reports.
TEST_P(StopBySignal, SolvesInLineKeepTheirPlacesAndGetTheirReports) {
  constexpr std::size_t kInLine = 4;
  const std::size_t slots = SolverSlots();
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();

  std::vector<std::unique_ptr<RawConnection>> holders;
  for (std::size_t i = 0; i < slots; ++i) {
    holders.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(holders.back()->Send(SolveRequest(server.Port(), EndlessFit(2000, 1000000))));
  }
  // A solve logs its request as it starts: once every holder's has, the
  // slots are taken.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (CountMatches(server.DailyLog(), std::regex("--> POST /api/solve from ")) < slots) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server.Output();
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::unique_ptr<RawConnection>> inLine;
  for (std::size_t i = 0; i < kInLine; ++i) {
    inLine.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(inLine.back()->Send(SolveRequest(server.Port(), "x + y = 3\nx - y = 1\n")));
  }
  ASSERT_EQ(kill(server.Pid(), GetParam().signal), 0);
  ASSERT_TRUE(WaitUntilConnectionsAreRefused(server.Port())) << "the stop did not begin";
  for (const std::unique_ptr<RawConnection>& holder : holders) holder->Reset();

  for (const std::unique_ptr<RawConnection>& client : inLine) {
    const std::string answer = client->ReadAll(60s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find(R"("calculated_vals":{"x":2,"y":1})"), std::string::npos)
        << answer.substr(0, 300);
  }
  EXPECT_EQ(server.WaitForExit(), std::optional<int>(0)) << server.Output();

  const std::vector<std::string> log = server.DailyLog();
  for (std::size_t n = 1; n <= slots + kInLine; ++n) {
    const std::string tag = "\\[req-" + std::to_string(n) + "\\]$";
    EXPECT_EQ(CountMatches(log, std::regex("--> POST /api/solve from 127\\.0\\.0\\.1 .*" + tag)),
              1u)
        << "req-" << n;
    EXPECT_EQ(CountMatches(log, std::regex("<-- POST /api/solve Status [0-9]+ .*" + tag)), 1u)
        << "req-" << n;
  }
  // The holders were solved for nobody once their clients left (499).
  EXPECT_EQ(CountMatches(log, std::regex("<-- POST /api/solve Status 200 ")), kInLine);
  EXPECT_EQ(CountMatches(log, std::regex("<-- POST /api/solve Status 499 ")), slots);
  // Every solve ran, the holders stopped short.
  const std::vector<std::string> jobs = server.JobLog();
  EXPECT_EQ(jobs.size(), slots + kInLine);
  EXPECT_EQ(CountMatches(jobs, std::regex("\"Cancelled\":true")), slots);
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
