#include "engines/optimisation/al/OptConAlEngine.h"

#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/model/NlpProgramParts.h"

namespace varkolin {

void OptConAlEngine::PopulateData(ProgramMetaData& program) {
  program_ = &program;
  ParseResult parsed = ParseOptimizerUserProgram(program);
  program.IsValid = parsed.Valid;
  MessageList.clear();
  for (NlpParser::LineError& error : parsed.Errors) {
    MessageList.emplace_back(MessageSeverity::Error, std::move(error.Text), error.Line);
  }
  for (std::string& info : parsed.Infos)
    MessageList.emplace_back(MessageSeverity::Info, std::move(info), -1);
}

OptConAlEngine::ParseResult OptConAlEngine::ParseOptimizerUserProgram(
    const ProgramMetaData& program) {
  ParseResult result;
  NlpParser::ValidationOutputs validated;
  const bool valid = NlpParser::ValidateNlpSourceLines(program, validated, true);
  result.Errors = std::move(validated.errors);
  result.Infos = std::move(validated.infos);
  if (!valid) return result;

  const NlpProgramParts parts = NlpProgramParts::From(validated);
  // The solver's inequalities are c(x) <= 0 for the program's expr > 0.
  std::vector<std::string> inequalities;
  for (const std::string& e : parts.Inequalities) inequalities.push_back("-(" + e + ")");
  FiniteBoundSides = parts.FiniteBoundSides;
  HasFiniteBounds = parts.HasFiniteBounds;
  IsBoundsOnly = parts.IsBoundsOnly;

  model_ = std::make_unique<NlpParser>(parts.Names, validated.objectiveExpression, parts.Equalities,
                                       inequalities, parts.ExplicitDefinitions,
                                       validated.tableData.empty()
                                           ? std::nullopt
                                           : std::optional<DataTableColumns>(validated.tableData),
                                       parts.RowCount, validated.isFit, validated.objectiveName);
  if (!model_->IsReady || model_->Parser.ErrorFlag()) {
    result.Errors.push_back({"Error reading the program. " + model_->ErrorMessage(), -1});
    return result;
  }
  if (!result.Errors.empty()) return result;

  result.Infos.push_back(validated.isFit
                             ? "Detected LSQ mode: objective references data table columns; "
                               "minimizing sum of squared residuals."
                             : "Detected scalar objective mode.");
  Problem = parts.ToProblem(validated, program, std::move(inequalities));
  NlpProgramParts::BindEvaluator(*Problem, *model_);
  result.Valid = true;
  return result;
}

std::pair<std::optional<std::string>, bool> OptConAlEngine::Solve(bool isFallback, bool isLast,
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
