#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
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

  const std::vector<double> origin(m, 0.0);
  NlpModelChecks::SetPoint<NlpEvalException>(Parser, m, origin);
  // The values of the affine rows `which` (indices into `affine`) at the
  // parser's point.
  auto valuesAt = [&](std::span<const std::size_t> which) {
    std::vector<double> values;
    values.reserve(which.size());
    for (std::size_t k : which) {
      const double value = Parser.EvaluateExpression(first + affine[k]);
      values.push_back(Parser.ErrorFlag() ? std::numeric_limits<double>::quiet_NaN() : value);
      Parser.ClearError();
    }
    return values;
  };
  Parser.ClearError();
  std::vector<std::size_t> all(affine.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  const std::vector<double> base = valuesAt(all);
  // Each row is read over a step no smaller than its own constant: a
  // coefficient read over a step the constant's rounding exceeds is that
  // rounding, not the coefficient (1e150 - x - y read over 1e100 has no
  // slope at all). The step is the row's own, never another row's: a
  // coefficient of 1e10 read over the step of a row holding 1e300 leaves
  // the doubles, and its row would lose its gradient for a constant it does
  // not hold. Where a coefficient times the row's own step leaves the
  // doubles, the row is differenced as any other.
  std::vector<double> steps(affine.size(), 1.0);
  for (std::size_t k = 0; k < affine.size(); ++k) {
    if (std::isfinite(base[k])) steps[k] = std::max(1.0, std::fabs(base[k]));
  }
  // Rows of one step share their evaluation points.
  std::stable_sort(all.begin(), all.end(),
                   [&](std::size_t a, std::size_t b) { return steps[a] < steps[b]; });
  std::vector<std::vector<double>> gradients(affine.size(), std::vector<double>(m, 0.0));
  for (auto group = all.begin(); group != all.end();) {
    const double step = steps[*group];
    const auto end =
        std::find_if(group, all.end(), [&](std::size_t k) { return steps[k] != step; });
    const std::span<const std::size_t> rowsOfStep(group, end);
    // One variable moves at a time, from the origin and back: where every
    // row holds a constant of its own, setting the whole point for each
    // row would cost m times the work of its evaluations.
    for (std::size_t j = 0; j < m; ++j) {
      Parser.SetVariable(static_cast<int>(j), step);
      const std::vector<double> moved = valuesAt(rowsOfStep);
      Parser.SetVariable(static_cast<int>(j), 0.0);
      for (std::size_t i = 0; i < rowsOfStep.size(); ++i) {
        const std::size_t k = rowsOfStep[i];
        gradients[k][j] = (moved[i] - base[k]) / step;
      }
    }
    group = end;
  }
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
