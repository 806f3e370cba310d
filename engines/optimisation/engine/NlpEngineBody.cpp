/*
 * Holds the steps the optimisation engines share around their solvers. Validate and
 * BuildSharedModel turn a program into the parser model and the problem record. Statistics and
 * Analyse run after a solve and turn their failures into messages instead of exceptions. The
 * remaining helpers write the report blocks, which FinishWithSettings closes.
 */
#include "engines/optimisation/engine/NlpEngineBody.h"

#include <exception>
#include <optional>
#include <utility>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/optimisation/analysis/FitAnalyzer.h"
#include "language/program/ProgramType.h"
#include "language/program/TessamarGeneral.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

namespace {

using Parts = OptimisationReportParts;

}  // namespace

std::optional<NlpEngineBody::Program> NlpEngineBody::Validate(const ProgramMetaData& program,
                                                              bool requireFiniteBounds,
                                                              NlpParseResult& result) {
  Program p;
  const bool valid = NlpParser::ValidateNlpSourceLines(program, p.Validated, requireFiniteBounds);
  // Errors and infos move into the result before the validity check, so an invalid program still
  // reports them.
  result.Errors = std::move(p.Validated.errors);
  result.Infos = std::move(p.Validated.infos);
  result.Refused = p.Validated.refused;
  if (!valid) return std::nullopt;
  // The parts are taken apart only from a validation that passed.
  p.Parts = NlpProgramParts::From(p.Validated);
  return p;
}

bool NlpEngineBody::BuildSharedModel(const Program& program, const ProgramMetaData& source,
                                     NlpParseResult& result, std::unique_ptr<NlpParser>& model,
                                     std::optional<NlpOptInputs>& problem) {
  const NlpParser::ValidationOutputs& validated = program.Validated;
  const NlpProgramParts& parts = program.Parts;
  // The solver's inequalities are c(x) <= 0 for the program's expr > 0.
  std::vector<std::string> inequalities;
  // Example: the program's "x - 1 > 0" becomes "-(x - 1)", which is at most 0 exactly where x - 1
  // is at least 0.
  for (const std::string& e : parts.Inequalities) inequalities.push_back("-(" + e + ")");

  // The data table is passed only when it is not empty.
  model = std::make_unique<NlpParser>(parts.Names, validated.objectiveExpression, parts.Equalities,
                                      inequalities, parts.ExplicitDefinitions,
                                      validated.tableData.empty()
                                          ? std::nullopt
                                          : std::optional<DataTableColumns>(validated.tableData),
                                      parts.RowCount, validated.isFit, validated.objectiveName);
  // A model that failed to build reports a single error with the parser's message and leaves
  // problem unset.
  if (!model->IsReady || model->Parser.ErrorFlag()) {
    result.Errors.push_back({"Error reading the program. " + model->ErrorMessage(), -1});
    return false;
  }
  // Any error already in result, even after a validation that passed, stops here before the
  // problem record is made.
  if (!result.Errors.empty()) return false;

  result.Infos.push_back(ObjectiveModeInfo(validated.isFit));
  // The record takes the negated inequalities and is then bound to *model for its evaluations.
  problem = parts.ToProblem(validated, source, std::move(inequalities));
  NlpProgramParts::BindEvaluator(*problem, *model);
  return true;
}

std::string NlpEngineBody::ObjectiveModeInfo(bool isFit) {
  return isFit ? "Detected LSQ mode: objective references data table columns; "
                 "minimizing sum of squared residuals."
               : "Detected scalar objective mode.";
}

std::string NlpEngineBody::ElapsedText(double milliseconds) {
  // Fixed to three decimals, so 5 ms reads "5.000 ms".
  return InvariantNumber::FormatF(milliseconds, 3) + " ms";
}

LsqStats NlpEngineBody::Statistics(const std::function<LsqStats()>& compute, int nObs,
                                   std::vector<MessageItem>& messages) {
  try {
    return compute();
  } catch (const std::exception&) {
    // Only a std::exception is caught; it leaves a Warning and the empty record for nObs
    // observations.
    messages.emplace_back(MessageSeverity::Warning,
                          OptimisationReportParts::CurrentStatisticsFailure(), -1);
  }
  return OptimisationReportParts::EmptyStatistics(nObs);
}

