#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engines/equations/nle/EngNle.h"

namespace varkolin {

void EngNle::ResetIterationTrace() {
  TraceCount = 0;
  TraceSeen = 0;
  TraceRandomState = kTraceSeed;
  TraceIterationOffset = 0;
  AttemptIterations = 0;
}

void EngNle::BeginTraceAttempt() {
  AttemptIterations = 0;
  TraceIterationOffset =
      TraceCount > 0 ? IterationTrace[static_cast<std::size_t>(TraceCount) - 1].IterationNum + 1
                     : 0;
}

void EngNle::RecordNlesProgress(int iteration, const std::vector<double>* f) {
  const int n = ImplicitCount;
  // A vector shorter than the system has no norm to record.
  if (f == nullptr || n <= 0 || static_cast<int>(f->size()) < n + 1) return;

  double m = 0;
  for (int i = 1; i <= n; ++i) {
    const double v = (*f)[static_cast<std::size_t>(i)];
    if (!std::isfinite(v)) return;
    m = std::max(m, std::fabs(v));
  }
  // Huge residuals stay finite in the report's single-precision arrays.
  constexpr float kFloatMax = std::numeric_limits<float>::max();
  const float norm = m >= static_cast<double>(kFloatMax) ? kFloatMax : static_cast<float>(m);

  int num = 0;
  if (__builtin_add_overflow(iteration, TraceIterationOffset, &num)) {
    throw std::overflow_error("Arithmetic operation resulted in an overflow.");
  }

  if (TraceCount > 0) {
    IterationTraceEntry& last = IterationTrace[static_cast<std::size_t>(TraceCount) - 1];
    if (last.IterationNum == num) {
      last = IterationTraceEntry{num, norm};
      return;
    }
  }
  if (TraceCount < kIterationTraceSize) {
    IterationTrace[static_cast<std::size_t>(TraceCount)] = IterationTraceEntry{num, norm};
    ++TraceCount;
    // Points 2 to 59 of the solve fill the reservoir slots 1 to 58; the
    // sampling goes on from there.
    if (TraceCount == kIterationTraceSize) TraceSeen = kTraceReservoirSize;
    return;
  }

  // Reservoir sampling over the points between the first and the latest:
  // the point leaving slot 59 enters the reservoir with probability 58/(k+1).
  const auto k = static_cast<std::uint32_t>(TraceSeen);
  TraceSeen = static_cast<int>(k + 1u);
  const std::uint32_t state = static_cast<std::uint32_t>(TraceRandomState) * 1664525u + 1013904223u;
  TraceRandomState = static_cast<int>(state);
  const std::uint64_t r = static_cast<std::uint64_t>(state) % (static_cast<std::uint64_t>(k) + 1u);
  if (r < static_cast<std::uint64_t>(kTraceReservoirSize)) {
    IterationTrace[static_cast<std::size_t>(r) + 1] = IterationTrace[kIterationTraceSize - 1];
  }
  IterationTrace[kIterationTraceSize - 1] = IterationTraceEntry{num, norm};
}

}  // namespace varkolin
