#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/ChildProcess.h"

namespace varkolin::testing {

// The real server program on a pseudo-terminal: standard input, output and
// error are the terminal's, the program leads a session of its own with the
// terminal as its controlling one (so Ctrl+C typed there is a SIGINT), and
// the test holds the other side to type keys and read the screen.
class TerminalProcess {
 public:
  TerminalProcess();
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // VK_* variables of the parent are dropped; `env` adds its own.
  void Launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  // Types bytes as if at the keyboard.
  void Type(const std::string& keys);
  // Everything the program wrote so far, as written (colours, CR LF).
  std::string Screen() const;
  // The screen as lines, without escape sequences and carriage returns.
  std::vector<std::string> PlainLines() const;
  // Waits until the plain screen holds `text` after `from` characters of it.
  bool WaitForText(const std::string& text,
                   std::chrono::seconds patience = std::chrono::seconds(120),
                   std::size_t from = 0) const;
  std::size_t PlainSize() const;
  // The terminal's current settings (those the program set or left).
  termios Settings() const;
  // Waits until the program has turned echo off (its key loop runs).
  bool WaitForKeyMode(std::chrono::seconds patience = std::chrono::seconds(120)) const;
  void Signal(int signal);
  bool Running();
  std::optional<int> WaitForExit(std::chrono::seconds deadline = std::chrono::seconds(120));
  pid_t Pid() const { return child_.Pid(); }

  static std::string StripEscapes(const std::string& text);

 private:
  void ReadLoop();

  int master_ = -1;
  int slave_ = -1;
  ChildProcess child_;
  std::thread reader_;
  mutable std::mutex lock_;
  mutable std::condition_variable grew_;
  std::string screen_;
  bool closed_ = false;
};

}  // namespace varkolin::testing
