/*
 * Evaluates the loaded program through the shared parser, whose variable slots hold implicit then
 * explicit names and whose expression slots hold explicit definitions, then equations, then
 * anonymous expressions. Each pass sets the implicit values first and then evaluates every
 * explicit expression in order, storing each result before the next one runs. This lets later
 * definitions see earlier ones. Parser errors are copied into HasLoadError and LoadErrorText for
 * the caller to check.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/equations/nle/EngNle.h"

namespace varkolin {

// The error state is only ever set here, never cleared, so one failing expression marks the whole
// pass.
double EngNle::Evaluate(int expressionIndex) {
  const double value = Parser.EvaluateExpression(expressionIndex);
  // The solvers look at the flag after a whole evaluation step, so the
  // error is carried over and the step goes on.
  if (Parser.ErrorFlag()) {
    HasLoadError = true;
    LoadErrorText = Parser.ErrorMessage();
  }
  return value;
}

// Residuals of the system at x: both x and f are 1-based, and f is grown to n + 1 if it is too
// short.
void EngNle::Fx(const std::vector<double>& x, std::vector<double>& f) {
  const int n = ImplicitCount;
  const int e = ExplicitCount;
  if (static_cast<int>(f.size()) < n + 1) f.resize(static_cast<std::size_t>(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    // A short x leaves the missing unknowns at 0 rather than reading past its end.
    Parser.SetVariable(i - 1, i < static_cast<int>(x.size()) ? x[i] : 0.0);
  }
  for (int i = 1; i <= e; ++i) Parser.SetVariable(n + i - 1, Evaluate(i - 1));
  for (int i = 1; i <= n; ++i) f[i] = Evaluate(e + i - 1);
}

// Single-unknown form: x goes into variable slot 0, and expression slot e, the first equation,
// gives the residual.
double EngNle::Fx(double x) {
  const int n = ImplicitCount;
  const int e = ExplicitCount;
  Parser.SetVariable(0, x);
  for (int i = 1; i <= e; ++i) Parser.SetVariable(n + i - 1, Evaluate(i - 1));
  return Evaluate(e);
}

// Also refreshes the engine's ExplicitValues copy and, for a calculator program, the anonymous
// expression values.
void EngNle::EvaluateExplicitValues(std::vector<double>& values) {
  const int n = ImplicitCount;
  const int e = ExplicitCount;
  if (static_cast<int>(values.size()) < e + 1) values.resize(static_cast<std::size_t>(e) + 1, 0.0);
  if (static_cast<int>(ExplicitValues.size()) < e + 1)
    ExplicitValues.resize(static_cast<std::size_t>(e) + 1, 0.0);
  for (int i = 1; i <= e; ++i) {
    const double v = Evaluate(i - 1);
    Parser.SetVariable(n + i - 1, v);
    values[i] = v;
    ExplicitValues[i] = v;
  }
  if (!AnonymousExpressions.empty()) EvaluateAnonymousExpressionsValues();
}

void EngNle::EvaluateAnonymousExpressionsValues() {
  // Anonymous expressions are loaded only into a calculator's parser; with
  // f(x) lines the indexes after the explicit ones hold the equations.
  if (ImplicitCount != 0) return;
  const int e = ExplicitCount;
  for (std::size_t i = 0; i < AnonymousExpressions.size(); ++i) {
    SetAnonymousExpressionValue(static_cast<int>(i), Evaluate(e + static_cast<int>(i)));
  }
}

// Adds one summary row per implicit variable (guess and residual) and then one per explicit
// variable. It stops without rows for the explicits if evaluation set the load error. A repeated
// name throws.
void EngNle::StoreValuesAtInitialGuess(const std::vector<double>& x,
                                       std::vector<double>& explicitValues) {
  const int n = ImplicitCount;
  const int e = ExplicitCount;
  std::vector<double> f(static_cast<std::size_t>(n) + 1, 0.0);
  Fx(x, f);
  if (HasLoadError) return;
  auto add = [this](ResultsSummaryRowValues row) {
    const std::string name = row.Name;
    if (!SummaryRows.try_emplace(name, std::move(row)).second) {
      throw std::invalid_argument("An item with the same key has already been added. Key: " + name);
    }
  };
  for (int i = 1; i <= n; ++i) {
    add(ResultsSummaryRowValues{ImplicitVariables[i], i < static_cast<int>(x.size()) ? x[i] : 0.0,
                                f[i], 0, 0, true});
  }
  if (e > 0) {
    EvaluateExplicitValues(explicitValues);
    if (HasLoadError) return;
    for (int j = 1; j <= e; ++j)
      add(ResultsSummaryRowValues{ExplicitVariables[j], explicitValues[j], 0, 0, 0, false});
  }
}

// An index outside the list gives a default-constructed expression.
AnonymousExpression EngNle::GetAnonymousExpressionValue(int index) const {
  if (index < 0 || index >= static_cast<int>(AnonymousExpressions.size()))
    return AnonymousExpression{};
  return AnonymousExpressions[static_cast<std::size_t>(index)];
}

void EngNle::SetAnonymousExpressionValue(int index, double value) {
  if (index < 0 || index >= static_cast<int>(AnonymousExpressions.size())) return;
  AnonymousExpression& a = AnonymousExpressions[static_cast<std::size_t>(index)];
  a.Value = value;
  a.HasValue = true;
}

double EngNle::ElapsedMilliseconds() const {
  return std::chrono::duration<double, std::milli>(SolveEndTime - SolveStartTime).count();
}

}  // namespace varkolin
