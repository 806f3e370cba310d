// The real program on a free port, spoken to over raw sockets: what clients
// that are careless, impatient or odd get, and what the log keeps of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound on every wait in this file: each poll loop and each ReadAll gives up after a minute,
// so a server that never answers fails the test instead of hanging it.
constexpr auto kPatience = 60s;

bool StartsWith(const std::string& text, const std::string& prefix) {
  // rfind with start position 0 can only find the prefix at index 0, so the result is 0 exactly
  // when text begins with prefix; an empty prefix always matches.
  return text.rfind(prefix, 0) == 0;
}

bool AnyMatches(const std::vector<std::string>& lines, const std::string& pattern) {
  // regex_match must cover the whole line, which is why the log patterns below open with ".*" to
  // skip the timestamp and level in front.
  const std::regex re(pattern);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return std::regex_match(l, re); });
}

class ServerConnections : public ServingTest {
 protected:
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n"; }
  // Content-Length is the body's byte count, e.g. 5 for "x = 1". Any extra headers go before the
  // blank line that ends the head, so each must bring its own CRLF.
  std::string SolveRequest(const std::string& body, const std::string& extra = "") const {
    return "POST /api/solve HTTP/1.1\r\n" + Host() +
           "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "\r\n" + body;
  }
  // Every call opens its own connection, so one exchange's leftovers never reach the next. EXPECT
  // rather than ASSERT is used because gtest's ASSERT macros only work in functions that return
  // void.
  std::string Exchange(const std::string& bytes, bool halfClose = false) {
    RawConnection connection(server_->Port());
    EXPECT_TRUE(connection.Send(bytes));
    if (halfClose) connection.HalfClose();
    return connection.ReadAll(kPatience);
  }
};

TEST_F(ServerConnections, DisconnectedClientsSolveIsCancelled) {
  // Taken before the connection opens, so any elapsed time the server measures from the request's
  // arrival must come out below the wait measured from here.
  const auto disconnected = std::chrono::steady_clock::now();
  {
    RawConnection client(server_->Port());
    // Tens of thousands of iterations over 30,000 rows: minutes of work.
    ASSERT_TRUE(client.Send(SolveRequest(EndlessFit(30000, 100000))));
    // The half second lets the server read the whole request and start the solve; the end of the
    // block then destroys the client while the solve is still running.
    std::this_thread::sleep_for(500ms);
  }
  // The server answers others meanwhile and the job record appears once
  // the solve has stopped.
  std::vector<std::string> jobs;
  // Polled every 100 ms; the loop ends at the first record or after kPatience, and an empty list
  // then fails the size check below.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (jobs.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    jobs = server_->JobLog();
  }
  const double waited =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - disconnected)
          .count();
  // Exactly one record: the abandoned solve writes one and nothing else has run.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find("\"Success\":0,"), std::string::npos) << jobs[0].substr(0, 200);
  // 18 is the length of ",\"Cancelled\":true}", so the record must end with the cancellation flag.
  EXPECT_EQ(jobs[0].substr(jobs[0].size() - 18), ",\"Cancelled\":true}");
  // Stopped long before its end: the elapsed time is the half second the
  // client stayed and the time the solve took to notice.
  std::smatch elapsed;
  // The character class also takes exponent forms such as 1.5E+3, in case the number is written
  // that way.
  ASSERT_TRUE(std::regex_search(jobs[0], elapsed, std::regex(R"("ElapseMs":([0-9.E+-]+))")));
  // Must come out below the wait measured from before the connection; a solve that ran its minutes
  // to the end would break this.
  EXPECT_LT(std::stod(elapsed[1].str()), waited);
  // Informational only; gtest ignores this line, and it shows how quickly the cancellation took
  // hold.
  std::printf(
      "[ cancel   ] solve stopped %.0f ms after the request began (client left at 500 ms)\n",
      std::stod(elapsed[1].str()));

  // The log is read only after the stop, when its lines are on disk.
  const std::vector<std::string> log = StopAndReadLog();
  // The request tag is req-1 because this is the server's first request; the time is printed with
  // exactly two decimals.
  EXPECT_TRUE(AnyMatches(
      log,
      R"(.* \[WRN\] Cancelled on req-1 for RNLN after \d+\.\d\d ms: the client disconnected\.)"));
  // 499 with 0 bytes: the outcome line for a client that left before any answer was written.
  EXPECT_TRUE(AnyMatches(
      log, R"(.* \[INF\] <-- POST /api/solve Status 499 \(\d+\.\d\d ms\) \[0 bytes\] \[req-1\])"));
}

