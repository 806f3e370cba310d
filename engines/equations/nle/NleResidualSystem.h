#pragma once

#include <vector>

namespace varkolin {

// A square system F(x) = 0 as the system solvers see it: its size, its
// residuals at a point, whether the caller wants the solve stopped, and
// where each iteration's residuals are reported. Vectors are 1-based with
// element 0 unused.
class NleResidualSystem {
 public:
  virtual ~NleResidualSystem() = default;

  virtual int Size() const = 0;
  // f[1..n] at x[1..n] (f grown to n + 1 when shorter). False when the
  // system could not be evaluated there; an implementation may keep that
  // state, so that once false it stays false for the rest of a solve.
  virtual bool Evaluate(const std::vector<double>& x, std::vector<double>& f) = 0;
  virtual bool AbortRequested() const = 0;
  virtual void Progress(int iteration, const std::vector<double>& f) = 0;
};

}  // namespace varkolin
