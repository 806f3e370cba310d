#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"
#include "engines/optimisation/common/LsqStats.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "language/report/HelperJsonWriter.h"

namespace varkolin {

// The report pieces the optimisation engines write alike. Where their
// reports differ in form, the caller says which form its readers expect.
class OptimisationReportParts {
 public:
  // How counts and scores go out: as exact integers, or in single precision.
  enum class CountFormat { Integer, Single };

  // What the data-fit table does with an observation or data cell it lacks:
  // shows NaN, or gives up with std::out_of_range.
  enum class MissingCell { NaN, Throw };

  static void AddCount(HelperJsonWriter& w, const char* name, int value, CountFormat counts);
  // The writer's text; "{}" when it has none.
  static std::string Finish(HelperJsonWriter& w);

  // The warning for statistics that could not be computed, naming the kind
  // of failure.
  static std::string StatisticsFailure(const std::exception& e, std::string_view typeName);
  // The same for the exception being handled by the caller's catch block;
  // anything not derived from std::exception is thrown on.
  static std::string CurrentStatisticsFailure();

  // The record a fit goes out with when its statistics failed.
  static LsqStats EmptyStatistics(int nObs);

  // The parts below come as writers, for the caller to nest whole.
  static HelperJsonWriter StatisticsObject(const LsqStats& s, CountFormat counts);

  // The columns of a run's trace, one entry per recorded iteration. A null
  // column is left out of the "Trace" object; a null ActiveIneq is written
  // as null.
  struct TraceColumns {
    const std::vector<double>* F = nullptr;
    const std::vector<double>* PgNorm = nullptr;
    const std::vector<double>* Feas = nullptr;
    const std::vector<double>* Step = nullptr;
    const std::vector<double>* Alpha = nullptr;
    const std::vector<int>* ActiveIneq = nullptr;
  };
  static HelperJsonWriter TraceObject(const TraceColumns& columns);

  // The "FitAnalysis" object added to `out`: the note that it was skipped
  // when there is no analysis. A missing sensitivity shows condition number
  // 0. Empty active multipliers are written only when writeEmptyMultipliers
  // is set. When writing it throws, `out` is left as it was.
  static void AddFitAnalysis(HelperJsonWriter& out,
                             const std::optional<ConfidenceIntervals::FitAnalysis>& fit,
                             const LocalSensitivityResults* sensitivity, CountFormat counts,
                             bool writeEmptyMultipliers);

  // The "DataFit" object: calculated value, deviation and the data columns
  // for each residual.
  static HelperJsonWriter DataFitObject(const NlpOptInputs& p, const std::vector<double>& residuals,
                                        const std::vector<double>& yObs, MissingCell missing);

 private:
  // Half to even at six decimals, as the deviation column shows it; beyond
  // 1e16 there is no decimal left to round.
  static double RoundDeviation(double v);
  static void WriteFitAnalysis(HelperJsonWriter& w,
                               const std::optional<ConfidenceIntervals::FitAnalysis>& fit,
                               const LocalSensitivityResults* sensitivity, CountFormat counts,
                               bool writeEmptyMultipliers);
};

}  // namespace varkolin