// The same on either version of the protocol: HTTP/1.0 gets no interim
// answer, so its client is looked at otherwise.
class ServerConnectionsByVersion : public ServingTest,
                                   public ::testing::WithParamInterface<const char*> {
 protected:
  // The version comes from the test parameter. No extra headers go in, so HTTP/1.0 and HTTP/1.1
  // requests differ only in their request line.
  std::string SolveRequest(const std::string& body) const {
    return "POST /api/solve " + std::string(GetParam()) +
           "\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  // Reads the live daily log every 20 ms while the server runs, unlike StopAndReadLog; returns
  // false once kPatience has passed without a matching line.
  bool WaitForLogLine(const std::string& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (AnyMatches(server_->DailyLog(), pattern)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

// A client that closes its connection while its solve runs: the server
// learns it from the socket alone and stops the solve.
TEST_P(ServerConnectionsByVersion, ClientThatClosesItsConnectionCancelsItsSolve) {
  {
    RawConnection client(server_->Port());
    ASSERT_TRUE(client.Send(SolveRequest(EndlessFit(30000, 100000))));
    // Waiting for the arrival line makes sure the server has taken the request before the client
    // leaves, so the close falls inside a running solve.
    ASSERT_TRUE(WaitForLogLine(R"(.* --> POST /api/solve from .*\[req-1\])"));
  }
  // Waits for the 499 while the server still runs, so the cancellation is seen before any stop
  // begins.
  EXPECT_TRUE(WaitForLogLine(R"(.* \[INF\] <-- POST /api/solve Status 499 .*\[req-1\])"));
  const std::vector<std::string> log = StopAndReadLog();
  EXPECT_TRUE(AnyMatches(
      log,
      R"(.* \[WRN\] Cancelled on req-1 for RNLN after \d+\.\d\d ms: the client disconnected\.)"));
  // Read after StopAndReadLog above, so the record has been written.
  const std::vector<std::string> jobs = server_->JobLog();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].substr(jobs[0].size() - 18), ",\"Cancelled\":true}");
}

// A client that only shut its sending side is still reading: it gets its
// answer whole, with no byte of the server's looks at it in front.
TEST_P(ServerConnectionsByVersion, HalfClosedClientGetsItsAnswerWhole) {
  RawConnection client(server_->Port());
  // The 40 given here shows up again in the message the answer must carry.
  ASSERT_TRUE(client.Send(SolveRequest(EndlessFit(2000, 40))));
  // The request is fully sent before half-closing, so the server has a whole request to answer.
  client.HalfClose();
  std::string answer = client.ReadAll(kPatience);
  // An interim 102 may come before the final answer on HTTP/1.1. It is stripped only if present,
  // and on HTTP/1.0 it is never stripped, so any interim there fails the check below.
  const std::string interim = "HTTP/1.1 102 Processing\r\n\r\n";
  if (std::string(GetParam()) == "HTTP/1.1" && StartsWith(answer, interim))
    answer.erase(0, interim.size());
  // The final status line reads HTTP/1.1 for both request versions.
  EXPECT_TRUE(StartsWith(answer, "HTTP/1.1 200 OK\r\n")) << answer.substr(0, 300);
  // The text must follow the blank line that ends the head, so it is the body's start and not a
  // header.
  EXPECT_NE(answer.find("\r\n\r\nNo Solution: Algorithm did not converge within 40 iterations"),
            std::string::npos)
      << answer.substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(Server, ServerConnectionsByVersion,
                         ::testing::Values("HTTP/1.0", "HTTP/1.1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Index 7 is the digit after "HTTP/1.", so '0' or '1'; the names avoid
                           // '/' and '.', which gtest does not accept in parameter names.
                           return std::string(info.param[7] == '0' ? "Http10" : "Http11");
                         });

// One raw request and the checks made on the raw bytes that come back.
struct ProtocolCase {
  // Printed with every failed check so the failing case can be told apart.
  const char* name;
  std::string request;  // "{host}" stands for the Host line
  // Prefix the answer must start with; a status line or part of one such as "HTTP/1.1 4" accepts
  // any 4xx.
  std::string expectedStart;
  std::string expectedBody;  // a text the answer contains; empty: none required
  std::string forbidden;     // a text the answer must not contain
};

TEST_F(ServerConnections, ProtocolPoints) {
  // Forbidding "VKVer" means no solve report was produced, so a request refused at the head, or a
  // second request hidden in an unread body, never reached the solver. "Content-Length: 29" is the
  // length of the ping body, {"ping":"pong","status":"ok"}. The NUL case writes its own Host line
  // around "{port}" because Host() already carries "Host: " and the line end.
  const std::vector<ProtocolCase> cases = {
      {"two different lengths",
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nContent-Length: "
       "5\r\nContent-Length: 6\r\n\r\n"
       "x = 1",
       "HTTP/1.1 400 ", "", "VKVer"},
      {"over the cap with 100-continue",
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nContent-Length: 40000000\r\n"
       "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 413 ", "Request body is larger than 33554432 bytes.", "100 Continue"},
      {"within the cap with 100-continue",
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nContent-Length: 5\r\n"
       "Expect: 100-continue\r\nConnection: close\r\n\r\nx = 2",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", "\"calculated_vals\":{\"x\":2}", ""},
      {"chunked with a trailer",
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nTransfer-Encoding: "
       "chunked\r\n"
       "Connection: close\r\n\r\n3\r\nx =\r\n2\r\n 7\r\n0\r\nX-Checksum: 1\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", "\"calculated_vals\":{\"x\":7}", ""},
      // A coding we do not decode leaves the body's end unknown: what follows
      // the head must not be read as a request of its own.
      {"unknown transfer coding",
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nTransfer-Encoding: "
       "xchunked\r\n\r\n"
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nx = "
       "3",
       "HTTP/1.1 501 ", "Only the chunked transfer coding is implemented.", "VKVer"},
      {"chunked not the last coding",
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nTransfer-Encoding: chunked, "
       "gzip\r\n\r\n"
       "5\r\nx = 3\r\n0\r\n\r\n",
       "HTTP/1.1 501 ", "", "VKVer"},
      {"chunked twice",
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nTransfer-Encoding: "
       "chunked\r\n"
       "Transfer-Encoding: chunked\r\n\r\n5\r\nx = 3\r\n0\r\n\r\n",
       "HTTP/1.1 400 ", "", "VKVer"},
      {"HEAD on a GET route", "HEAD /ping HTTP/1.1\r\n{host}Connection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", "Content-Length: 29\r\n", "pong"},
      {"HEAD on a page", "HEAD / HTTP/1.1\r\n{host}Connection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", "Content-Type: text/html", "<html"},
      {"HEAD on a POST route", "HEAD /api/solve HTTP/1.1\r\n{host}Connection: close\r\n\r\n",
       "HTTP/1.1 405 ", "Allow: POST", ""},
      // The protocol's own answers to a Host header missing or given twice,
      // and to an expectation the server cannot meet.
      {"HTTP/1.1 without Host", "GET /ping HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ",
       "an HTTP/1.1 request has exactly one Host header.", "pong"},
      {"two Host headers", "GET /ping HTTP/1.1\r\n{host}{host}\r\n", "HTTP/1.1 400 ",
       "an HTTP/1.1 request has exactly one Host header.", "pong"},
      {"two Host headers on HTTP/1.0", "GET /ping HTTP/1.0\r\n{host}{host}\r\n", "HTTP/1.1 400 ",
       "", "pong"},
      {"HTTP/1.0 without Host is not allowed", "GET /ping HTTP/1.0\r\n\r\n", "HTTP/1.1 403 ",
       "Host or origin not allowed.", "pong"},
      {"foreign Host is not allowed", "GET /ping HTTP/1.1\r\nHost: evil.example\r\n\r\n",
       "HTTP/1.1 403 ", "", "pong"},
      {"unknown expectation", "GET /ping HTTP/1.1\r\n{host}Expect: foo\r\n\r\n", "HTTP/1.1 417 ",
       "Expectation failed: only \\\"100-continue\\\" can be met.", "pong"},
      {"unknown expectation beside 100-continue",
       "POST /api/solve HTTP/1.1\r\n{host}Content-Type: text/plain\r\nContent-Length: 5\r\n"
       "Expect: 100-continue, foo\r\n\r\nx = 2",
       "HTTP/1.1 417 ", "", "VKVer"},
      {"100-continue on HTTP/1.0 is ignored",
       "POST /api/solve HTTP/1.0\r\n{host}Content-Type: text/plain\r\nContent-Length: 5\r\n"
       "Expect: 100-continue\r\n\r\nx = 2",
       "HTTP/1.1 200 OK\r\n", "\"calculated_vals\":{\"x\":2}", "100 Continue"},
      {"Host cut short by a NUL",
       "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:{port}" + std::string(1, '\0') +
           "evil.example\r\n\r\n",
       "HTTP/1.1 4", "", "pong"},
  };
  // Each case runs on its own connection through Exchange, so a refusal that closes the socket
  // cannot affect the next case.
  for (const ProtocolCase& c : cases) {
    std::string request = c.request;
    // The search restarts at the string's start after each replacement. This ends because Host()
    // contains no "{host}", and 6 is the marker's length.
    for (std::size_t at = request.find("{host}"); at != std::string::npos;
         at = request.find("{host}")) {
      request.replace(at, 6, Host());
    }
    for (std::size_t at = request.find("{port}"); at != std::string::npos;
         at = request.find("{port}")) {
      // Only the port number goes in, leaving the rest of the hand-built Host line, NUL included,
      // untouched.
      request.replace(at, 6, std::to_string(server_->Port()));
    }
    const std::string answer = Exchange(request);
    // Prints the case name and the first 300 bytes of the answer, enough to show the status line
    // and headers.
    EXPECT_TRUE(StartsWith(answer, c.expectedStart)) << c.name << ":\n" << answer.substr(0, 300);
    if (!c.expectedBody.empty()) {
      EXPECT_NE(answer.find(c.expectedBody), std::string::npos) << c.name;
    }
    if (!c.forbidden.empty()) {
      EXPECT_EQ(answer.find(c.forbidden), std::string::npos) << c.name;
    }
  }
}

TEST_F(ServerConnections, RefusedRequestsAreLogged) {
  // A Host that is not this server is refused with 403 before any handler runs.
  EXPECT_TRUE(
      StartsWith(Exchange("GET /ping HTTP/1.1\r\nHost: evil.example\r\n\r\n"), "HTTP/1.1 403 "));
  // Only the head is sent: the declared 40,000,000 bytes exceed the cap, so 413 comes without any
  // body being read.
  EXPECT_TRUE(StartsWith(
      Exchange("POST /api/solve HTTP/1.1\r\n" + Host() + "Content-Length: 40000000\r\n\r\n"),
      "HTTP/1.1 413 "));
  // A length that is not a number is a malformed request, answered with 400.
  EXPECT_TRUE(StartsWith(Exchange("GET /ping HTTP/1.1\r\n" + Host() + "Content-Length: x\r\n\r\n"),
                         "HTTP/1.1 400 "));
  const std::vector<std::string> log = StopAndReadLog();
  EXPECT_TRUE(AnyMatches(
      log, R"(.* \[WRN\] Refused GET /ping with status 403: Host or origin not allowed\.)"));
  EXPECT_TRUE(AnyMatches(
      log,
      R"(.* \[WRN\] Refused POST /api/solve with status 413: Request body is larger than 33554432 bytes\.)"));
  // The 400 line names no method or path, unlike the 403 and 413 lines, so its pattern says only
  // "request".
  EXPECT_TRUE(AnyMatches(log, R"(.* \[WRN\] Refused request with status 400: Bad request: .+)"));
}

TEST_F(ServerConnections, ControlCharactersOfAProgramAreEscapedInTheLog) {
  // The program carries a raw 0x01 and an ESC starting a terminal control sequence; the solve must
  // still answer 200.
  const std::string program = std::string("a = 2 +") + '\x01' + " 3\nb = a" + '\x1b' + "[2J";
  EXPECT_TRUE(
      StartsWith(Exchange(SolveRequest(program, "Connection: close\r\n")), "HTTP/1.1 200 "));
  const std::vector<std::string> log = StopAndReadLog();
  bool found = false;
  for (const std::string& line : log) {
    // Every log line is checked, so neither raw byte may reach any line at all.
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    found = found || line.find("\\u0001") != std::string::npos;
  }
  EXPECT_TRUE(found) << "the outcome line quotes the character, escaped";
}

TEST_F(ServerConnections, JobFolderRemovedWhileRunningIsRecreated) {
  // The folder where the job records are written.
  const fs::path jobs = server_->LogFolder() / "job";
  ASSERT_TRUE(
      StartsWith(Exchange(SolveRequest("x = 1", "Connection: close\r\n")), "HTTP/1.1 200 "));
  // The first record is written in the background: wait for the folder.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Polls every 50 ms until the first record appears, so the removal below hits a folder that
  // exists and holds a record.
  while (server_->JobLog().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(server_->JobLog().size(), 1u);
  // Removes the folder and the first record with it, while the server keeps running.
  fs::remove_all(jobs);
  ASSERT_TRUE(
      StartsWith(Exchange(SolveRequest("y = 2", "Connection: close\r\n")), "HTTP/1.1 200 "));
  // Exit code 0 after a graceful stop; a stop that failed or returned no code stops the test here.
  ASSERT_EQ(server_->Stop(), std::optional<int>(0));
  const std::vector<std::string> records = server_->JobLog();
  // Only the second record remains: the folder was made again for it and the removed record did
  // not come back.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"Source\":\"y = 2\""), std::string::npos) << records[0];
}

}  // namespace
}  // namespace varkolin::testing
