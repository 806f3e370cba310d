#include "server/solve/Api.h"

#include <exception>
#include <string>
#include <utility>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/regression/EngReg.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

Api::SolveAnswer Api::SolveRgt(ProgramMetaData& program, JobProgramType& type,
                               const std::atomic<bool>* cancel) {
  EngReg engine;
  engine.Cancellation.Follow(cancel);
  // The program is the engine's from here on: a large table and its source
  // are not worth a copy.
  const ProgramSubType subType = program.SubType;
  engine.PopulateData(std::move(program));
  program.IsValid = !engine.MessagesHaveError();
  switch (subType) {
    case ProgramSubType::reg_lin:
      type = JobProgramType::reg_lin;
      break;
    case ProgramSubType::reg_mlin:
      type = JobProgramType::reg_mlin;
      break;
    case ProgramSubType::reg_nlin:
      type = JobProgramType::reg_nlin;
      break;
    case ProgramSubType::reg_integ:
      type = JobProgramType::reg_inte;
      break;
    default:
      type = JobProgramType::reg_pol;
      break;
  }

  std::string report;
  try {
    auto [text, ok] = engine.SolveRegressionToJson();
    report = std::move(text);
    if (!ok) {
      engine.AddMessage(MessageItem(MessageSeverity::Error,
                                    "Error [E!234987W4G5PT] solving regression with Json output.",
                                    -1));
    }
  } catch (const std::exception& e) {
    engine.AddMessage(
        MessageItem(MessageSeverity::Error, "Error solving regression. " + ExceptionText(e), -1));
  }

  // A fit the user asked to see although it did not converge is answered
  // as a success with its warning; any other unusable end is a failure.
  const bool failed = ReadMessages(engine.MessageList) == JobState::failed_execution ||
                      !engine.Summary().HasUsableValues;
  const auto outcome =
      failed ? TessamarGeneral::SolveResult::Failure : TessamarGeneral::SolveResult::Success;
  if (Utf8Text::Trim(report).empty()) {
    return {outcome, type, GetFailedStateHtml("RGT Backend Execution Error", engine.MessageList)};
  }
  return {outcome, type, std::move(report)};
}

}  // namespace varkolin
