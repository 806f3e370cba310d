#include "engines/optimisation/al/OptConAlEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "engines/optimisation/common/LocalOptimumCheck.h"
#include "engines/optimisation/common/ObjectiveConstant.h"
#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/model/NlpEvalException.h"
#include "engines/optimisation/model/NlpProgramParts.h"
#include "language/program/HintReader.h"
#include "language/report/ProductVersion.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;
using Preset = OptConAL::Preset;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

OptConAL::Result FailedResult(const Vector& x0, std::string message) {
  OptConAL::Result r;
  r.Ok = false;
  r.X = x0;
  r.F = kNaN;
  r.Iterations = 0;
  r.LastInnerFlag = -1;
  r.Message = std::move(message);
  return r;
}

}  // namespace

void OptConAlEngine::Summarise(const OptConAL::Result& result,
                               const std::optional<LocalOptimumCheck::Measure>& measure,
                               bool failed) {
  summary_ = OptimisationSummary::From(result.Ok, failed, false, result.Message, result.Iterations,
                                       result.X, result.F, measure);
}

bool OptConAlEngine::ReadModel(const NlpEngineBody::Program& validated,
                               const ProgramMetaData& program, NlpParseResult& result) {
  if (!NlpEngineBody::BuildSharedModel(validated, program, result, model_, Problem)) return false;
  Options = OptionsFromHints(program, validated.Validated.isFit, result.Warnings);
  return true;
}

OptConAL::Options OptConAlEngine::OptionsFromHints(const ProgramMetaData& program,
                                                   bool leastSquares,
                                                   std::vector<std::string>& warnings) {
  OptConAL::Options o =
      OptConAL::CreateOptions(leastSquares ? Preset::LeastSquares : Preset::Default);
  if (const std::string* text = program.Hints.Find("Preset")) {
    if (const std::optional<Preset> preset = OptimisationPresets::FromHint(*text, true))
      o = OptConAL::CreateOptions(*preset);
  }

  HintReader hints(program, warnings);
  hints.Integer("Method", o.Method);
  hints.Integer("MaxOuter", o.MaxOuter, kMaxOuterLimit);
  hints.Integer("MaxInner", o.MaxInner, kMaxInnerLimit);
  hints.Real("Rho0", o.Rho0);
  hints.Real("RhoGrow", o.RhoGrow);
  hints.Real("RhoMax", o.RhoMax);
  hints.Real("EpsEq", o.EpsEq);
  hints.Real("EpsIneq", o.EpsIneq);
  hints.Real("InnerEps", o.InnerEps);
  hints.Real("ImproveFactor", o.ImproveFactor);
  hints.Flag("EnableFeasibilityRestore", o.EnableFeasibilityRestore);
  hints.Real("FDRelStep", o.FDRelStep);
  hints.Real("FDAbsMin", o.FDAbsMin);
  hints.Integer("MaxIters", o.MaxOuter, kMaxOuterLimit);
  // One tolerance for both kinds of constraint.
  double feasibility = o.EpsEq;
  if (hints.Real("FeasTol", feasibility)) o.EpsEq = o.EpsIneq = feasibility;
  hints.Real("GradTol", o.InnerEps);
  double stepScale = 1;
  if (hints.Real("DiffEpsScale", stepScale)) o.FDRelStep *= stepScale;
  hints.Flag("Trace", o.Trace);
  hints.Integer("TraceDecimation", o.TraceDecimation);
  hints.Integer("TraceMaxPoints", o.TraceMaxPoints, kTraceMaxPointsLimit);
  return o;
}

namespace {
// Gets through the solver as a stop request does, and no further than
// the run that set the budget.
class BudgetSpent : public OptConAL::SolveAborted {
 public:
  using OptConAL::SolveAborted::SolveAborted;
};
}  // namespace

