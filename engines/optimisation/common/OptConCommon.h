#pragma once

#include <vector>

#include "language/report/MessageItem.h"

namespace varkolin {

// What the optimisation engines share about the automatic fallback chain.
class OptConCommon {
 public:
  // Records an attempt's outcome within the chain: from the second attempt
  // on an Info with its number, and on the last attempt of a chain that
  // failed a Warning that all failed. Nothing outside a chain.
  static void SetNlpFallbackAttemptMessages(std::vector<MessageItem>& messages, bool isFallback,
                                            bool isLast, int attemptIndex, bool converged);
};

}  // namespace varkolin
