#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/engine/NlpEngine.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/grg/OptConGrg.h"
#include "engines/optimisation/model/NlpParseResult.h"
#include "engines/optimisation/model/NlpParser.h"
#include "language/program/CancellationState.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The GRG engine; a program must give every variable finite bounds. The
// stop request reaches the solver's dense algebra as well.
class OptConGrgEngine : public NlpEngine {
 public:
  OptConGrg::Options Options = OptConGrg::CreateOptions(OptConGrg::Preset::Default);

  OptConGrgEngine() : NlpEngine(true) {}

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
  bool ReadModel(const NlpEngineBody::Program& read, const ProgramMetaData& program,
                 NlpParseResult& result) override;
  // The one place the solver's result becomes the summary.
  void Summarise(const OptConGrg::Result& result,
                 const std::optional<LocalOptimumCheck::Measure>& measure, bool failed);
  // A converged run's point the local-optimum check refuses, run on from
  // with tighter tolerances; the run whose point it accepts, else the first,
  // and in `kept` the check's measure of the point returned.
  OptConGrg::Result FinishApproach(const NlpOptInputs& p, const OptConGrg::Objective& objective,
                                   const OptConGrg::Options& options, OptConGrg::Result first,
                                   std::optional<LocalOptimumCheck::Measure>& kept);
  std::pair<std::optional<std::string>, bool> Run(NlpOptInputs& p, bool isFallback, bool isLast,
                                                  int attemptIndex,
                                                  Clock::time_point started) override;

  std::unique_ptr<NlpParser> model_;
};

}  // namespace varkolin