OptConAL::Result OptConAlEngine::RunStrategy(const NlpOptInputs& p) {
  // Every model evaluation of the solver first asks whether this solve was
  // told to stop.
  const OptConAL::Objective model = [this, &p](const Vector& x) {
    if (Cancellation.IsAbortRequested()) throw OptConAL::SolveAborted("NLP Execution Aborted");
    return p.ObjectiveFunc(x);
  };
  const OptConAL::Objective objective = ObjectiveConstant::Shifted(model, p.X0, constant_);
  const OptConAL::ConstraintEvaluator constraints = [this, &p](const Vector& x) {
    if (Cancellation.IsAbortRequested()) throw OptConAL::SolveAborted("NLP Execution Aborted");
    return std::pair<Vector, Vector>{p.EqualitiesFunc ? p.EqualitiesFunc(x) : Vector(),
                                     p.InequalitiesFunc ? p.InequalitiesFunc(x) : Vector()};
  };
  const OptConAL::ExplicitValues explicitValues = [&p] {
    return p.ExplicitValuesFunc ? p.ExplicitValuesFunc() : OrderedMap<double>();
  };

  if (IsBoundsOnly && p.IsLsq) {
    Strategy = "native-projected-lsq-with-legacy-fallback";
    OptConAL::Result a = OptConAL::MinimizeBoundsOnlyScalar(
        objective, explicitValues, p.X0, &p.Lower, &p.Upper, &Options, true, true);
    std::optional<OptConAL::Result> b;
    try {
      b = OptConAL::Minimize(objective, constraints, explicitValues, p.X0, &p.Lower, &p.Upper,
                             &Options, nullptr, &p.Linear);
    } catch (const NlpEvalException&) {
      // The projected run stands alone.
    }
    // Each run's own stopping test can be fooled: the projected one by a
    // gradient test differences cannot meet, the transformed one by a start
    // on a bound, where the variable change flattens the gradient. The
    // point decides.
    const bool aOptimal = AcceptedByThePointCheck(p, a);
    const bool bOptimal = b && b->Ok && AcceptedByThePointCheck(p, *b);
    if (bOptimal && (!aOptimal || !(a.F < b->F))) return std::move(*b);
    if (aOptimal) {
      if (!a.Ok) {
        a.Ok = true;
        a.Message = "Bounds-only scalar: first-order optimality confirmed at the point.";
      }
      return a;
    }
    if (b && (!a.Ok || (b->Ok && !(a.F < b->F)))) return std::move(*b);
    return a;
  }
  if (IsBoundsOnly) {
    Strategy = "native-projected-bounds-only";
    return OptConAL::MinimizeBoundsOnlyScalar(objective, explicitValues, p.X0, &p.Lower, &p.Upper,
                                              &Options, false, false);
  }
  Strategy = HasFiniteBounds ? "native-projected-mixed-constraints" : "legacy-unbounded";
  OptConAL::Result first = OptConAL::Minimize(objective, constraints, explicitValues, p.X0,
                                              &p.Lower, &p.Upper, &Options, nullptr, &p.Linear);
  if (!first.Ok) return first;
  const LocalOptimumCheck::Measure measure =
      LocalOptimumCheck::Assess(p, first.X, LocalOptimumCheck::Inequalities::kAtMostZero,
                                std::max(Options.EpsEq, Options.EpsIneq));
  if (measure.Accepted() || !measure.Feasible()) return first;
  // Copied before `first` is moved into the call.
  std::vector<double> start = measure.LowerPoint.empty() ? first.X : measure.LowerPoint;
  return Finish(p, objective, constraints, explicitValues, std::move(first), start);
}

OptConAL::Result OptConAlEngine::Finish(const NlpOptInputs& p, const OptConAL::Objective& objective,
                                        const OptConAL::ConstraintEvaluator& constraints,
                                        const OptConAL::ExplicitValues& explicitValues,
                                        OptConAL::Result first, const std::vector<double>& start) {
  // The run's own test passed a feasible point the check finds not yet
  // stationary: the outer loop stopped a little short. A second run from
  // there, with tolerances a hundred times tighter and a penalty that starts
  // where feasibility is already held, usually finishes the approach for far
  // less than the next engine of the chain spends from the start. Where the
  // check found a lower feasible point next to one that only looked
  // optimal, the second run goes on from there. Past its budget it gives
  // way.
  OptConAL::Options tighter = Options;
  tighter.EpsEq /= 100;
  tighter.EpsIneq /= 100;
  tighter.InnerEps /= 100;
  tighter.Rho0 = std::max(tighter.Rho0, 100.0);
  // Finishing may spend what the first run did. Going on from a lower
  // point is a descent of its own, not the end of an approach: it gets ten
  // times that, still far below what the chain's next engine spends from
  // the start.
  const long runs = start == first.X ? 1 : 10;
  const long budget = runs * static_cast<long>(first.FuncEvals) + 50;
  long spent = 0;
  const OptConAL::Objective budgeted = [&](const Vector& x) {
    if (++spent > budget) throw BudgetSpent("The second run's evaluations are spent.");
    return objective(x);
  };
  OptConAL::Result second;
  try {
    second = OptConAL::Minimize(budgeted, constraints, explicitValues, start, &p.Lower, &p.Upper,
                                &tighter, nullptr, &p.Linear);
  } catch (const BudgetSpent&) {
    first.FuncEvals += static_cast<int>(spent);
    return first;
  }
  OptConAL::Result& kept = second.Ok && AcceptedByThePointCheck(p, second) ? second : first;
  const OptConAL::Result& other = &kept == &second ? first : second;
  kept.Iterations += other.Iterations;
  kept.FuncEvals += other.FuncEvals;
  kept.GradEvals += other.GradEvals;
  kept.ConstraintEvals += other.ConstraintEvals;
  return std::move(kept);
}

