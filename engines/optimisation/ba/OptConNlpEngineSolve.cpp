/*
 * Runs one optimisation attempt and turns its outcome into the JSON report. Run sanitises the
 * start, sets any constant found in the objective, solves through RunStrategy and adds the
 * constant back. It then fills default bounds so convergence is judged against them, computes
 * least-squares statistics, confirms the optimum and builds the report. RunStrategy picks a solver
 * route from IsBoundsOnly, IsLsq and HasFiniteBounds and records that route's name in Strategy,
 * which BuildJsonReport writes out. A stop request is checked before the solve and at each
 * objective evaluation, and once set it also skips the statistics and the analysis.
 */
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/kernels/IntIndexed.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "engines/optimisation/common/LocalOptimumCheck.h"
#include "engines/optimisation/common/ObjectiveConstant.h"
#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/engine/OptimisationReportParts.h"
#include "engines/optimisation/model/NlpEvalException.h"
#include "language/program/ProgramType.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;
using Solver = OrvantaNlpSolver;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The code of a start the solver never saw; it has no text of its own.
constexpr int kUnresolvedStartCode = -999;

using Body = NlpEngineBody;
using Parts = OptimisationReportParts;
// Integer counts of this report go out in single precision.
constexpr Parts::CountFormat kCounts = Parts::CountFormat::Single;

void AddCount(HelperJsonWriter& w, const char* name, int value) {
  Parts::AddCount(w, name, value, kCounts);
}

// Stands in for a start that was never solved: the start point as X, a NaN objective, zero
// constraint values sized to the problem, and the sentinel code that Summarise recognises.
Solver::Result UnresolvedStartResult(const NlpOptInputs& p) {
  Solver::Result r;
  r.X = p.X0;
  r.F = kNaN;
  r.G.assign(CountOf(p.NIneq), 0.0);
  r.H.assign(CountOf(p.NEq), 0.0);
  r.ErrorCode = kUnresolvedStartCode;
  return r;
}

// A candidate of a bounds-only fit that threw: it loses to any other.
Solver::Result FailedCandidate(const Vector& x0) {
  Solver::Result r;
  r.X = x0;
  // Error code -1 keeps Converged false, and the infinite objective loses every F comparison in
  // RunStrategy.
  r.F = kInfinity;
  r.ErrorCode = -1;
  return r;
}

}  // namespace

// The unresolved-start sentinel is passed as a flag of its own, so the summary can tell a start
// the model rejected from a solve that ran and failed.
void OptConNlpEngine::Summarise(const Solver::Result& result,
                                const std::optional<LocalOptimumCheck::Measure>& measure) {
  summary_ = OptimisationSummary::From(result.Converged(), result.ErrorCode == kUnresolvedStartCode,
                                       Cancellation.IsAbortRequested(), result.ErrorMessage(),
                                       result.Iterations, result.X, result.F, measure);
}

