#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varkolin {

// Text that came with a request (a path, a header value, a program's
// report) is written into log lines only through here: one request must
// never be able to start a line of its own, drive the terminal of whoever
// reads the log, or add megabytes to it.
class LogText {
 public:
  // Enough for any path or value a person would want to read in a log.
  static constexpr std::size_t kFieldBytes = 512;
  // A report excerpt: the first message or two, never a whole program.
  static constexpr std::size_t kExcerptBytes = 2048;

  // The text on one line: C0 controls (line ends and TAB included), DEL
  // and the C1 controls as \u00XX, a byte that is no part of well-formed
  // UTF-8 as \xNN; cut on a character boundary after `maxBytes` bytes of
  // the original, with what was left out said at the end.
  static std::string Field(std::string_view text, std::size_t maxBytes = kFieldBytes);
};

// Refusals cost a client nothing to provoke, so their lines are limited to a
// number per window; the first refusal over the limit says that lines are
// left out, and the first line of a later window says how many were.
class LogRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  LogRateLimit(std::size_t linesPerWindow, Clock::duration window);

  // The lines to write for one refusal line offered at `now` (none, the
  // line itself, or a notice with or before it). Safe from any thread.
  std::vector<std::string> Offer(std::string line, Clock::time_point now);

  // The count of lines left out and not yet told (none or one line): a
  // flood that ends with the server has no later window to tell it in.
  std::vector<std::string> Flush();

 private:
  void TellDropped(std::vector<std::string>& lines);

  std::mutex lock_;
  const std::size_t limit_;
  const Clock::duration window_;
  std::optional<Clock::time_point> windowStart_;
  std::size_t inWindow_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace varkolin
