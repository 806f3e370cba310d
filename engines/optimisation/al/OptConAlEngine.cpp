#include "engines/optimisation/al/OptConAlEngine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "engines/optimisation/analysis/FitAnalyzer.h"
#include "engines/optimisation/common/FirstOrderCheck.h"
#include "engines/optimisation/common/OptConCommon.h"
#include "engines/optimisation/common/OptimisationReportParts.h"
#include "engines/optimisation/model/NlpEvalException.h"
#include "engines/optimisation/model/NlpProgramParts.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;
using Preset = OptConAL::Preset;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PresetEntry {
  std::string_view Name;
  Preset Value;
};

constexpr std::array<PresetEntry, 7> kPresets = {{
    {"Default", Preset::Default},
    {"LeastSquares", Preset::LeastSquares},
    {"TightConstraints", Preset::TightConstraints},
    {"FeasibilityFirst", Preset::FeasibilityFirst},
    {"NoisyGradients", Preset::NoisyGradients},
    {"AggressiveSearch", Preset::AggressiveSearch},
    {"BoundsOnly", Preset::BoundsOnly},
}};

// What the preset enumeration accepts: an integer, or one or more member
// names (any letter case) separated by commas.
bool PresetTextAccepted(std::string_view text) {
  int number = 0;
  if (InvariantNumber::TryParseInt32(text, number)) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string piece =
        Utf8Text::AsciiLower(Utf8Text::Trim(text.substr(start, comma - start)));
    bool known = false;
    for (const PresetEntry& entry : kPresets) {
      if (piece == Utf8Text::AsciiLower(entry.Name)) known = true;
    }
    if (!known) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Only a single name other than "default" picks a row; integers and lists
// fall back to the defaults.
Preset PresetFromText(std::string_view text) {
  const std::string lower = Utf8Text::AsciiLower(text);
  if (lower == "boundsonly") return Preset::BoundsOnly;
  if (lower == "leastsquares") return Preset::LeastSquares;
  if (lower == "noisygradients") return Preset::NoisyGradients;
  if (lower == "aggressivesearch") return Preset::AggressiveSearch;
  if (lower == "feasibilityfirst") return Preset::FeasibilityFirst;
  if (lower == "tightconstraints") return Preset::TightConstraints;
  return Preset::Default;
}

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

std::string TrimFullStops(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string_view OptConAlEngine::PresetName(Preset preset) {
  for (const PresetEntry& entry : kPresets) {
    if (entry.Value == preset) return entry.Name;
  }
  return "Default";
}

void OptConAlEngine::PopulateData(ProgramMetaData& program) {
  program_ = &program;
  ParseResult parsed = ParseOptimizerUserProgram(program);
  program.IsValid = parsed.Valid;
  parsed.MoveInto(MessageList);
}

OptConAlEngine::ParseResult OptConAlEngine::ParseOptimizerUserProgram(
    const ProgramMetaData& program) {
  ParseResult result;
  NlpParser::ValidationOutputs validated;
  const bool valid = NlpParser::ValidateNlpSourceLines(program, validated, true);
  result.Errors = std::move(validated.errors);
  result.Infos = std::move(validated.infos);
  if (!valid) return result;

  const NlpProgramParts parts = NlpProgramParts::From(validated);
  // The solver's inequalities are c(x) <= 0 for the program's expr > 0.
  std::vector<std::string> inequalities;
  for (const std::string& e : parts.Inequalities) inequalities.push_back("-(" + e + ")");
  FiniteBoundSides = parts.FiniteBoundSides;
  HasFiniteBounds = parts.HasFiniteBounds;
  IsBoundsOnly = parts.IsBoundsOnly;

  model_ = std::make_unique<NlpParser>(parts.Names, validated.objectiveExpression, parts.Equalities,
                                       inequalities, parts.ExplicitDefinitions,
                                       validated.tableData.empty()
                                           ? std::nullopt
                                           : std::optional<DataTableColumns>(validated.tableData),
                                       parts.RowCount, validated.isFit, validated.objectiveName);
  if (!model_->IsReady || model_->Parser.ErrorFlag()) {
    result.Errors.push_back({"Error reading the program. " + model_->ErrorMessage(), -1});
    return result;
  }
  if (!result.Errors.empty()) return result;

  result.Infos.push_back(validated.isFit
                             ? "Detected LSQ mode: objective references data table columns; "
                               "minimizing sum of squared residuals."
                             : "Detected scalar objective mode.");
  Problem = parts.ToProblem(validated, program, std::move(inequalities));
  NlpProgramParts::BindEvaluator(*Problem, *model_);
  Options = OptionsFromHints(program, validated.isFit, result.Warnings);
  result.Valid = true;
  return result;
}

OptConAL::Options OptConAlEngine::OptionsFromHints(const ProgramMetaData& program,
                                                   bool leastSquares,
                                                   std::vector<std::string>& warnings) {
  OptConAL::Options o =
      OptConAL::CreateOptions(leastSquares ? Preset::LeastSquares : Preset::Default);
  if (const std::string* preset = program.Hints.Find("Preset")) {
    const std::string_view text = Utf8Text::Trim(*preset);
    if (!text.empty() && PresetTextAccepted(text))
      o = OptConAL::CreateOptions(PresetFromText(text));
  }

  const auto has = [&program](std::string_view name) {
    return program.Hints.Find(name) != nullptr;
  };
  // The work of one solve is bounded by these limits, whatever a hint asks.
  const auto capped = [&](std::string_view name, int value, int limit) {
    if (value <= limit) return value;
    warnings.push_back(std::string(name) + " (" + *program.Hints.Find(name) +
                       ") is above the largest allowed value; " + std::to_string(limit) +
                       " is used.");
    return limit;
  };
  const auto integer = [&](std::string_view name, int& field) {
    if (has(name)) field = program.GetHintValueAsInteger(name, field);
  };
  const auto number = [&](std::string_view name, double& field) {
    if (has(name)) field = program.GetHintValueAsDouble(name, field);
  };

  integer("Method", o.Method);
  if (has("MaxOuter")) {
    o.MaxOuter =
        capped("MaxOuter", program.GetHintValueAsInteger("MaxOuter", o.MaxOuter), kMaxOuterLimit);
  }
  if (has("MaxInner")) {
    o.MaxInner =
        capped("MaxInner", program.GetHintValueAsInteger("MaxInner", o.MaxInner), kMaxInnerLimit);
  }
  number("Rho0", o.Rho0);
  number("RhoGrow", o.RhoGrow);
  number("RhoMax", o.RhoMax);
  number("EpsEq", o.EpsEq);
  number("EpsIneq", o.EpsIneq);
  number("InnerEps", o.InnerEps);
  number("ImproveFactor", o.ImproveFactor);
  if (has("EnableFeasibilityRestore")) {
    o.EnableFeasibilityRestore =
        program.GetHintValueAsBoolean("EnableFeasibilityRestore", o.EnableFeasibilityRestore);
  }
  number("FDRelStep", o.FDRelStep);
  number("FDAbsMin", o.FDAbsMin);
  if (has("MaxIters")) {
    o.MaxOuter =
        capped("MaxIters", program.GetHintValueAsInteger("MaxIters", o.MaxOuter), kMaxOuterLimit);
  }
  if (has("FeasTol")) {
    const double tol = program.GetHintValueAsDouble("FeasTol", o.EpsEq);
    o.EpsEq = tol;
    o.EpsIneq = tol;
  }
  number("GradTol", o.InnerEps);
  if (has("DiffEpsScale")) o.FDRelStep *= program.GetHintValueAsDouble("DiffEpsScale", 1);
  if (has("Trace")) o.Trace = program.GetHintValueAsBoolean("Trace", false);
  integer("TraceDecimation", o.TraceDecimation);
  if (has("TraceMaxPoints")) {
    o.TraceMaxPoints =
        capped("TraceMaxPoints", program.GetHintValueAsInteger("TraceMaxPoints", o.TraceMaxPoints),
               kTraceMaxPointsLimit);
  }
  return o;
}

OptConAL::Result OptConAlEngine::RunStrategy(const NlpOptInputs& p) {
  // Every model evaluation of the solver first asks whether this solve was
  // told to stop.
  const OptConAL::Objective objective = [this, &p](const Vector& x) {
    if (Cancellation.IsAbortRequested()) throw OptConAL::SolveAborted("NLP Execution Aborted");
    return p.ObjectiveFunc(x);
  };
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
                             &Options, nullptr);
    } catch (const NlpEvalException&) {
      // The projected run stands alone.
    }
    // Each run's own stopping test can be fooled: the projected one by a
    // gradient test differences cannot meet, the transformed one by a start
    // on a bound, where the variable change flattens the gradient. The
    // point decides.
    const auto optimal = [&](const OptConAL::Result& r) {
      return FirstOrderCheck::Assess(p, r.X, FirstOrderCheck::Inequalities::kAtMostZero,
                                     std::max(Options.EpsEq, Options.EpsIneq))
          .Accepted();
    };
    const bool aOptimal = optimal(a);
    const bool bOptimal = b && b->Ok && optimal(*b);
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
  return OptConAL::Minimize(objective, constraints, explicitValues, p.X0, &p.Lower, &p.Upper,
                            &Options, nullptr);
}

