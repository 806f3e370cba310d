#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/al/OptConAL.h"
#include "engines/optimisation/analysis/ConfidenceIntervals.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/model/NlpParseResult.h"
#include "engines/optimisation/model/NlpParser.h"
#include "language/program/CancellationState.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The augmented-Lagrangian engine for one attempt at a nonlinear program:
// construct, PopulateData (validate with finite bounds required, build the
// model, the problem record and the options), then Solve once.
class OptConAlEngine {
 public:
  using ParseResult = NlpParseResult;

  std::vector<MessageItem> MessageList;
  std::string Strategy = "legacy";
  // Absent until a program was read into a model.
  std::optional<NlpOptInputs> Problem;
  OptConAL::Options Options;
  bool HasFiniteBounds = false;
  bool IsBoundsOnly = false;
  int FiniteBoundSides = 0;
  // Polled at every model evaluation of the solver.
  CancellationState Cancellation;

  OptConAlEngine() = default;
  // The problem record's callbacks point at this engine's model.
  OptConAlEngine(const OptConAlEngine&) = delete;
  OptConAlEngine& operator=(const OptConAlEngine&) = delete;

  // Keeps the program (which must outlive the engine), sets its IsValid and
  // replaces the messages: errors with their lines, then warnings and infos.
  void PopulateData(ProgramMetaData& program);
  ParseResult ParseOptimizerUserProgram(const ProgramMetaData& program);

  // (report or none, converged); nothing runs for an invalid program.
  std::pair<std::optional<std::string>, bool> Solve(bool isFallback, bool isLast, int attemptIndex);
  // How the last Solve ended; the report is written after it is set.
  const OptimisationSummary& Summary() const { return summary_; }

  // The report of a solve; a failure to write the fit analysis is added to
  // the messages as an Info.
  std::string BuildJsonReport(const NlpOptInputs& problem, const OptConAL::Options& options,
                              const OptConAL::Result& result,
                              const std::optional<ConfidenceIntervals::FitAnalysis>& fit,
                              const std::optional<LocalSensitivityResults>& sensitivity,
                              const std::string& version, const std::string& programText,
                              const std::string& elapsed);

  // The options of a program: the preset of its kind, the hint "Preset",
  // then the option hints in their fixed order. Values above a limit are
  // lowered with a warning text.
  static OptConAL::Options OptionsFromHints(const ProgramMetaData& program, bool leastSquares,
                                            std::vector<std::string>& warnings);

  static std::string_view PresetName(OptConAL::Preset preset);

 private:
  OptConAL::Result RunStrategy(const NlpOptInputs& p);
  // A second, tighter run from `start`, the feasible point the first stopped
  // short at or a lower one next to it; the better of the two, with both
  // runs' counts.
  OptConAL::Result Finish(const NlpOptInputs& p, const OptConAL::Objective& objective,
                          const OptConAL::ConstraintEvaluator& constraints,
                          const OptConAL::ExplicitValues& explicitValues, OptConAL::Result first,
                          const std::vector<double>& start);
  // Whether the shared first-order check accepts the run's point.
  bool AcceptedByThePointCheck(const NlpOptInputs& p, const OptConAL::Result& result) const;
  // The one place the solver's result becomes the summary.
  void Summarise(const OptConAL::Result& result,
                 const std::optional<LocalOptimumCheck::Measure>& measure, bool failed);

  ProgramMetaData* program_ = nullptr;
  std::unique_ptr<NlpParser> model_;
  OptimisationSummary summary_;

  // Largest accepted values of the hints that bound the work of one solve.
  static constexpr int kMaxOuterLimit = 1000;

  static constexpr int kMaxInnerLimit = 100000;

  static constexpr int kTraceMaxPointsLimit = 100000;
};

}  // namespace varkolin