Solver::Result OptConNlpEngine::RunStrategy(NlpOptInputs& p) {
  const int nx = static_cast<int>(p.VarNames.size());
  NlpParser* const constraints = main_.get();
  // Each objective call checks for a stop first, so a long solve ends within one evaluation. The
  // Shifted wrapper applies constant_, which Run sets before calling here and adds back to the
  // result.
  const Solver::Objective model = [this, &p](const Vector& x) {
    if (Cancellation.IsAbortRequested()) throw NlpSolveAborted("Execution Aborted.");
    return p.ObjectiveFunc(x);
  };
  const Solver::Objective objective = ObjectiveConstant::Shifted(model, p.X0, constant_);
  // One evaluation of the constraints serves both lists; a stop request
  // ends the solve at its next evaluation.
  const Solver::UserFunction callback = [&p, &objective, constraints](Vector& x, int) {
    Solver::Evaluation ev;
    ev.F = objective(x);
    ev.G.emplace();
    ev.H.emplace();
    // SolveConstraints takes the equality list first, so H receives the equalities and G the
    // inequalities. With no constraints both stay present but empty, which meets the solver's
    // argument check for zero counts.
    if (p.NEq > 0 || p.NIneq > 0) constraints->SolveConstraints(x, *ev.H, *ev.G);
    return ev;
  };
  // A stop request passes through unchanged. Any other exception becomes FailedCandidate, so a
  // failure in one route does not stop the other route from being tried.
  auto guarded = [&p](auto&& run) {
    try {
      return run();
    } catch (const NlpSolveAborted&) {
      throw;
    } catch (const std::exception&) {
      return FailedCandidate(p.X0);
    }
  };
  auto nlp = [&] { return Solver::SolveNlp(nx, p.NIneq, p.NEq, &p.X0, callback, &Options); };
  auto boundsOnly = [&](bool scaled) {
    return Solver::SolveBoundsOnlyScalar(p.X0, objective, p.Lower, p.Upper, &Options, scaled,
                                         scaled);
  };

  // Both routes run. The scalar result wins when the multiplier route did not converge, or when
  // both converged and the scalar F is strictly lower, so a tie keeps the multiplier result.
  // Example: multiplier F 2.0 and scalar F 1.5, both converged, picks the scalar result.
  if (IsBoundsOnly && p.IsLsq) {
    Solver::Result scalar = guarded([&] { return boundsOnly(false); });
    Solver::Result multiplier = guarded(nlp);
    const bool takeScalar =
        !multiplier.Converged() || (scalar.Converged() && scalar.F < multiplier.F);
    Solver::Result chosen = takeScalar ? std::move(scalar) : std::move(multiplier);
    Strategy = takeScalar ? "native-projected-lsq" : "legacy-generated-bounds-lsq-fallback";
    // The chosen one fails only when neither converged.
    if (!chosen.Converged()) {
      // The scaled retry is not guarded, so an exception from it reaches Run's catch. It replaces
      // the chosen result when it converged or at least reached a lower F.
      Solver::Result scaled = boundsOnly(true);
      if (scaled.Converged() || scaled.F < chosen.F) {
        Strategy = "scaled-native-projected-lsq-fallback";
        return scaled;
      }
    }
    return chosen;
  }
  if (IsBoundsOnly) {
    Strategy = "native-projected-bounds-only";
    return boundsOnly(false);
  }
  // A problem with no finite bounds, or a least-squares problem that is not bounds-only, takes the
  // plain multiplier solve. Only a non-least-squares problem with finite bounds and general
  // constraints reaches the bounded solver.
  if (!HasFiniteBounds || p.IsLsq) {
    Strategy = "legacy-orvanta";
    return nlp();
  }
  Strategy = "native-bounded-orvanta-mixed-constraints";
  return Solver::SolveNativeBoundConstrainedScalar(p.X0, callback, p.Lower, p.Upper, &Options);
}

