#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "engines/kernels/FallbackChain.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// Where the server meets the engines: one program text in, one answer out.
// Every call builds its own program, engine and message list; nothing is
// shared between calls, so any number may run at once.
class Api {
 public:
  // The kind written into the job log; the values are the sub-types'.
  enum class JobProgramType : int {
    leq = 0,
    nle0 = 2,
    nle1 = 4,
    nles = 6,
    deq = 8,
    reg_pol = 10,
    reg_lin = 12,
    reg_mlin = 14,
    reg_nlin = 16,
    reg_inte = 32,
    opt_grg = 37,
    opt_al = 40,
    opt_nlp = 42,
  };

  enum class JobState : int {
    pending_assignment = 0,
    processing = 1,
    succeeded_completetion = 2,
    failed_execution = 3,
    failed_timeout = 4,
  };

  // The answer is an engine report ("{" with "VKVer" first), a failure page
  // ("<div>") or a plain error text ("Error: ").
  struct SolveAnswer {
    TessamarGeneral::SolveResult Outcome = TessamarGeneral::SolveResult::Failure;
    JobProgramType Type = JobProgramType::leq;
    std::string Answer;
  };

  // How a failure page writes its title row. Message texts are escaped for
  // HTML; a title an engine writes as markup on purpose is not.
  enum class TitleForm { Text, TrustedMarkup };

  // Never throws. A set cancel flag (owned by the caller, alive for the
  // call) stops a running solve at its next check point.
  static SolveAnswer Solve(std::string_view programText, const std::atomic<bool>* cancel = nullptr);

  // failed_execution when any message is an Error.
  static JobState ReadMessages(const std::vector<MessageItem>& messages);

  // Appends the title to the list as an Error (line -1), then writes the page.
  static std::string GetFailedStateHtml(std::string_view title, std::vector<MessageItem>& messages,
                                        TitleForm titleForm = TitleForm::Text);

  // The four-letter code ("LREQ", "NLPA"); empty for an unknown value.
  static std::string JobProgramTypeFormmated(JobProgramType type);

  static std::string RespondWithErrorMessage(std::string_view text);

  // & < > " ' as entities, so a message cannot inject markup into the page.
  static std::string HtmlEscape(std::string_view text);

 private:
  // One driver per kind. Each sets `type` as soon as it knows it, so the
  // outer handler reports the kind reached when an exception ends the call.
  static SolveAnswer SolveLeq(ProgramMetaData& program, JobProgramType& type,
                              const std::atomic<bool>* cancel);
  static SolveAnswer SolveDeq(ProgramMetaData& program, JobProgramType& type,
                              const std::atomic<bool>* cancel);
  static SolveAnswer SolveNle(ProgramMetaData& program, JobProgramType& type,
                              const std::atomic<bool>* cancel);
  static SolveAnswer SolveRgt(ProgramMetaData& program, JobProgramType& type,
                              const std::atomic<bool>* cancel);
  static SolveAnswer SolveNlp(ProgramMetaData& program, JobProgramType& type,
                              const std::atomic<bool>* cancel);

  // One attempt of one optimisation engine (by its sub-type code) at the
  // program shared by all attempts of a solve: the engine's summary, made
  // a failure when its report is missing or blank or its messages hold an
  // Error, and its answer text.
  static Attempt<std::string> TrySolveNlp(int code, bool isFallback, bool isLast, int attemptIndex,
                                          ProgramMetaData& program,
                                          const std::atomic<bool>* cancel = nullptr);
};

}  // namespace varkolin
