#include "server/solve/Api.h"

#include <atomic>
#include <exception>
#include <string>
#include <string_view>

#include "engines/optimisation/al/OptConAlEngine.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "engines/optimisation/grg/OptConGrgEngine.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

// The engines' common protocol: load, stop at an invalid program, solve,
// judge from the messages.
template <class Engine>
Api::NlpAttempt RunAttempt(Engine& engine, std::string_view letters, bool isFallback, bool isLast,
                           int attemptIndex, ProgramMetaData& program,
                           const std::atomic<bool>* cancel) {
  const std::string name = "NLP " + std::string(letters) + " ";
  engine.Cancellation.Follow(cancel);
  engine.PopulateData(program);
  if (!program.IsValid) {
    return {false, Api::JobState::failed_execution,
            Api::GetFailedStateHtml(name + "Parser failed", engine.MessageList)};
  }
  std::string message;
  try {
    auto [report, converged] = engine.Solve(isFallback, isLast, attemptIndex);
    const Api::JobState state = Api::ReadMessages(engine.MessageList);
    const bool ok = converged && report && !Utf8Text::Trim(*report).empty() &&
                    state == Api::JobState::succeeded_completetion;
    if (!report)
      return {ok, state, Api::GetFailedStateHtml(name + "Solver failed", engine.MessageList)};
    return {ok, state, std::move(*report)};
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown exception.";
  }
  // The attempt ends here; a chain goes on with its next engine.
  engine.MessageList.emplace_back(MessageSeverity::Error, message, -1);
  return {false, Api::JobState::failed_execution,
          Api::GetFailedStateHtml(name + "Exception: " + message, engine.MessageList)};
}

}  // namespace

Api::NlpAttempt Api::TrySolveNlp(int code, bool isFallback, bool isLast, int attemptIndex,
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
  if (program.MethodIndexGiven && !program.MethodIndexInvalid) {
    const int code = static_cast<int>(program.SubType);
    type = static_cast<JobProgramType>(code);
    NlpAttempt attempt = TrySolveNlp(code, false, false, 0, program, cancel);
    return {attempt.Ok ? Outcome::Success : Outcome::Failure, type, std::move(attempt.Answer)};
  }

  std::string lastAnswer;
  const auto& chain = TessamarGeneral::NlpFallbackChain;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const int code = chain[i];
    type = static_cast<JobProgramType>(code);
    NlpAttempt attempt =
        TrySolveNlp(code, true, i + 1 == chain.size(), static_cast<int>(i), program, cancel);
    if (attempt.Ok) {
      program.Type = ProgramType::NLP;
      program.SubType = static_cast<ProgramSubType>(code);
      return {Outcome::Success, type, std::move(attempt.Answer)};
    }
    lastAnswer = std::move(attempt.Answer);
    // Nobody waits for the next engine's answer.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
  }
  program.Type = ProgramType::NLP;
  program.SubType = ProgramSubType::opt_nlp;
  type = JobProgramType::opt_nlp;
  return {Outcome::Failure, type, std::move(lastAnswer)};
}

}  // namespace varkolin
