#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "engines/optimisation/analysis/FitAnalyzer.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "engines/optimisation/common/FirstOrderCheck.h"
#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/common/OptimisationReportParts.h"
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

// Integer counts of the optimisation reports go out in single precision.
void AddCount(HelperJsonWriter& w, const char* name, int value) {
  w.AddNumber(name, static_cast<float>(value));
}

std::string Finish(HelperJsonWriter& w) {
  return w.FinalizeJson().value_or("{}");
}

Solver::Result UnresolvedStartResult(const NlpOptInputs& p) {
  Solver::Result r;
  r.X = p.X0;
  r.F = kNaN;
  r.G.assign(static_cast<std::size_t>(std::max(p.NIneq, 0)), 0.0);
  r.H.assign(static_cast<std::size_t>(std::max(p.NEq, 0)), 0.0);
  r.ErrorCode = kUnresolvedStartCode;
  return r;
}

// A candidate of a bounds-only fit that threw: it loses to any other.
Solver::Result FailedCandidate(const Vector& x0) {
  Solver::Result r;
  r.X = x0;
  r.F = kInfinity;
  r.ErrorCode = -1;
  return r;
}

}  // namespace

Solver::Result OptConNlpEngine::RunStrategy(NlpOptInputs& p) {
  const int nx = static_cast<int>(p.VarNames.size());
  NlpParser* const constraints = main_.get();
  // One evaluation of the constraints serves both lists; a stop request
  // ends the solve at its next evaluation.
  const Solver::UserFunction callback = [this, &p, constraints](Vector& x, int) {
    if (Cancellation.IsAbortRequested()) throw NlpSolveAborted("Execution Aborted.");
    Solver::Evaluation ev;
    ev.F = p.ObjectiveFunc(x);
    ev.G.emplace();
    ev.H.emplace();
    if (p.NEq > 0 || p.NIneq > 0) constraints->SolveConstraints(x, *ev.H, *ev.G);
    return ev;
  };
  const Solver::Objective objective = [this, &p](const Vector& x) {
    if (Cancellation.IsAbortRequested()) throw NlpSolveAborted("Execution Aborted.");
    return p.ObjectiveFunc(x);
  };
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

  if (IsBoundsOnly && p.IsLsq) {
    Solver::Result scalar = guarded([&] { return boundsOnly(false); });
    Solver::Result multiplier = guarded(nlp);
    const bool takeScalar =
        !multiplier.Converged() || (scalar.Converged() && scalar.F < multiplier.F);
    Solver::Result chosen = takeScalar ? std::move(scalar) : std::move(multiplier);
    Strategy = takeScalar ? "native-projected-lsq" : "legacy-generated-bounds-lsq-fallback";
    // The chosen one fails only when neither converged.
    if (!chosen.Converged()) {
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
  if (!HasFiniteBounds || p.IsLsq) {
    Strategy = "legacy-orvanta";
    return nlp();
  }
  Strategy = "native-bounded-orvanta-mixed-constraints";
  return Solver::SolveNativeBoundConstrainedScalar(p.X0, callback, p.Lower, p.Upper, &Options);
}

std::pair<std::optional<std::string>, bool> OptConNlpEngine::Solve(bool isFallback, bool isLast,
                                                                   int attemptIndex) {
  if (program_ == nullptr || !program_->IsValid || !Problem) return {std::nullopt, false};
  NlpOptInputs& p = *Problem;
  Cancellation.ResetForRun();
  const auto started = std::chrono::steady_clock::now();

  Solver::Result result;
  try {
    if (!p.SanitizeInitialGuess(&MessageList)) {
      result = UnresolvedStartResult(p);
    } else {
      result = RunStrategy(p);
    }
  } catch (const std::exception& e) {
    result = UnresolvedStartResult(p);
    MessageList.emplace_back(MessageSeverity::Error, e.what(), -1);
  }
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!result.LowerBounds) result.LowerBounds = p.Lower;
  if (!result.UpperBounds) result.UpperBounds = p.Upper;

  LsqStatistics.reset();
  if (p.IsLsq && p.ResidualsFunc && !result.X.empty()) {
    // A fit without statistics is still a fit: the report goes out with an
    // empty statistics record and says why.
    std::optional<std::string> failure;
    try {
      LsqStatistics = ConfidenceIntervals::ComputeLsqStatistics(
          result.X, p.ResidualsFunc, p.ResidualsAndYObsFunc, p.NObs, p.Lower, p.Upper, 1e-8, 1.0);
      result.Residuals = LsqStatistics->Residuals;
      result.YObs = LsqStatistics->YObs;
    } catch (const NlpEvalException& e) {
      // The parser's own evaluation error is a runtime_error too; it is
      // still an evaluation failure.
      failure = OptimisationReportParts::StatisticsFailure(e, "NlpEvalException");
    } catch (const std::exception&) {
      failure = OptimisationReportParts::CurrentStatisticsFailure();
    }
    if (failure) {
      LsqStatistics = OptimisationReportParts::EmptyStatistics(p.NObs);
      MessageList.emplace_back(MessageSeverity::Warning, std::move(*failure), -1);
    }
  }

  if (result.Converged() &&
      !FirstOrderCheck::Confirm(p, result.X, FirstOrderCheck::Inequalities::kAtLeastZero,
                                Options.TolConstraintViolation, MessageList)) {
    result.ConvStatus = Solver::ConvergenceStatus::NotConverged;
  }
  const bool converged = result.Converged();
  std::string reason = result.ErrorMessage();
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  MessageList.emplace_back(
      converged ? MessageSeverity::Info : MessageSeverity::Error,
      reason + ". " + (converged ? "Solution converged after" : "Solution not converged after") +
          " " + std::to_string(result.Iterations) + " iterations.",
      -1);

  std::optional<ConfidenceIntervals::FitAnalysis> analysis;
  LocalSensitivityResults sensitivity;
  try {
    if (!result.X.empty() && p.ObjectiveFunc) {
      using FitAnalyzer = ConfidenceIntervals::FitAnalyzer;
      sensitivity =
          ConfidenceIntervals::EstimateLocalSensitivity(result.X, p.ObjectiveFunc, 1e-4, 1e-6);
      Vector stdErr = sensitivity.StdErr;
      if (p.IsLsq && LsqStatistics && !LsqStatistics->ParamStdErr.empty())
        stdErr = LsqStatistics->ParamStdErr;
      analysis = FitAnalyzer::AnalyzeFitQuality(p.VarNames, result.X, sensitivity.Gradient,
                                                sensitivity.Eigenvalues, stdErr,
                                                sensitivity.ConditionNumber);
      // The generated bound rows follow the program's inequalities; the
      // limit keeps them out of the active inequalities (the box counts
      // through the bounds themselves).
      const ConfidenceIntervals::ActiveSetDiagnostics geometry =
          ConfidenceIntervals::EstimateActiveSetDiagnostics(
              result.X, sensitivity.Gradient, p.EqualitiesFunc, p.InequalitiesFunc, p.Lower,
              p.Upper, ExplicitInequalityCount, 1e-6, 1e-6, 1e-8);
      analysis->Geometry = geometry;
      if (geometry.Mode == "Constrained KKT") {
        sensitivity = ConfidenceIntervals::EstimateConstrainedLocalSensitivity(
            result.X, p.ObjectiveFunc, p.EqualitiesFunc, p.InequalitiesFunc, p.Lower, p.Upper,
            ExplicitInequalityCount, geometry, 1e-4, 1e-6);
        stdErr = sensitivity.StdErr;
        if (p.IsLsq && LsqStatistics) {
          ConfidenceIntervals::ApplyProjectedLsqCovariance(
              result.X, p.ResidualsFunc, p.Lower, p.Upper, geometry, *LsqStatistics, 1e-6, 1e-8);
          stdErr = LsqStatistics->ParamStdErr;
        }
        analysis = FitAnalyzer::AnalyzeFitQuality(p.VarNames, result.X, sensitivity.Gradient,
                                                  sensitivity.Eigenvalues, stdErr,
                                                  sensitivity.ConditionNumber);
        analysis->Geometry = geometry;
      }
      ConfidenceIntervals::AddGeometryContext(*analysis);
    }
  } catch (const std::exception& e) {
    MessageList.emplace_back(MessageSeverity::Info, std::string("Fit analysis failed: ") + e.what(),
                             -1);
  }

  OptConCommon::SetNlpFallbackAttemptMessages(MessageList, isFallback, isLast, attemptIndex,
                                              converged);
  const std::string elapsed = InvariantNumber::FormatF(elapsedMs, 3) + " ms";
  std::string report = BuildJsonReport(p, Options, result, analysis, sensitivity,
                                       std::string(kProductVersion), program_->SourceCode, elapsed);
  return {std::move(report), converged};
}

std::string OptConNlpEngine::BuildJsonReport(
    const NlpOptInputs& problem, const Solver::NlpSolverOptions& options,
    const Solver::Result& result, const std::optional<ConfidenceIntervals::FitAnalysis>& analysis,
    const LocalSensitivityResults& sensitivity, const std::string& version,
    const std::string& source, const std::string& elapsed) {
  const ProgramMetaData* program = program_;
  HelperJsonWriter w(true);
  w.AddStr("VKVer", version);
  w.AddStr("ProgType", ProgramTypeName(program != nullptr ? program->Type : ProgramType::NLP));
  w.AddStr("ProgSubType", "opt_nlp");
  w.AddStr("LSQ", problem.IsLsq ? "Y" : "N");
  w.AddStr("Source", source);

  {
    HelperJsonWriter in;
    AddCount(in, "Decision_vars_count", static_cast<int>(problem.VarNames.size()));
    in.AddStringArray("decision_vars", problem.VarNames);
    in.AddDoubleArray("InitialGuess", problem.X0);
    in.AddDoubleArray("LowerBounds", problem.Lower);
    in.AddDoubleArray("UpperBounds", problem.Upper);
    {
      HelperJsonWriter b;
      b.AddStr("Strategy", Strategy);
      AddCount(b, "FiniteBoundSides", FiniteBoundSides);
      AddCount(b, "ExplicitEqualities", problem.NEq);
      AddCount(b, "ExplicitInequalities", ExplicitInequalityCount);
      AddCount(b, "GeneratedBoundInequalities", GeneratedBoundInequalityCount);
      in.AddRawNestedObject("BoundsHandling", Finish(b));
    }
    {
      HelperJsonWriter c;
      AddCount(c, "Equalities", problem.NEq);
      AddCount(c, "Inequalities", problem.NIneq);
      in.AddRawNestedObject("Constraints", Finish(c));
    }
    in.AddStr("ObjectiveExpression",
              problem.ObjectiveExpr.empty() ? std::string("N/A") : problem.ObjectiveExpr);
    in.AddStringArray("EqualityExpressions", problem.EqualityExprs);
    in.AddStringArray("InequalityExpressions", problem.InequalityExprs);
    if (program != nullptr && !program->Hints.empty()) in.AddDictionary("Hints", program->Hints);
    w.AddRawNestedObject("Inputs", Finish(in));
  }

  HelperJsonWriter out;
  out.AddBool("Converged", result.Converged());
  out.AddStr("Reason", result.ErrorMessage());
  AddCount(out, "Iterations", result.Iterations);
  out.AddDoubleArray("Xopt", result.X);
  out.AddNumber("Fopt", result.F);
  if (!result.H.empty()) out.AddDoubleArray("H_final", result.H);
  if (!result.G.empty()) out.AddDoubleArray("G_final", result.G);
  AddCount(out, "ErrorCode", result.ErrorCode);
  out.AddStr("ConvergenceStatus", Solver::ToName(result.ConvStatus));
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
    out.AddRawNestedObject("VerboseStats", Finish(v));
  }
  if (LsqStatistics) {
    const std::string stats = OptimisationReportParts::StatisticsObject(
        *LsqStatistics, OptimisationReportParts::CountFormat::Single);
    out.AddRawNestedObject("LsqStatistics", stats);
    out.AddRawNestedObject("Statistics", stats);
  }
  try {
    out.AddRawNestedObject("FitAnalysis", OptimisationReportParts::FitAnalysisObject(
                                              analysis, &sensitivity,
                                              OptimisationReportParts::CountFormat::Single, false));
  } catch (const std::exception& e) {
    MessageList.emplace_back(MessageSeverity::Info, std::string("Fit analysis failed: ") + e.what(),
                             -1);
  }
  if (problem.IsLsq && problem.DataColumns && problem.ResidualsFunc && !result.X.empty() &&
      result.Residuals) {
    const Vector empty;
    out.AddRawNestedObject("DataFit",
                           OptimisationReportParts::DataFitObject(
                               problem, *result.Residuals, result.YObs ? *result.YObs : empty,
                               OptimisationReportParts::MissingCell::NaN));
  }
  w.AddRawNestedObject("Outputs", Finish(out));

  {
    HelperJsonWriter s;
    s.AddStr("#@NlpSolver", "BA");
    if (!elapsed.empty()) s.AddStr("Elapsed time", elapsed);
    AddCount(s, "#@MaxNlpIterations", options.MaxNlpIterations);
    AddCount(s, "#@MaxUnconstrainedIterations", options.MaxUnconstrainedIterations);
    s.AddNumber("#@TolFunctionDecrease", options.TolFunctionDecrease);
    s.AddNumber("#@TolConstraintViolation", options.TolConstraintViolation);
    s.AddNumber("#@TolUnconstrainedTermination", options.TolUnconstrainedTermination);
    s.AddNumber("#@PenaltyIncreaseFactorTau", options.PenaltyIncreaseFactorTau);
    s.AddBool("#@SymmetricFiniteDiff", options.SymmetricFiniteDiff);
    w.AddRawNestedObject("Settings", Finish(s));
  }
  TessamarGeneral::AppendOverallStateAndMessages(w, MessageList, program, std::nullopt);
  return Finish(w);
}

}  // namespace varkolin