NlpEngineBody::Analysis NlpEngineBody::Analyse(const NlpOptInputs& p, const std::vector<double>& x,
                                               LsqStats* statistics, int inequalityCount,
                                               bool solved, std::vector<MessageItem>& messages) {
  using FitAnalyzer = ConfidenceIntervals::FitAnalyzer;
  Analysis a;
  // Without a point or an objective both results stay empty and no message is added.
  if (x.empty() || !p.ObjectiveFunc) return a;
  try {
    // The geometry needs only the gradient. Where it finds active
    // constraints the curvature that counts is the reduced one, so the
    // unconstrained Hessian (about 2n² evaluations) is taken only where
    // nothing is active, or where the geometry could not be found and the
    // report falls back on it.
    const std::vector<double> gradient =
        ConfidenceIntervals::EstimateLocalGradient(x, p.ObjectiveFunc, 1e-4, 1e-6);
    std::optional<ConfidenceIntervals::ActiveSetDiagnostics> geometry;
    // A geometry failure is held instead of thrown, so the unconstrained path can still set the
    // sensitivity and the grade before rethrowing it.
    std::exception_ptr geometryFailure;
    try {
      geometry = ConfidenceIntervals::EstimateActiveSetDiagnostics(
          x, gradient, p.EqualitiesFunc, p.InequalitiesFunc, p.Lower, p.Upper, inequalityCount,
          1e-6, 1e-6, 1e-8);
    } catch (const std::exception&) {
      geometryFailure = std::current_exception();
    }
    // A fit's own standard errors, where it has them, beat the curvature's.
    const auto standardErrors = [&]() -> const std::vector<double>& {
      // Reads a.Sensitivity otherwise, so it may be called only after Sensitivity is set.
      if (p.IsLsq && statistics != nullptr && !statistics->ParamStdErr.empty())
        return statistics->ParamStdErr;
      return a.Sensitivity->StdErr;
    };
    const auto grade = [&] {
      // Only a converged point is graded; any other gets the NotGraded record with this reason.
      if (!solved) return FitAnalyzer::NotGraded("the solve did not converge.");
      return FitAnalyzer::AnalyzeFitQuality(p.VarNames, x, a.Sensitivity->Gradient,
                                            a.Sensitivity->Eigenvalues, standardErrors(),
                                            a.Sensitivity->ConditionNumber);
    };
    const auto unconstrained = [&] {
      a.Sensitivity = ConfidenceIntervals::EstimateLocalSensitivity(x, p.ObjectiveFunc, 1e-4, 1e-6);
      a.Fit = grade();
      // Rethrown after Fit is set, so the outer catch reports the geometry failure while the
      // sensitivity and the grade are kept; geometry is read only when it was found.
      if (geometryFailure) std::rethrow_exception(geometryFailure);
      a.Fit->Geometry = *geometry;
    };
    // Only the mode "Constrained KKT" takes the reduced path; any other mode, or a failed
    // geometry, takes the unconstrained one.
    if (geometry && geometry->Mode == "Constrained KKT") {
      std::optional<LocalSensitivityResults> reduced;
      try {
        // Without a pairs callback, or when it gives none, the constrained estimate gets a null
        // pointer.
        const std::optional<std::vector<std::pair<int, int>>> pairs =
            p.CurvaturePairsFunc ? p.CurvaturePairsFunc() : std::nullopt;
        reduced = ConfidenceIntervals::EstimateConstrainedLocalSensitivity(
            x, p.ObjectiveFunc, p.EqualitiesFunc, p.InequalitiesFunc, p.Lower, p.Upper,
            inequalityCount, *geometry, 1e-4, 1e-6, pairs ? &*pairs : nullptr);
        // Runs only for a least-squares problem that has both a statistics record and a residuals
        // callback.
        if (p.IsLsq && statistics != nullptr && p.ResidualsFunc) {
          ConfidenceIntervals::ApplyProjectedLsqCovariance(x, p.ResidualsFunc, p.Lower, p.Upper,
                                                           *geometry, *statistics, 1e-6, 1e-8);
        }
      } catch (const std::exception&) {
        // A failed constrained analysis reports what the unconstrained one
        // found (and its own failure first, if it fails too).
        unconstrained();
        // When the reduced estimate succeeded and a later step failed, it replaces the
        // unconstrained sensitivity, while Fit keeps the grade from the unconstrained one.
        if (reduced) a.Sensitivity = std::move(reduced);
        // The constrained failure then reaches the outer catch as the reported message.
        throw;
      }
      a.Sensitivity = std::move(reduced);
      // Graded after Sensitivity holds the reduced result, so the grade uses the reduced
      // curvature.
      a.Fit = grade();
      a.Fit->Geometry = *geometry;
    } else {
      unconstrained();
    }
    // Reached only when every step succeeded, so a.Fit is set.
    ConfidenceIntervals::AddGeometryContext(*a.Fit);
  } catch (const std::exception& e) {
    // Any std::exception from these steps becomes an Info, and whatever was already stored in the
    // result stays.
    messages.emplace_back(MessageSeverity::Info, "Fit analysis failed: " + ExceptionText(e), -1);
  }
  // Checked even after a failure, for whatever sensitivity was stored.
  if (a.Sensitivity) {
    const std::string unfinished = ConfidenceIntervals::UnfinishedSpectrumWarning(*a.Sensitivity);
    if (!unfinished.empty()) messages.emplace_back(MessageSeverity::Warning, unfinished, -1);
  }
  return a;
}

