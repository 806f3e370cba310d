// Stopping the real program while many keep-alive clients send a mix of
// every program kind: the process ends with 0, every request the log took
// in is logged as answered, and every solve answered 200 left one job record.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;

struct MixProgram {
  const char* text;
  const char* answerStart;  // the form the answer must have
  int status;
};

const std::vector<MixProgram>& Mix() {
  static const std::vector<MixProgram> mix = {
      {"a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b", "{\"VKVer\":\"7.0.82\",\"ProgType\":\"LEQ\"",
       200},
      {"x = 1\nx + y = 2\nx + y + z = 1\nz = 2", "<div", 200},
      {"r = 2\na = 3.14159*r*r", "{\"VKVer\":\"7.0.82\",\"ProgType\":\"NLE0\"", 200},
      {"f(x) = x^2 - 4\nx(0) = 1\nx(min) = -5\nx(max) = 5",
       "{\"VKVer\":\"7.0.82\",\"ProgType\":\"NLE1\"", 200},
      {"f(x) = 2*x + x*y - y^2 + 290\nf(y) = x*log(y/2) + x*y - 105\nx(0) = 2.0\ny(0) = 10.0",
       "{\"VKVer\":\"7.0.82\",\"ProgType\":\"NLES\"", 200},
      {"d(y)/d(t) = -0.5 * y\ny(0) = 10\nt(0) = 0\nt(f) = 2",
       "{\"VKVer\":\"7.0.82\",\"ProgType\":\"DEQ\"", 200},
      {"[\nx  y\n1  2\n2  4.1\n3  5.9\n4  8.2\n]\npolyfit y x 1",
       "{\"VKVer\":\"7.0.82\",\"ProgType\":\"PREG\"", 200},
      {"min: (x - 2)^2 + (y - 3)^2\nx|1.6  0  10\ny|1.3  0  10",
       "{\"VKVer\":\"7.0.82\",\"ProgType\":\"NLP\"", 200},
      {"# only a comment", "Error: ", 200},
      {"  ", "{\"status\":\"Error\",\"output\":\"Program content is empty.\"}", 400},
  };
  return mix;
}

// The start of an answer without the blanks and line breaks of an indented
// report (the optimisation reports are written indented).
std::string Compact(const std::string& body) {
  std::string start;
  for (char c : body.substr(0, 200)) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') start += c;
  }
  return start;
}

// The request numbers of the log lines that match, with how often each
// number appears.
std::map<std::string, int> RequestNumbers(const std::vector<std::string>& log,
                                          const std::regex& pattern) {
  std::map<std::string, int> numbers;
  std::smatch match;
  for (const std::string& line : log) {
    if (std::regex_search(line, match, pattern)) ++numbers[match[1].str()];
  }
  return numbers;
}

// One answer read off a kept-alive connection: its status and body, or
// nothing when the connection closed (or stayed silent) before it was whole.
struct Answer {
  int status = 0;
  std::string body;
  bool closes = false;  // the server closes the connection after it
};

std::optional<Answer> ReadAnswer(RawConnection& connection, std::string& pending) {
  constexpr auto kPatience = 60s;
  std::size_t headEnd = std::string::npos;
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    const std::string more = connection.ReadSome(kPatience);
    if (more.empty()) return std::nullopt;
    pending += more;
  }
  const std::string head = pending.substr(0, headEnd);
  std::smatch match;
  static const std::regex statusLine("^HTTP/1\\.1 ([0-9]{3}) ");
  static const std::regex length("\r\ncontent-length: *([0-9]+)", std::regex::icase);
  static const std::regex closing("\r\nconnection: *close", std::regex::icase);
  if (!std::regex_search(head, match, statusLine)) return std::nullopt;
  Answer answer;
  answer.status = std::stoi(match[1].str());
  answer.closes = std::regex_search(head, closing);
  const std::size_t bodyBytes =
      std::regex_search(head, match, length) ? std::stoul(match[1].str()) : 0;
  const std::size_t bodyStart = headEnd + 4;
  while (pending.size() < bodyStart + bodyBytes) {
    const std::string more = connection.ReadSome(kPatience);
    if (more.empty()) return std::nullopt;
    pending += more;
  }
  answer.body = pending.substr(bodyStart, bodyBytes);
  pending.erase(0, bodyStart + bodyBytes);
  return answer;
}

// How the stop is asked for: a signal, or the admin route when none.
struct StopBy {
  const char* name;
  int signal;
};

class StopUnderLoad : public ::testing::TestWithParam<StopBy> {};

