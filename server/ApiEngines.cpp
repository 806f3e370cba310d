#include "Api.h"

// One driver per kind of program. Each engine arrives with its own change,
// which replaces its driver here; until then the kind is answered as not
// available, through the dispatcher's own error path.

namespace varkolin {

namespace {

Api::SolveAnswer NotAvailable(Api::JobProgramType type, std::string_view sentence) {
  return {TessamarGeneral::SolveResult::Failure, type, Api::RespondWithErrorMessage(sentence)};
}

}  // namespace

Api::SolveAnswer Api::SolveLeq(ProgramMetaData&, JobProgramType& type) {
  type = JobProgramType::leq;
  return NotAvailable(type, "Linear equations cannot be solved: their engine is not available in this build.");
}

Api::SolveAnswer Api::SolveDeq(ProgramMetaData&, JobProgramType& type) {
  type = JobProgramType::deq;
  return NotAvailable(type,
                      "Differential equations cannot be solved: their engine is not available in this build.");
}

Api::SolveAnswer Api::SolveNle(ProgramMetaData& program, JobProgramType& type) {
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
  return NotAvailable(type,
                      "Nonlinear equations cannot be solved: their engine is not available in this build.");
}

Api::SolveAnswer Api::SolveRgt(ProgramMetaData& program, JobProgramType& type) {
  switch (program.SubType) {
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
  return NotAvailable(type, "Regression cannot be solved: its engine is not available in this build.");
}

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
