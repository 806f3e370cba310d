/*
 * Wraps the GR solver as an engine: ReadModel builds the shared model and turns the program's
 * hints into Options, and Run then uses both. Run solves with any constant taken out of the
 * objective and, for a converged run, lets FinishApproach try a tighter second run. It then
 * confirms the point, adds least-squares statistics and the fit analysis, and hands everything to
 * BuildJsonReport. Options, Cancellation and MessageList are shared by all of these.
 */
#include "engines/optimisation/grg/OptConGrgEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/optimisation/common/LocalOptimumCheck.h"
#include "engines/optimisation/common/ObjectiveConstant.h"
#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/engine/OptimisationReportParts.h"
#include "engines/optimisation/model/NlpEvalException.h"
#include "engines/optimisation/model/NlpProgramParts.h"
#include "language/program/HintReader.h"
#include "language/program/ProgramType.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/ProductVersion.h"

namespace varkolin {

namespace {
// sqrt(kEpsilon) is exactly 2^-26, the factor in the solver's default difference step. Dividing a
// step by it gives the DiffEpsScale that makes the solver difference at that step.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
}  // namespace

namespace {

using Vector = std::vector<double>;
// Marks the values a failed start has none of.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Body = NlpEngineBody;
using Parts = OptimisationReportParts;
// Integer counts of this report go out in single precision.
constexpr Parts::CountFormat kCounts = Parts::CountFormat::Single;

// Every count in this report goes out in the single format of kCounts.
void AddCount(HelperJsonWriter& w, const char* name, int value) {
  Parts::AddCount(w, name, value, kCounts);
}

// A result the solver never produced: the start itself cannot be used.
OptConGrg::Result FailedStartResult(const Vector& x0, std::string reason) {
  // Converged stays false and the counters stay zero, so the summary and verdict read this as a
  // run that did nothing.
  OptConGrg::Result r;
  r.X = x0;
  r.F = kNaN;
  r.Reason = std::move(reason);
  r.ProjectedGradNorm = kNaN;
  r.FeasibilityNorm = kNaN;
  r.StationarityKkt = kNaN;
  return r;
}

}  // namespace

// `failed` is true when the solver produced no result of its own. The stop request is read now, so
// a stop that comes during the statistics or analysis still shows.
void OptConGrgEngine::Summarise(const OptConGrg::Result& result,
                                const std::optional<LocalOptimumCheck::Measure>& measure,
                                bool failed) {
  summary_ =
      OptimisationSummary::From(result.Converged, failed, Cancellation.IsAbortRequested(),
                                result.Reason, result.Iterations, result.X, result.F, measure);
}

bool OptConGrgEngine::ReadModel(const NlpEngineBody::Program& validated,
                                const ProgramMetaData& program, NlpParseResult& result) {
  // On failure ReadModel returns before Options is set and before the stop guard is installed.
  if (!NlpEngineBody::BuildSharedModel(validated, program, result, model_, Problem)) return false;
  // A stop request ends whatever evaluates next: the solve, the statistics
  // or the analysis.
  Problem->GuardEvaluations([this] { OptConGrg::ThrowIfAborted(&Cancellation); });
  // A fit program starts from the LeastSquares preset.
  Options = OptionsFromHints(program, validated.Validated.isFit, result.Warnings);
  return true;
}

OptConGrg::Options OptConGrgEngine::OptionsFromHints(const ProgramMetaData& program, bool isLsq,
                                                     std::vector<std::string>& warnings) {
  using Preset = OptConGrg::Preset;
  // A recognised Preset hint replaces every option with that preset's values. Unrecognised text
  // keeps the first preset. The single hints are read afterwards so that they override either.
  OptConGrg::Options o = OptConGrg::CreateOptions(isLsq ? Preset::LeastSquares : Preset::Default);

  if (const std::string* text = program.Hints.Find("Preset")) {
    if (const std::optional<Preset> preset = OptimisationPresets::FromHint(*text, false))
      o = OptConGrg::CreateOptions(*preset);
  }

  // Beyond the limits a run only spends time or memory.
  HintReader hints(program, warnings);
  // The third argument caps the hint's value; the Real hints and the uncapped Integer hints take
  // it as given.
  hints.Integer("MaxIters", o.MaxIters, 100000);
  hints.Integer("MaxElapseMs", o.MaxElapseMs, 60000);
  hints.Integer("MaxLineSearchIters", o.MaxLineSearchIters, 1000);
  hints.Flag("Trace", o.Trace);
  // The hint is named ActiveTol, but it sets IneqActiveTol.
  hints.Real("ActiveTol", o.IneqActiveTol);
  hints.Real("GradTol", o.GradTol);
  hints.Real("FeasTol", o.FeasTol);
  hints.Real("StepMin", o.StepMin);
  hints.Real("DiffEpsScale", o.DiffEpsScale);
  hints.Real("ArmijoC1", o.ArmijoC1);
  hints.Real("BacktrackMult", o.BacktrackMult);
  hints.Real("StepTol", o.StepTol);
  hints.Real("FRelTol", o.FRelTol);
  hints.Integer("SmallStepIters", o.SmallStepIters);
  hints.Real("MeritPenalty", o.MeritPenalty);
  hints.Flag("AutoScalePenalty", o.AutoScalePenalty);
  hints.Real("PenaltyMax", o.PenaltyMax);
  hints.Integer("MaxFeasRestorIters", o.MaxFeasRestorIters, 1000);
  hints.Real("BoundPush", o.BoundPush);
  hints.Integer("TraceDecimation", o.TraceDecimation);
  hints.Integer("TraceMaxPoints", o.TraceMaxPoints, 100000);
  return o;
}

std::pair<std::optional<std::string>, bool> OptConGrgEngine::Run(NlpOptInputs& p, bool isFallback,
                                                                 bool isLast, int attemptIndex,
                                                                 Clock::time_point started) {
  // `solved` stays false on every path where Optimize produced no result.
  OptConGrg::Result result;
  bool solved = false;
  // The point check's measure of a run that said it converged, where it
  // was taken on the way.
  std::optional<LocalOptimumCheck::Measure> checked;
  // A stop before the solve would read as a start the model cannot
  // evaluate.
  if (Cancellation.IsAbortRequested()) {
    // The reason is the Aborted text, so a stop before the solve reads as a stop and not as a bad
    // start.
    result = FailedStartResult(p.X0, OptConGrg::Aborted().what());
  } else if (p.SanitizeInitialGuess(&MessageList)) {
    try {
      // Measured from the constant in it, if any: the solver's tests then
      // see the objective's variation, not the constant.
      const ObjectiveConstant::Found constant =
          p.IsLsq ? ObjectiveConstant::Found{} : ObjectiveConstant::Find(p);
      const double shift = constant.Value;
      // Differences at the usual step would see mostly the constant's
      // rounding; the report keeps the step the program asked for.
      OptConGrg::Options options = Options;
      // The widening only ever raises DiffEpsScale. In the default difference step,
      // 2^-26·DiffEpsScale then becomes at least CentralStep(constant); for example, a CentralStep
      // of 1e-6 gives a scale of about 67. Only this local copy changes.
      options.DiffEpsScale = std::max(
          options.DiffEpsScale, ObjectiveConstant::CentralStep(constant) / std::sqrt(kEpsilon));
      const OptConGrg::Objective shifted =
          ObjectiveConstant::Shifted(p.ObjectiveFunc, p.X0, constant);
      // Optimize and FinishApproach see only the shifted objective, so their F and trace values
      // lack the constant until it is added back below.
      result =
          OptConGrg::Optimize(shifted, p.EqualitiesFunc, p.InequalitiesFunc, p.ExplicitValuesFunc,
                              &p.X0, &p.Lower, &p.Upper, &options, &Cancellation, &p.Linear);
      // Only a run that claims convergence is checked and possibly re-run; `checked` is filled
      // there.
      if (result.Converged) {
        result = FinishApproach(p, shifted, options, std::move(result), checked);
      }
      // The constant is added back on every path that reached Optimize, converged or not. This
      // covers the final value and each traced value.
      result.F += shift;
      if (result.TraceF) {
        for (double& f : *result.TraceF) f += shift;
      }
      solved = true;
    } catch (const NlpEvalException& e) {
      result = FailedStartResult(p.X0, std::string("Evaluation error: ") + e.what());
      MessageList.emplace_back(MessageSeverity::Error, e.what(), -1);
    }
  } else {
    result = FailedStartResult(
        p.X0, "Initial guess causes an invalid numeric value (0/0 or division by zero).");
  }
  // Measured from `started`, the time passed in, up to the end of the solve; the statistics and
  // analysis below are not included.
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  // Nobody reads the report of a solve that was told to stop, and its
  // statistics and analysis cost as much as many iterations: they are left
  // out.
  const bool stopped = Cancellation.IsAbortRequested();
  // The statistics use the engine's Options, so they use the program's DiffEpsScale and not the
  // widened one.
  if (p.IsLsq && p.ResidualsFunc && !stopped) {
    result.LsqStats = NlpEngineBody::Statistics(
        [&] {
          return ConfidenceIntervals::ComputeLsqStatistics(
              result.X, p.ResidualsFunc, p.ResidualsAndYObsFunc, p.NObs, p.Lower, p.Upper,
              Options.IneqActiveTol, Options.DiffEpsScale);
        },
        p.NObs, MessageList);
  }

  // When FinishApproach already assessed the converged point, its measure is reused and the point
  // is not checked a second time.
  const std::optional<LocalOptimumCheck::Measure> measure =
      result.Converged && checked
          ? OptimisationSummary::Confirmed(*checked, MessageList)
          : OptimisationSummary::Confirm(result.Converged, p, result.X,
                                         LocalOptimumCheck::Inequalities::kAtMostZero,
                                         Options.FeasTol, MessageList);
  // A refused point overrides the solver's verdict in both the summary and the report.
  if (measure && !measure->Accepted()) {
    result.Converged = false;
    result.Reason = LocalOptimumCheck::kRefusedReason;
  }
  Summarise(result, measure, !solved);
  OptimisationSummary::AddVerdictMessage(MessageList, result.Converged, result.Reason,
                                         result.Iterations);

  // The analysis runs only when this attempt's report is shown and no stop was asked for.
  const NlpEngineBody::Analysis analysis =
      NlpEngineBody::ReportIsShown(isFallback, isLast, result.Converged) && !stopped
          ? NlpEngineBody::Analyse(p, result.X, &result.LsqStats, p.NIneq, result.Converged,
                                   MessageList)
          : NlpEngineBody::Analysis{};

  OptConCommon::SetNlpFallbackAttemptMessages(MessageList, isFallback, isLast, attemptIndex,
                                              result.Converged);
  // The settings echoed are the engine's Options, so the report keeps the step the program asked
  // for.
  std::string report = BuildJsonReport(*this, p, Options, result, analysis.Fit,
                                       analysis.Sensitivity, std::string(kProductVersion),
                                       program_->SourceCode, NlpEngineBody::ElapsedText(elapsedMs));
  // The report, and whether this attempt converged.
  return {std::move(report), result.Converged};
}

namespace {
// The second run's evaluations are spent: it gives way to the first.
class SecondRunSpent : public std::runtime_error {
 public:
  // Thrown from the budgeted objective inside the second Optimize and caught only in
  // FinishApproach.
  SecondRunSpent() : std::runtime_error("The second run's evaluations are spent.") {}
};
}  // namespace

OptConGrg::Result OptConGrgEngine::FinishApproach(const NlpOptInputs& p,
                                                  const OptConGrg::Objective& objective,
                                                  const OptConGrg::Options& options,
                                                  OptConGrg::Result first,
                                                  std::optional<LocalOptimumCheck::Measure>& kept) {
  // The run's own tests weigh its gradient and progress against the size
  // of f, which the point check does not (a constant in f would pass for
  // size): a feasible point the check finds not yet a local optimum is
  // where the run stopped a little short, or where a lower point lies next
  // to one that only looked optimal. A second run from there with
  // tolerances a hundred times tighter usually finishes the approach for
  // far less than the chain's next engine spends from the start; past the
  // first run's evaluations (ten times those from a lower point, a descent
  // of its own) it gives way.
  const auto assess = [&](const std::vector<double>& x) {
    return LocalOptimumCheck::Assess(p, x, LocalOptimumCheck::Inequalities::kAtMostZero,
                                     Options.FeasTol);
  };
  // `kept` takes the first measure at once, so Run has it even when the first result is returned.
  const LocalOptimumCheck::Measure measure = assess(first.X);
  kept = measure;
  // An accepted point needs no second run, and an infeasible one gets none.
  if (measure.Accepted() || !measure.Feasible()) return first;
  // The check's lower point, when it found one, is a better start than the first run's end.
  const std::vector<double> start = measure.LowerPoint.empty() ? first.X : measure.LowerPoint;
  OptConGrg::Options tighter = options;
  tighter.GradTol /= 100;
  tighter.FRelTol /= 100;
  tighter.StepTol /= 100;
  // For example, 200 evaluations in the first run give a budget of 1·200+50 = 250 from the same
  // point, or 10·200+50 = 2050 from a lower point.
  const long runs = start == first.X ? 1 : 10;
  const long budget = runs * static_cast<long>(first.TotalFuncEvals) + 50;
  long spent = 0;
  // `spent` counts every objective call of the second run, its difference evaluations included.
  // The call that exceeds the budget throws instead of evaluating.
  const OptConGrg::Objective budgeted = [&](const std::vector<double>& x) {
    if (++spent > budget) throw SecondRunSpent();
    return objective(x);
  };
  OptConGrg::Result second;
  try {
    second =
        OptConGrg::Optimize(budgeted, p.EqualitiesFunc, p.InequalitiesFunc, p.ExplicitValuesFunc,
                            &start, &p.Lower, &p.Upper, &tighter, &Cancellation, &p.Linear);
  } catch (const SecondRunSpent&) {
    // `spent` includes the call that threw. Only the function count of the abandoned run is added
    // to the first result.
    first.TotalFuncEvals += static_cast<int>(spent);
    return first;
  }
  std::optional<LocalOptimumCheck::Measure> secondMeasure;
  // A second run that did not converge is never assessed, so it never wins.
  if (second.Converged) secondMeasure = assess(second.X);
  const bool secondOptimal = secondMeasure && secondMeasure->Accepted();
  if (secondOptimal) kept = secondMeasure;
  // Whichever run wins also carries the other's iterations and evaluation counts, so the totals
  // cover both runs.
  OptConGrg::Result& result = secondOptimal ? second : first;
  const OptConGrg::Result& other = secondOptimal ? first : second;
  result.Iterations += other.Iterations;
  result.TotalFuncEvals += other.TotalFuncEvals;
  result.TotalGradEvals += other.TotalGradEvals;
  result.TotalJacobianEvals += other.TotalJacobianEvals;
  return std::move(result);
}

std::string OptConGrgEngine::BuildJsonReport(
    OptConGrgEngine& engine, const NlpOptInputs& problem, const OptConGrg::Options& options,
    const OptConGrg::Result& result,
    const std::optional<ConfidenceIntervals::FitAnalysis>& analysis,
    const std::optional<LocalSensitivityResults>& sensitivity,
    const std::optional<std::string>& version, const std::optional<std::string>& source,
    const std::string& elapsed) {
  const ProgramMetaData* program = engine.program_;
  HelperJsonWriter w(true);
  // The header is written first, then the constraints and inputs, followed by Outputs and finally
  // Settings.
  Body::WriteHeader(w, program, "opt_grg", problem, version.value_or(""), source.value_or(""));
  w.AddNestedObject("Constraints", Body::ConstraintsObject(problem, kCounts));
  w.AddNestedObject("Inputs", Body::InputsObject(problem, program, kCounts, nullptr));

  HelperJsonWriter out;
  Body::WriteVerdict(out, result.Converged, result.Reason, result.Iterations, result.X, result.F,
                     kCounts);
  out.AddDictionary("ExplicitValues", result.ExplicitValues);
  out.AddNumber("ProjectedGradNorm", result.ProjectedGradNorm);
  out.AddNumber("FeasibilityNorm", result.FeasibilityNorm);
  AddCount(out, "ActiveInequalities", result.ActiveInequalities);
  out.AddNumber("LastStepSize", result.LastStepSize);
  {
    HelperJsonWriter e;
    AddCount(e, "Func", result.TotalFuncEvals);
    AddCount(e, "Grad", result.TotalGradEvals);
    AddCount(e, "Jacobian", result.TotalJacobianEvals);
    out.AddNestedObject("Evaluations", e);
  }
  {
    HelperJsonWriter k;
    k.AddNumber("Stationarity", result.StationarityKkt);
    // An absent or empty multiplier vector is written as null.
    if (result.Lambda && !result.Lambda->empty()) {
      k.AddDoubleArray("Lambda", *result.Lambda);
    } else {
      k.AddNull("Lambda");
    }
    out.AddNestedObject("KKT", k);
  }
  // Trace is written only when TraceF holds points; a missing column is passed on as null.
  if (result.TraceF && !result.TraceF->empty()) {
    const auto column = [](const auto& c) { return c ? &*c : nullptr; };
    out.AddNestedObject(
        "Trace", Parts::TraceObject({column(result.TraceF), column(result.TracePg),
                                     column(result.TraceFeas), column(result.TraceStep),
                                     column(result.TraceAlpha), column(result.TraceActiveIneq)}));
  }
  const LsqStats& stats = result.LsqStats;
  // A least-squares report always has Statistics. After a stop they are the defaults, because Run
  // skips computing them.
  if (problem.IsLsq) {
    out.AddNestedObject("Statistics", OptimisationReportParts::StatisticsObject(
                                          stats, OptimisationReportParts::CountFormat::Single));
  }
  // A failing fit analysis becomes an Info message and the rest of the report is still written.
  try {
    OptimisationReportParts::AddFitAnalysis(out, analysis, sensitivity ? &*sensitivity : nullptr,
                                            OptimisationReportParts::CountFormat::Single, false);
  } catch (const std::exception& e) {
    engine.MessageList.emplace_back(MessageSeverity::Info,
                                    "Fit analysis failed: " + ExceptionText(e), -1);
  }
  // Needs the data columns, a residual function and a point. A missing cell throws from here and
  // is not caught.
  if (problem.IsLsq && problem.DataColumns && problem.ResidualsFunc && !result.X.empty()) {
    out.AddNestedObject("DataFit", OptimisationReportParts::DataFitObject(
                                       problem, stats.Residuals, stats.YObs,
                                       OptimisationReportParts::MissingCell::Throw));
  }
  w.AddNestedObject("Outputs", out);

  HelperJsonWriter s;
  // The settings are written from the options passed in, which are Run's Options, not the widened
  // copy.
  Body::WriteSettingsHead(s, "GR", elapsed);
  s.AddStr("#@Preset", OptimisationPresets::Name(options.Preset));
  AddCount(s, "#@MaxIters", options.MaxIters);
  AddCount(s, "#@MaxElapseMs", options.MaxElapseMs);
  s.AddBool("#@Trace", options.Trace);
  AddCount(s, "#@TraceDecimation", options.TraceDecimation);
  AddCount(s, "#@TraceMaxPoints", options.TraceMaxPoints);
  s.AddNumber("#@StepMin", options.StepMin);
  s.AddNumber("#@DiffEpsScale", options.DiffEpsScale);
  s.AddNumber("#@StepTol", options.StepTol);
  s.AddNumber("#@FRelTol", options.FRelTol);
  AddCount(s, "#@SmallStepIters", options.SmallStepIters);
  AddCount(s, "#@MaxFeasRestorIters", options.MaxFeasRestorIters);
  AddCount(s, "#@MaxLineSearchIters", options.MaxLineSearchIters);
  s.AddNumber("#@GradTol", options.GradTol);
  s.AddNumber("#@FeasTol", options.FeasTol);
  s.AddNumber("#@IneqActiveTol", options.IneqActiveTol);
  s.AddBool("#@AutoScalePenalty", options.AutoScalePenalty);
  s.AddNumber("#@MeritPenalty", options.MeritPenalty);
  s.AddNumber("#@ArmijoC1", options.ArmijoC1);
  s.AddNumber("#@BacktrackMult", options.BacktrackMult);
  s.AddNumber("#@PenaltyMax", options.PenaltyMax);
  s.AddNumber("#@BoundPush", options.BoundPush);
  // The header, the outputs, the settings and the messages are joined into the single report text.
  return Body::FinishWithSettings(w, s, engine.MessageList, program);
}

}  // namespace varkolin
