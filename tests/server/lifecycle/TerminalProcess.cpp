/*
 * Runs the server binary on a pseudo-terminal and records everything it writes. The constructor
 * opens the terminal and starts a reader thread that polls the master side, appends output to
 * screen_ under lock_ and wakes waiters on grew_. Launch gives the slave side to the child as its
 * controlling terminal and standard streams. Tests type through the master, read the raw screen or
 * a plain copy without CSI sequences and carriage returns, and wait for text or for echo to turn
 * off. The destructor kills the child, sets closed_, joins the reader and only then closes both
 * descriptors.
 */
#include "tests/server/lifecycle/TerminalProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

namespace varkolin::testing {

TerminalProcess::TerminalProcess() {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  // Close-on-exec keeps both ends out of programs that get exec'd; the dup2 copies made in the
  // launch hook do not carry the flag, so the child's standard streams stay open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  reader_ = std::thread([this] { ReadLoop(); });
}

TerminalProcess::~TerminalProcess() {
  // Before the terminal closes under it.
  child_.Kill();
  {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
  }
  if (reader_.joinable()) reader_.join();
  close(master_);
  close(slave_);
}

void TerminalProcess::Launch(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  child_.Launch(VARKOLIN_SERVER_BINARY, args, env, [this] {
    // setsid leaves the child with no controlling terminal, which TIOCSCTTY needs before the slave
    // can become its own.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    return true;
  });
}

void TerminalProcess::ReadLoop() {
  char buffer[4096];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (closed_) return;
    }
    pollfd in{master_, POLLIN, 0};
    // The 50 ms timeout lets the loop see closed_ soon after it is set, even while the program
    // writes nothing.
    if (poll(&in, 1, 50) <= 0) continue;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    {
      std::lock_guard<std::mutex> lock(lock_);
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    grew_.notify_all();
  }
}

void TerminalProcess::Type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) < 0) throw std::runtime_error("typing failed");
}

std::string TerminalProcess::Screen() const {
  std::lock_guard<std::mutex> lock(lock_);
  return screen_;
}

std::string TerminalProcess::StripEscapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Skips ESC and '[', then parameter bytes up to the final byte in '@'..'~', which the loop's
      // ++i steps past: "\x1b[31mA" yields "A".
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    if (text[i] != '\r') out += text[i];
  }
  return out;
}

std::vector<std::string> TerminalProcess::PlainLines() const {
  const std::string plain = StripEscapes(Screen());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A trailing newline gives a last empty line: "a\nb\n" yields "a", "b", "". An empty screen
  // yields one empty line.
  while (start <= plain.size()) {
    const std::size_t end = plain.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(plain.substr(start));
      break;
    }
    lines.push_back(plain.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::size_t TerminalProcess::PlainSize() const {
  return StripEscapes(Screen()).size();
}

bool TerminalProcess::WaitForText(const std::string& text, std::chrono::seconds patience,
                                  std::size_t from) const {
  std::unique_lock<std::mutex> lock(lock_);
  // The predicate runs under lock_ once at the start and on each wake, so text already on screen
  // returns at once; from counts plain characters, as PlainSize reports them.
  return grew_.wait_for(lock, patience, [&] {
    const std::string plain = StripEscapes(screen_);
    return plain.size() > from && plain.find(text, from) != std::string::npos;
  });
}

termios TerminalProcess::Settings() const {
  termios settings{};
  tcgetattr(slave_, &settings);
  return settings;
}

bool TerminalProcess::WaitForKeyMode(std::chrono::seconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls every 10 ms, since nothing signals a change of settings.
    if ((Settings().c_lflag & ECHO) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void TerminalProcess::Signal(int signal) {
  child_.Signal(signal);
}

bool TerminalProcess::Running() {
  return child_.Running();
}

std::optional<int> TerminalProcess::WaitForExit(std::chrono::seconds deadline) {
  return child_.WaitForExit(deadline);
}

}  // namespace varkolin::testing
