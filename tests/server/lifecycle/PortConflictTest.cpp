// A second start on a taken port: the program finds out what holds the port,
// says so, and ends with exit code 0. Output is redirected here, so the
// report carries no colour codes and the key wait ends at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"

namespace varkolin::testing {
namespace {

// Splits on '\n' and keeps empty pieces. "a\n" becomes {"a", ""} and "" becomes {""}, so the
// expected reports, which end in no empty line, mean the output has no final newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Another program on the port: it answers every request with a fixed text,
// or, when that is empty, takes no connection at all.
class OtherProgram {
 public:
  // Tries up to 20 free ports, binding each to address. Success sets port_, which ends the loop;
  // after 20 failures Port stays 0, which the test checks. The serving thread starts only for a
  // non-empty answer, so an empty one leaves connections waiting in the backlog, never accepted.
  OtherProgram(in_addr_t address, std::string answer) : answer_(std::move(answer)) {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      const int on = 1;
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = address;
      const int port = ServerProcess::FreePort();
      at.sin_port = htons(static_cast<std::uint16_t>(port));
      if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(fd_, 16) == 0) {
        port_ = port;
      } else {
        close(fd_);
        fd_ = -1;
      }
    }
    if (!answer_.empty()) thread_ = std::thread([this] { Serve(); });
  }
  // done_ is set before the join, so Serve, which rechecks it after each 50 ms poll or each
  // client, returns.
  ~OtherProgram() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    while (!done_) {
      pollfd in{fd_, POLLIN, 0};
      if (poll(&in, 1, 50) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[1024];
      // Reads until the blank line that ends the headers, giving up after 5 s of silence or on
      // close. No body is read, and the fixed answer is sent either way.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd more{client, POLLIN, 0};
        if (poll(&more, 1, 5000) <= 0) break;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // MSG_NOSIGNAL stops a client that has already closed from raising SIGPIPE in the test
      // process. SHUT_WR then marks the end of the answer before the close.
      send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      shutdown(client, SHUT_WR);
      close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::string answer_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Connection: close and an exact Content-Length let the reader stop at the body's end.
std::string HttpAnswer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The report expected when the port's holder is not recognised as this engine; the suggested port
// is the taken one plus 1.
std::vector<std::string> ConflictReport(int port) {
  return {"",
          "[PORT CONFLICT] Port " + std::to_string(port) + " is occupied by another application.",
          "Suggest launching Varkolin on a different port:",
          "  varkolin " + std::to_string(port + 1),
          "",
          "Press any key to exit..."};
}

// Starts the program on the port and answers its output.
std::string RunOnTakenPort(int port, const TempFolder& temp) {
  // Launch gets the port as the only argument and the log folder variable, with the last two
  // fields left empty.
  ServerProcess second(temp.Path() / "second");
  second.Launch(
      {{std::to_string(port)}, {{"VK_SRVR_LOG_DIR", second.LogFolder().string()}}, {}, {}});
  // Exit code 0 is expected even though nothing was served, and the output must carry no escape
  // codes.
  EXPECT_EQ(second.WaitForExit(), std::optional<int>(0)) << second.Output();
  const std::string output = second.Output();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "colour codes in redirected output";
  // Nothing was started: no start-up lines.
  for (const std::string& line : second.DailyLog()) {
    EXPECT_EQ(line.find("Listening Address"), std::string::npos) << line;
  }
  return output;
}

// When the first copy on the port is the same version, the second prints the already-running note
// with the address instead of the conflict report.
TEST(PortConflict, SecondCopyOfTheSameVersionSaysItIsAlreadyRunning) {
  TempFolder temp;
  ServerProcess first(temp.Path() / "first");
  ASSERT_TRUE(first.StartServing()) << first.Output();
  const int port = first.Port();
  const std::vector<std::string> expected = {
      "", "Note: Varkolin engine v7.0.82 is ALREADY running.",
      " * Navigate your web browser to http://127.0.0.1:" + std::to_string(port) + "/", "",
      "Press any key to exit..."};
  EXPECT_EQ(Lines(RunOnTakenPort(port, temp)), expected);

  // The first copy keeps its port and answers.
  const auto ping = first.Client().Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(first.Stop(), std::optional<int>(0));
}

struct OtherCase {
  const char* name;
  // Either loopback or any address, already in network byte order.
  in_addr_t address;
  std::string answer;  // empty: a listener that takes no connection
  bool conflict;       // the "another application" report
};

class PortHeldByAnother : public ::testing::TestWithParam<OtherCase> {};

// Of the cases below, only the one answering 200 with a string version and the engine name in
// capitals gets the running-version note; every other case gets ConflictReport.
TEST_P(PortHeldByAnother, ReportsWhatHoldsThePort) {
  const OtherCase& c = GetParam();
  OtherProgram other(c.address, c.answer);
  ASSERT_NE(other.Port(), 0);
  TempFolder temp;
  const int port = other.Port();
  const std::vector<std::string> lines = Lines(RunOnTakenPort(port, temp));
  if (c.conflict) {
    EXPECT_EQ(lines, ConflictReport(port));
  } else {
    // The running version is taken from the answer's version field, 7.0.81 in that case, and the
    // suggested port is port + 1.
    const std::vector<std::string> expected = {
        "",
        "Note: Varkolin engine v7.0.81 is currently running at http://127.0.0.1:" +
            std::to_string(port) + "/",
        " * To run this version (v7.0.82) in parallel, start the engine with a different port, "
        "e.g.:",
        "   varkolin " + std::to_string(port + 1),
        "",
        "Press any key to exit..."};
    EXPECT_EQ(lines, expected);
  }
}

// SilentOnAnyAddress listens on all addresses but accepts nothing. NotFound, OtherJson and
// VersionNotAString answer, but with a 404, JSON without a version, and a numeric version.
INSTANTIATE_TEST_SUITE_P(
    Server, PortHeldByAnother,
    ::testing::Values(
        OtherCase{"NotFound", htonl(INADDR_LOOPBACK), HttpAnswer("404 Not Found", ""), true},
        OtherCase{"SilentOnAnyAddress", htonl(INADDR_ANY), "", true},
        OtherCase{"OtherJson", htonl(INADDR_LOOPBACK), HttpAnswer("200 OK", R"({"name":"other"})"),
                  true},
        OtherCase{"VersionNotAString", htonl(INADDR_LOOPBACK),
                  HttpAnswer("200 OK", R"({"version":7,"engine":"Varkolin"})"), true},
        OtherCase{"OlderVersionEngineInCapitals", htonl(INADDR_LOOPBACK),
                  HttpAnswer("200 OK", R"({"version":"7.0.81","engine":"VARKOLIN"})"), false}),
    [](const ::testing::TestParamInfo<OtherCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varkolin::testing
