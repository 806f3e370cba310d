/*
 * Draws the start-up banner, answers the S and L keys with a live state snapshot and a log file
 * listing, and runs the key loop that turns a Q into a stop request. BannerLines builds the eight
 * plain lines, and PrintConsoleBanner colours them by column through the Console_WriteLn helpers,
 * which cut each line with Slice. The key loop reads keys without blocking and waits on the
 * lifetime in 100 ms steps, so a stop requested elsewhere ends it within about a tenth of a
 * second. Both printers catch every exception, so a key press never ends the loop.
 */
#include <chrono>
#include <filesystem>

#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"
#include "server/Program.h"
#include "server/console/ConsoleTerminal.h"

namespace varkolin {

namespace {

using Colour = ConsoleTerminal::Colour;
namespace fs = std::filesystem;

// "Varkolin" in six rows; the first row leaves room for the version.
constexpr const char* kBannerArt[] = {
    R"( __      __                 _              _         )",
    R"( \ \    / /                | |            | |  _                 )",
    R"(  \ \  / /    __ _   _ __  | | __   ___   | | (_)  _ __          )",
    R"(   \ \/ /    / _` | | '__| | |/ /  / _ \  | | | | | '_ \         )",
    R"(    \  /    | (_| | | |    |   <  | (_) | | | | | | | | |        )",
    R"(     \/      \__,_| |_|    |_|\_\  \___/  |_| |_| |_| |_|        )",
};

// Returns the part of text from index from up to index to. A start past the end gives an empty
// string instead of letting substr throw, and substr clamps the count, so to may run past the end:
// Slice("abc", 1, 10) gives "bc".
std::string Slice(std::string_view text, std::size_t from, std::size_t to) {
  if (from >= text.size()) return std::string();
  return std::string(text.substr(from, to - from));
}

// A log file as the listing shows it: relative to the log folder when it
// lies inside, else in full.
std::string ListedPath(const std::string& path) {
  // Both sides are normalised before lexically_relative compares them. A file outside the folder
  // comes back starting with "..", and a file that cannot be related to the folder comes back
  // empty; both are then shown in full. With the folder "/var/log/vk", "/var/log/vk/job/j.json"
  // lists as "job/j.json", while "/tmp/x.log" gives "../../../tmp/x.log" and so lists as
  // "/tmp/x.log".
  const fs::path full = fs::path(path).lexically_normal();
  const std::string relative =
      full.lexically_relative(fs::path(Program::LogDirectory).lexically_normal()).generic_string();
  if (relative.empty() || relative.rfind("..", 0) == 0) return full.generic_string();
  return relative;
}

}  // namespace

std::vector<std::string> Program::BannerLines(int port) {
  std::vector<std::string> lines;
  // Only the first art row carries the version.
  lines.push_back(std::string(kBannerArt[0]) + "   v" + std::string(kVersion));
  // Rows 1-5 follow row 0, giving six art lines. The two text lines below bring the total to the
  // eight lines that PrintConsoleBanner indexes.
  for (std::size_t i = 1; i < std::size(kBannerArt); ++i) lines.emplace_back(kBannerArt[i]);
  lines.emplace_back(" Keyboard Shortcuts:                    Solver UI web address:");
  // The address is built from kListenAddress and the given port, so the banner shows the port in
  // use. This line's help text fills exactly 40 columns, which puts the address at column 40,
  // where Console_WriteLn05 turns green.
  lines.push_back(" [S] State [L] Logs [Q] Quit            http://" + std::string(kListenAddress) +
                  ":" + std::to_string(port) + "/");
  return lines;
}

void Program::Console_WriteLn03(std::string_view text) {
  // The reset code comes after the newline, so the colour holds across the whole line before it is
  // cleared.
  ConsoleTerminal::Write(ConsoleTerminal::Code(Colour::Blue) + Slice(text, 0, 45) +
                         ConsoleTerminal::Code(Colour::Cyan) + Slice(text, 45, text.size()) + "\n" +
                         ConsoleTerminal::ResetCode());
}

void Program::Console_WriteLn04(std::string_view text) {
  // The reset before the gray code makes the third band start from default attributes instead of
  // carrying over the cyan.
  ConsoleTerminal::Write(ConsoleTerminal::Code(Colour::Blue) + Slice(text, 0, 45) +
                         ConsoleTerminal::Code(Colour::Cyan) + Slice(text, 45, 53) +
                         ConsoleTerminal::ResetCode() + ConsoleTerminal::Code(Colour::Gray) +
                         Slice(text, 53, text.size()) + "\n" + ConsoleTerminal::ResetCode());
}

void Program::Console_WriteLn05(std::string_view text) {
  // The first band carries no colour code of its own. In the banner that band follows a reset, so
  // the shortcut help stays plain.
  ConsoleTerminal::Write(Slice(text, 0, 40) + ConsoleTerminal::Code(Colour::Green) +
                         Slice(text, 40, text.size()) + "\n" + ConsoleTerminal::ResetCode());
}

void Program::PrintConsoleBanner() {
  // This relies on BannerLines returning exactly eight lines, since indexes 0 to 7 are read
  // without checks.
  const std::vector<std::string> lines = BannerLines(Port);
  ConsoleTerminal::Write(ConsoleTerminal::Code(Colour::Cyan));
  Console_WriteLn04(lines[0]);
  for (std::size_t i = 1; i <= 5; ++i) Console_WriteLn03(lines[i]);
  ConsoleTerminal::Write(ConsoleTerminal::ResetCode() + lines[6] + "\n");
  Console_WriteLn05(lines[7]);
}

void Program::PrintConsoleHealthStatus() {
  try {
    if (!Stats) return;
    const AppPerfStats::HealthDetails h = Stats->GetHealthDetails();
    const int jobs = h.WindowSuccesses + h.WindowFailures;
    // Example: 9 successes and 1 failure give 10 jobs and a rate of 90, shown as "90% Success".
    // With no jobs in the window the 100 is never printed, because the percentage is left out.
    const double rate = jobs <= 0 ? 100.0 : static_cast<double>(h.WindowSuccesses) / jobs * 100.0;
    std::string out = "\n" + ConsoleTerminal::Code(Colour::Cyan) + " LIVE STATE SNAPSHOT\n" +
                      ConsoleTerminal::ResetCode();
    out += " * Solver  : Up " + h.Uptime + " (PID " + std::to_string(h.ProcessId) + ", Port " +
           std::to_string(Port) + ")\n";
    out += " * Process : " + std::to_string(h.MemoryMb) + " MB, " +
           InvariantNumber::FormatF(h.CpuPercent, 1) + "% CPU, " + std::to_string(h.Threads) +
           " Thrds, " + std::to_string(h.Handles) + " Hndls\n";
    out += " * Jobs    : " + std::to_string(jobs) + " " +
           (jobs > 0 ? "(" + InvariantNumber::FormatF(rate, 0) + "% Success) " : std::string()) +
           "over the last " + h.WindowAge + "\n";
    // The failure line appears only when there are failures. Its red lasts until the reset
    // appended below.
    if (h.WindowFailures > 0) {
      out += ConsoleTerminal::Code(Colour::Red) +
             " * Failures: " + std::to_string(h.WindowFailures) + " Failed\n";
    }
    out += ConsoleTerminal::ResetCode();
    ConsoleTerminal::Write(out);
  } catch (const std::exception& e) {
    // A standard exception's text is shown in red; anything else is dropped silently, so a key
    // handler never throws into the loop.
    ConsoleTerminal::Write(ConsoleTerminal::Code(Colour::Red) +
                           "\n[Console Health Snapshot Error]: " + e.what() + "\n" +
                           ConsoleTerminal::ResetCode());
  } catch (...) {
  }
}

void Program::PrintConsoleLogPaths() {
  try {
    // Nothing is printed before the logger exists or when the log directory is blank.
    if (!Logger || Utf8Text::Trim(LogDirectory).empty()) return;
    std::string out =
        "\n" + ConsoleTerminal::Code(Colour::Cyan) + " LOG FILES\n" + ConsoleTerminal::ResetCode();
    out += " * Log Directory:\n";
    out += "   - " + LogDirectory + "\n";
    const std::vector<std::string> active = Logger->GetActiveLogFilesPaths();
    if (!active.empty()) {
      out += " * Active Log Files:\n";
      for (const std::string& path : active) {
        std::error_code ec;
        // Active paths that are not regular files at this moment are skipped. The error_code
        // overload keeps a failing check from throwing.
        if (!fs::is_regular_file(path, ec)) continue;
        out += "   - " + ListedPath(path) + "\n";
      }
    }
    out += ConsoleTerminal::ResetCode();
    ConsoleTerminal::Write(out);
  } catch (const std::exception& e) {
    ConsoleTerminal::Write(ConsoleTerminal::Code(Colour::Red) + "\n[Console Log Paths Error]: " +
                           e.what() + "\n" + ConsoleTerminal::ResetCode());
  } catch (...) {
  }
}

void Program::RunConsoleKeyLoop(ServerLifetime& lifetime, bool interactiveOutput) {
  ConsoleTerminal::KeyMode keys;
  // The key mode is held for the whole loop. When it cannot be activated, as on a console with no
  // keyboard input, the server runs without key handling.
  if (!keys.Active()) return;
  while (!lifetime.WaitForStop(std::chrono::milliseconds(0))) {
    try {
      const std::optional<std::string> pressed =
          ConsoleTerminal::ReadKeys(std::chrono::milliseconds(0));
      // An escape sequence is one key (an arrow, a function key) whose
      // letters must not count: F2 sends "ESC O Q".
      if (pressed && !pressed->empty() && pressed->front() != '\x1b') {
        // The keys of one read are handled in order. A Q returns at once, so keys after it in the
        // same read are dropped, while one read may trigger both S and L.
        for (const char key : *pressed) {
          if (key == 'q' || key == 'Q') {
            if (interactiveOutput) {
              ConsoleTerminal::Write("\n[Console] 'q' pressed. Initiating graceful shutdown...\n");
            }
            lifetime.RequestStop();
            return;
          }
          if (key == 's' || key == 'S') PrintConsoleHealthStatus();
          if (key == 'l' || key == 'L') PrintConsoleLogPaths();
        }
      }
    } catch (...) {
    }
    // This 100 ms wait sets the polling pace and leaves the loop as soon as a stop is requested.
    if (lifetime.WaitForStop(std::chrono::milliseconds(100))) break;
  }
}

}  // namespace varkolin
