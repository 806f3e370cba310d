// The real program stopped while every solver slot runs a solve that never
// ends and more solves wait in line: those in line keep their places until
// the stop's deadline, and then, never having started, are answered 503 as
// cancelled, as the running ones are; every request has its one "<--" line,
// and only the solves that ran have job records.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/Program.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds waits for what must happen; it measures nothing.
constexpr auto kPatience = 120s;

// As many solves run at once as the server gives slots: one per core but
// two, at least one.
std::size_t SolverSlots() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores > 2 ? cores - 2 : 1;
}

std::size_t CountMatches(const std::vector<std::string>& lines, const std::regex& pattern) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return std::regex_search(line, pattern);
  }));
}

TEST(StopWithQueuedSolves, SolvesInLineAreAnsweredAtTheStopsDeadline) {
  constexpr std::size_t kInLine = 3;
  const std::size_t slots = SolverSlots();
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();

  // Fits that would run for hours: only the stop's deadline ends them, and
  // each iteration is short, so that they heed it at once.
  const std::string program = EndlessFit(2000, 1000000);
  const std::string request =
      "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(program.size()) +
      "\r\n\r\n" + program;
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (std::size_t i = 0; i < slots + kInLine; ++i) {
    clients.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(clients.back()->Send(request));
  }
  // A solve logs its request as it starts: once every slot's has, the rest
  // wait in line.
  const std::regex taken("--> POST /api/solve from ");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return CountMatches(ReadLogLines(server.LogFolder(), "varkolin-", ".log"), taken) >= slots;
      },
      kPatience))
      << server.Output();
  // Each answer is taken as it comes. None may come before the deadline,
  // which starts after the signal: this bounds the server's timer from
  // below, however slow the machine.
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(server.Pid(), SIGTERM), 0);
  std::vector<std::future<std::pair<std::string, std::chrono::steady_clock::time_point>>> answers;
  for (const std::unique_ptr<RawConnection>& client : clients) {
    answers.push_back(std::async(std::launch::async, [&client] {
      std::string first = client->ReadSome(kPatience);
      const auto came = std::chrono::steady_clock::now();
      return std::make_pair(first + client->ReadAll(kPatience), came);
    }));
  }
  for (auto& pending : answers) {
    const auto [answer, came] = pending.get();
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find("The server is stopping; the solve was cancelled."), std::string::npos)
        << answer.substr(0, 300);
    EXPECT_GE(came - signalled, Program::kSolveStopDeadline)
        << "a solve was answered before the stop's deadline";
  }
  EXPECT_EQ(server.WaitForExit(kPatience), std::optional<int>(0)) << server.Output();

  const std::vector<std::string> log = server.DailyLog();
  const std::regex inLine(
      "Cancelled on req-[0-9]+ before its solve began, after [0-9.]+ ms: the server is "
      "stopping\\.$");
  const std::regex running(
      "Cancelled on req-[0-9]+ for [A-Z0-9]+ after [0-9.]+ ms: the server "
      "is stopping\\.$");
  EXPECT_EQ(CountMatches(log, inLine), kInLine);
  EXPECT_EQ(CountMatches(log, running), slots);
  EXPECT_EQ(CountMatches(log, std::regex("<-- POST /api/solve Status 503 ")), slots + kInLine);
  // Those in line never ran: no job record of theirs.
  const std::vector<std::string> jobs = server.JobLog();
  EXPECT_EQ(jobs.size(), slots);
  EXPECT_EQ(CountMatches(jobs, std::regex("\"Cancelled\":true")), slots);
}

}  // namespace
}  // namespace varkolin::testing
