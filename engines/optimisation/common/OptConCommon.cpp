/*
 * Adds the Info and Warning messages that track the attempts of the automatic fallback chain, each
 * naming the chain's description.
 */
#include "engines/optimisation/common/OptConCommon.h"

#include <string>

#include "language/program/TessamarGeneral.h"

namespace varkolin {

void OptConCommon::SetNlpFallbackAttemptMessages(std::vector<MessageItem>& messages,
                                                 bool isFallback, bool isLast, int attemptIndex,
                                                 bool converged) {
  if (!isFallback) return;
  const std::string chain(TessamarGeneral::NlpFallbackChainDescription);
  // The first attempt (index 0) gets no Info, and index 1 is reported as attempt 2.
  if (attemptIndex > 0) {
    messages.emplace_back(MessageSeverity::Info,
                          "Fallback Attempt " + std::to_string(attemptIndex + 1) + " " +
                              (converged ? "succeeded" : "failed") + " (" + chain + ").",
                          -1);
  }
  if (isLast && !converged) {
    messages.emplace_back(MessageSeverity::Warning,
                          "All Fallback solver attempts had failed (" + chain + ").", -1);
  }
}

}  // namespace varkolin
