#include "server/solve/Api.h"

#include <string>
#include <utility>

#include "engines/equations/leq/EngLeq.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

Api::SolveAnswer Api::SolveLeq(ProgramMetaData& program, JobProgramType& type,
                               const std::atomic<bool>* cancel) {
  type = JobProgramType::leq;
  EngLeq engine;
  engine.Cancellation().Follow(cancel);
  // The program is the engine's from here on; a copy of a large system
  // would serve nothing.
  engine.Program = std::move(program);
  program.IsValid = engine.IsLinearEquaionsSet();
  // Stopped while reading: the program was not found at fault.
  if (!program.IsValid && engine.Summary().Kind == Termination::Aborted) {
    return {TessamarGeneral::SolveResult::Failure, type,
            GetFailedStateHtml("LEQ Backend Execution Error", engine.MessageList())};
  }
  if (!program.IsValid) {
    return {TessamarGeneral::SolveResult::KnownError, type,
            GetFailedStateHtml("Syntax validation failed ahead of the solution attempt",
                               engine.MessageList())};
  }

  std::string report;
  bool reportFailed = false;
  try {
    report = engine.GenerateJsonLeqReport(false);
    reportFailed = engine.Summary().Kind == Termination::Failed;
  } catch (const std::exception& e) {
    const std::string what = ExceptionText(e);
    const bool singular = Utf8Text::AsciiLower(what).find("singular") != std::string::npos;
    engine.MessageList().emplace_back(
        MessageSeverity::Error,
        std::string("Error: Linear equations set cannot be solved. \r\n") +
            (singular ? "Singular matrix detected. " : what),
        -1);
    report.clear();
    reportFailed = true;
  }

  TessamarGeneral::SolveResult outcome = TessamarGeneral::SolveResult::Success;
  if (reportFailed || engine.Summary().Kind == Termination::Aborted) {
    outcome = TessamarGeneral::SolveResult::Failure;
  } else if (!engine.Summary().HasUsableValues) {
    // A singular system, or one whose solution does not fit in a double, is
    // the program's own fault: answered with its report (which says why),
    // but never a success.
    outcome = TessamarGeneral::SolveResult::KnownError;
  } else if (ReadMessages(engine.MessageList()) == JobState::failed_execution) {
    outcome = TessamarGeneral::SolveResult::Failure;
  }
  if (Utf8Text::Trim(report).empty()) {
    return {outcome, type, GetFailedStateHtml("LEQ Backend Execution Error", engine.MessageList())};
  }
  return {outcome, type, std::move(report)};
}

}  // namespace varkolin
