/*
 * Runs the real server program as a child process for tests, with small helpers around it.
 * StartServing picks a free port, launches the binary with that port as its first argument and its
 * logs sent to LogFolder(), then polls until this child owns the listening socket and /ping
 * answers. Stop sends SIGTERM and waits for the exit code. Output, DailyLog and JobLog read the
 * captured stdout/stderr file and the log files, which are complete only after Stop. RawConnection
 * is a bare loopback TCP socket, TempFolder a scratch directory, and ServingTest gives each test a
 * started server in its own TempFolder.
 */
#include "tests/server/ServerProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/net/LoopbackPort.h"

namespace varkolin::testing {

namespace fs = std::filesystem;

namespace {

// A server that answers early and closes (413 on a body still being sent)
// makes the client's next write fail; that must fail the request, not end
// the whole test program with SIGPIPE.
const bool kIgnoreBrokenPipes = [] {
  // Runs during static initialisation, before any test. The bool exists only so the lambda is
  // called.
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "varkolin-server-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then holds the created
  // path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ignored);
}

// A file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string EndlessFit(int rows, int iterations) {
  // Tolerance 0 keeps the fit from ever converging, so the iteration limit alone bounds the work.
  std::string text = "#@NLR_maxiter = " + std::to_string(iterations) +
                     "\n#@NLR_SOLUTION_METHOD_INDEX = 0\n#@NLR_tol = 0\n[\nx y\n";
  unsigned state = 12345;
  for (int i = 0; i < rows; ++i) {
    // A fixed-seed linear congruential step: every call produces the same text.
    state = state * 1103515245u + 12345u;
    // x runs 0, 0.001, 0.002 and so on; y is (state >> 8) % 1000 / 1000, one of 0.000 to 0.999.
    text += std::to_string(i * 0.001) + " " + std::to_string((state >> 8) % 1000 / 1000.0) + "\n";
  }
  return text + "]\nm(a)=1\nm(b)=1\nm(c)=1\nnlinfit y = a*sin(b*x) + c*cos(a*x)\n";
}

std::vector<std::string> ReadLogLines(const fs::path& folder, const std::string& prefix,
                                      const std::string& suffix) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With an error_code, a missing folder yields no lines instead of throwing.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The length check comes first so that name.size() - suffix.size() cannot wrap around, and so
    // that prefix and suffix cannot overlap in a short name.
    if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(entry.path());
    }
  }
  // Sorting the full paths of a single folder gives name order.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const fs::path& file : files) {
    std::string text = ReadFile(file);
    // The byte-order mark is removed only at the very start of each file.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // A line without its end is still being written: it is read next time.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
  }
  return lines;
}

RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // If socket or connect fails, fd_ ends at -1, so Connected() reports false and every other
  // method does nothing.
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
}

RawConnection::~RawConnection() {
  Close();
}

bool RawConnection::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on this call. The loop resends
    // whatever a partial send left over.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  // Checking fd_ makes a connection that never opened report false even for an empty string.
  return fd_ >= 0;
}

void RawConnection::HalfClose() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void RawConnection::Reset() {
  if (fd_ < 0) return;
  // Linger on with a zero timeout makes close() send a reset instead of the normal end of stream.
  const linger abort{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

std::string RawConnection::ReadSome(std::chrono::milliseconds wait) {
  std::string out;
  if (fd_ < 0) return out;
  pollfd in{fd_, POLLIN, 0};
  // A timeout or an error returns empty. Only one recv of at most 64 KiB follows, so a longer
  // reply arrives over several calls.
  if (poll(&in, 1, static_cast<int>(wait.count())) <= 0) return out;
  char buffer[65536];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n > 0) out.assign(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string RawConnection::ReadAll(std::chrono::milliseconds wait) {
  std::string out;
  char buffer[65536];
  // The wait restarts for each read. The loop ends on a quiet gap of `wait`, on end of stream
  // (recv 0) or on an error, and the socket stays open.
  while (fd_ >= 0) {
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(wait.count())) <= 0) break;
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void RawConnection::Close() {
  if (fd_ >= 0) close(fd_);
  // fd_ goes back to -1, so a later Close, as in the destructor after Reset, does nothing.
  fd_ = -1;
}

bool ServerProcess::ListensOn(pid_t pid, int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // Each row has whitespace-separated fields, the tenth being the socket inode. Only the IPv4
  // table is read.
  std::getline(table, line);  // the heading
  std::string inode;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> node;
    const auto colon = local.find(':');
    // State 0A is listening. The local IP is ignored and only the port is matched: for
    // "0100007F:1F90", base 16 gives 8080. The first matching row wins.
    if (state != "0A" || colon == std::string::npos) continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
      inode = node;
      break;
    }
  }
  if (inode.empty()) return false;
  const std::string target = "socket:[" + inode + "]";
  std::error_code error;
  // The process owns the socket when one of its descriptor links reads "socket:[inode]". A
  // descriptor that vanishes mid-scan reads as an empty path and does not match.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code readError;
    if (fs::read_symlink(entry.path(), readError).string() == target) return true;
  }
  return false;
}

