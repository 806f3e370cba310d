/*
 * Solves one loaded program per call, according to its kind. Each Solve method first records the
 * job type in the caller's out-parameter, then builds the matching engine, loads and validates the
 * program, runs it and turns the engine's messages into a SolveResult. A failed validation comes
 * back as KnownError or Failure, with failed-state HTML built from the engine's messages. A run
 * yields the engine's JSON report, or that HTML when the report is blank. Nonlinear programs
 * always answer Failure with an error message.
 */
#include "Api.h"

#include <cctype>
#include <exception>
#include <string>

#include "EngDeq.h"
#include "EngLeq.h"
#include "EngNle.h"
#include "EngReg.h"
#include "Utf8Text.h"

// One driver per kind of program. Each engine arrives with its own change,
// which replaces its driver here; until then the kind is answered as not
// available, through the dispatcher's own error path.

namespace varkolin {

namespace {

// Always a Failure, with the sentence wrapped as an error response body.
Api::SolveAnswer NotAvailable(Api::JobProgramType type, std::string_view sentence) {
  return {TessamarGeneral::SolveResult::Failure, type, Api::RespondWithErrorMessage(sentence)};
}

// The LEQ report is our own compact JSON, so its members can be found by
// their exact spelling. A system the LU could not solve (singular, or
// overflowing) has no "calculated_vals"; one that solved to values a double
// cannot hold writes them as strings.
bool LeqReportHasNoUsableSolution(const std::string& report) {
  const std::size_t values = report.find("\"calculated_vals\":{");
  if (values == std::string::npos) return true;
  // The block stops at the first '}' after the key; if there is none, end is npos and substr
  // clamps to the rest of the report.
  const std::size_t end = report.find('}', values);
  const std::string_view block = std::string_view(report).substr(values, end - values);
  return block.find("\"NaN\"") != std::string_view::npos || block.find("Infinity\"") != std::string_view::npos;
}

}  // namespace

Api::SolveAnswer Api::SolveLeq(ProgramMetaData& program, JobProgramType& type) {
  // Set before any return, so that even a validation failure is logged under the LEQ kind.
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
    // The match ignores ASCII case, so "Singular Matrix" also gives the short sentence; any other
    // exception text is appended as it is.
    const bool singular = Utf8Text::AsciiLower(what).find("singular") != std::string::npos;
    engine.MessageList().emplace_back(
        MessageSeverity::Error,
        std::string("Error: Linear equations set cannot be solved. \r\n") +
            (singular ? "Singular matrix detected. " : what),
        -1);
    // An empty report sends the answer into the failed-state branch below.
    report.clear();
  }

  // Only a failed_execution verdict makes the outcome a Failure; any other verdict counts as
  // Success until the report is checked.
  const JobState verdict = ReadMessages(engine.MessageList());
  auto outcome = verdict == JobState::failed_execution ? TessamarGeneral::SolveResult::Failure
                                                       : TessamarGeneral::SolveResult::Success;
  // A singular system, or one whose solution does not fit in a double, is the
  // program's own fault: answered with its report, but never a success.
  if (outcome == TessamarGeneral::SolveResult::Success && LeqReportHasNoUsableSolution(report)) {
    // An empty report has no "calculated_vals" either, so after a caught exception a Success
    // verdict still ends as KnownError.
    outcome = TessamarGeneral::SolveResult::KnownError;
  }
  // A blank report keeps the outcome but replaces the body with failed-state HTML listing the
  // engine's messages.
  if (Utf8Text::Trim(report).empty()) {
    return {outcome, type, GetFailedStateHtml("LEQ Backend Execution Error", engine.MessageList())};
  }
  return {outcome, type, std::move(report)};
}

