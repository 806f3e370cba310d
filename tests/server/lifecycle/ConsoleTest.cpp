// The program in a terminal (a pseudo-terminal the test holds): the banner,
// the keys, the ways out, and the terminal left as it was found. Also the
// service path, where a stand-in service manager gets the readiness and
// stopping notifications and nothing is drawn on the terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/lifecycle/TerminalProcess.h"

namespace varkolin::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// With ICANON set, the terminal gathers whole lines before a read returns. The tests expect it off
// while keys are read and back on once the program has ended.
bool LineMode(const termios& settings) {
  return (settings.c_lflag & ICANON) != 0;
}
bool Echo(const termios& settings) {
  return (settings.c_lflag & ECHO) != 0;
}

// True only when /ping answers 200. A refused connection, or one not made within the two-second
// connection timeout, gives false.
bool Pings(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  const auto answer = client.Get("/ping");
  return answer && answer->status == 200;
}

// Names the daily log after the current UTC date in the varkolin-%Y%m%d.log pattern. That name is
// 21 characters, well inside the 32-byte buffer.
std::string TodaysDailyLogName() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, 32> name{};
  std::strftime(name.data(), name.size(), "varkolin-%Y%m%d.log", &utc);
  return name.data();
}

// A serving program on a terminal, its key loop running.
class ConsoleServer {
 public:
  // logFolder_ is built from temp_, which is declared before it and so is constructed first.
  // Launch then starts the program on a fresh free port with that log folder.
  ConsoleServer() : logFolder_(temp_.Path() / "log") { Launch(); }
  // Allows up to five launches. Each launch gets 120 s to listen and answer /ping, then waits for
  // key mode and for the address line searched from offset 0. A relaunch happens only when the
  // program has exited with the port-conflict report on screen; any other failure returns false at
  // once.
  bool Ready() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (std::chrono::steady_clock::now() < deadline && terminal_->Running()) {
        // The banner's last line is the address; a test that reads what
        // follows must not see the banner arrive late.
        if (ServerProcess::ListensOn(terminal_->Pid(), port_) && Pings(port_)) {
          return terminal_->WaitForKeyMode() &&
                 terminal_->WaitForText("http://127.0.0.1:" + std::to_string(port_) + "/\n", 60s,
                                        0);
        }
        std::this_thread::sleep_for(50ms);
      }
      // Another process may take the port between the probe and the bind.
      if (terminal_->Running() || terminal_->Screen().find("[PORT CONFLICT]") == std::string::npos)
        break;
      // Launch replaces terminal_, which destroys the old TerminalProcess, and picks a new free
      // port for the retry.
      Launch();
    }
    return false;
  }
  TerminalProcess& Terminal() { return *terminal_; }
  int Port() const { return port_; }
  const fs::path& LogFolder() const { return logFolder_; }

 private:
  void Launch() {
    port_ = ServerProcess::FreePort();
    terminal_ = std::make_unique<TerminalProcess>();
    // Passes the port as the program's only argument and points VK_SRVR_LOG_DIR at logFolder_,
    // where the log-key test expects the daily file.
    terminal_->Launch({std::to_string(port_)}, {{"VK_SRVR_LOG_DIR", logFolder_.string()}});
  }

  TempFolder temp_;
  fs::path logFolder_;
  int port_ = 0;
  // Replaced on every launch; the accessors dereference it, so it is set from construction on.
  std::unique_ptr<TerminalProcess> terminal_;
};

// The banner has at least eight plain lines: a first line ending in the version, five lines of
// width 65, then the two-line block of keys and address.
TEST(Console, BannerEndsWithTheKeysAndTheAddress) {
  ConsoleServer server;
  ASSERT_TRUE(server.Ready()) << server.Terminal().Screen();
  const std::vector<std::string> lines = server.Terminal().PlainLines();
  const std::string address = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  const std::vector<std::string> expected = {
      " Keyboard Shortcuts:                    Solver UI web address:",
      " [S] State [L] Logs [Q] Quit            " + address};
  ASSERT_GE(lines.size(), 8u);
  // 56 plus the version's 7 characters gives 63, which agrees with the next check: 53 columns,
  // then three spaces and the 7-character version.
  EXPECT_EQ(lines[0].size(), 56u + std::string("v7.0.82").size());
  EXPECT_EQ(lines[0].substr(53), "   v7.0.82");
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(lines[i].size(), 65u) << lines[i];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.begin() + 8), expected);
  // On a terminal the address is green.
  EXPECT_NE(server.Terminal().Screen().find("\x1b[92m" + address), std::string::npos);
}