bool OptConAlEngine::AcceptedByThePointCheck(const NlpOptInputs& p,
                                             const OptConAL::Result& result) const {
  return LocalOptimumCheck::Assess(p, result.X, LocalOptimumCheck::Inequalities::kAtMostZero,
                                   std::max(Options.EpsEq, Options.EpsIneq))
      .Accepted();
}

std::pair<std::optional<std::string>, bool> OptConAlEngine::Run(NlpOptInputs& p, bool isFallback,
                                                                bool isLast, int attemptIndex,
                                                                Clock::time_point started) {
  OptConAL::Result result;
  bool solved = false;  // a run produced the result, with its explicit values
  if (!p.SanitizeInitialGuess(&MessageList)) {
    result = FailedResult(
        p.X0, "Initial guess causes an invalid numeric value (0/0 or division by zero).");
  } else {
    try {
      // Measured from the constant in it, if any: the solver's tests then
      // see the objective's variation, not the constant.
      constant_ = p.IsLsq ? ObjectiveConstant::Found{} : ObjectiveConstant::Find(p);
      // Differences at the usual step would see mostly the constant's
      // rounding; the report keeps the step the program asked for.
      const double askedStep = Options.FDRelStep;
      Options.FDRelStep = std::max(askedStep, ObjectiveConstant::CentralStep(constant_));
      try {
        result = RunStrategy(p);
      } catch (...) {
        Options.FDRelStep = askedStep;
        throw;
      }
      Options.FDRelStep = askedStep;
      result.F += constant_.Value;
      for (double& f : result.TraceF) f += constant_.Value;
      solved = true;
    } catch (const NlpEvalException& e) {
      result = FailedResult(p.X0, std::string("Evaluation error: ") + e.what());
      MessageList.emplace_back(MessageSeverity::Error, e.what(), -1);
    }
  }
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  // The last evaluation was usually a difference or trial point, so the
  // explicit values are read after evaluating the model at the solution.
  if (solved && p.ExplicitValuesFunc && p.ObjectiveFunc) {
    try {
      p.ObjectiveFunc(result.X);
      result.ExplicitValues = p.ExplicitValuesFunc();
    } catch (const NlpEvalException&) {
      // Keep what the solver read.
    }
  }

  if (p.IsLsq && p.ResidualsFunc) {
    // Step scale 1: the Jacobian step must stay well above rounding,
    // whatever difference step the solver used.
    result.Statistics = NlpEngineBody::Statistics(
        [&] {
          return ConfidenceIntervals::ComputeLsqStatistics(result.X, p.ResidualsFunc,
                                                           p.ResidualsAndYObsFunc, p.NObs, p.Lower,
                                                           p.Upper, Options.EpsIneq, 1.0);
        },
        p.NObs, MessageList);
  }

  const std::optional<LocalOptimumCheck::Measure> measure = OptimisationSummary::Confirm(
      result.Ok, p, result.X, LocalOptimumCheck::Inequalities::kAtMostZero,
      std::max(Options.EpsEq, Options.EpsIneq), MessageList);
  if (measure && !measure->Accepted()) {
    result.Ok = false;
    result.Message = LocalOptimumCheck::kRefusedReason;
  }
  Summarise(result, measure, !solved);
  OptimisationSummary::AddVerdictMessage(MessageList, result.Ok, result.Message, result.Iterations);

  const NlpEngineBody::Analysis analysis =
      NlpEngineBody::ReportIsShown(isFallback, isLast, result.Ok)
          ? NlpEngineBody::Analyse(p, result.X, &result.Statistics, p.NIneq, result.Ok, MessageList)
          : NlpEngineBody::Analysis{};

  OptConCommon::SetNlpFallbackAttemptMessages(MessageList, isFallback, isLast, attemptIndex,
                                              result.Ok);
  std::string report = BuildJsonReport(p, Options, result, analysis.Fit, analysis.Sensitivity,
                                       std::string(kProductVersion), program_->SourceCode,
                                       NlpEngineBody::ElapsedText(elapsedMs));
  return {std::move(report), result.Ok};
}

}  // namespace varkolin
