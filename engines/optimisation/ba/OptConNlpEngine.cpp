#include "engines/optimisation/ba/OptConNlpEngine.h"

#include <cmath>
#include <limits>

#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/model/NlpProgramParts.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

std::string OptConNlpEngine::LowerBoundRow(std::string_view name, double lower) {
  return std::string(name) + " - (" + InvariantNumber::ToShortest(lower) + ")";
}

std::string OptConNlpEngine::UpperBoundRow(std::string_view name, double upper) {
  return "(" + InvariantNumber::ToShortest(upper) + ") - " + std::string(name);
}

void OptConNlpEngine::PopulateData(ProgramMetaData& program) {
  program_ = &program;
  ParseResult parsed = ParseOptimizerUserProgram(program);
  program.IsValid = parsed.Valid;
  MessageList.clear();
  for (varkolin::NlpParser::LineError& error : parsed.Errors) {
    MessageList.emplace_back(MessageSeverity::Error, std::move(error.Text), error.Line);
  }
  for (std::string& info : parsed.Infos)
    MessageList.emplace_back(MessageSeverity::Info, std::move(info), -1);
}

OptConNlpEngine::ParseResult OptConNlpEngine::ParseOptimizerUserProgram(
    const ProgramMetaData& program) {
  ParseResult result;
  varkolin::NlpParser::ValidationOutputs validated;
  const bool valid = varkolin::NlpParser::ValidateNlpSourceLines(program, validated, false);
  result.Errors = std::move(validated.errors);
  result.Infos = std::move(validated.infos);
  if (!valid) return result;

  const NlpProgramParts parts = NlpProgramParts::From(validated);
  std::vector<std::string> inequalities = parts.Inequalities;
  if (validated.isFit) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < parts.Names.size(); ++i) {
      if (parts.Lower[i] != -kInfinity)
        inequalities.push_back(LowerBoundRow(parts.Names[i], parts.Lower[i]));
      if (parts.Upper[i] != kInfinity)
        inequalities.push_back(UpperBoundRow(parts.Names[i], parts.Upper[i]));
    }
  }
  FiniteBoundSides = parts.FiniteBoundSides;
  HasFiniteBounds = parts.HasFiniteBounds;
  IsBoundsOnly = parts.IsBoundsOnly;
  ExplicitInequalityCount = static_cast<int>(parts.Inequalities.size());
  GeneratedBoundInequalityCount = static_cast<int>(inequalities.size()) - ExplicitInequalityCount;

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
    return result;
  }
  if (validated.isFit) {
    nativeBounds_ = std::make_unique<NlpParser>();
    const auto [nativeError, nativeOk] =
        nativeBounds_->Setup(parts.Names, validated.objectiveExpression, parts.Equalities,
                             parts.Inequalities, parts.ExplicitDefinitions, validated.tableColumns,
                             table, parts.RowCount, validated.isFit, validated.objectiveName);
    if (!nativeOk) {
      result.Errors.push_back({"Error reading the native-bound LSQ program. " + nativeError, -1});
      return result;
    }
  }

  Problem = parts.ToProblem(validated, program, inequalities);
  NlpParser* const constraints = main_.get();
  NlpParser* const model = nativeBounds_ ? nativeBounds_.get() : main_.get();
  NlpParser* const other = nativeBounds_ ? main_.get() : nullptr;
  Problem->ObjectiveFunc = [model](const std::vector<double>& x) {
    return model->SolveObjective(x);
  };
  Problem->EqualitiesFunc = [constraints](const std::vector<double>& x) {
    std::vector<double> h, g;
    constraints->SolveConstraints(x, h, g);
    return h;
  };
  Problem->InequalitiesFunc = [constraints](const std::vector<double>& x) {
    std::vector<double> h, g;
    constraints->SolveConstraints(x, h, g);
    return g;
  };
  Problem->ExplicitValuesFunc = [model] { return model->GetExplicitVariables(); };
  Problem->ResidualsFunc = [model](const std::vector<double>& x) {
    return model->SolveResiduals(x);
  };
  Problem->ResidualsAndYObsFunc = [model](const std::vector<double>& x) {
    return model->SolveResidualsAndYobs(x);
  };
  Problem->ClearEvalError = [model, other] {
    model->Parser.ClearError();
    if (other != nullptr) other->Parser.ClearError();
  };

  result.Infos.push_back(validated.isFit
                             ? "Detected LSQ mode: objective references data table columns; "
                               "minimizing sum of squared residuals."
                             : "Detected scalar objective mode.");
  result.Valid = true;
  return result;
}

std::pair<std::optional<std::string>, bool> OptConNlpEngine::Solve(bool isFallback, bool isLast,
                                                                   int attemptIndex) {
  if (program_ == nullptr || !program_->IsValid || !Problem) return {std::nullopt, false};
  Problem->SanitizeInitialGuess(&MessageList);
  // Without a solution there is no report; the driver answers the failure
  // page from the messages.
  const bool converged = false;
  OptConCommon::SetNlpFallbackAttemptMessages(MessageList, isFallback, isLast, attemptIndex,
                                              converged);
  return {std::nullopt, converged};
}

}  // namespace varkolin