TEST_P(StopUnderLoad, EveryRequestTakenInIsAnsweredAndLogged) {
  constexpr int kClients = 16;
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  ASSERT_TRUE(server.StartServing()) << server.Output();

  // Refused cross-origin requests first, more than the refusal lines' cap
  // of a minute: the lines of requests refused because the server stops
  // must be written all the same.
  for (int i = 0; i < 70; ++i) {
    RawConnection hostile(server.Port());
    ASSERT_TRUE(hostile.Send(
        "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
        "\r\nOrigin: http://evil.example\r\nContent-Type: "
        "text/plain\r\nContent-Length: 5\r\n\r\nx = 1"));
    ASSERT_EQ(hostile.ReadAll().rfind("HTTP/1.1 403 ", 0), 0u);
  }

  std::atomic<int> answered{0};
  // Answered 503 because they came as the server stopped.
  std::atomic<int> refusedInStop{0};
  std::atomic<int> wrongForm{0};
  // Requests written in full before the stop was sent, or failing to be,
  // that got no answer. A request written after it may find its kept-alive
  // connection closed as idle: the server cannot tell a client that is
  // about to send from one that never will.
  std::atomic<int> unanswered{0};
  std::atomic<bool> stopSent{false};
  std::vector<std::string> firstWrong(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto connection = std::make_unique<RawConnection>(server.Port());
      std::string pending;
      const auto until = std::chrono::steady_clock::now() + 120s;
      for (std::size_t i = static_cast<std::size_t>(c); std::chrono::steady_clock::now() < until;
           ++i) {
        const MixProgram& program = Mix()[i % Mix().size()];
        const std::string body = program.text;
        const bool written = connection->Send(
            "POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body);
        const bool beforeStop = !stopSent;
        const std::optional<Answer> answer =
            written ? ReadAnswer(*connection, pending) : std::nullopt;
        if (!answer) {
          if (beforeStop) ++unanswered;
          if (stopSent) return;
          connection = std::make_unique<RawConnection>(server.Port());
          pending.clear();
          continue;
        }
        if (stopSent && answer->status == 503) {
          if (answer->body == R"({"status":"Error","output":"The server is stopping."})")
            ++refusedInStop;
          return;
        }
        ++answered;
        if (answer->closes) {
          connection = std::make_unique<RawConnection>(server.Port());
          pending.clear();
        }
        if (answer->status != program.status ||
            Compact(answer->body).rfind(Compact(program.answerStart), 0) != 0) {
          ++wrongForm;
          std::string& mine = firstWrong[static_cast<std::size_t>(c)];
          if (mine.empty())
            mine = std::to_string(answer->status) + " " + answer->body.substr(0, 200);
        }
      }
    });
  }

  // Let the load build up, then stop in the middle of it.
  const auto patience = std::chrono::steady_clock::now() + 60s;
  while (answered < 4 * kClients && std::chrono::steady_clock::now() < patience)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(answered.load(), 4 * kClients);
  stopSent = true;
  if (GetParam().signal != 0) {
    kill(server.Pid(), GetParam().signal);
  } else {
    httplib::Client admin = server.Client();
    const auto answer = admin.Post("/api/admin/shutdown", "", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  const std::optional<int> exitCode = server.WaitForExit(90s);
  for (auto& t : clients) t.join();
  EXPECT_EQ(exitCode, std::optional<int>(0)) << server.Output();
  EXPECT_EQ(wrongForm.load(), 0);
  EXPECT_EQ(unanswered.load(), 0);
  for (const std::string& wrong : firstWrong) EXPECT_EQ(wrong, "");

  const std::vector<std::string> log = server.DailyLog();
  const auto taken =
      RequestNumbers(log, std::regex("--> POST /api/solve from .*\\[req-([0-9]+)\\]$"));
  const auto answeredLines =
      RequestNumbers(log, std::regex("<-- POST /api/solve Status [0-9]+ .*\\[req-([0-9]+)\\]$"));
  const auto answered200 =
      RequestNumbers(log, std::regex("<-- POST /api/solve Status 200 .*\\[req-([0-9]+)\\]$"));
  EXPECT_GE(taken.size(), static_cast<std::size_t>(answered.load()));
  EXPECT_EQ(taken, answeredLines) << "every \"-->\" line has its one \"<--\" line";
  for (const auto& [number, count] : taken) EXPECT_EQ(count, 1) << "req-" << number;
  EXPECT_EQ(server.JobLog().size(), answered200.size());
  const std::regex refusalInStop(
      "\\[WRN\\] Refused POST /api/solve with status 503: The server is stopping\\.$");
  EXPECT_EQ(std::count_if(
                log.begin(), log.end(),
                [&](const std::string& line) { return std::regex_search(line, refusalInStop); }),
            refusedInStop.load())
      << "every request refused in the stop is logged";
  std::printf("[ load     ] %d answered, %d refused as the server stopped\n", answered.load(),
              refusedInStop.load());
}

INSTANTIATE_TEST_SUITE_P(Server, StopUnderLoad,
                         ::testing::Values(StopBy{"Sigterm", SIGTERM}, StopBy{"Sigint", SIGINT},
                                           StopBy{"Sighup", SIGHUP}, StopBy{"AdminShutdown", 0}),
                         [](const ::testing::TestParamInfo<StopBy>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace varkolin::testing
