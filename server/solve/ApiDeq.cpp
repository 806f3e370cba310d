#include "server/solve/Api.h"

#include <exception>
#include <string>

#include "engines/equations/deq/EngDeq.h"
#include "engines/kernels/DenseMatrixBudget.h"

namespace varkolin {

Api::SolveAnswer Api::SolveDeq(ProgramMetaData& program, JobProgramType& type,
                               const std::atomic<bool>* cancel) {
  type = JobProgramType::deq;
  EngDeq engine;
  engine.Cancellation().Follow(cancel);
  engine.PopulateData(program);
  program.IsValid = engine.IsProgramOkToRun();
  if (!program.IsValid) {
    return {TessamarGeneral::SolveResult::KnownError, type,
            GetFailedStateHtml("Syntax validation failed ahead of the solution attempt",
                               engine.MessageList())};
  }
  engine.UseSettings(DeqSettings::Read(program));

  const auto knownOrFailure = [&engine] {
    return engine.IsKnownErrorFailureSolution() ? TessamarGeneral::SolveResult::KnownError
                                                : TessamarGeneral::SolveResult::Failure;
  };
  try {
    auto [ok, error] = engine.Run();
    if (ok) {
      std::string report = engine.GenerateJsonDeqReport(false);
      // A report that could not be written whole carries its error, never a
      // success.
      const bool failed = ReadMessages(engine.MessageList()) == JobState::failed_execution ||
                          engine.Summary().Kind == Termination::Failed;
      return {
          failed ? TessamarGeneral::SolveResult::Failure : TessamarGeneral::SolveResult::Success,
          type, std::move(report)};
    }
    const auto outcome = knownOrFailure();
    // Only the too-many-steps help is markup the engine writes on purpose
    // (it quotes nothing but numbers and the validated variable name); every
    // other run error may quote the user's expressions and is escaped.
    return {outcome, type,
            GetFailedStateHtml(error, engine.MessageList(),
                               engine.TooManySteps ? TitleForm::TrustedMarkup : TitleForm::Text)};
  } catch (const std::exception& e) {
    const auto outcome = knownOrFailure();
    return {outcome, type,
            GetFailedStateHtml("General DEQ Error [E!745WS3AA0FG5] " + ExceptionText(e),
                               engine.MessageList())};
  }
}

}  // namespace varkolin
