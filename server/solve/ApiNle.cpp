#include "server/solve/Api.h"

#include <string>
#include <vector>

#include "engines/equations/nle/EngNle.h"

namespace varkolin {

Api::SolveAnswer Api::SolveNle(ProgramMetaData& program, JobProgramType& type,
                               const std::atomic<bool>* cancel) {
  // The loader already counts the f(x) equations, so the job log names the
  // nonlinear kind even when a solve stops before its report driver runs.
  switch (program.SubType) {
    case ProgramSubType::nle0:
      type = JobProgramType::nle0;
      break;
    case ProgramSubType::nles:
      type = JobProgramType::nles;
      break;
    default:
      type = JobProgramType::nle1;
      break;
  }

  EngNle engine;
  engine.Cancellation.Follow(cancel);
  engine.PopulateData(program);
  program.IsValid = engine.ProgramOk;
  std::vector<MessageItem> messages = engine.MessageList();
  if (engine.HasLoadError) {
    const std::string text =
        engine.LoadErrorText.empty() ? std::string("Unknown Global NLES Error.") : engine.LoadErrorText;
    return {TessamarGeneral::SolveResult::Failure, type,
            GetFailedStateHtml("NLE Load Model Error [E!W45WFR6B3] " + text, messages)};
  }
  if (!program.IsValid) {
    return {TessamarGeneral::SolveResult::Failure, type,
            GetFailedStateHtml("Syntax validation failed ahead of the solution attempt", messages)};
  }

  const bool hasConstraints = !engine.Constraints.empty();
  if (program.MethodIndexGiven) {
    engine.SolutionMethod = static_cast<EngNle::NleSolutionMethod>(
        program.GetHintValueAsInteger("NLE_SOLUTION_METHOD_INDEX", 1));
  } else if (hasConstraints) {
    engine.SolutionMethod = EngNle::NleSolutionMethod::constrained;
    program.SolutionMethodIndex = 3;
  } else {
    engine.SolutionMethod = EngNle::NleSolutionMethod::safenewt;
  }
  engine.MaxIterations = program.GetHintValueAsInteger("NLE_max_iter", 150);
  engine.Eps = program.GetHintValueAsDouble("NLE_eps", 1e-7);
  engine.TolF = program.GetHintValueAsDouble("NLE_tol_f", 1e-7);
  engine.TolX = program.GetHintValueAsDouble("NLE_tol_x", 1e-7);
  engine.MinTol = program.GetHintValueAsDouble("NLE_min_tol", 1e-7);

  const bool constrained = engine.SolutionMethod == EngNle::NleSolutionMethod::constrained;
  if (hasConstraints && !constrained) {
    return {TessamarGeneral::SolveResult::KnownError, type,
            GetFailedStateHtml("Error: NLE program contains constraints but the selected solution method "
                               "is not \"constrained\" in Settings. ",
                               messages)};
  }
  if (constrained && engine.ImplicitCount <= 1) {
    return {TessamarGeneral::SolveResult::KnownError, type,
            GetFailedStateHtml("Error: NLE solution method \"constrained\" is only allowed when nonlinear "
                               "equations > 1. ",
                               messages)};
  }

  std::string report;
  if (engine.ImplicitCount == 0) {
    type = JobProgramType::nle0;
    std::vector<double> values;
    engine.EvaluateExplicitValues(values);
    report = engine.SolveNle0AndGetJsonReport(false);
  } else if (engine.ImplicitCount == 1) {
    type = JobProgramType::nle1;
    report = engine.SolveNle1AndGetJsonReport(false);
  } else {
    type = JobProgramType::nles;
    report = engine.SolveNlesAndGetJsonReport(false);
  }
  const JobState verdict = ReadMessages(engine.MessageList());
  return {verdict == JobState::failed_execution ? TessamarGeneral::SolveResult::Failure
                                                 : TessamarGeneral::SolveResult::Success,
          type, std::move(report)};
}

}  // namespace varkolin
