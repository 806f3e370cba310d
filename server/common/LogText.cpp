/*
 * Makes request-supplied text fit for one log line and limits how many refusal lines reach the
 * log. Field cuts the text, copies printable ASCII straight through, and decodes the rest to
 * choose between an escape and the original bytes. LogRateLimit counts lines per window under one
 * mutex and hands back the lines to write instead of writing them itself.
 */
#include "server/common/LogText.h"

#include <cstdio>

#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

void AppendByteEscape(std::string& out, const char* form, unsigned value) {
  char escape[8];
  const int n = std::snprintf(escape, sizeof escape, form, value);
  out.append(escape, static_cast<std::size_t>(n));
}

}  // namespace

std::string LogText::Field(std::string_view text, std::size_t maxBytes) {
  const std::string_view kept = Utf8Text::PrefixBytes(text, maxBytes);
  std::string out;
  out.reserve(kept.size() + 32);
  std::size_t pos = 0;
  while (pos < kept.size()) {
    const auto byte = static_cast<unsigned char>(kept[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = Utf8Text::DecodeNext(kept, pos);
    if (cp == Utf8Text::kReplacement && pos - start == 1 && byte >= 0x80) {
      AppendByteEscape(out, "\\x%02X", byte);
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      AppendByteEscape(out, "\\u%04X", static_cast<unsigned>(cp));
    } else {
      out.append(kept.substr(start, pos - start));
    }
  }
  if (kept.size() < text.size()) {
    out += "... [" + std::to_string(text.size() - kept.size()) + " more bytes]";
  }
  return out;
}

LogRateLimit::LogRateLimit(std::size_t linesPerWindow, Clock::duration window)
    : limit_(linesPerWindow), window_(window) {}

std::vector<std::string> LogRateLimit::Offer(std::string line, Clock::time_point now) {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> guard(lock_);
  // The first offer opens the window. An offer made a full window after the start opens a new one,
  // first reporting how many lines the old window dropped.
  if (!windowStart_ || now - *windowStart_ >= window_) {
    windowStart_ = now;
    inWindow_ = 0;
    TellDropped(lines);
  }
  if (inWindow_ < limit_) {
    ++inWindow_;
    lines.push_back(std::move(line));
  } else if (dropped_++ == 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
    lines.push_back("More than " + std::to_string(limit_) + " requests were refused within " +
                    std::to_string(seconds) + " s: further refusals are not logged until then.");
  }
  return lines;
}

std::vector<std::string> LogRateLimit::Flush() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> guard(lock_);
  TellDropped(lines);
  return lines;
}

void LogRateLimit::TellDropped(std::vector<std::string>& lines) {
  if (dropped_ == 0) return;
  lines.push_back(std::to_string(dropped_) + " refused requests were not logged.");
  dropped_ = 0;
}

}  // namespace varkolin
