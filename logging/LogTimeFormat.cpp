/*
 * Renders a UTC time point through a custom date-time pattern, and fills the one-argument
 * composite level pattern; neither throws. Format splits the time into whole seconds and a 100-ns
 * fraction, turns the seconds into calendar fields in local time or UTC, then walks the pattern
 * one run of equal letters at a time, appending each field through the padding helpers.
 * FormatComposite scans for braces and puts argument0 in place of each valid placeholder, with
 * optional alignment. Month and day names come from fixed English tables, not the process locale.
 */
#include "logging/LogTimeFormat.h"

#include <cstdlib>
#include <ctime>

namespace varkolin {

namespace {

// One tick is 100 ns, so a second holds ten million ticks and a fraction has at most seven digits.
constexpr long long kTicksPerSecond = 10'000'000;

const char* const kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthLong[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
const char* const kDayShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

// The sign goes before the zero padding, so -5 at width 3 gives "-005"; a number wider than width
// is never cut.
void AppendPadded(std::string& out, long long value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

// Counts how many copies of the character at pos follow in a row, so "yyyy-" at 0 gives 4.
int RunLength(const std::string& pattern, std::size_t pos) {
  std::size_t end = pos;
  while (end < pattern.size() && pattern[end] == pattern[pos]) ++end;
  return static_cast<int>(end - pos);
}

// Width 1 or 2 sets the hour digits, and width 3 or more adds minutes: 19800 seconds gives "+5",
// "+05" and "+05:30". A zero offset is written with '+'.
void AppendOffset(std::string& out, long offsetSeconds, int width) {
  out.push_back(offsetSeconds < 0 ? '-' : '+');
  const long magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  const long hours = magnitude / 3600;
  const long minutes = (magnitude % 3600) / 60;
  AppendPadded(out, hours, width >= 2 ? 2 : 1);
  if (width >= 3) {
    out.push_back(':');
    AppendPadded(out, minutes, 2);
  }
}

}  // namespace

// Flooring instead of truncating keeps a time before the epoch on the earlier tick.
long long LogTimeFormat::Ticks(TimePoint utc) {
  using TickDuration = std::chrono::duration<long long, std::ratio<1, kTicksPerSecond>>;
  return std::chrono::floor<TickDuration>(utc.time_since_epoch()).count();
}

std::string LogTimeFormat::Format(TimePoint utc, const std::string& pattern, bool localTime) {
  const long long ticks = Ticks(utc);
  long long seconds = ticks / kTicksPerSecond;
  long long fraction = ticks % kTicksPerSecond;
  // Integer division truncates toward zero: ticks of -5 first give second 0 and fraction -5, which
  // this turns into second -1 and fraction 9,999,995, so the fraction always lies in [0,
  // kTicksPerSecond).
  if (fraction < 0) {
    fraction += kTicksPerSecond;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localTime) {
    localtime_r(&whole, &tm);
  } else {
    gmtime_r(&whole, &tm);
  }
  // tm_gmtoff is the local offset east of UTC in seconds; in UTC mode 'z' writes a zero offset.
  const long offset = localTime ? tm.tm_gmtoff : 0;
  const long long year = static_cast<long long>(tm.tm_year) + 1900;

  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    const int n = RunLength(pattern, i);
    switch (c) {
      case 'y':
        // One or two y give the year modulo 100 ("24" for 2024); three or more pad the full year
        // to the run length, so "yyyyy" gives "02024".
        if (n <= 2) {
          AppendPadded(out, year % 100, n);
        } else {
          AppendPadded(out, year, n);
        }
        i += n;
        break;
      case 'M':
        if (n <= 2) {
          AppendPadded(out, tm.tm_mon + 1, n);
        } else {
          // Three M give the short month name, four or more the full one.
          out += n == 3 ? kMonthShort[tm.tm_mon] : kMonthLong[tm.tm_mon];
        }
        i += n;
        break;
      case 'd':
        if (n <= 2) {
          AppendPadded(out, tm.tm_mday, n);
        } else {
          out += n == 3 ? kDayShort[tm.tm_wday] : kDayLong[tm.tm_wday];
        }
        i += n;
        break;
      case 'H':
        AppendPadded(out, tm.tm_hour, n >= 2 ? 2 : 1);
        i += n;
        break;
      case 'h': {
        // Hour 0 reads as 12 and hour 13 as 1.
        const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
        AppendPadded(out, h12, n >= 2 ? 2 : 1);
        i += n;
        break;
      }
      case 'm':
        AppendPadded(out, tm.tm_min, n >= 2 ? 2 : 1);
        i += n;
        break;
      case 's':
        AppendPadded(out, tm.tm_sec, n >= 2 ? 2 : 1);
        i += n;
        break;
      case 'f':
      case 'F': {
        // Runs longer than seven letters still show seven digits. The fraction is cut, not
        // rounded: 1,234,567 ticks under "fff" are divided by ten four times, giving 123.
        const int digits = n > 7 ? 7 : n;
        long long value = fraction;
        for (int k = digits; k < 7; ++k) value /= 10;
        std::string text;
        AppendPadded(text, value, digits);
        // Under "FFF", 1,200,000 ticks give "120", trimmed to "12"; a zero fraction trims to
        // nothing.
        if (c == 'F') {
          while (!text.empty() && text.back() == '0') text.pop_back();
          // A trimmed fraction also takes the decimal point that stands before it.
          if (text.empty() && !out.empty() && out.back() == '.') out.pop_back();
        }
        out += text;
        i += n;
        break;
      }
      case 't':
        if (n == 1) {
          out.push_back(tm.tm_hour < 12 ? 'A' : 'P');
        } else {
          out += tm.tm_hour < 12 ? "AM" : "PM";
        }
        i += n;
        break;
      case 'z':
        AppendOffset(out, offset, n);
        i += n;
        break;
      case 'K':
        if (localTime) {
          AppendOffset(out, offset, 3);
        } else {
          out.push_back('Z');
        }
        // K is taken one letter at a time, so "KK" writes the zone twice.
        i += 1;
        break;
      case 'g':
        out += "A.D.";
        i += n;
        break;
      case '\'':
      case '"': {
        // Text up to the matching quote is copied, and a backslash passes the next character
        // through; an unterminated quote copies to the end of the pattern.
        std::size_t end = i + 1;
        while (end < pattern.size() && pattern[end] != c) {
          if (pattern[end] == '\\' && end + 1 < pattern.size()) ++end;
          out.push_back(pattern[end]);
          ++end;
        }
        i = end < pattern.size() ? end + 1 : end;
        break;
      }
      case '\\':
        if (i + 1 < pattern.size()) {
          out.push_back(pattern[i + 1]);
          i += 2;
        } else {
          out.push_back('\\');
          i += 1;
        }
        break;
      // The % prefix itself writes nothing.
      case '%':
        i += 1;
        break;
      default:
        out.push_back(c);
        i += 1;
        break;
    }
  }
  return out;
}

std::string LogTimeFormat::FormatComposite(const std::string& pattern,
                                           const std::string& argument0) {
  std::string out;
  out.reserve(pattern.size() + argument0.size());
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    // Doubled braces are literal. A single '{' that does not open a valid placeholder is written
    // as it stands, and scanning resumes at the next character.
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out.push_back('}');
      i += 2;
      continue;
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A placeholder: {0}, {0,width}, {0:format}, {0,width:format}.
    const std::size_t close = pattern.find('}', i + 1);
    // Only index 0 is accepted, with trailing spaces allowed. A width must be a whole decimal
    // number from -9999 to 9999, and any ":format" part is skipped and never used.
    bool valid = close != std::string::npos;
    long width = 0;
    if (valid) {
      const std::string inner = pattern.substr(i + 1, close - i - 1);
      const std::size_t colon = inner.find(':');
      const std::string head = inner.substr(0, colon);
      const std::size_t comma = head.find(',');
      std::string index = head.substr(0, comma);
      while (!index.empty() && index.back() == ' ') index.pop_back();
      valid = index == "0";
      if (valid && comma != std::string::npos) {
        const std::string widthText = head.substr(comma + 1);
        char* end = nullptr;
        width = std::strtol(widthText.c_str(), &end, 10);
        valid = end != widthText.c_str() && *end == '\0' && width > -10000 && width < 10000;
      }
    }
    if (!valid) {
      out.push_back(c);
      ++i;
      continue;
    }
    // A positive width pads on the left and a negative one on the right: "{0,-5}" with "INF" gives
    // pad 2 and "INF  ". An argument at least as long as the width gets no padding.
    const long pad = (width < 0 ? -width : width) - static_cast<long>(argument0.size());
    if (width > 0 && pad > 0) out.append(static_cast<std::size_t>(pad), ' ');
    out += argument0;
    if (width < 0 && pad > 0) out.append(static_cast<std::size_t>(pad), ' ');
    i = close + 1;
  }
  return out;
}

}  // namespace varkolin