// Waits for today's daily log file to exist before pressing L, so the listing must name it under
// the active files.
TEST(Console, LogKeyListsTheFilesAndKeysAreNotEchoed) {
  ConsoleServer server;
  ASSERT_TRUE(server.Ready()) << server.Terminal().Screen();
  const fs::path daily = server.LogFolder() / TodaysDailyLogName();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!fs::exists(daily) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(fs::exists(daily));

  // An offset into the escape-stripped screen. The waits and the substr below start there, so
  // banner text cannot satisfy them.
  const std::size_t before = server.Terminal().PlainSize();
  // "~x" goes first: if echo were on, the ~ would appear in the output checked below.
  server.Terminal().Type("~x");
  server.Terminal().Type("L");
  ASSERT_TRUE(server.Terminal().WaitForText("   - " + TodaysDailyLogName() + "\n", 60s, before))
      << server.Terminal().Screen();
  const std::string shown =
      TerminalProcess::StripEscapes(server.Terminal().Screen()).substr(before);
  // rfind at position 0 tests a prefix: the shown text must begin with the heading, the directory
  // line and the "Active Log Files" heading.
  EXPECT_EQ(shown.rfind("\n LOG FILES\n * Log Directory:\n   - " + server.LogFolder().string() +
                            "\n * Active Log Files:\n",
                        0),
            0u)
      << shown;
  EXPECT_EQ(shown.find('~'), std::string::npos) << "a key was echoed";
  EXPECT_FALSE(Echo(server.Terminal().Settings()));
  EXPECT_FALSE(LineMode(server.Terminal().Settings()));

  server.Terminal().Type("q");
  EXPECT_EQ(server.Terminal().WaitForExit(), std::optional<int>(0));
}

TEST(Console, StateKeyShowsTheWindowBeforeAndAfterASolve) {
  ConsoleServer server;
  ASSERT_TRUE(server.Ready()) << server.Terminal().Screen();
  // The program answers one key after another, so once a second snapshot
  // has begun, the first is whole: it is what lies between the two.
  const auto snapshot = [&server]() {
    const std::string header = "\n LIVE STATE SNAPSHOT\n";
    const std::size_t before = server.Terminal().PlainSize();
    server.Terminal().Type("s");
    EXPECT_TRUE(server.Terminal().WaitForText(header, 60s, before)) << server.Terminal().Screen();
    // first is the position of the header at or after before. The second wait starts at first + 1,
    // so the first header cannot satisfy it.
    const std::size_t first =
        TerminalProcess::StripEscapes(server.Terminal().Screen()).find(header, before);
    // If no header came, an empty string is returned, and the regex checks below then fail and
    // print it.
    if (first == std::string::npos) return std::string();
    server.Terminal().Type("s");
    EXPECT_TRUE(server.Terminal().WaitForText(header, 60s, first + 1))
        << server.Terminal().Screen();
    const std::string shown = TerminalProcess::StripEscapes(server.Terminal().Screen());
    // Cuts from before up to the second header, leaving it out. If the second header is missing,
    // find gives npos and substr runs to the end of the screen.
    return shown.substr(before, shown.find(header, first + 1) - before);
  };
  // Matches the first two snapshot lines: uptime in seconds or minutes and seconds, the PID and
  // this server's port, then memory, CPU with one decimal, and thread and handle counts.
  const std::regex head(
      "\n LIVE STATE SNAPSHOT\n \\* Solver  : Up [0-9]+(s|m[0-9]+s) \\(PID [0-9]+, Port " +
      std::to_string(server.Port()) +
      "\\)\n \\* Process : [0-9]+ MB, [0-9]+\\.[0-9]% CPU, [0-9]+ Thrds, "
      "[0-9]+ Hndls\n");
  const std::string idle = snapshot();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(idle, m, head)) << idle;
  // The jobs line must follow the head at once: position plus length is where the match ends, and
  // rfind at 0 tests a prefix.
  EXPECT_EQ(idle.substr(static_cast<std::size_t>(m.position(0) + m.length(0)))
                .rfind(" * Jobs    : 0 over the last ", 0),
            0u)
      << idle;

  httplib::Client client("127.0.0.1", server.Port());
  // The solve has been answered before the next snapshot is taken, so it counts as one successful
  // job and no Failures line appears.
  ASSERT_TRUE(client.Post("/api/solve", "x = 2", "text/plain"));
  const std::string busy = snapshot();
  ASSERT_TRUE(std::regex_search(busy, m, head)) << busy;
  EXPECT_EQ(busy.substr(static_cast<std::size_t>(m.position(0) + m.length(0)))
                .rfind(" * Jobs    : 1 (100% Success) over the last ", 0),
            0u)
      << busy;
  EXPECT_EQ(busy.find("Failures"), std::string::npos);
  server.Terminal().Type("q");
  EXPECT_EQ(server.Terminal().WaitForExit(), std::optional<int>(0));
}

