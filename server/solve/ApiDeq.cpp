#include "server/solve/Api.h"

#include <exception>
#include <string>

#include "engines/equations/deq/EngDeq.h"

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
            GetFailedStateHtml("Syntax validation failed ahead of the solution attempt", engine.MessageList())};
  }

  // The hint itself, not the loader's method index: an out-of-range index
  // must reach the engine, which refuses it by name.
  engine.SolutionMethod =
      static_cast<EngDeq::DeqSolutionMethod>(program.GetHintValueAsInteger("DEQ_SOLUTION_METHOD_INDEX", 0));
  const int points = program.GetHintValueAsInteger("DEQ_Intermediate_data_points", 50);
  engine.IntermediatePoints = points < 2 ? 1 : points;
  engine.ReportDigits = program.GetHintValueAsInteger("Report_fix_digits", 10);

  const auto knownOrFailure = [&engine] {
    return engine.IsKnownErrorFailureSolution() ? TessamarGeneral::SolveResult::KnownError
                                                : TessamarGeneral::SolveResult::Failure;
  };
  try {
    auto [ok, error] = engine.Run();
    if (ok) {
      std::string report = engine.GenerateJsonDeqReport(false);
      const JobState verdict = ReadMessages(engine.MessageList());
      return {verdict == JobState::failed_execution ? TessamarGeneral::SolveResult::Failure
                                                     : TessamarGeneral::SolveResult::Success,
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
            GetFailedStateHtml(std::string("General DEQ Error [E!745WS3AA0FG5] ") + e.what(), engine.MessageList())};
  }
}

}  // namespace varkolin
