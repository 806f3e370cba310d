#include "server/solve/Api.h"

#include <string_view>

namespace varkolin {

namespace {

Api::SolveAnswer NotAvailable(Api::JobProgramType type, std::string_view sentence) {
  return {TessamarGeneral::SolveResult::Failure, type, Api::RespondWithErrorMessage(sentence)};
}

}  // namespace

Api::SolveAnswer Api::SolveNlp(ProgramMetaData& program, JobProgramType& type) {
  switch (program.SubType) {
    case ProgramSubType::opt_grg:
      type = JobProgramType::opt_grg;
      break;
    case ProgramSubType::opt_nlp:
      type = JobProgramType::opt_nlp;
      break;
    default:
      type = JobProgramType::opt_al;
      break;
  }
  return NotAvailable(type,
                      "Nonlinear programs cannot be solved: their engines are not available in this build.");
}

}  // namespace varkolin
