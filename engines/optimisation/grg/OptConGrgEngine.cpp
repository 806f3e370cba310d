#include "engines/optimisation/grg/OptConGrgEngine.h"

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
#include "language/program/ProgramType.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {

namespace {

using Vector = std::vector<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Integer counts of the optimisation reports go out in single precision.
void AddCount(HelperJsonWriter& w, const char* name, int value) {
  w.AddNumber(name, static_cast<float>(value));
}

std::string Finish(HelperJsonWriter& w) {
  return w.FinalizeJson().value_or("{}");
}

// A result the solver never produced: the start itself cannot be used.
OptConGrg::Result FailedStartResult(const Vector& x0, std::string reason) {
  OptConGrg::Result r;
  r.X = x0;
  r.F = kNaN;
  r.Reason = std::move(reason);
  r.ProjectedGradNorm = kNaN;
  r.FeasibilityNorm = kNaN;
  r.StationarityKkt = kNaN;
  return r;
}

// The largest values the per-option hints may ask for: beyond them a run
// only spends time or memory, so the hint is lowered with a Warning.
struct HintMaximum {
  const char* Name;
  int Maximum;
};

}  // namespace

void OptConGrgEngine::PopulateData(ProgramMetaData& program) {
  program_ = &program;
  ParseResult parsed = ParseOptimizerUserProgram(program);
  program.IsValid = parsed.Valid;
  parsed.MoveInto(MessageList);
}

