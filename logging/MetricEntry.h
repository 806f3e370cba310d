#pragma once

#include <chrono>
#include <string>

namespace varkolin {

// A record of the metric queue: one line, stamped when it was accepted.
struct MetricEntry {
  std::chrono::system_clock::time_point Timestamp;
  std::string Line;
};

}  // namespace varkolin
