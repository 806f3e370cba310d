#pragma once

#include <string>

namespace varkolin {

// The "Elapsed time" texts of the reports, from milliseconds of the
// monotonic clock.
class ElapsedTimeText {
 public:
  ElapsedTimeText() = delete;

  // "12.345 ms" below a second, "1.500 sec" from one second on.
  static std::string MillisecondsOrSeconds(double milliseconds);
  // Always seconds, with the given number of decimals: "0.01 sec".
  static std::string Seconds(double milliseconds, int decimals);
};

}  // namespace varkolin