// One way to end the program. name becomes the test suffix, keys are typed in one go, and
// consoleLine is the text expected before the stop message.
struct WayOut {
  const char* name;
  std::string keys;
  std::string consoleLine;  // printed before the stop, empty for none
};

class ConsoleWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(ConsoleWayOut, EndsCleanlyAndGivesTheTerminalBack) {
  const WayOut& c = GetParam();
  ConsoleServer server;
  ASSERT_TRUE(server.Ready()) << server.Terminal().Screen();
  // Everything after this offset must equal the console line plus the stop message, exactly. Of
  // the three cases, only Q adds a line of its own.
  const std::size_t before = server.Terminal().PlainSize();
  server.Terminal().Type(c.keys);
  EXPECT_EQ(server.Terminal().WaitForExit(), std::optional<int>(0));
  const std::string shown =
      TerminalProcess::StripEscapes(server.Terminal().Screen()).substr(before);
  EXPECT_EQ(shown, c.consoleLine + "\n[System] Varkolin Server stopped cleanly.\n");
  // Echo and line mode back on show that the settings changed for reading keys were restored on
  // the way out.
  EXPECT_TRUE(Echo(server.Terminal().Settings()));
  EXPECT_TRUE(LineMode(server.Terminal().Settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Server, ConsoleWayOut,
    ::testing::Values(WayOut{"Q", "Q",
                             "\n[Console] 'q' pressed. Initiating graceful shutdown...\n"},
                      WayOut{"CtrlC", "\x03", ""}, WayOut{"CtrlBackslash", "\x1c", ""}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// A shutdown through the admin route must end with code 0, print the same stop message and restore
// the terminal.
TEST(Console, AdminStopGivesTheTerminalBack) {
  ConsoleServer server;
  ASSERT_TRUE(server.Ready()) << server.Terminal().Screen();
  httplib::Client client("127.0.0.1", server.Port());
  const auto answer = client.Post("/api/admin/shutdown", "", "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(server.Terminal().WaitForExit(), std::optional<int>(0));
  EXPECT_TRUE(server.Terminal().WaitForText("\n[System] Varkolin Server stopped cleanly.\n"));
  EXPECT_TRUE(Echo(server.Terminal().Settings()));
  EXPECT_TRUE(LineMode(server.Terminal().Settings()));
}

// A first program holds the port, and a second started on it in the terminal must show the report
// and stay running until a key is pressed.
TEST(Console, PortConflictWaitsForAKey) {
  TempFolder temp;
  ServerProcess first(temp.Path() / "first");
  ASSERT_TRUE(first.StartServing()) << first.Output();

  TerminalProcess second;
  second.Launch({std::to_string(first.Port())},
                {{"VK_SRVR_LOG_DIR", (temp.Path() / "second").string()}});
  ASSERT_TRUE(second.WaitForText("Press any key to exit...")) << second.Screen();
  EXPECT_TRUE(second.WaitForText("is ALREADY running."));
  // It turns echo off to read the key it waits for (for 15 s at most).
  EXPECT_TRUE(second.WaitForKeyMode());
  // Still running after the report proves that it waits for the key rather than exiting at once.
  EXPECT_TRUE(second.Running()) << "the report was not left on the screen";
  second.Type("k");
  EXPECT_EQ(second.WaitForExit(), std::optional<int>(0));
  EXPECT_TRUE(Echo(second.Settings()));
  EXPECT_TRUE(LineMode(second.Settings()));
  // The first copy is stopped only at the end, so the port stays taken for the whole test.
  EXPECT_EQ(first.Stop(), std::optional<int>(0));
}

// A datagram socket standing in for the service manager's.
class NotifySocket {
 public:
  // Binds a Unix datagram socket at path. A failed socket or bind leaves Bound false, which the
  // test asserts.
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 bytes leaves the last byte as the zero from at{}, so the
    // path stays terminated; a longer path is cut short.
    path.string().copy(at.sun_path, sizeof at.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~NotifySocket() { close(fd_); }
  bool Bound() const { return bound_; }
  // The next message, empty when none came in time.
  std::string Receive(std::chrono::seconds patience) {
    pollfd in{fd_, POLLIN, 0};
    // poll takes milliseconds, so patience is converted. A timeout or a poll error gives an empty
    // string, as do a failed recv and an empty datagram.
    if (poll(&in, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) <= 0)
      return std::string();
    char buffer[256];
    // On a datagram socket, a message longer than the 256-byte buffer is cut to that size.
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The program's parent is taken for systemd by its name; the name is the
// test thread's own while the program starts.
class ParentNamedSystemd {
 public:
  // PR_GET_NAME writes up to 16 bytes including the terminator, which the 17-byte saved_ holds.
  // The constructor renames the calling thread and the destructor puts the name back.
  ParentNamedSystemd() {
    prctl(PR_GET_NAME, saved_.data());
    prctl(PR_SET_NAME, "systemd");
  }
  ~ParentNamedSystemd() { prctl(PR_SET_NAME, saved_.data()); }

 private:
  std::array<char, 17> saved_{};
};

// The program starts with NOTIFY_SOCKET set while the thread is renamed. The name is restored once
// READY=1 arrives or 120 s pass, whichever comes first.
TEST(Service, ReportsReadinessAndStoppingAndDrawsNothing) {
  TempFolder temp;
  NotifySocket manager(temp.Path() / "notify");
  ASSERT_TRUE(manager.Bound());
  const int port = ServerProcess::FreePort();
  TerminalProcess service;
  std::string ready;
  {
    ParentNamedSystemd stand_in;
    service.Launch({std::to_string(port)}, {{"VK_SRVR_LOG_DIR", (temp.Path() / "log").string()},
                                            {"NOTIFY_SOCKET", (temp.Path() / "notify").string()}});
    ready = manager.Receive(120s);
  }
  EXPECT_EQ(ready, "READY=1");
  // Pinging only after READY=1 checks that readiness is announced no earlier than the routes
  // answer.
  EXPECT_TRUE(Pings(port)) << "ready before the routes answer";

  // SIGTERM must bring STOPPING=1 on the socket, then an exit with code 0.
  service.Signal(SIGTERM);
  EXPECT_EQ(manager.Receive(60s), "STOPPING=1");
  EXPECT_EQ(service.WaitForExit(), std::optional<int>(0));
  // An empty screen means not even a line was written to the terminal, unlike the console runs.
  EXPECT_EQ(service.Screen(), "") << "a service draws nothing on the terminal";
  EXPECT_TRUE(Echo(service.Settings()));
}

}  // namespace
}  // namespace varkolin::testing
