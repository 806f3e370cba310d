// Solves waiting for a solver, on the real program: one whose client leaves
// meanwhile is dropped when its turn comes, logged as cancelled, and
// nothing is solved for it; and the solvers pass to the connections that
// have had the least of them, not to the first in line.
#include <gtest/gtest.h>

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

// Bounds waits for what must happen; it measures nothing.
constexpr auto kPatience = 120s;

std::string SolveRequest(int port, const std::string& program) {
  return "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(program.size()) +
         "\r\n\r\n" + program;
}

// The solves the server runs at once: one per core but two.
int SolverSlots() {
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return cores > 2 ? cores - 2 : 1;
}

std::size_t CountMatches(const std::vector<std::string>& lines, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return std::regex_search(line, pattern); }));
}

// Waits until the daily log holds `count` lines that match.
bool WaitForLines(const ServerProcess& server, const std::regex& pattern, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CountMatches(server.DailyLog(), pattern) >= count) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Reads the interim answer a half-closed client is probed with: the request
// is in line and its connection looked after.
bool ReadInterim(RawConnection& client) {
  const std::string interim = "HTTP/1.1 102 Processing\r\n\r\n";
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (got.size() < interim.size() && std::chrono::steady_clock::now() < deadline) {
    got += client.ReadSome(1s);
  }
  return got == interim;
}

TEST(AbandonedSolve, AWaitingSolveWhoseClientLeftIsDroppedAndLoggedAsCancelled) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();

  // Every solver busy with a solve that lasts until its client leaves.
  const int slots = SolverSlots();
  const std::string longSolve = ChainedLinearSystem(3000);
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < slots; ++i) {
    holders.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(holders.back()->Send(SolveRequest(server.Port(), longSolve)));
  }
  const std::regex started("--> POST /api/solve from 127\\.0\\.0\\.1 \\(" +
                           std::to_string(longSolve.size()) + " bytes\\)");
  ASSERT_TRUE(WaitForLines(server, started, static_cast<std::size_t>(slots))) << server.Output();

  // A program of its own length, so that its lines can be told apart.
  const std::string waitingProgram = "# left while waiting\nx = 42\n";
  {
    RawConnection waiting(server.Port());
    ASSERT_TRUE(waiting.Send(SolveRequest(server.Port(), waitingProgram)));
    waiting.HalfClose();
    ASSERT_TRUE(ReadInterim(waiting));
    waiting.Reset();
  }
  // The solvers come free as their clients leave in turn.
  for (auto& holder : holders) holder->Reset();

  const std::regex taken("--> POST /api/solve from 127\\.0\\.0\\.1 \\(" +
                         std::to_string(waitingProgram.size()) + " bytes\\) \\[req-([0-9]+)\\]$");
  ASSERT_TRUE(WaitForLines(server, taken, 1));
  std::string number;
  for (const std::string& line : server.DailyLog()) {
    std::smatch match;
    if (std::regex_search(line, match, taken)) number = match[1].str();
  }
  const std::string tag = "\\[req-" + number + "\\]$";
  ASSERT_TRUE(WaitForLines(server, std::regex("<-- POST /api/solve Status .*" + tag), 1));
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();

  const std::vector<std::string> log = server.DailyLog();
  EXPECT_EQ(CountMatches(log, std::regex("\\[WRN\\] Cancelled on req-" + number +
                                         " before its solve began, after [0-9.]+ ms: the client "
                                         "disconnected\\.$")),
            1u);
  EXPECT_EQ(CountMatches(log, std::regex("<-- POST /api/solve Status 499 .*" + tag)), 1u);
  EXPECT_EQ(CountMatches(log, std::regex("(Success|Known error|Failed) on req-" + number + " ")),
            0u)
      << "the program was never solved";
  for (const std::string& record : server.JobLog()) {
    EXPECT_EQ(record.find("left while waiting"), std::string::npos) << "no job record: " << record;
  }
  // The solves that held the solvers were cancelled by their clients' leaving.
  EXPECT_EQ(CountMatches(log, std::regex("\\[WRN\\] Cancelled on req-[0-9]+ .*: the client "
                                         "disconnected\\.$")),
            static_cast<std::size_t>(slots) + 1);
}

// Two connections that have had solves of their own wait with long ones
// while every solver is busy; a third connection comes last with a quick
// program. The first solver to come free takes the newcomer's program, not
// the long ones queued before it: its "-->" line, written when its solve
// begins, comes before theirs.
TEST(FairShare, AConnectionNewToTheSolversGoesBeforeTheBacklogOfOthers) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  const int port = server.Port();

  // Each backlog connection has a quick solve first, answered in full.
  std::vector<std::unique_ptr<RawConnection>> backlog;
  for (int i = 0; i < 2; ++i) {
    backlog.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(backlog.back()->Send(SolveRequest(port, "x = 1\n")));
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (answer.find("\"calculated_vals\"") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      answer += backlog.back()->ReadSome(1s);
    }
    ASSERT_NE(answer.find("\"calculated_vals\""), std::string::npos) << answer;
  }
  // Every solver busy until its client leaves.
  const int slots = SolverSlots();
  const std::string holding = EndlessFit(30000, 100000);
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < slots; ++i) {
    holders.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(holders.back()->Send(SolveRequest(port, holding)));
  }
  const auto requestLine = [](const std::string& program) {
    return "--> POST /api/solve from 127\\.0\\.0\\.1 \\(" + std::to_string(program.size()) +
           " bytes\\)";
  };
  ASSERT_TRUE(
      WaitForLines(server, std::regex(requestLine(holding)), static_cast<std::size_t>(slots)))
      << server.Output();

  // The backlog's long programs, then the newcomer's quick one, all in line
  // (the interim answer to a half-closed client says so).
  const std::string longer = EndlessFit(29000, 100000);
  for (auto& connection : backlog) {
    ASSERT_TRUE(connection->Send(SolveRequest(port, longer)));
    connection->HalfClose();
    ASSERT_TRUE(ReadInterim(*connection));
  }
  const std::string quick = "# the newcomer\ny = 2\n";
  RawConnection newcomer(port);
  ASSERT_TRUE(newcomer.Send(SolveRequest(port, quick)));
  newcomer.HalfClose();
  ASSERT_TRUE(ReadInterim(newcomer));

  holders.front()->Reset();
  const std::string answer = newcomer.ReadAll(kPatience);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 300);
  EXPECT_NE(answer.find("\"calculated_vals\":{\"y\":2}"), std::string::npos);

  const std::regex quickBegins(requestLine(quick));
  ASSERT_TRUE(WaitForLines(server, quickBegins, 1));
  const std::vector<std::string> log = server.DailyLog();
  const std::regex longBegins(requestLine(longer));
  const auto first = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
    return std::regex_search(line, quickBegins) || std::regex_search(line, longBegins);
  });
  ASSERT_NE(first, log.end());
  EXPECT_TRUE(std::regex_search(*first, quickBegins)) << *first;

  for (auto& connection : backlog) connection->Reset();
  for (auto& holder : holders) holder->Reset();
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
}

}  // namespace
}  // namespace varkolin::testing
