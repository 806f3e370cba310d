/*
 * Wraps the process's terminal: colour escapes that vanish when output is redirected, flushed
 * writes, and a raw key mode for standard input. KeyMode and Restore share the settings saved by
 * the first key mode, guarded by one process-wide mutex, so a restore from an exit path and a
 * KeyMode destructor put the terminal back only once. ReadKeys waits with poll and reads whatever
 * bytes are ready.
 */
#include "server/console/ConsoleTerminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace varkolin {

namespace {

std::mutex& TerminalLock() {
  static std::mutex lock;
  return lock;
}

// The settings before key mode began; guarded by TerminalLock.
termios savedSettings{};
bool settingsSaved = false;

}  // namespace

std::string ConsoleTerminal::Code(Colour colour) {
  if (isatty(STDOUT_FILENO) != 1) return std::string();
  switch (colour) {
    case Colour::Blue:
      return "\x1b[94m";
    case Colour::Cyan:
      return "\x1b[96m";
    case Colour::Gray:
      return "\x1b[37m";
    case Colour::Green:
      return "\x1b[92m";
    case Colour::Red:
      return "\x1b[91m";
    case Colour::Yellow:
      return "\x1b[93m";
  }
  return std::string();
}

std::string ConsoleTerminal::ResetCode() {
  return isatty(STDOUT_FILENO) == 1 ? "\x1b[0m" : std::string();
}

void ConsoleTerminal::Write(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

ConsoleTerminal::KeyMode::KeyMode() {
  if (isatty(STDIN_FILENO) != 1) return;
  std::lock_guard<std::mutex> lock(TerminalLock());
  termios current{};
  if (tcgetattr(STDIN_FILENO, &current) != 0) return;
  // Only the first key mode saves the settings; a nested one would otherwise save the already
  // altered settings and restore those.
  if (!settingsSaved) {
    savedSettings = current;
    settingsSaved = true;
  }
  termios keys = current;
  // ISIG stays: Ctrl+C and Ctrl+\ still reach the stop-signal watcher.
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // VMIN and VTIME of zero make read return at once with whatever is there; ReadKeys does the
  // waiting with poll.
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  active_ = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

ConsoleTerminal::KeyMode::~KeyMode() {
  if (active_) Restore();
}

void ConsoleTerminal::Restore() noexcept {
  std::lock_guard<std::mutex> lock(TerminalLock());
  if (!settingsSaved) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  settingsSaved = false;
}

std::optional<std::string> ConsoleTerminal::ReadKeys(std::chrono::milliseconds wait) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&input, 1, static_cast<int>(wait.count()));
  if (ready == 0) return std::string();
  // A signal that interrupts the wait counts as no key, not as the end of input.
  if (ready < 0) return errno == EINTR ? std::optional<std::string>(std::string()) : std::nullopt;
  if ((input.revents & POLLIN) == 0) return std::nullopt;
  char buffer[64];
  const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::string();
  return std::nullopt;
}

}  // namespace varkolin
