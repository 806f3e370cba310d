/*
 * Detects an additive constant that dwarfs how the objective varies around the start, and supplies
 * the shifted objective and the central-difference step that go with it. Find evaluates at x0 and
 * probes each variable only when that value is large. CentralStep and Shifted read the Found
 * record it returns, and Shifted's first call at x0 reuses Find's value.
 */
#include "engines/optimisation/common/ObjectiveConstant.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace varkolin {

namespace {

// A failed evaluation is no value: the model's own error surfaces where
// the solver meets it, not here.
bool Value(const NlpOptInputs& problem, const std::vector<double>& x, double& out) {
  try {
    out = problem.ObjectiveFunc(x);
  } catch (const std::exception&) {
    if (problem.ClearEvalError) problem.ClearEvalError();
    return false;
  }
  return std::isfinite(out);
}

}  // namespace

ObjectiveConstant::Found ObjectiveConstant::Find(const NlpOptInputs& problem) {
  Found found;
  if (!problem.ObjectiveFunc) return found;
  const std::vector<double>& x0 = problem.X0;
  const std::vector<double>& lower = problem.Lower;
  const std::vector<double>& upper = problem.Upper;
  double f0 = 0;
  ++found.Evaluations;
  // The variation is at least 1, so a start's value of at most kDominance
  // is never a constant and costs nothing more.
  if (!Value(problem, x0, f0)) return found;
  found.AtStart = f0;
  found.StartKnown = true;
  // A failed or non-finite start has already returned; this keeps only starts with |f0| > 10 and
  // spends no probes otherwise.
  if (!(std::fabs(f0) > kDominance)) return found;
  double variation = 0;
  std::vector<double> w = x0;
  for (std::size_t j = 0; j < x0.size(); ++j) {
    const double scale = std::max(1.0, std::fabs(x0[j]));
    double h = 1e-3 * scale;
    // Steps back from an upper bound; if the backward step then crosses the lower bound, the
    // variable is skipped. Example: x0=5, upper=5.002, h=0.005 turns into -0.005.
    if (j < upper.size() && x0[j] + h > upper[j]) h = -h;
    if (j < lower.size() && x0[j] + h < lower[j]) h = 0;
    if (h == 0) continue;
    w[j] = x0[j] + h;
    double fj = 0;
    ++found.Evaluations;
    // A failed probe adds nothing; each term is |df/dx_j| times the scale, so x0_j=200 with slope
    // 0.5 adds 100.
    if (Value(problem, w, fj)) variation += std::fabs((fj - f0) / h) * scale;
    w[j] = x0[j];
  }
  found.Variation = std::max(1.0, variation);
  // Example: f0=1e6 and variation 30 gives 1e6 > 300, so 1e6 is the constant.
  if (std::fabs(f0) > kDominance * found.Variation) found.Value = f0;
  return found;
}

double ObjectiveConstant::CentralStep(const Found& found) {
  // Example: |Value|=1e6 and Variation=10 give cbrt(2.22e-16 * 1e5), about 2.8e-4.
  if (found.Value == 0) return 0;
  return std::cbrt(std::numeric_limits<double>::epsilon() * std::fabs(found.Value) /
                   found.Variation);
}

ObjectiveConstant::Objective ObjectiveConstant::Shifted(const Objective& wrap,
                                                        const std::vector<double>& x0,
                                                        const Found& found) {
  // Every copy of the returned function shares this flag, so only one call across all copies
  // reuses AtStart. Without a known start the flag begins false and every call evaluates.
  auto startUnread = std::make_shared<bool>(found.StartKnown);
  return [wrap, x0, found, startUnread](const std::vector<double>& x) {
    if (*startUnread && x == x0) {
      *startUnread = false;
      return found.AtStart - found.Value;
    }
    return wrap(x) - found.Value;
  };
}

}  // namespace varkolin