OptConGrgEngine::ParseResult OptConGrgEngine::ParseOptimizerUserProgram(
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

OptConGrg::Options OptConGrgEngine::OptionsFromHints(const ProgramMetaData& program, bool isLsq,
                                                     std::vector<std::string>& warnings) {
  using Preset = OptConGrg::Preset;
  OptConGrg::Options o = OptConGrg::CreateOptions(isLsq ? Preset::LeastSquares : Preset::Default);

  if (const std::string* presetText = program.Hints.Find("Preset")) {
    const std::string lower = Utf8Text::AsciiLower(Utf8Text::Trim(*presetText));
    static constexpr std::pair<std::string_view, Preset> kNames[] = {
        {"default", Preset::Default},
        {"leastsquares", Preset::LeastSquares},
        {"tightconstraints", Preset::TightConstraints},
        {"feasibilityfirst", Preset::FeasibilityFirst},
        {"noisygradients", Preset::NoisyGradients},
        {"aggressivesearch", Preset::AggressiveSearch},
        {"boundsonly", Preset::BoundsOnly},
    };
    std::optional<Preset> chosen;
    for (const auto& [name, preset] : kNames) {
      if (lower == name) chosen = preset;
    }
    // A number is accepted as a preset but names none: it means Default.
    int number = 0;
    if (!chosen && InvariantNumber::TryParseInt32(lower, number)) chosen = Preset::Default;
    if (chosen) o = OptConGrg::CreateOptions(*chosen);
  }

  auto integer = [&](const char* name, int& field) {
    if (program.Hints.Contains(name)) field = program.GetHintValueAsInteger(name, field);
  };
  auto real = [&](const char* name, double& field) {
    if (program.Hints.Contains(name)) field = program.GetHintValueAsDouble(name, field);
  };
  auto boolean = [&](const char* name, bool& field) {
    if (program.Hints.Contains(name)) field = program.GetHintValueAsBoolean(name, field);
  };
  integer("MaxIters", o.MaxIters);
  integer("MaxElapseMs", o.MaxElapseMs);
  integer("MaxLineSearchIters", o.MaxLineSearchIters);
  if (const std::string* trace = program.Hints.Find("Trace")) {
    const char c = trace->empty() ? '\0' : trace->front();
    o.Trace = c == 'y' || c == 'Y' || c == 't' || c == 'T' || c == '1';
  }
  real("ActiveTol", o.IneqActiveTol);
  real("GradTol", o.GradTol);
  real("FeasTol", o.FeasTol);
  real("StepMin", o.StepMin);
  real("DiffEpsScale", o.DiffEpsScale);
  real("ArmijoC1", o.ArmijoC1);
  real("BacktrackMult", o.BacktrackMult);
  real("StepTol", o.StepTol);
  real("FRelTol", o.FRelTol);
  integer("SmallStepIters", o.SmallStepIters);
  real("MeritPenalty", o.MeritPenalty);
  boolean("AutoScalePenalty", o.AutoScalePenalty);
  real("PenaltyMax", o.PenaltyMax);
  integer("MaxFeasRestorIters", o.MaxFeasRestorIters);
  real("BoundPush", o.BoundPush);
  integer("TraceDecimation", o.TraceDecimation);
  integer("TraceMaxPoints", o.TraceMaxPoints);

  const std::pair<HintMaximum, int*> limits[] = {
      {{"MaxIters", 100000}, &o.MaxIters},
      {{"MaxElapseMs", 60000}, &o.MaxElapseMs},
      {{"MaxLineSearchIters", 1000}, &o.MaxLineSearchIters},
      {{"MaxFeasRestorIters", 1000}, &o.MaxFeasRestorIters},
      {{"TraceMaxPoints", 100000}, &o.TraceMaxPoints},
  };
  for (const auto& [limit, field] : limits) {
    const std::string* written = program.Hints.Find(limit.Name);
    if (written == nullptr || *field <= limit.Maximum) continue;
    warnings.push_back(std::string(limit.Name) + " (" + std::string(Utf8Text::Trim(*written)) +
                       ") is above the largest allowed value; " + std::to_string(limit.Maximum) +
                       " is used.");
    *field = limit.Maximum;
  }
  return o;
}

std::pair<std::optional<std::string>, bool> OptConGrgEngine::Solve(bool isFallback, bool isLast,
                                                                   int attemptIndex) {
  if (program_ == nullptr || !program_->IsValid || !Problem) return {std::nullopt, false};
  NlpOptInputs& p = *Problem;
  Cancellation.ResetForRun();
  const auto started = std::chrono::steady_clock::now();

  OptConGrg::Result result;
  if (p.SanitizeInitialGuess(&MessageList)) {
    try {
      result = OptConGrg::Optimize(p.ObjectiveFunc, p.EqualitiesFunc, p.InequalitiesFunc,
                                   p.ExplicitValuesFunc, &p.X0, &p.Lower, &p.Upper, &Options,
                                   &Cancellation);
    } catch (const NlpEvalException& e) {
      result = FailedStartResult(p.X0, std::string("Evaluation error: ") + e.what());
      MessageList.emplace_back(MessageSeverity::Error, e.what(), -1);
    }
  } else {
    result = FailedStartResult(
        p.X0, "Initial guess causes an invalid numeric value (0/0 or division by zero).");
  }
  const double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  if (p.IsLsq && p.ResidualsFunc) {
    // A fit without statistics is still a fit: the report goes out with an
    // empty statistics record and says why.
    std::optional<std::string> failure;
    try {
      result.LsqStats = ConfidenceIntervals::ComputeLsqStatistics(
          result.X, p.ResidualsFunc, p.ResidualsAndYObsFunc, p.NObs, p.Lower, p.Upper,
          Options.IneqActiveTol, Options.DiffEpsScale);
    } catch (const std::exception&) {
      failure = OptimisationReportParts::CurrentStatisticsFailure();
    }
    if (failure) {
      result.LsqStats = OptimisationReportParts::EmptyStatistics(p.NObs);
      MessageList.emplace_back(MessageSeverity::Warning, std::move(*failure), -1);
    }
  }

  if (result.Converged &&
      !FirstOrderCheck::Confirm(p, result.X, FirstOrderCheck::Inequalities::kAtMostZero,
                                Options.FeasTol, MessageList)) {
    result.Converged = false;
    result.Reason = FirstOrderCheck::kRefusedReason;
  }
  std::string reason = result.Reason;
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  MessageList.emplace_back(
      result.Converged ? MessageSeverity::Info : MessageSeverity::Error,
      reason + ". " +
          (result.Converged ? "Solution converged after" : "Solution not converged after") + " " +
          std::to_string(result.Iterations) + " iterations.",
      -1);

  std::optional<ConfidenceIntervals::FitAnalysis> analysis;
  LocalSensitivityResults sensitivity;
  try {
    if (!result.X.empty() && p.ObjectiveFunc) {
      using FitAnalyzer = ConfidenceIntervals::FitAnalyzer;
      sensitivity =
          ConfidenceIntervals::EstimateLocalSensitivity(result.X, p.ObjectiveFunc, 1e-4, 1e-6);
      Vector stdErr = sensitivity.StdErr;
      if (p.IsLsq && !result.LsqStats.ParamStdErr.empty()) stdErr = result.LsqStats.ParamStdErr;
      analysis = FitAnalyzer::AnalyzeFitQuality(p.VarNames, result.X, sensitivity.Gradient,
                                                sensitivity.Eigenvalues, stdErr,
                                                sensitivity.ConditionNumber);
      ConfidenceIntervals::ActiveSetDiagnostics diagnostics =
          ConfidenceIntervals::EstimateActiveSetDiagnostics(
              result.X, sensitivity.Gradient, p.EqualitiesFunc, p.InequalitiesFunc, p.Lower,
              p.Upper, p.NIneq, 1e-6, 1e-6, 1e-8);
      analysis->Geometry = diagnostics;
      if (diagnostics.Mode == "Constrained KKT") {
        sensitivity = ConfidenceIntervals::EstimateConstrainedLocalSensitivity(
            result.X, p.ObjectiveFunc, p.EqualitiesFunc, p.InequalitiesFunc, p.Lower, p.Upper,
            p.NIneq, diagnostics, 1e-4, 1e-6);
        stdErr = sensitivity.StdErr;
        if (p.IsLsq) {
          ConfidenceIntervals::ApplyProjectedLsqCovariance(result.X, p.ResidualsFunc, p.Lower,
                                                           p.Upper, diagnostics, result.LsqStats,
                                                           1e-6, 1e-8);
          stdErr = result.LsqStats.ParamStdErr;
        }
        analysis = FitAnalyzer::AnalyzeFitQuality(p.VarNames, result.X, sensitivity.Gradient,
                                                  sensitivity.Eigenvalues, stdErr,
                                                  sensitivity.ConditionNumber);
        analysis->Geometry = diagnostics;
      }
      ConfidenceIntervals::AddGeometryContext(*analysis);
    }
  } catch (const std::exception& e) {
    MessageList.emplace_back(MessageSeverity::Info, std::string("Fit analysis failed: ") + e.what(),
                             -1);
  }

  OptConCommon::SetNlpFallbackAttemptMessages(MessageList, isFallback, isLast, attemptIndex,
                                              result.Converged);
  const std::string elapsed = InvariantNumber::FormatF(elapsedMs, 3) + " ms";
  std::string report = BuildJsonReport(*this, p, Options, result, analysis, sensitivity,
                                       std::string(kProductVersion), program_->SourceCode, elapsed);
  return {std::move(report), result.Converged};
}

std::string OptConGrgEngine::BuildJsonReport(
    OptConGrgEngine& engine, const NlpOptInputs& problem, const OptConGrg::Options& options,
    const OptConGrg::Result& result,
    const std::optional<ConfidenceIntervals::FitAnalysis>& analysis,
    const LocalSensitivityResults& sensitivity, const std::optional<std::string>& version,
    const std::optional<std::string>& source, const std::string& elapsed) {
  const ProgramMetaData* program = engine.program_;
  HelperJsonWriter w(true);
  w.AddStr("VKVer", version);
  w.AddStr("ProgType", ProgramTypeName(program != nullptr ? program->Type : ProgramType::NLP));
  w.AddStr("ProgSubType", "opt_grg");
  w.AddStr("LSQ", problem.IsLsq ? "Y" : "N");
  w.AddStr("Source", source.value_or(""));

  {
    HelperJsonWriter c;
    AddCount(c, "Equalities", problem.NEq);
    AddCount(c, "Inequalities", problem.NIneq);
    w.AddRawNestedObject("Constraints", Finish(c));
  }
  {
    HelperJsonWriter in;
    AddCount(in, "Decision_vars_count", static_cast<int>(problem.VarNames.size()));
    in.AddStringArray("decision_vars", problem.VarNames);
    in.AddDoubleArray("InitialGuess", problem.X0);
    in.AddDoubleArray("LowerBounds", problem.Lower);
    in.AddDoubleArray("UpperBounds", problem.Upper);
    in.AddStr("ObjectiveExpression",
              problem.ObjectiveExpr.empty() ? std::string("N/A") : problem.ObjectiveExpr);
    in.AddStringArray("EqualityExpressions", problem.EqualityExprs);
    in.AddStringArray("InequalityExpressions", problem.InequalityExprs);
    if (program != nullptr && !program->Hints.empty()) in.AddDictionary("Hints", program->Hints);
    w.AddRawNestedObject("Inputs", Finish(in));
  }

  HelperJsonWriter out;
  out.AddBool("Converged", result.Converged);
  out.AddStr("Reason", result.Reason);
  AddCount(out, "Iterations", result.Iterations);
  out.AddDoubleArray("Xopt", result.X);
  out.AddNumber("Fopt", result.F);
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
    out.AddRawNestedObject("Evaluations", Finish(e));
  }
  {
    HelperJsonWriter k;
    k.AddNumber("Stationarity", result.StationarityKkt);
    if (result.Lambda && !result.Lambda->empty()) {
      k.AddDoubleArray("Lambda", *result.Lambda);
    } else {
      k.AddNull("Lambda");
    }
    out.AddRawNestedObject("KKT", Finish(k));
  }
  if (result.TraceF && !result.TraceF->empty()) {
    HelperJsonWriter t;
    t.AddDoubleArray("F", *result.TraceF);
    if (result.TracePg) t.AddDoubleArray("PgNorm", *result.TracePg);
    if (result.TraceFeas) t.AddDoubleArray("Feas", *result.TraceFeas);
    if (result.TraceStep) t.AddDoubleArray("Step", *result.TraceStep);
    if (result.TraceAlpha) t.AddDoubleArray("Alpha", *result.TraceAlpha);
    if (result.TraceActiveIneq) {
      t.AddIntegerIntArray("ActiveIneq", *result.TraceActiveIneq);
    } else {
      t.AddNull("ActiveIneq");
    }
    out.AddRawNestedObject("Trace", Finish(t));
  }
  const LsqStats& stats = result.LsqStats;
  if (problem.IsLsq) {
    out.AddRawNestedObject("Statistics", OptimisationReportParts::StatisticsObject(
                                             stats, OptimisationReportParts::CountFormat::Single));
  }
  try {
    out.AddRawNestedObject("FitAnalysis", OptimisationReportParts::FitAnalysisObject(
                                              analysis, &sensitivity,
                                              OptimisationReportParts::CountFormat::Single, false));
  } catch (const std::exception& e) {
    engine.MessageList.emplace_back(MessageSeverity::Info,
                                    std::string("Fit analysis failed: ") + e.what(), -1);
  }
  if (problem.IsLsq && problem.DataColumns && problem.ResidualsFunc && !result.X.empty()) {
    out.AddRawNestedObject("DataFit", OptimisationReportParts::DataFitObject(
                                          problem, stats.Residuals, stats.YObs,
                                          OptimisationReportParts::MissingCell::Throw));
  }
  w.AddRawNestedObject("Outputs", Finish(out));

  {
    HelperJsonWriter s;
    s.AddStr("#@NlpSolver", "GR");
    if (!elapsed.empty()) s.AddStr("Elapsed time", elapsed);
    s.AddStr("#@Preset", OptConGrg::PresetName(options.Preset));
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
    w.AddRawNestedObject("Settings", Finish(s));
  }
  TessamarGeneral::AppendOverallStateAndMessages(w, engine.MessageList, program, std::nullopt);
  return Finish(w);
}

}  // namespace varkolin