void OptConAlEngine::Analyse(const NlpOptInputs& p, OptConAL::Result& result,
                             std::optional<ConfidenceIntervals::FitAnalysis>& fit,
                             std::optional<LocalSensitivityResults>& sensitivity) {
  using FitAnalyzer = ConfidenceIntervals::FitAnalyzer;
  if (!p.ObjectiveFunc) return;
  const Vector& x = result.X;
  try {
    sensitivity = ConfidenceIntervals::EstimateLocalSensitivity(x, p.ObjectiveFunc, 1e-4, 1e-6);
    const auto standardErrors = [&]() -> const Vector& {
      if (p.IsLsq && !result.Statistics.ParamStdErr.empty()) return result.Statistics.ParamStdErr;
      return sensitivity->StdErr;
    };
    fit = FitAnalyzer::AnalyzeFitQuality(p.VarNames, x, sensitivity->Gradient,
                                         sensitivity->Eigenvalues, standardErrors(),
                                         sensitivity->ConditionNumber);
    const ConfidenceIntervals::ActiveSetDiagnostics diagnostics =
        ConfidenceIntervals::EstimateActiveSetDiagnostics(
            x, sensitivity->Gradient, p.EqualitiesFunc, p.InequalitiesFunc, p.Lower, p.Upper,
            p.NIneq, 1e-6, 1e-6, 1e-8);
    fit->Geometry = diagnostics;
    if (diagnostics.Mode == "Constrained KKT") {
      sensitivity = ConfidenceIntervals::EstimateConstrainedLocalSensitivity(
          x, p.ObjectiveFunc, p.EqualitiesFunc, p.InequalitiesFunc, p.Lower, p.Upper, p.NIneq,
          diagnostics, 1e-4, 1e-6);
      if (p.IsLsq && p.ResidualsFunc) {
        ConfidenceIntervals::ApplyProjectedLsqCovariance(
            x, p.ResidualsFunc, p.Lower, p.Upper, diagnostics, result.Statistics, 1e-6, 1e-8);
      }
      fit = FitAnalyzer::AnalyzeFitQuality(p.VarNames, x, sensitivity->Gradient,
                                           sensitivity->Eigenvalues, standardErrors(),
                                           sensitivity->ConditionNumber);
      fit->Geometry = diagnostics;
    }
    ConfidenceIntervals::AddGeometryContext(*fit);
  } catch (const std::exception& e) {
    MessageList.emplace_back(MessageSeverity::Info, std::string("Fit analysis failed: ") + e.what(),
                             -1);
  }
}

