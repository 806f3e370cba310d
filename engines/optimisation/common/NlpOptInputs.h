#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/common/LinearRows.h"
#include "language/program/OrderedMap.h"
#include "language/program/TesEnv.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The problem of one optimisation attempt as its solver, the statistics and
// the report see it: names, start and box, expression texts, and the model
// as callbacks. Built once by the engine's loading step; afterwards only
// SanitizeInitialGuess changes it. Any callback may be empty.
class NlpOptInputs {
 public:
  using VectorFunction = std::function<std::vector<double>(const std::vector<double>&)>;

  std::vector<std::string> VarNames;
  std::string Source;
  std::vector<double> X0;
  std::vector<double> Lower;  // -infinity: no lower bound
  std::vector<double> Upper;  // +infinity: no upper bound
  std::string ObjectiveExpr;
  std::vector<std::string> EqualityExprs;
  std::vector<std::string> InequalityExprs;  // in the form the engine's solver uses
  std::function<double(const std::vector<double>&)> ObjectiveFunc;
  VectorFunction EqualitiesFunc;
  VectorFunction InequalitiesFunc;
  std::function<OrderedMap<double>()> ExplicitValuesFunc;
  std::string ObjectiveName;
  VectorFunction ResidualsFunc;  // observed minus calculated, one per data row
  std::function<std::pair<std::vector<double>, std::vector<double>>(const std::vector<double>&)>
      ResidualsAndYObsFunc;
  std::optional<std::vector<std::string>> DataColumns;
  DataTableColumns DataTable;
  std::function<void()> ClearEvalError;
  // The pairs of variables (i <= j) whose second derivative the model can
  // make nonzero; no value where that is not known.
  std::function<std::optional<std::vector<std::pair<int, int>>>()> CurvaturePairsFunc;
  // The constraint rows the model knows to be affine, with their gradients
  // (none where that is not known).
  LinearRows Linear;
  int NEq = 0;
  int NIneq = 0;
  int NObs = 0;
  bool IsLsq = false;

  // True when every present callback yields finite values at x. Never
  // throws, and leaves the evaluator's error state clean.
  bool CanEvaluateAt(const std::vector<double>& x) const;

  // Moves singular bounds and a singular initial guess to nearby points the
  // model can evaluate, reporting each repair as a Warning (and a failure as
  // an Error) when `messages` is given. False when no evaluable start was
  // found.
  bool SanitizeInitialGuess(std::vector<MessageItem>* messages);

  // Has every evaluation through the objective, constraint and residual
  // callbacks first call `check`, which throws to stop whoever evaluates
  // (solver, statistics and analysis alike).
  void GuardEvaluations(const std::function<void()>& check);

 private:
  std::string VariableName(std::size_t i) const;
  bool InBounds(std::size_t i, double v) const;
  // max(|value|, 1), capped by a tenth of a finite range.
  static double StepScale(double value, double range);

  // Tried in this order while repairing a singular bound or guess.
  static constexpr double kMultipliers[] = {0.1,   -0.1,  0.05,   -0.05,  0.01,
                                            -0.01, 0.001, -0.001, 0.0001, -0.0001};
};

}  // namespace varkolin
