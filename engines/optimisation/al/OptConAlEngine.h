#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/al/OptConAL.h"
#include "engines/optimisation/analysis/ConfidenceIntervals.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/common/ObjectiveConstant.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/engine/NlpEngine.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/model/NlpParseResult.h"
#include "engines/optimisation/model/NlpParser.h"
#include "language/program/CancellationState.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The augmented-Lagrangian engine; a program must give every variable
// finite bounds.
class OptConAlEngine : public NlpEngine {
 public:
  std::string Strategy = "legacy";
  OptConAL::Options Options;

  OptConAlEngine() : NlpEngine(true) {}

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

 private:
  bool ReadModel(const NlpEngineBody::Program& read, const ProgramMetaData& program,
                 NlpParseResult& result) override;
  OptConAL::Result RunStrategy(const NlpOptInputs& p);
  // The constant the solver's objective is measured from.
  ObjectiveConstant::Found constant_;
  std::pair<std::optional<std::string>, bool> Run(NlpOptInputs& p, bool isFallback, bool isLast,
                                                  int attemptIndex,
                                                  Clock::time_point started) override;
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

  std::unique_ptr<NlpParser> model_;

  // Largest accepted values of the hints that bound the work of one solve.
  static constexpr int kMaxOuterLimit = 1000;

  static constexpr int kMaxInnerLimit = 100000;

  static constexpr int kTraceMaxPointsLimit = 100000;
};

}  // namespace varkolin
