/*
 * Turns validated NLP outputs into the pieces the optimisation engines use. From copies the
 * guess/bounds entries into parallel name, start and bound arrays, and works out the row count and
 * the shape of the bounds. ToProblem builds an NlpOptInputs record from those arrays, the
 * validator outputs and inequality texts supplied by the caller. BindEvaluator then attaches
 * callbacks that call into one NlpParser through a raw pointer, so that parser must outlive the
 * record.
 */
#include "engines/optimisation/model/NlpProgramParts.h"

#include <utility>

#include "engines/optimisation/common/NlpProblemShape.h"

namespace varkolin {

NlpProgramParts NlpProgramParts::From(const NlpParser::ValidationOutputs& validated) {
  NlpProgramParts parts;
  // One index per entry in the map's iteration order, so Names[i], X0[i], Lower[i] and Upper[i]
  // describe the same variable.
  for (const auto& [name, bounds] : validated.guessBounds) {
    parts.Names.push_back(name);
    parts.X0.push_back(bounds.Init);
    parts.Lower.push_back(bounds.Lower);
    parts.Upper.push_back(bounds.Upper);
  }
  for (const auto& equality : validated.equalities) parts.Equalities.push_back(equality.Expression);
  for (const auto& inequality : validated.inequalities)
    parts.Inequalities.push_back(inequality.Expression);
  for (const auto& [name, definition] : validated.explicitDefinitions) {
    parts.ExplicitDefinitions.emplace_back(name, definition.Expression);
  }
  if (!validated.tableData.empty()) {
    const std::size_t length = validated.tableData.At(0).second.size();
    // Length less one: a column of 11 values gives 10 rows, and an empty column gives 0.
    parts.RowCount = length > 0 ? static_cast<int>(length - 1) : 0;
  }
  parts.FiniteBoundSides = NlpProblemShape::CountFiniteBoundSides(parts.Lower, parts.Upper);
  parts.HasFiniteBounds = parts.FiniteBoundSides > 0;
  // A problem with no constraints and no finite side is not bounds-only.
  parts.IsBoundsOnly =
      parts.HasFiniteBounds && parts.Equalities.empty() && parts.Inequalities.empty();
  return parts;
}

NlpOptInputs NlpProgramParts::ToProblem(const NlpParser::ValidationOutputs& validated,
                                        const ProgramMetaData& program,
                                        std::vector<std::string> inequalityExprs) const {
  NlpOptInputs problem;
  problem.VarNames = Names;
  problem.Source = program.SourceCode;
  problem.X0 = X0;
  problem.Lower = Lower;
  problem.Upper = Upper;
  problem.ObjectiveExpr = validated.objectiveExpression;
  problem.EqualityExprs = Equalities;
  // The texts come from the caller rather than from Inequalities, and NIneq counts these.
  problem.InequalityExprs = std::move(inequalityExprs);
  problem.NEq = static_cast<int>(problem.EqualityExprs.size());
  problem.NIneq = static_cast<int>(problem.InequalityExprs.size());
  problem.IsLsq = validated.isFit;
  problem.ObjectiveName = validated.objectiveName;
  // Columns are set only when table data exists; the table itself is always copied, and it is
  // empty for a min program.
  if (!validated.tableData.empty()) problem.DataColumns = validated.tableColumns;
  problem.DataTable = validated.tableData;
  problem.NObs = RowCount;
  return problem;
}

void NlpProgramParts::BindEvaluator(NlpOptInputs& problem, NlpParser& model) {
  // Every lambda captures this raw pointer and calls the model at evaluation time.
  NlpParser* m = &model;
  problem.ObjectiveFunc = [m](const std::vector<double>& x) { return m->SolveObjective(x); };
  problem.EqualitiesFunc = [m](const std::vector<double>& x) { return m->SolveH(x); };
  problem.InequalitiesFunc = [m](const std::vector<double>& x) { return m->SolveG(x); };
  problem.ExplicitValuesFunc = [m] { return m->GetExplicitVariables(); };
  problem.ResidualsFunc = [m](const std::vector<double>& x) { return m->SolveResiduals(x); };
  problem.ResidualsAndYObsFunc = [m](const std::vector<double>& x) {
    return m->SolveResidualsAndYobs(x);
  };
  problem.ClearEvalError = [m] { m->Parser.ClearError(); };
  problem.CurvaturePairsFunc = [m] { return m->CurvaturePairs(); };
  // Computed once here, not as a callback.
  problem.Linear = model.LinearRowGradients();
}

}  // namespace varkolin
