/*
 * Builds the multiplier-method engine's problem from a program already read. For a fit, every
 * finite variable bound becomes an extra inequality row, and a second evaluator is built from the
 * program's own inequalities alone. The solver's constraints then come from the evaluator with the
 * bound rows, while the objective, residuals and explicit values come from the second one. Each
 * callback holds a raw pointer into main_ or nativeBounds_, so Problem must not be used after
 * either is replaced or freed. Options are read from the program's hints last.
 */
#include "engines/optimisation/ba/OptConNlpEngine.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/model/NlpProgramParts.h"
#include "language/program/HintReader.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

std::string OptConNlpEngine::LowerBoundRow(std::string_view name, double lower) {
  // The parentheses keep a negative bound well formed: name x with lower -2 gives "x - (-2)",
  // which is ≥ 0 inside the box.
  return std::string(name) + " - (" + InvariantNumber::ToShortest(lower) + ")";
}

std::string OptConNlpEngine::UpperBoundRow(std::string_view name, double upper) {
  // upper 5 gives "(5) - x", which is ≥ 0 while x ≤ 5.
  return "(" + InvariantNumber::ToShortest(upper) + ") - " + std::string(name);
}

bool OptConNlpEngine::ReadModel(const NlpEngineBody::Program& read, const ProgramMetaData& program,
                                NlpParseResult& result) {
  const varkolin::NlpParser::ValidationOutputs& validated = read.Validated;
  const NlpProgramParts& parts = read.Parts;
  // A copy, so the program's list stays unchanged for the native-bound evaluator.
  std::vector<std::string> inequalities = parts.Inequalities;
  if (validated.isFit) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Assumes Lower and Upper hold at least one entry per name; an infinite bound adds no row, so
    // a free variable gets none.
    for (std::size_t i = 0; i < parts.Names.size(); ++i) {
      if (parts.Lower[i] != -kInfinity)
        inequalities.push_back(LowerBoundRow(parts.Names[i], parts.Lower[i]));
      if (parts.Upper[i] != kInfinity)
        inequalities.push_back(UpperBoundRow(parts.Names[i], parts.Upper[i]));
    }
  }
  // Generated rows follow the program's rows, so the two counts split the list: 3 program rows and
  // 2 finite bounds give 3 and 2. A program that is no fit always gets 0 generated.
  ExplicitInequalityCount = static_cast<int>(parts.Inequalities.size());
  GeneratedBoundInequalityCount = static_cast<int>(inequalities.size()) - ExplicitInequalityCount;

  // An empty table is passed on as no table at all.
  const std::optional<DataTableColumns> table =
      validated.tableData.empty() ? std::nullopt
                                  : std::optional<DataTableColumns>(validated.tableData);
  main_ = std::make_unique<NlpParser>();
  const auto [mainError, mainOk] =
      main_->Setup(parts.Names, validated.objectiveExpression, parts.Equalities, inequalities,
                   parts.ExplicitDefinitions, validated.tableColumns, table, parts.RowCount,
                   validated.isFit, validated.objectiveName);
  if (!mainOk) {
    result.Errors.push_back({"Error reading the program. " + mainError, -1});
    return false;
  }
  if (validated.isFit) {
    nativeBounds_ = std::make_unique<NlpParser>();
    const auto [nativeError, nativeOk] =
        nativeBounds_->Setup(parts.Names, validated.objectiveExpression, parts.Equalities,
                             parts.Inequalities, parts.ExplicitDefinitions, validated.tableColumns,
                             table, parts.RowCount, validated.isFit, validated.objectiveName);
    if (!nativeOk) {
      result.Errors.push_back({"Error reading the native-bound LSQ program. " + nativeError, -1});
      return false;
    }
  }

  Problem = parts.ToProblem(validated, program, inequalities);
  NlpParser* const constraints = main_.get();
  // Without a second evaluator, which is the case for any program that is no fit, every callback
  // uses main_ and other stays null.
  NlpParser* const model = nativeBounds_ ? nativeBounds_.get() : main_.get();
  NlpParser* const other = nativeBounds_ ? main_.get() : nullptr;
  Problem->ObjectiveFunc = [model](const std::vector<double>& x) {
    return model->SolveObjective(x);
  };
  Problem->EqualitiesFunc = [constraints](const std::vector<double>& x) {
    return constraints->SolveEqualities(x);
  };
  Problem->InequalitiesFunc = [constraints](const std::vector<double>& x) {
    return constraints->SolveInequalities(x);
  };
  Problem->ExplicitValuesFunc = [model] { return model->GetExplicitVariables(); };
  Problem->ResidualsFunc = [model](const std::vector<double>& x) {
    return model->SolveResiduals(x);
  };
  Problem->ResidualsAndYObsFunc = [model](const std::vector<double>& x) {
    return model->SolveResidualsAndYobs(x);
  };
  // Curvature pairs come from main_, whose inequality count includes the generated bound rows.
  Problem->CurvaturePairsFunc = [constraints] {
    return varkolin::NlpParser::CurvaturePairsOf(
        constraints->Parser, constraints->ModelNames.size(),
        constraints->ExplicitDefinitions.size(), constraints->EqualityCount,
        constraints->InequalityCount, constraints->IsFit);
  };
  // Both evaluators are cleared because in a fit a failed evaluation can leave its error in either
  // one.
  Problem->ClearEvalError = [model, other] {
    model->Parser.ClearError();
    if (other != nullptr) other->Parser.ClearError();
  };
  // A stop request ends whatever evaluates next: the solve, the statistics
  // or the analysis.
  Problem->GuardEvaluations([this] {
    if (Cancellation.IsAbortRequested()) throw NlpSolveAborted("Execution Aborted.");
  });

  // Warnings from hints lowered to their maximum go into the parse result.
  Options = ReadOptions(program, result.Warnings);
  result.Infos.push_back(NlpEngineBody::ObjectiveModeInfo(validated.isFit));
  return true;
}

OrvantaNlpSolver::NlpSolverOptions OptConNlpEngine::ReadOptions(
    const ProgramMetaData& program, std::vector<std::string>& warnings) {
  OrvantaNlpSolver::NlpSolverOptions o;
  // Beyond the limits a run only spends time and memory: the outer loop
  // keeps a statistics row per iteration, and the inner budget grows with
  // the limit.
  HintReader hints(program, warnings);
  // Only the two iteration hints are capped, at 1000 and 10000; the tolerances and the flag have
  // no cap here.
  hints.Integer("MaxNlpIterations", o.MaxNlpIterations, 1000);
  hints.Integer("MaxUnconstrainedIterations", o.MaxUnconstrainedIterations, 10000);
  hints.Real("TolFunctionDecrease", o.TolFunctionDecrease);
  hints.Real("TolConstraintViolation", o.TolConstraintViolation);
  hints.Real("TolUnconstrainedTermination", o.TolUnconstrainedTermination);
  hints.Flag("SymmetricFiniteDiff", o.SymmetricFiniteDiff);
  return o;
}

}  // namespace varkolin