std::pair<std::optional<std::string>, bool> OptConNlpEngine::Run(NlpOptInputs& p, bool isFallback,
                                                                 bool isLast, int attemptIndex,
                                                                 Clock::time_point started) {
  Solver::Result result;
  try {
    // A stop before the solve would read as a start the model cannot
    // evaluate.
    if (Cancellation.IsAbortRequested()) throw NlpSolveAborted("Execution Aborted.");
    // A start that SanitizeInitialGuess rejects is never solved, and the sentinel result stands in
    // for it.
    if (!p.SanitizeInitialGuess(&MessageList)) {
      result = UnresolvedStartResult(p);
    } else {
      // Measured from the constant in it, if any: the solver's tests then
      // see the objective's variation, not the constant.
      constant_ = p.IsLsq ? ObjectiveConstant::Found{} : ObjectiveConstant::Find(p);
      result = RunStrategy(p);
      // Columns 5 and 6 of each stats row are FXNEW and OBJNEW, the only columns that hold
      // objective values, so only they get the constant back; the other columns hold changes and
      // norms.
      result.F += constant_.Value;
      for (auto& row : result.VerboseStats) {
        row[5] += constant_.Value;
        row[6] += constant_.Value;
      }
    }
  } catch (const std::exception& e) {
    // Any exception, including one from the unguarded scaled retry, becomes an unresolved-start
    // result plus an error message, so a report is still built.
    result = UnresolvedStartResult(p);
    MessageList.emplace_back(MessageSeverity::Error, ExceptionText(e), -1);
  }
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // Missing bounds are filled from the problem before the first Converged() call, because
  // Converged rejects an X that lies outside finite bounds.
  if (!result.LowerBounds) result.LowerBounds = p.Lower;
  if (!result.UpperBounds) result.UpperBounds = p.Upper;

  // Nobody reads the report of a solve that was told to stop, and its
  // statistics and analysis cost as much as many iterations: they are left
  // out.
  const bool stopped = Cancellation.IsAbortRequested();
  LsqStatistics.reset();
  // computed is set only when the statistics computation returns, so residuals and observed values
  // are copied only from a finished computation.
  if (p.IsLsq && p.ResidualsFunc && !result.X.empty() && !stopped) {
    bool computed = false;
    LsqStatistics = NlpEngineBody::Statistics(
        [&] {
          // Inside this member function the unqualified exception name finds the engine's nested
          // type first, and that error is rethrown as the namespace-level type.
          try {
            LsqStats s = ConfidenceIntervals::ComputeLsqStatistics(result.X, p.ResidualsFunc,
                                                                   p.ResidualsAndYObsFunc, p.NObs,
                                                                   p.Lower, p.Upper, 1e-8, 1.0);
            computed = true;
            return s;
          } catch (const NlpEvalException& e) {
            // This evaluator's own failure is an evaluation failure too, and
            // is named as one.
            throw varkolin::NlpEvalException(e.what());
          }
        },
        p.NObs, MessageList);
    if (computed) {
      result.Residuals = LsqStatistics->Residuals;
      result.YObs = LsqStatistics->YObs;
    }
  }

  const std::optional<LocalOptimumCheck::Measure> measure = OptimisationSummary::Confirm(
      result.Converged(), p, result.X, LocalOptimumCheck::Inequalities::kAtLeastZero,
      Options.TolConstraintViolation, MessageList);
  // A confirmation that rejects the point overrides the solver's status, so both converged and the
  // summary report failure even when the solver's own tests passed.
  if (measure && !measure->Accepted()) result.ConvStatus = Solver::ConvergenceStatus::NotConverged;
  const bool converged = result.Converged();
  Summarise(result, measure);
  OptimisationSummary::AddVerdictMessage(MessageList, converged, result.ErrorMessage(),
                                         result.Iterations);

  // The generated bound rows follow the program's inequalities; the limit
  // keeps them out of the active inequalities (the box counts through the
  // bounds themselves).
  const NlpEngineBody::Analysis analysis =
      NlpEngineBody::ReportIsShown(isFallback, isLast, converged) && !stopped
          ? NlpEngineBody::Analyse(p, result.X, LsqStatistics ? &*LsqStatistics : nullptr,
                                   ExplicitInequalityCount, converged, MessageList)
          : NlpEngineBody::Analysis{};

  OptConCommon::SetNlpFallbackAttemptMessages(MessageList, isFallback, isLast, attemptIndex,
                                              converged);
  std::string report = BuildJsonReport(p, Options, result, analysis.Fit, analysis.Sensitivity,
                                       std::string(kProductVersion), program_->SourceCode,
                                       NlpEngineBody::ElapsedText(elapsedMs));
  return {std::move(report), converged};
}

