#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/grg/OptConGrg.h"
#include "engines/optimisation/model/NlpParseResult.h"
#include "engines/optimisation/model/NlpParser.h"
#include "language/program/CancellationState.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The GRG engine for one attempt at a nonlinear program: created with an
// empty message list, PopulateData (validate with finite bounds required,
// build the model, the problem record and the options), then Solve once.
class OptConGrgEngine {
 public:
  using ParseResult = NlpParseResult;

  std::vector<MessageItem> MessageList;
  // Absent until a program was read into a model.
  std::optional<NlpOptInputs> Problem;
  OptConGrg::Options Options = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  // This solve's stop request: every model evaluation through the problem
  // record and the solver's dense algebra look at it.
  CancellationState Cancellation;

  OptConGrgEngine() = default;
  // The problem record's callbacks point at this engine's model.
  OptConGrgEngine(const OptConGrgEngine&) = delete;
  OptConGrgEngine& operator=(const OptConGrgEngine&) = delete;

  // Keeps the program (which must outlive the engine), sets its IsValid and
  // replaces the messages: errors with their lines, then the warnings and
  // infos.
  void PopulateData(ProgramMetaData& program);
  ParseResult ParseOptimizerUserProgram(const ProgramMetaData& program);

  // (report or none, converged); nothing runs for an invalid program.
  std::pair<std::optional<std::string>, bool> Solve(bool isFallback, bool isLast, int attemptIndex);
  // How the last Solve ended; the report is written after it is set.
  const OptimisationSummary& Summary() const { return summary_; }

  static std::string BuildJsonReport(
      OptConGrgEngine& engine, const NlpOptInputs& problem, const OptConGrg::Options& options,
      const OptConGrg::Result& result,
      const std::optional<ConfidenceIntervals::FitAnalysis>& analysis,
      const std::optional<LocalSensitivityResults>& sensitivity,
      const std::optional<std::string>& version, const std::optional<std::string>& source,
      const std::string& elapsed);

  // The options of a program: the preset from the kind of objective or the
  // hint "Preset", then the per-option hints; `warnings` gets a text for
  // every hint lowered to its largest allowed value.
  static OptConGrg::Options OptionsFromHints(const ProgramMetaData& program, bool isLsq,
                                             std::vector<std::string>& warnings);

 private:
  // The one place the solver's result becomes the summary.
  void Summarise(const OptConGrg::Result& result,
                 const std::optional<LocalOptimumCheck::Measure>& measure, bool failed);

  ProgramMetaData* program_ = nullptr;
  std::unique_ptr<NlpParser> model_;
  OptimisationSummary summary_;
};

}  // namespace varkolin