Api::SolveAnswer Api::SolveDeq(ProgramMetaData& program, JobProgramType& type,
                               const std::atomic<bool>* cancel) {
  type = JobProgramType::deq;
  EngDeq engine;
  // The cancel flag is attached before the program is loaded and run.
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
  // Fewer than two intermediate points becomes one: hints of 0, 1 or -3 all give 1, while 2 stays
  // 2.
  engine.IntermediatePoints = points < 2 ? 1 : points;
  engine.ReportDigits = program.GetHintValueAsInteger("Report_fix_digits", 10);

  // Chooses KnownError or Failure from the engine's own view of the failed run, read after the run
  // returns or throws.
  const auto knownOrFailure = [&engine] {
    return engine.IsKnownErrorFailureSolution() ? TessamarGeneral::SolveResult::KnownError
                                                : TessamarGeneral::SolveResult::Failure;
  };
  try {
    auto [ok, error] = engine.Run();
    // A successful run still becomes a Failure when the messages judge the execution failed; the
    // report is returned either way.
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
    // An exception from the run or from report generation is answered with its text in the title,
    // and classed like a failed run.
    const auto outcome = knownOrFailure();
    return {outcome, type,
            GetFailedStateHtml(std::string("General DEQ Error [E!745WS3AA0FG5] ") + e.what(), engine.MessageList())};
  }
}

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
    // Any other subtype is logged as nle1 until the equation count decides the kind below.
    default:
      type = JobProgramType::nle1;
      break;
  }

  EngNle engine;
  engine.Cancellation.Follow(cancel);
  engine.PopulateData(program);
  program.IsValid = engine.ProgramOk;
  // A copy of the messages as they stand after loading; every refusal before the solve reports
  // this copy.
  std::vector<MessageItem> messages = engine.MessageList();
  // A load error is checked before validity and always gives a Failure, with a fixed sentence when
  // the engine gives no text.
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
  // An explicit method hint wins. Otherwise constraints select the constrained method and record
  // index 3 on the program, and a program without constraints uses safenewt.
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
  // Both refusals are the program's own fault, so they give KnownError: constraints need the
  // constrained method, and that method needs at least two implicit equations.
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
  // The implicit equation count, not the loader's subtype, picks the solver and the final job
  // type: 0 gives nle0, 1 gives nle1, and 2 or more give nles.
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
  // The report is returned even when the verdict is Failure; an empty report is not replaced here,
  // unlike LEQ and RGT.
  const JobState verdict = ReadMessages(engine.MessageList());
  return {verdict == JobState::failed_execution ? TessamarGeneral::SolveResult::Failure
                                                 : TessamarGeneral::SolveResult::Success,
          type, std::move(report)};
}

Api::SolveAnswer Api::SolveRgt(ProgramMetaData& program, JobProgramType& type,
                               const std::atomic<bool>* cancel) {
  EngReg engine;
  engine.Cancellation.Follow(cancel);
  engine.PopulateData(program);
  // Validity only tells whether loading added an error message; the solve is tried either way.
  program.IsValid = !engine.MessagesHaveError();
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
    // Any other subtype is logged as reg_pol.
    default:
      type = JobProgramType::reg_pol;
      break;
  }

  std::string report;
  try {
    auto [text, ok] = engine.SolveRegressionToJson();
    report = std::move(text);
    // A failed solve keeps whatever text it produced and adds an error message, which the verdict
    // below reads.
    if (!ok) {
      engine.AddMessage(
          MessageItem(MessageSeverity::Error, "Error [E!234987W4G5PT] solving regression with Json output.", -1));
    }
  } catch (const std::exception& e) {
    // An exception leaves the report empty, so the answer becomes failed-state HTML.
    engine.AddMessage(MessageItem(MessageSeverity::Error, std::string("Error solving regression. ") + e.what(), -1));
  }

  const JobState verdict = ReadMessages(engine.MessageList);
  const auto outcome = verdict == JobState::failed_execution ? TessamarGeneral::SolveResult::Failure
                                                             : TessamarGeneral::SolveResult::Success;
  if (Utf8Text::Trim(report).empty()) {
    return {outcome, type, GetFailedStateHtml("RGT Backend Execution Error", engine.MessageList)};
  }
  return {outcome, type, std::move(report)};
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
  // The type is still recorded from the subtype, so the job log names the kind, but the answer is
  // always a Failure.
  return NotAvailable(type,
                      "Nonlinear programs cannot be solved: their engines are not available in this build.");
}

}  // namespace varkolin
