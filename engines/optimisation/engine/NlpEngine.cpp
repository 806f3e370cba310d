/*
 * Implements the shared use of an engine: PopulateData validates the program and reads it through
 * the derived ReadModel. Solve then guards against an unread or invalid program and hands over to
 * the derived Run.
 */
#include "engines/optimisation/engine/NlpEngine.h"

namespace varkolin {

void NlpEngine::PopulateData(ProgramMetaData& program) {
  program_ = &program;
  NlpParseResult result;
  if (const std::optional<NlpEngineBody::Program> read =
          NlpEngineBody::Validate(program, requireFiniteBounds_, result)) {
    // The box facts are set from the validated parts even when ReadModel then fails.
    HasFiniteBounds = read->Parts.HasFiniteBounds;
    IsBoundsOnly = read->Parts.IsBoundsOnly;
    FiniteBoundSides = read->Parts.FiniteBoundSides;
    result.Valid = ReadModel(*read, program, result);
  }
  program.IsValid = result.Valid;
  Refused = result.Refused;
  result.MoveInto(MessageList);
}

std::pair<std::optional<std::string>, bool> NlpEngine::Solve(bool isFallback, bool isLast,
                                                             int attemptIndex) {
  // Returns no report and not converged when PopulateData has not run, the program is invalid, or
  // no problem was read.
  if (program_ == nullptr || !program_->IsValid || !Problem) return {std::nullopt, false};
  Cancellation.ResetForRun();
  return Run(*Problem, isFallback, isLast, attemptIndex, Clock::now());
}

}  // namespace varkolin