void NlpEngineBody::WriteHeader(HelperJsonWriter& w, const ProgramMetaData* program,
                                std::string_view subType, const NlpOptInputs& problem,
                                std::string_view version, std::string_view source) {
  w.AddStr("VKVer", std::string(version));
  // Without a program the type reads as NLP.
  w.AddStr("ProgType", ProgramTypeName(program != nullptr ? program->Type : ProgramType::NLP));
  w.AddStr("ProgSubType", std::string(subType));
  w.AddStr("LSQ", problem.IsLsq ? "Y" : "N");
  w.AddStr("Source", std::string(source));
}

HelperJsonWriter NlpEngineBody::ConstraintsObject(const NlpOptInputs& problem, CountFormat counts) {
  HelperJsonWriter c;
  Parts::AddCount(c, "Equalities", problem.NEq, counts);
  Parts::AddCount(c, "Inequalities", problem.NIneq, counts);
  return c;
}

HelperJsonWriter NlpEngineBody::InputsObject(const NlpOptInputs& problem,
                                             const ProgramMetaData* program, CountFormat counts,
                                             const std::function<void(HelperJsonWriter&)>& own) {
  HelperJsonWriter in;
  Parts::AddCount(in, "Decision_vars_count", static_cast<int>(problem.VarNames.size()), counts);
  in.AddStringArray("decision_vars", problem.VarNames);
  in.AddDoubleArray("InitialGuess", problem.X0);
  in.AddDoubleArray("LowerBounds", problem.Lower);
  in.AddDoubleArray("UpperBounds", problem.Upper);
  // The engine's own entries go between the box and the expressions.
  if (own) own(in);
  in.AddStr("ObjectiveExpression",
            problem.ObjectiveExpr.empty() ? std::string("N/A") : problem.ObjectiveExpr);
  in.AddStringArray("EqualityExpressions", problem.EqualityExprs);
  in.AddStringArray("InequalityExpressions", problem.InequalityExprs);
  // Hints are written only when a program has some.
  if (program != nullptr && !program->Hints.empty()) in.AddDictionary("Hints", program->Hints);
  return in;
}

void NlpEngineBody::WriteVerdict(HelperJsonWriter& out, bool converged, std::string_view reason,
                                 int iterations, const std::vector<double>& x, double f,
                                 CountFormat counts) {
  out.AddBool("Converged", converged);
  out.AddStr("Reason", std::string(reason));
  Parts::AddCount(out, "Iterations", iterations, counts);
  out.AddDoubleArray("Xopt", x);
  out.AddNumber("Fopt", f);
}

void NlpEngineBody::WriteSettingsHead(HelperJsonWriter& s, std::string_view letters,
                                      const std::string& elapsed) {
  s.AddStr("#@NlpSolver", std::string(letters));
  // An empty elapsed text leaves the time out.
  if (!elapsed.empty()) s.AddStr("Elapsed time", elapsed);
}

std::string NlpEngineBody::FinishWithSettings(HelperJsonWriter& w, HelperJsonWriter& settings,
                                              const std::vector<MessageItem>& messages,
                                              const ProgramMetaData* program) {
  // Settings is nested before the overall state and the messages, and Finish then turns the writer
  // into the report text.
  w.AddNestedObject("Settings", settings);
  TessamarGeneral::AppendOverallStateAndMessages(w, messages, program, std::nullopt);
  return OptimisationReportParts::Finish(w);
}

}  // namespace varkolin
