#include "server/solve/Api.h"

#include <string>
#include <string_view>

#include "engines/equations/leq/EngLeq.h"

namespace varkolin {

namespace {

// The LEQ report is our own compact JSON, so its members can be found by
// their exact spelling. A system the LU could not solve (singular, or
// overflowing) has no "calculated_vals"; one that solved to values a double
// cannot hold writes them as strings.
bool LeqReportHasNoUsableSolution(const std::string& report) {
  const std::size_t values = report.find("\"calculated_vals\":{");
  if (values == std::string::npos) return true;
  const std::size_t end = report.find('}', values);
  const std::string_view block = std::string_view(report).substr(values, end - values);
  return block.find("\"NaN\"") != std::string_view::npos || block.find("Infinity\"") != std::string_view::npos;
}

}  // namespace

Api::SolveAnswer Api::SolveLeq(ProgramMetaData& program, JobProgramType& type) {
  type = JobProgramType::leq;
  EngLeq engine;
  engine.Program = program;
  program.IsValid = engine.IsLinearEquaionsSet();
  if (!program.IsValid) {
    return {TessamarGeneral::SolveResult::KnownError, type,
            GetFailedStateHtml("Syntax validation failed ahead of the solution attempt",
                               engine.MessageList())};
  }

  std::string report;
  try {
    report = engine.GenerateJsonLeqReport(false);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    const bool singular = Utf8Text::AsciiLower(what).find("singular") != std::string::npos;
    engine.MessageList().emplace_back(
        MessageSeverity::Error,
        std::string("Error: Linear equations set cannot be solved. \r\n") +
            (singular ? "Singular matrix detected. " : what),
        -1);
    report.clear();
  }

  const JobState verdict = ReadMessages(engine.MessageList());
  auto outcome = verdict == JobState::failed_execution ? TessamarGeneral::SolveResult::Failure
                                                       : TessamarGeneral::SolveResult::Success;
  // A singular system, or one whose solution does not fit in a double, is the
  // program's own fault: answered with its report, but never a success.
  if (outcome == TessamarGeneral::SolveResult::Success && LeqReportHasNoUsableSolution(report)) {
    outcome = TessamarGeneral::SolveResult::KnownError;
  }
  if (Utf8Text::Trim(report).empty()) {
    return {outcome, type, GetFailedStateHtml("LEQ Backend Execution Error", engine.MessageList())};
  }
  return {outcome, type, std::move(report)};
}

}  // namespace varkolin
