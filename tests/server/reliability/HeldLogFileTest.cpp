// One log file of the real program hangs: the kernel holds the program's
// opens of its daily log (a fanotify permission event that is not answered
// until the test ends), as a hung network mount or a stuck disk would. A
// FIFO cannot stand for it, since the logger refuses one before writing. The
// other log files must still get their lines, the program must go on
// answering, and a stop must still end it, naming the stuck file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ServerProcess.h"
#include "tests/server/reliability/ChildEnvironment.h"

namespace varkolin::testing {
namespace {

namespace fs = std::filesystem;

// Watches the opens of the files directly in a folder and, once armed, holds
// those of one process whose file name starts with a prefix; every other
// open goes through at once (this test's own reads included).
class OpenHold {
 public:
  OpenHold(const fs::path& folder, std::string prefix) : prefix_(std::move(prefix)) {
    group_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (group_ < 0) {
      error_ = std::string("fanotify_init: ") + std::strerror(errno);
      return;
    }
    if (::fanotify_mark(group_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        folder.c_str()) != 0) {
      error_ = std::string("fanotify_mark: ") + std::strerror(errno);
      return;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }

  ~OpenHold() {
    Release();
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(wake_, &one, sizeof one);
      thread_.join();
    }
    // Closing the group lets through whatever it still holds.
    if (group_ >= 0) ::close(group_);
    if (wake_ >= 0) ::close(wake_);
  }

  OpenHold(const OpenHold&) = delete;
  OpenHold& operator=(const OpenHold&) = delete;

  // Empty when the hold works; otherwise why not (permission events need
  // CAP_SYS_ADMIN and a kernel built with them).
  const std::string& Error() const { return error_; }

  void HoldOpensBy(pid_t pid) { pid_.store(pid); }
  int Held() const { return held_.load(); }

  void Release() {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    for (const int fd : heldFds_) Answer(fd);
    heldFds_.clear();
  }

 private:
  void Answer(int fd) const {
    fanotify_response response{};
    response.fd = fd;
    response.response = FAN_ALLOW;
    (void)::write(group_, &response, sizeof response);
    ::close(fd);
  }

  static std::string NameOf(int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).filename().string();
  }

  void Take(const fanotify_event_metadata& event) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!released_ && event.pid == pid_.load() && NameOf(event.fd).rfind(prefix_, 0) == 0) {
      heldFds_.push_back(event.fd);
      ++held_;
    } else {
      Answer(event.fd);
    }
  }

  void Run() {
    alignas(fanotify_event_metadata) char buffer[8192];
    pollfd sources[2] = {{group_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
      if (::poll(sources, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (sources[1].revents != 0) return;
      ssize_t length = ::read(group_, buffer, sizeof buffer);
      if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (length <= 0) return;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
        if (event->fd >= 0) Take(*event);
      }
    }
  }

  std::string prefix_;
  std::string error_;
  int group_ = -1;
  int wake_ = -1;
  std::atomic<pid_t> pid_{0};
  std::atomic<int> held_{0};
  std::mutex lock_;
  std::vector<int> heldFds_;
  bool released_ = false;
  std::thread thread_;
};

std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

TEST(HeldLogFile, TheOtherLogsKeepTheirLinesAndTheStopEndsNamingTheStuckFile) {
  TempFolder temp;
  ServerProcess server(temp.Path() / "run");
  fs::create_directories(server.LogFolder());
  ::chmod(server.LogFolder().c_str(), 0700);
  OpenHold hold(server.LogFolder(), "varkolin-");
  if (!hold.Error().empty()) {
    GTEST_SKIP() << "Holding a log file needs fanotify permission events (CAP_SYS_ADMIN): "
                 << hold.Error();
  }
  // The stop leaves the logger of a stuck writer to the end of the process
  // on purpose; the leak check would report it, and would wait for ever to
  // stop the held thread before the exit.
  ServerProcess::Options options;
  options.Env = {{"ASAN_OPTIONS", SanitizerOptionsWith("detect_leaks=0")}};
  ASSERT_TRUE(server.StartServing(options)) << server.Output();

  // Only lines below ERR from here on: the daily log's own writer, not a
  // request thread writing an error at once, is the one that gets held.
  hold.HoldOpensBy(server.Pid());
  httplib::Client client = server.Client();
  const auto first = client.Post("/api/solve", "x = 1", "text/plain");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  ASSERT_TRUE(WaitUntil([&] { return hold.Held() > 0; })) << "the daily log was never opened";

  constexpr int kSolves = 40;
  for (int i = 0; i < kSolves; ++i) {
    const auto answer =
        client.Post("/api/solve", i % 2 == 0 ? "x = 1" : "x = undefinedFunction(1)", "text/plain");
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 200) << i;
  }
  // Read while the daily log is still held.
  const auto jobCount = [&] { return server.JobLog().size(); };
  EXPECT_TRUE(WaitUntil([&] { return jobCount() == kSolves + 1; })) << jobCount();
  const auto failures = [&] {
    return CountContaining(ReadLogLines(server.LogFolder(), "err-varkolin-", ".log"), "[WRN]");
  };
  EXPECT_TRUE(WaitUntil([&] { return failures() >= kSolves / 2; })) << failures();
  EXPECT_EQ(hold.Held(), 1);
  const auto ping = client.Get("/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);

  // The stop ends while the open is still held.
  EXPECT_EQ(server.Stop(), std::optional<int>(0)) << server.Output();
  const std::string output = server.Output();
  std::smatch said;
  ASSERT_TRUE(std::regex_search(output, said,
                                std::regex("The log writer of \\S*/varkolin-[0-9]{8}\\.log did not "
                                           "finish within [0-9]+ s: ([0-9]+) queued lines were "
                                           "not written\\.")))
      << output;
  EXPECT_GE(std::stoi(said[1].str()), kSolves) << output;
  hold.Release();
  EXPECT_EQ(CountContaining(server.DailyLog(), "Success"), 0u);
}

}  // namespace
}  // namespace varkolin::testing
