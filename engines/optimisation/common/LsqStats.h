#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace varkolin {

// Least-squares statistics of a fit at its solution.
class LsqStats {
 public:
  double SSE = 0;
  double RMSE = 0;  // sqrt(SSE / max(residual count, 1))
  int DOF = 0;      // residuals less free parameters, at least 1
  double R2 = 0;
  double R2adj = 0;
  double Sigma2 = 0;                               // SSE / DOF
  std::vector<double> ParamStdErr;                 // NaN where none can be given
  std::vector<std::pair<double, double>> ParamCI;  // (NaN, NaN) where the standard error is NaN
  std::optional<int> NObservations;
  std::vector<double> Residuals;
  std::vector<double> YObs;
};

}  // namespace varkolin
