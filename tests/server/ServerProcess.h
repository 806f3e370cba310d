#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/ChildProcess.h"

namespace varkolin::testing {

// A scratch folder removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);
// The lines of every file in `folder` whose name matches prefix*suffix, in
// name order, without the byte-order mark the logger writes first.
std::vector<std::string> ReadLogLines(const std::filesystem::path& folder,
                                      const std::string& prefix, const std::string& suffix);

// A nonlinear fit of `rows` noisy rows that never settles (no tolerance)
// and may take many iterations: `rows` sets how long one iteration takes.
// With tens of thousands of both it is minutes of work, which its client
// ends by leaving.
std::string EndlessFit(int rows, int iterations);

// A plain TCP connection to 127.0.0.1, for requests the HTTP client would
// not send as they are (broken framing, half-closed sockets, drips).
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Shuts the sending side: the server reads end of file.
  void HalfClose();
  // Closes with a reset, as a client that crashed or gave up does.
  void Reset();
  // Everything until the server closes, or until `wait` passes with nothing new.
  std::string ReadAll(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  // What arrives within `wait` (may be empty).
  std::string ReadSome(std::chrono::milliseconds wait);
  void Close();

 private:
  int fd_ = -1;
};

// The real server program, started as a child process with standard input
// from /dev/null and its output captured to a file.
class ServerProcess {
 public:
  struct Options {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;  // VK_* variables of the parent are dropped
    std::filesystem::path Binary;            // default: the built program
    std::filesystem::path WorkingDirectory;  // default: the output folder
  };

  // support::FreePort: callers launch again when the port turns out taken.
  static int FreePort();
  // Whether process `pid` holds the listening socket on 127.0.0.1:`port`.
  // Tests run as several processes at once, each starting servers on ports
  // picked free a moment earlier: two can pick the same one, and then the
  // port answers for a server that is not the test's own.
  static bool ListensOn(pid_t pid, int port);

  explicit ServerProcess(std::filesystem::path outputFolder);
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the program and returns at once.
  void Launch(const Options& options);
  // Starts a serving program on a free port with its logs in LogFolder() and
  // waits until /ping answers. Tries other ports when one was taken meanwhile.
  bool StartServing(Options options = {});
  // Waits for the exit; nullopt when it did not end within the deadline
  // (then it is killed).
  std::optional<int> WaitForExit(std::chrono::seconds deadline = std::chrono::seconds(120));
  // SIGTERM and wait: the exit code of a graceful stop.
  std::optional<int> Stop();

  bool Running();
  int Port() const { return port_; }
  pid_t Pid() const { return child_.Pid(); }
  std::filesystem::path LogFolder() const { return folder_ / "log"; }
  std::string Output() const;
  httplib::Client Client() const;
  // The health answer once it holds `text`, or the last one read when it
  // still does not after `patience`. An answer's counts follow its write,
  // which its client can finish reading (or see fail) a moment before.
  std::string HealthHolding(const std::string& text,
                            std::chrono::seconds patience = std::chrono::seconds(60)) const;
  // The daily log lines (read after Stop, when every queued line is written).
  std::vector<std::string> DailyLog() const;
  std::vector<std::string> JobLog() const;

 private:
  std::filesystem::path folder_;
  ChildProcess child_;
  int port_ = 0;
};

// A test with the real program serving on a free port, stopped gracefully
// at the end (exit code 0 expected).
class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Stops the program and answers its daily log (every queued line is
  // written by then).
  std::vector<std::string> StopAndReadLog();

  TempFolder temp_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace varkolin::testing
