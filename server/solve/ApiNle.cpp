/*
 * Solves a nonlinear-equations program. It first guesses the job kind from the loader's sub-type,
 * loads the program into an EngNle, and ends with a failure page on a load error or an invalid
 * program. It then checks that constraints and the "constrained" method come together, and that
 * this method sees more than one implicit equation. The implicit-equation count picks the report
 * driver (none, one, several) and resets the kind to match. The outcome is Failure when the
 * messages hold an Error or the summary did not converge.
 */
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
    // Any other sub-type, nle1 included, is logged as a single equation until the engine's count
    // is known.
    default:
      type = JobProgramType::nle1;
      break;
  }

  EngNle engine;
  engine.Cancellation.Follow(cancel);
  engine.PopulateData(program);
  program.IsValid = engine.ProgramOk;
  // A separate list: the failure pages below append their titles here, and the engine's own list
  // is not changed by them.
  std::vector<MessageItem> messages = engine.MessageList();
  // Checked before validity, so a load error's own text is the one that heads the page.
  if (engine.HasLoadError) {
    const std::string text = engine.LoadErrorText.empty()
                                 ? std::string("Unknown Global NLES Error.")
                                 : engine.LoadErrorText;
    return {TessamarGeneral::SolveResult::Failure, type,
            GetFailedStateHtml("NLE Load Model Error [E!W45WFR6B3] " + text, messages)};
  }
  if (!program.IsValid) {
    return {TessamarGeneral::SolveResult::Failure, type,
            GetFailedStateHtml("Syntax validation failed ahead of the solution attempt", messages)};
  }

  const bool hasConstraints = !engine.Constraints.empty();
  engine.UseSettings(NleSettings::Read(program));
  if (!program.MethodIndexGiven && hasConstraints) program.SolutionMethodIndex = 3;

  const bool constrained = engine.SolutionMethod == EngNle::NleSolutionMethod::constrained;
  // Constraints need the "constrained" method; this is reported as a KnownError (the program's
  // fault), not a Failure.
  if (hasConstraints && !constrained) {
    return {TessamarGeneral::SolveResult::KnownError, type,
            GetFailedStateHtml(
                "Error: NLE program contains constraints but the selected solution method "
                "is not \"constrained\" in Settings. ",
                messages)};
  }
  // "constrained" with 0 or 1 implicit equations, e.g. ImplicitCount 1, is refused as a KnownError
  // before any solve.
  if (constrained && engine.ImplicitCount <= 1) {
    return {TessamarGeneral::SolveResult::KnownError, type,
            GetFailedStateHtml(
                "Error: NLE solution method \"constrained\" is only allowed when nonlinear "
                "equations > 1. ",
                messages)};
  }

  std::string report;
  // The count decides the kind here, overriding the sub-type guess made above.
  if (engine.ImplicitCount == 0) {
    type = JobProgramType::nle0;
    std::vector<double> values;
    // The explicit values are evaluated before the nle0 report is made.
    engine.EvaluateExplicitValues(values);
    report = engine.SolveNle0AndGetJsonReport(false);
  } else if (engine.ImplicitCount == 1) {
    type = JobProgramType::nle1;
    report = engine.SolveNle1AndGetJsonReport(false);
  } else {
    type = JobProgramType::nles;
    report = engine.SolveNlesAndGetJsonReport(false);
  }
  const bool failed = ReadMessages(engine.MessageList()) == JobState::failed_execution ||
                      !engine.Summary().Converged();
  return {failed ? TessamarGeneral::SolveResult::Failure : TessamarGeneral::SolveResult::Success,
          type, std::move(report)};
}

}  // namespace varkolin
