#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "engines/optimisation/model/NlpModelChecks.h"
#include "engines/optimisation/model/NlpParser.h"
#include "language/expression/CurvaturePattern.h"
#include "language/expression/OpCode.h"

namespace varkolin {

namespace {

// Whether the code takes a fresh pseudo-random draw when it runs: `rand` is
// the one operation of the opcode table whose value is not a function of
// its operands, so code holding it is no function of the variables at all,
// neither affine nor quadratic, whatever its argument reads.
bool DrawsAtEachEvaluation(std::span<const Instruction> code) {
  return std::any_of(code.begin(), code.end(),
                     [](const Instruction& instruction) { return instruction.Op == OpCode::Rand; });
}

// The curvature reading marks every operation other than a sum, a product
// and a quotient or power with a constant second operand as coupling its
// inputs with themselves, so code it finds free of pairs is affine wherever
// it has a value; a variable beyond the decision variables (a definition, a
// datum) stands for something this reading does not see into.
bool IsAffine(std::span<const Instruction> code, std::size_t modelCount) {
  if (DrawsAtEachEvaluation(code)) return false;
  for (const Instruction& instruction : code) {
    if (instruction.Op == OpCode::Variable &&
        (instruction.VariableIndex < 0 ||
         static_cast<std::size_t>(instruction.VariableIndex) >= modelCount)) {
      return false;
    }
  }
  CurvaturePattern pattern(modelCount);
  std::vector<CurvaturePattern::Inputs> inputsOf(modelCount);
  for (std::size_t v = 0; v < modelCount; ++v) inputsOf[v] = {static_cast<int>(v)};
  CurvaturePattern::Inputs dependsOn;
  return pattern.Add(code, inputsOf, dependsOn) && pattern.Pairs().empty();
}

// Whether the code is a separable polynomial of degree at most two in the
// first `modelCount` variables (reading nothing else): a sum of terms, each
// a constant, a constant times a variable's affine function, or the square
// of one. A product of two variables' terms, a quotient by anything but a
// constant and any other operation on a variable are not.
bool IsSeparableQuadratic(std::span<const Instruction> code, std::size_t modelCount) {
  struct Entry {
    int Degree = 0;
    int Variable = -1;  // the one variable of a degree-1 or -2 term; -2 for several
    bool Literal = false;
    double Value = 0;
  };
  if (DrawsAtEachEvaluation(code)) return false;
  std::vector<Entry> stack;
  for (const Instruction& instruction : code) {
    const OpCode op = instruction.Op;
    if (op == OpCode::Number) {
      stack.push_back({0, -1, true, instruction.Value});
      continue;
    }
    if (op == OpCode::Variable) {
      if (instruction.VariableIndex < 0 ||
          static_cast<std::size_t>(instruction.VariableIndex) >= modelCount) {
        return false;
      }
      stack.push_back({1, instruction.VariableIndex, false, 0});
      continue;
    }
    const int operands = OpCodeInfoOf(op).Operands;
    if (operands < 1 || static_cast<std::size_t>(operands) > stack.size()) return false;
    const auto first = stack.end() - operands;
    bool constant = true;
    for (auto it = first; it != stack.end(); ++it) constant = constant && it->Degree == 0;
    Entry result;
    if (constant) {
      result = {0, -1, false, 0};
    } else if (op == OpCode::Add || op == OpCode::Sub) {
      const int a = first[0].Variable, b = first[1].Variable;
      result.Degree = std::max(first[0].Degree, first[1].Degree);
      result.Variable = a == -1 ? b : b == -1 || a == b ? a : -2;
      // A sum over several variables stays separable only while no term
      // of it is squared or multiplied again.
    } else if (op == OpCode::Neg) {
      result = first[0];
    } else if (op == OpCode::Mul && (first[0].Degree == 0 || first[1].Degree == 0)) {
      result = first[0].Degree == 0 ? first[1] : first[0];
    } else if (op == OpCode::Div && first[1].Degree == 0) {
      result = first[0];
    } else if (op == OpCode::Pow && first[1].Literal && first[0].Degree == 1 &&
               first[0].Variable >= 0 && (first[1].Value == 1 || first[1].Value == 2)) {
      result = {static_cast<int>(first[1].Value), first[0].Variable, false, 0};
    } else {
      return false;
    }
    result.Literal = false;
    stack.erase(first, stack.end());
    stack.push_back(result);
  }
  return stack.size() == 1 && stack.back().Degree <= 2;
}

}  // namespace

LinearRows NlpParser::LinearRowGradients() {
  if (!affineTaken_) TakeAffineRows();
  LinearRows rows = affine_;
  rows.QuadraticObjective = ObjectiveIsQuadratic();
  return rows;
}

bool NlpParser::ObjectiveIsQuadratic() const {
  if (!IsReady || IsFit || Parser.Expressions().empty()) return false;
  return IsSeparableQuadratic(Parser.Expressions()[0].Code, ModelNames.size());
}

bool NlpParser::AffineRowValue(int row, const std::vector<double>& x, double& value) const {
  const auto r = static_cast<std::size_t>(row);
  if (r >= affineBase_.size() || std::isnan(affineBase_[r])) return false;
  const auto equalities = static_cast<std::size_t>(EqualityCount);
  const std::vector<double>& a =
      r < equalities ? affine_.Equalities[r] : affine_.Inequalities[r - equalities];
  double sum = affineBase_[r];
  for (std::size_t j = 0; j < a.size() && j < x.size(); ++j) sum += a[j] * x[j];
  value = sum;
  return std::isfinite(sum);
}

void NlpParser::TakeAffineRows() {
  affineTaken_ = true;
  LinearRows& rows = affine_;
  rows.Equalities.assign(static_cast<std::size_t>(std::max(EqualityCount, 0)), {});
  rows.Inequalities.assign(static_cast<std::size_t>(std::max(InequalityCount, 0)), {});
  affineBase_.assign(rows.Equalities.size() + rows.Inequalities.size(),
                     std::numeric_limits<double>::quiet_NaN());
  const std::size_t m = ModelNames.size();
  if (!IsReady || m == 0) return;
  const std::vector<CompiledExpression>& expressions = Parser.Expressions();
  const int first = 1 + static_cast<int>(ExplicitDefinitions.size());
  std::vector<int> affine;  // equalities, then inequalities, from 0
  for (int r = 0; r < EqualityCount + InequalityCount; ++r) {
    const auto slot = static_cast<std::size_t>(first + r);
    if (slot < expressions.size() && IsAffine(expressions[slot].Code, m)) affine.push_back(r);
  }
  if (affine.empty()) return;

  std::vector<double> x(m, 0.0);
  auto valuesAt = [&] {
    NlpModelChecks::SetPoint<NlpEvalException>(Parser, m, x);
    std::vector<double> values;
    values.reserve(affine.size());
    for (int r : affine) {
      const double value = Parser.EvaluateExpression(first + r);
      values.push_back(Parser.ErrorFlag() ? std::numeric_limits<double>::quiet_NaN() : value);
      Parser.ClearError();
    }
    return values;
  };
  Parser.ClearError();
  const std::vector<double> base = valuesAt();
  double step = 1;
  for (double value : base) {
    if (std::isfinite(value)) step = std::max(step, std::fabs(value));
  }
  // The step is never cut below the constants: a coefficient read over a
  // step the largest constant's rounding exceeds is that rounding, not the
  // coefficient (1e150 - x - y read over 1e100 has no slope at all). Where
  // a coefficient times the step leaves the doubles, the row's gradient is
  // not finite and the row is differenced as any other.
  std::vector<std::vector<double>> gradients(affine.size(), std::vector<double>(m, 0.0));
  for (std::size_t j = 0; j < m; ++j) {
    x.assign(m, 0.0);
    x[j] = step;
    const std::vector<double> moved = valuesAt();
    for (std::size_t k = 0; k < affine.size(); ++k) gradients[k][j] = (moved[k] - base[k]) / step;
  }
  x.assign(m, 0.0);
  NlpModelChecks::SetPoint<NlpEvalException>(Parser, m, x);
  Parser.ClearError();

  for (std::size_t k = 0; k < affine.size(); ++k) {
    const bool finite = std::all_of(gradients[k].begin(), gradients[k].end(),
                                    [](double v) { return std::isfinite(v); });
    if (!finite || !std::isfinite(base[k])) continue;
    const auto r = static_cast<std::size_t>(affine[k]);
    const auto equalities = static_cast<std::size_t>(EqualityCount);
    if (r < equalities) {
      rows.Equalities[r] = std::move(gradients[k]);
    } else {
      rows.Inequalities[r - equalities] = std::move(gradients[k]);
    }
    affineBase_[r] = base[k];
  }
}

}  // namespace varkolin
