/*
 * Solves an optimisation program with one or more engines. RunAttempt runs one engine through
 * load, validity check and solve, and marks as Failed a converged run with no report, a blank
 * report or Error messages. An exception becomes an Error message and a Failed summary, or an
 * Aborted one when a stop was requested. TrySolveNlp stamps the shared program with the attempt's
 * sub-type and picks the engine from it. SolveNlp runs that engine alone when the program names a
 * valid method, else walks TessamarGeneral::NlpFallbackChain. The accepted attempt's method
 * becomes the sub-type and job kind; with none accepted, opt_nlp and the last attempt's page are
 * used.
 */
#include <atomic>
#include <exception>
#include <string>
#include <string_view>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/kernels/FallbackChain.h"
#include "engines/optimisation/al/OptConAlEngine.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "engines/optimisation/grg/OptConGrgEngine.h"
#include "language/text/Utf8Text.h"
#include "server/solve/Api.h"

namespace varkolin {

namespace {

// A null flag means no caller can stop the solve.
bool StopRequested(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// The engines' common protocol: load, stop at an invalid program, solve,
// judge from the engine's summary and its messages.
template <class Engine>
Attempt<std::string> RunAttempt(Engine& engine, std::string_view letters, bool isFallback,
                                bool isLast, int attemptIndex, ProgramMetaData& program,
                                const std::atomic<bool>* cancel) {
  // "GR" gives "NLP GR ", the prefix of every page title this attempt writes.
  const std::string name = "NLP " + std::string(letters) + " ";
  Attempt<std::string> attempt;
  engine.Cancellation.Follow(cancel);
  engine.PopulateData(program);
  // Read after the engine has loaded the program, so it is the engine's verdict on this attempt.
  if (!program.IsValid) {
    attempt.Summary = SolveSummary::Stopped(Termination::Failed, "The program is not valid.");
    // The last refusal line is taken out of the list because GetFailedStateHtml adds its title
    // back as an Error; without the pop_back it would appear twice.
    if (engine.Refused && !engine.MessageList.empty()) {
      // No engine read the program, so none is named: the page holds the
      // refusal alone, its last line standing as the title row.
      const std::string last = std::move(engine.MessageList.back().Message);
      engine.MessageList.pop_back();
      attempt.Result = Api::GetFailedStateHtml(last, engine.MessageList);
      return attempt;
    }
    attempt.Result = Api::GetFailedStateHtml(name + "Parser failed", engine.MessageList);
    return attempt;
  }
  std::string message;
  try {
    auto [report, converged] = engine.Solve(isFallback, isLast, attemptIndex);
    attempt.Summary = engine.Summary();
    // Without a report, a converged summary is overridden to Failed so a success never goes out
    // without an answer; a summary that did not converge is kept as the engine gave it.
    if (!report) {
      if (attempt.Summary.Converged())
        attempt.Summary = SolveSummary::Stopped(Termination::Failed, "No report was written.");
      attempt.Result = Api::GetFailedStateHtml(name + "Solver failed", engine.MessageList);
      return attempt;
    }
    // A converged run whose report is blank, or whose messages hold an
    // Error, did not succeed.
    if (attempt.Summary.Converged() && Utf8Text::Trim(*report).empty()) {
      attempt.Summary = SolveSummary::Stopped(Termination::Failed, "The report is blank.");
    } else if (attempt.Summary.Converged() &&
               Api::ReadMessages(engine.MessageList) == Api::JobState::failed_execution) {
      attempt.Summary = SolveSummary::Stopped(Termination::Failed, "The run reported an error.");
    }
    // The report is the answer even when the checks above changed its summary to Failed.
    attempt.Result = std::move(*report);
    return attempt;
  } catch (const std::exception& e) {
    message = ExceptionText(e);
  } catch (...) {
    message = "Unknown exception.";
  }
  // The attempt ends here; a chain goes on with its next engine unless the
  // caller asked to stop.
  engine.MessageList.emplace_back(MessageSeverity::Error, message, -1);
  // Aborted only when the stop flag is already set when the exception is caught; otherwise Failed,
  // with the exception text as the reason.
  attempt.Summary = SolveSummary::Stopped(
      StopRequested(cancel) ? Termination::Aborted : Termination::Failed, message);
  attempt.Result = Api::GetFailedStateHtml(name + "Exception: " + message, engine.MessageList);
  return attempt;
}

}  // namespace

// opt_grg runs the GR engine, opt_al the AL engine, and every other code the BA engine. The
// sub-type is set from the code before any of them loads the program.
Attempt<std::string> Api::TrySolveNlp(int code, bool isFallback, bool isLast, int attemptIndex,
                                      ProgramMetaData& program, const std::atomic<bool>* cancel) {
  program.Type = ProgramType::NLP;
  program.SubType = static_cast<ProgramSubType>(code);
  switch (code) {
    case static_cast<int>(ProgramSubType::opt_grg): {
      OptConGrgEngine engine;
      return RunAttempt(engine, "GR", isFallback, isLast, attemptIndex, program, cancel);
    }
    case static_cast<int>(ProgramSubType::opt_al): {
      OptConAlEngine engine;
      return RunAttempt(engine, "AL", isFallback, isLast, attemptIndex, program, cancel);
    }
    default: {
      OptConNlpEngine engine;
      return RunAttempt(engine, "BA", isFallback, isLast, attemptIndex, program, cancel);
    }
  }
}

Api::SolveAnswer Api::SolveNlp(ProgramMetaData& program, JobProgramType& type,
                               const std::atomic<bool>* cancel) {
  using Outcome = TessamarGeneral::SolveResult;
  // A named, valid method gets one attempt, not as a fallback, at index 0; its convergence alone
  // decides Success or Failure.
  if (program.MethodIndexGiven && !program.MethodIndexInvalid) {
    const int code = static_cast<int>(program.SubType);
    type = static_cast<JobProgramType>(code);
    Attempt<std::string> attempt = TrySolveNlp(code, false, false, 0, program, cancel);
    return {attempt.Summary.Converged() ? Outcome::Success : Outcome::Failure, type,
            std::move(attempt.Result)};
  }

  const auto& chain = TessamarGeneral::NlpFallbackChain;
  // `index` counts attempts across calls of the lambda; with a chain of 3 codes the attempt at
  // index 2 is the last.
  int index = 0;
  ChainRun<std::string> run = RunFallbackChain<std::string>(
      chain,
      [&](int code) {
        // Set before the attempt, so the job kind names the engine being tried if the call does
        // not return.
        type = static_cast<JobProgramType>(code);
        const bool last = index + 1 == static_cast<int>(chain.size());
        Attempt<std::string> attempt = TrySolveNlp(code, true, last, index, program, cancel);
        ++index;
        // Nobody waits for the next engine's answer.
        if (!attempt.Summary.Converged() && StopRequested(cancel))
          attempt.Summary.Kind = Termination::Aborted;
        return attempt;
      },
      [](const Attempt<std::string>&, int) {});
  program.Type = ProgramType::NLP;
  // Only an accepted run is a success, named by the method that produced it.
  if (run.Accepted()) {
    program.SubType = static_cast<ProgramSubType>(run.Last.Method);
    type = static_cast<JobProgramType>(run.Last.Method);
    return {Outcome::Success, type, std::move(run.Last.Result)};
  }
  // With no attempt accepted, the job is logged as opt_nlp whatever engines ran, and the answer is
  // the last attempt's page.
  program.SubType = ProgramSubType::opt_nlp;
  type = JobProgramType::opt_nlp;
  return {Outcome::Failure, type, std::move(run.Last.Result)};
}

}  // namespace varkolin
