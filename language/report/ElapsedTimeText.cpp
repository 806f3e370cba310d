/*
 * Turns elapsed milliseconds into report text: below 1000 as milliseconds, otherwise as seconds,
 * with three decimals each, or always seconds with the caller's decimals.
 */
#include "language/report/ElapsedTimeText.h"

#include "language/text/InvariantNumber.h"

namespace varkolin {

std::string ElapsedTimeText::MillisecondsOrSeconds(double milliseconds) {
  if (milliseconds < 1000.0) return InvariantNumber::FormatF(milliseconds, 3) + " ms";
  return InvariantNumber::FormatF(milliseconds / 1000.0, 3) + " sec";
}

std::string ElapsedTimeText::Seconds(double milliseconds, int decimals) {
  return InvariantNumber::FormatF(milliseconds / 1000.0, decimals) + " sec";
}

}  // namespace varkolin