int ServerProcess::FreePort() {
  return support::FreePort();
}

ServerProcess::ServerProcess(fs::path outputFolder) : folder_(std::move(outputFolder)) {
  fs::create_directories(folder_);
}

void ServerProcess::Launch(const Options& options) {
  const fs::path binary =
      options.Binary.empty() ? fs::path(VARKOLIN_SERVER_BINARY) : options.Binary;
  const std::string workDir =
      (options.WorkingDirectory.empty() ? folder_ : options.WorkingDirectory).string();
  const std::string outputPath = (folder_ / "output.txt").string();
  child_.Launch(binary.string(), options.Args, options.Env, [&] {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(workDir.c_str()) != 0) return false;
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    return true;
  });
}

bool ServerProcess::Running() {
  return child_.Running();
}

bool ServerProcess::StartServing(Options options) {
  // A log folder the caller chose is kept; otherwise logs go to LogFolder(), where DailyLog and
  // JobLog look.
  if (options.Env.find("VK_SRVR_LOG_DIR") == options.Env.end()) {
    options.Env["VK_SRVR_LOG_DIR"] = LogFolder().string();
  }
  // Up to five ports are tried. A new port is tried only when the child has exited; a child still
  // running but silent at the 120-second deadline is stopped and the call fails with no retry.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    Options withPort = options;
    // The port always becomes the first argument, ahead of any caller arguments.
    withPort.Args.insert(withPort.Args.begin(), std::to_string(port_));
    Launch(withPort);
    // Generous: a sanitizer build on a loaded machine starts slowly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && Running()) {
      // Only this test's server may answer: one that another test started
      // on the same port would take the requests, and its stop.
      if (ListensOn(Pid(), port_)) {
        httplib::Client client = Client();
        // A short connect timeout keeps one probe from eating into the deadline.
        client.set_connection_timeout(std::chrono::seconds(2));
        if (auto answer = client.Get("/ping"); answer && answer->status == 200) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (Running()) {
      Stop();
      return false;
    }
    // It ended: most likely the port was taken between the probe and the bind.
  }
  return false;
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::seconds deadline) {
  return child_.WaitForExit(deadline);
}

std::optional<int> ServerProcess::Stop() {
  // WaitForExit uses its default 120-second deadline, and the result is nullopt when the program
  // had to be killed.
  if (Running()) child_.Signal(SIGTERM);
  return WaitForExit();
}

std::string ServerProcess::Output() const {
  return ReadFile(folder_ / "output.txt");
}

httplib::Client ServerProcess::Client() const {
  httplib::Client client("127.0.0.1", port_);
  // Long timeouts let a slow solve finish within a single request.
  client.set_read_timeout(std::chrono::seconds(120));
  client.set_write_timeout(std::chrono::seconds(120));
  return client;
}

std::string ServerProcess::HealthHolding(const std::string& text,
                                         std::chrono::seconds patience) const {
  httplib::Client client = Client();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string body;
  for (;;) {
    const auto health = client.Get("/api/admin/health");
    body = health ? health->body : std::string();
    // A failed request counts as an empty body. An empty `text` matches at once, returning the
    // first answer.
    if (body.find(text) != std::string::npos || std::chrono::steady_clock::now() >= deadline)
      return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> ServerProcess::DailyLog() const {
  return ReadLogLines(LogFolder(), "varkolin-", ".log");
}

std::vector<std::string> ServerProcess::JobLog() const {
  // Job records sit in the log folder's "job" subfolder, one file per job.
  return ReadLogLines(LogFolder() / "job", "job-", ".json");
}

void ServingTest::SetUp() {
  // temp_ is declared before server_, so server_ is destroyed first and the folder is removed only
  // after it.
  server_ = std::make_unique<ServerProcess>(temp_.Path() / "run");
  // A failed ASSERT in SetUp skips the test body, and the program's output explains why it never
  // served.
  ASSERT_TRUE(server_->StartServing()) << server_->Output();
}

void ServingTest::TearDown() {
  // A test that already stopped the server, as the NLP test does, is not stopped a second time.
  if (server_ && server_->Running()) {
    EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  }
}

std::vector<std::string> ServingTest::StopAndReadLog() {
  EXPECT_EQ(server_->Stop(), std::optional<int>(0)) << server_->Output();
  return server_->DailyLog();
}

}  // namespace varkolin::testing
