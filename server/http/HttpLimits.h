#pragma once

#include <chrono>
#include <cstddef>

namespace varkolin {

// The time limits on the way in and out, and the connection bound.
struct HttpLimits {
  // The whole request head must arrive within this.
  std::chrono::milliseconds Head{10000};
  // A kept-alive connection with no new request closes after this.
  std::chrono::milliseconds Idle{5000};
  // A body may take this long plus its size at the minimum rate.
  std::chrono::milliseconds BodyGrace{10000};
  std::size_t MinBodyBytesPerSecond = 16 * 1024;
  // Writing an answer may take this long plus its size at the minimum rate;
  // a client that takes none of it for this long is dropped sooner.
  std::chrono::milliseconds WriteGrace{30000};
  // On a stop, running solves may finish within this; then they are
  // cancelled, and a request still arriving is refused.
  std::chrono::milliseconds StopDeadline{30000};
  // Connections still open this long after the stop deadline are closed,
  // an answer still being written cut off: a stop that must end by a
  // certain time sets it so that every request is logged before then.
  std::chrono::milliseconds StopGrace{5000};
  // Open connections beyond this are refused at once.
  std::size_t MaxConnections = 4000;
  // How often a running solve's connection is looked at.
  std::chrono::milliseconds ClientCheck{100};
};

}  // namespace varkolin
