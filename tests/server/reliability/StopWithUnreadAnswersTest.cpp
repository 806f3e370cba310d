// Stopping the real program while answers wait for clients that do not read
// them and a body is still arriving: the stop ends by its own deadline, not
// the process's last resort, and every request the log took in has exactly
// one line for its answer, the one that says what its client got.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/http/ClientSocket.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

// Bounds waits for what must happen; it measures nothing.
constexpr auto kPatience = 120s;

std::size_t CountLines(const std::vector<std::string>& log, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(),
                    [&](const std::string& line) { return std::regex_search(line, re); }));
}

bool WaitForLines(const ServerProcess& server, const std::string& pattern, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CountLines(server.DailyLog(), pattern) >= count) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string SolveHead(int port, std::size_t length) {
  return "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Whether `answer` is a whole HTTP answer: its head and as many body bytes
// as the head declares.
bool Whole(const std::string& answer) {
  const std::size_t headEnd = answer.find("\r\n\r\n");
  std::smatch match;
  static const std::regex length("\r\ncontent-length: *([0-9]+)", std::regex::icase);
  const std::string head = answer.substr(0, headEnd);
  if (headEnd == std::string::npos || !std::regex_search(head, match, length)) return false;
  return answer.size() == headEnd + 4 + std::stoul(match[1].str());
}

TEST(StopWithUnreadAnswers, EveryRequestHasOneAnswerLineAndTheStopEndsByItsDeadline) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();
  const int port = server.Port();

  // Two answers far larger than the socket buffers (the answer repeats the
  // program): one never read, one read only well after the stop began.
  const std::string program = "x = 1\n# " + std::string(8u << 20, 'a') + "\n";
  ClientSocket silent(port, {.ReceiveBuffer = 4096});
  ClientSocket late(port, {.ReceiveBuffer = 4096});
  ASSERT_TRUE(silent.Send(SolveHead(port, program.size()) + program));
  ASSERT_TRUE(late.Send(SolveHead(port, program.size()) + program));
  ASSERT_TRUE(WaitForLines(server, "\\[INF\\] Success on req-[0-9]+ ", 2)) << server.Output();

  // A body half sent, the rest never coming.
  RawConnection upload(port);
  ASSERT_TRUE(upload.Send(SolveHead(port, 100008) + std::string(50000, 'b')));
  std::this_thread::sleep_for(500ms);

  ASSERT_EQ(kill(server.Pid(), SIGTERM), 0);
  std::this_thread::sleep_for(3s);
  const std::string lateAnswer = late.ReadAll(kPatience);
  const std::string uploadAnswer = upload.ReadAll(kPatience);
  EXPECT_EQ(server.WaitForExit(kPatience), std::optional<int>(0)) << server.Output();

  EXPECT_TRUE(uploadAnswer.starts_with("HTTP/1.1 503 ")) << uploadAnswer.substr(0, 200);
  EXPECT_TRUE(uploadAnswer.ends_with(R"({"status":"Error","output":"The server is stopping."})"))
      << uploadAnswer.substr(0, 200);

  const std::vector<std::string> log = server.DailyLog();
  EXPECT_EQ(CountLines(log, "The stop did not complete within"), 0u)
      << "nothing was solving: the stop ends by its own deadline";
  EXPECT_EQ(CountLines(log,
                       "\\[WRN\\] Refused POST /api/solve with status 503: The server is "
                       "stopping\\.$"),
            1u);
  // Each request taken in: one answer line, and the one its client saw.
  for (const std::string number : {"1", "2"}) {
    const std::size_t delivered =
        CountLines(log, "<-- POST /api/solve Status 200 .*\\[req-" + number + "\\]$");
    const std::size_t undelivered =
        CountLines(log, "\\[WRN\\] Answer not delivered on req-" + number +
                            " \\(Status 200, [0-9]+ bytes\\): the connection was closed as "
                            "the server stopped, after [0-9]+ of [0-9]+ bytes\\.$");
    EXPECT_EQ(delivered + undelivered, 1u) << "req-" << number;
  }
  EXPECT_EQ(CountLines(log, "Answer not delivered"), Whole(lateAnswer) ? 1u : 2u)
      << "the unread answer is logged as not delivered, the late one as what its client got";
  EXPECT_EQ(CountLines(log, "<-- POST /api/solve Status 200 "), Whole(lateAnswer) ? 1u : 0u);
}

}  // namespace
}  // namespace varkolin::testing