std::pair<std::optional<std::string>, bool> OptConAlEngine::Solve(bool isFallback, bool isLast,
                                                                  int attemptIndex) {
  if (program_ == nullptr || !program_->IsValid || !Problem) return {std::nullopt, false};
  Cancellation.ResetForRun();
  NlpOptInputs& p = *Problem;
  const auto started = std::chrono::steady_clock::now();

  OptConAL::Result result;
  bool solved = false;  // a run produced the result, with its explicit values
  if (!p.SanitizeInitialGuess(&MessageList)) {
    result = FailedResult(
        p.X0, "Initial guess causes an invalid numeric value (0/0 or division by zero).");
  } else {
    try {
      result = RunStrategy(p);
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
    std::optional<std::string> failure;
    try {
      // Step scale 1: the Jacobian step must stay well above rounding,
      // whatever difference step the solver used.
      result.Statistics = ConfidenceIntervals::ComputeLsqStatistics(
          result.X, p.ResidualsFunc, p.ResidualsAndYObsFunc, p.NObs, p.Lower, p.Upper,
          Options.EpsIneq, 1.0);
    } catch (const std::exception&) {
      failure = OptimisationReportParts::CurrentStatisticsFailure();
    }
    if (failure) {
      result.Statistics = OptimisationReportParts::EmptyStatistics(p.NObs);
      MessageList.emplace_back(MessageSeverity::Warning, std::move(*failure), -1);
    }
  }

  if (result.Ok &&
      !FirstOrderCheck::Confirm(p, result.X, FirstOrderCheck::Inequalities::kAtMostZero,
                                std::max(Options.EpsEq, Options.EpsIneq), MessageList)) {
    result.Ok = false;
    result.Message = FirstOrderCheck::kRefusedReason;
  }
  MessageList.emplace_back(
      result.Ok ? MessageSeverity::Info : MessageSeverity::Error,
      TrimFullStops(result.Message) + ". " +
          (result.Ok ? "Solution converged after" : "Solution not converged after") + " " +
          std::to_string(result.Iterations) + " iterations.",
      -1);

  std::optional<ConfidenceIntervals::FitAnalysis> fit;
  std::optional<LocalSensitivityResults> sensitivity;
  Analyse(p, result, fit, sensitivity);

  OptConCommon::SetNlpFallbackAttemptMessages(MessageList, isFallback, isLast, attemptIndex,
                                              result.Ok);
  const std::string elapsed = InvariantNumber::FormatF(elapsedMs, 3) + " ms";
  std::string report = BuildJsonReport(p, Options, result, fit, sensitivity,
                                       std::string(kProductVersion), program_->SourceCode, elapsed);
  return {std::move(report), result.Ok};
}

}  // namespace varkolin
