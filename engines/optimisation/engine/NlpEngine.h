#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/model/NlpParseResult.h"
#include "language/program/CancellationState.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// One attempt at a nonlinear program by one of the optimisation engines:
// construct, PopulateData (validate, build the model, the problem record
// and the options), then Solve once. What the engines share lives here;
// each adds its solver, its options and its report.
class NlpEngine {
 public:
  std::vector<MessageItem> MessageList;
  // Absent until a program was read into a model.
  std::optional<NlpOptInputs> Problem;
  // This solve's stop request: every model evaluation through the problem
  // record looks at it; whoever starts the solve may make it follow a flag
  // of its own.
  CancellationState Cancellation;
  // The program's box, once it was validated.
  bool HasFiniteBounds = false;
  bool IsBoundsOnly = false;
  int FiniteBoundSides = 0;
  // The program was refused for its size: MessageList holds the refusal
  // alone, and nothing was read.
  bool Refused = false;

  virtual ~NlpEngine() = default;
  // The problem record's callbacks point at the engine's model.
  NlpEngine(const NlpEngine&) = delete;
  NlpEngine& operator=(const NlpEngine&) = delete;

  // Keeps the program (which must outlive the engine), sets its IsValid and
  // replaces the messages: errors with their lines, then warnings and
  // infos.
  void PopulateData(ProgramMetaData& program);

  // (report or none, converged); nothing runs for an invalid program.
  std::pair<std::optional<std::string>, bool> Solve(bool isFallback, bool isLast, int attemptIndex);
  // How the last Solve ended; the report is written after it is set.
  const OptimisationSummary& Summary() const { return summary_; }

 protected:
  // Whether a program must give every variable finite bounds.
  explicit NlpEngine(bool requireFiniteBounds) : requireFiniteBounds_(requireFiniteBounds) {}

  // Reads the validated program into the engine's model, problem record
  // and options; false, with the error in `result`, when it cannot.
  virtual bool ReadModel(const NlpEngineBody::Program& read, const ProgramMetaData& program,
                         NlpParseResult& result) = 0;

  // One solve of the problem that was read, begun at `started` with the
  // stop request cleared.
  using Clock = std::chrono::steady_clock;
  virtual std::pair<std::optional<std::string>, bool> Run(NlpOptInputs& p, bool isFallback,
                                                          bool isLast, int attemptIndex,
                                                          Clock::time_point started) = 0;

  ProgramMetaData* program_ = nullptr;
  OptimisationSummary summary_;

 private:
  bool requireFiniteBounds_;
};

}  // namespace varkolin