std::string OptConNlpEngine::BuildJsonReport(
    const NlpOptInputs& problem, const Solver::NlpSolverOptions& options,
    const Solver::Result& result, const std::optional<ConfidenceIntervals::FitAnalysis>& analysis,
    const std::optional<LocalSensitivityResults>& sensitivity, const std::string& version,
    const std::string& source, const std::string& elapsed) {
  // Messages added while the report is built, such as a failed fit analysis, still reach the
  // output, because MessageList is passed to FinishWithSettings only at the end.
  const ProgramMetaData* program = program_;
  HelperJsonWriter w(true);
  Body::WriteHeader(w, program, "opt_nlp", problem, version, source);
  const auto boundsAndConstraints = [&](HelperJsonWriter& in) {
    HelperJsonWriter b;
    b.AddStr("Strategy", Strategy);
    AddCount(b, "FiniteBoundSides", FiniteBoundSides);
    AddCount(b, "ExplicitEqualities", problem.NEq);
    AddCount(b, "ExplicitInequalities", ExplicitInequalityCount);
    AddCount(b, "GeneratedBoundInequalities", GeneratedBoundInequalityCount);
    in.AddNestedObject("BoundsHandling", b);
    in.AddNestedObject("Constraints", Body::ConstraintsObject(problem, kCounts));
  };
  w.AddNestedObject("Inputs", Body::InputsObject(problem, program, kCounts, boundsAndConstraints));

  HelperJsonWriter out;
  Body::WriteVerdict(out, result.Converged(), result.ErrorMessage(), result.Iterations, result.X,
                     result.F, kCounts);
  // The final constraint arrays are written only when non-empty, so an unconstrained problem has
  // neither key.
  if (!result.H.empty()) out.AddDoubleArray("H_final", result.H);
  if (!result.G.empty()) out.AddDoubleArray("G_final", result.G);
  AddCount(out, "ErrorCode", result.ErrorCode);
  out.AddStr("ConvergenceStatus", Solver::ToName(result.ConvStatus));
  // Each stats row holds the seven values NlpSolve records per outer iteration; here they are
  // turned into one array per named column.
  if (!result.VerboseStats.empty()) {
    static constexpr const char* kColumns[] = {"DELFX", "DELOBJ", "CNORM", "gnorm",
                                               "MCONS", "FXNEW",  "OBJNEW"};
    HelperJsonWriter v;
    for (std::size_t c = 0; c < 7; ++c) {
      Vector column;
      column.reserve(result.VerboseStats.size());
      for (const auto& row : result.VerboseStats) column.push_back(row[c]);
      v.AddDoubleArray(kColumns[c], column);
    }
    out.AddNestedObject("VerboseStats", v);
  }
  if (LsqStatistics) {
    // The same object under both names.
    for (const char* name : {"LsqStatistics", "Statistics"}) {
      out.AddNestedObject(name, OptimisationReportParts::StatisticsObject(
                                    *LsqStatistics, OptimisationReportParts::CountFormat::Single));
    }
  }
  // A throw from the fit analysis becomes an Info message, so the rest of the report is still
  // written.
  try {
    OptimisationReportParts::AddFitAnalysis(out, analysis, sensitivity ? &*sensitivity : nullptr,
                                            OptimisationReportParts::CountFormat::Single, false);
  } catch (const std::exception& e) {
    MessageList.emplace_back(MessageSeverity::Info, "Fit analysis failed: " + ExceptionText(e), -1);
  }
  // DataFit needs a least-squares problem with data columns and computed residuals. Missing
  // observed values become an empty vector, and missing cells are shown as NaN.
  if (problem.IsLsq && problem.DataColumns && problem.ResidualsFunc && !result.X.empty() &&
      result.Residuals) {
    const Vector empty;
    out.AddNestedObject("DataFit",
                        OptimisationReportParts::DataFitObject(
                            problem, *result.Residuals, result.YObs ? *result.YObs : empty,
                            OptimisationReportParts::MissingCell::NaN));
  }
  w.AddNestedObject("Outputs", out);

  // The settings block repeats the solver options under keys that begin with "#@".
  HelperJsonWriter s;
  Body::WriteSettingsHead(s, "BA", elapsed);
  AddCount(s, "#@MaxNlpIterations", options.MaxNlpIterations);
  AddCount(s, "#@MaxUnconstrainedIterations", options.MaxUnconstrainedIterations);
  s.AddNumber("#@TolFunctionDecrease", options.TolFunctionDecrease);
  s.AddNumber("#@TolConstraintViolation", options.TolConstraintViolation);
  s.AddNumber("#@TolUnconstrainedTermination", options.TolUnconstrainedTermination);
  s.AddNumber("#@PenaltyIncreaseFactorTau", options.PenaltyIncreaseFactorTau);
  s.AddBool("#@SymmetricFiniteDiff", options.SymmetricFiniteDiff);
  return Body::FinishWithSettings(w, s, MessageList, program);
}

}  // namespace varkolin
