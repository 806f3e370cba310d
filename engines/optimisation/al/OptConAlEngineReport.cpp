/*
 * Builds the JSON report of one augmented-Lagrangian solve: a header, the constraints, the inputs
 * with a bounds-handling block, the outputs taken from the solver's result, and the options the
 * solve used. The outputs are filled in their own writer and nested into the report only when
 * complete. The trace, statistics and data-fit sections are written only when their data exist. A
 * fit analysis that throws becomes an error object in the report and an Info message, so the solve
 * still gets a report.
 */
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/optimisation/al/OptConAlEngine.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/engine/OptimisationReportParts.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/HelperJsonWriter.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;
using Parts = OptimisationReportParts;
using Body = NlpEngineBody;

}  // namespace

std::string OptConAlEngine::BuildJsonReport(
    const NlpOptInputs& problem, const OptConAL::Options& options, const OptConAL::Result& result,
    const std::optional<ConfidenceIntervals::FitAnalysis>& fit,
    const std::optional<LocalSensitivityResults>& sensitivity, const std::string& version,
    const std::string& programText, const std::string& elapsed) {
  const NlpOptInputs& p = problem;
  HelperJsonWriter w(true);
  // The header comes first and tags the report with the engine name "opt_al", the version and the
  // program text.
  Body::WriteHeader(w, program_, "opt_al", p, version, programText);
  w.AddNestedObject("Constraints", Body::ConstraintsObject(p, Parts::CountFormat::Integer));
  w.AddNestedObject(
      "Inputs",
      Body::InputsObject(p, program_, Parts::CountFormat::Integer, [&](HelperJsonWriter& in) {
        HelperJsonWriter bounds;
        bounds.AddStr("Strategy", Strategy);
        bounds.AddNumber("FiniteBoundSides", FiniteBoundSides);
        bounds.AddNumber("ExplicitEqualities", p.NEq);
        bounds.AddNumber("ExplicitInequalities", p.NIneq);
        // A constant zero: bounds are reported only through FiniteBoundSides.
        bounds.AddNumber("GeneratedBoundInequalities", 0);
        in.AddNestedObject("BoundsHandling", bounds);
      }));

  {
    HelperJsonWriter out;
    Body::WriteVerdict(out, result.Ok, result.Message, result.Iterations, result.X, result.F,
                       Parts::CountFormat::Integer);
    out.AddDictionary("ExplicitValues", result.ExplicitValues);
    out.AddNumber("ProjectedGradNorm", result.ProjectedGradNorm);
    out.AddNumber("FeasibilityNorm", result.FeasibilityNorm);
    out.AddNumber("ActiveInequalities", result.ActiveInequalities);
    out.AddNumber("LastStepSize", result.LastStepSize);
    HelperJsonWriter evaluations;
    evaluations.AddNumber("Func", result.FuncEvals);
    evaluations.AddNumber("Grad", result.GradEvals);
    evaluations.AddNumber("Jacobian", result.ConstraintEvals);
    out.AddNestedObject("Evaluations", evaluations);

    // Only TraceF's emptiness is checked; the other five series are passed along with it to
    // TraceObject.
    if (result.HasTrace && !result.TraceF.empty()) {
      out.AddNestedObject(
          "Trace",
          Parts::TraceObject({&result.TraceF, &result.TracePg, &result.TraceFeas, &result.TraceStep,
                              &result.TraceAlpha, &result.TraceActiveIneq}));
    }

    // Statistics are written only for a least-squares problem.
    if (p.IsLsq) {
      out.AddNestedObject("Statistics",
                          Parts::StatisticsObject(result.Statistics, Parts::CountFormat::Integer));
    }

    // The sensitivity is passed as a pointer, null when absent. A throw here is caught so the rest
    // of the outputs are still written; the message goes both into the report and into
    // MessageList.
    if (fit) {
      try {
        Parts::AddFitAnalysis(out, fit, sensitivity ? &*sensitivity : nullptr,
                              Parts::CountFormat::Integer, true);
      } catch (const std::exception& e) {
        const std::string error = "Fit analysis failed: " + ExceptionText(e);
        HelperJsonWriter failed;
        failed.AddStr("Error", error);
        out.AddNestedObject("FitAnalysis", failed);
        MessageList.emplace_back(MessageSeverity::Info, error, -1);
      }
    } else {
      // With no fit, AddFitAnalysis still gets the empty optional and decides what, if anything,
      // to write.
      Parts::AddFitAnalysis(out, fit, nullptr, Parts::CountFormat::Integer, true);
    }

    // DataFit needs all four: a least-squares problem, data columns, a non-empty data table and a
    // residuals function.
    if (p.IsLsq && p.DataColumns && !p.DataTable.empty() && p.ResidualsFunc) {
      out.AddNestedObject(
          "DataFit", Parts::DataFitObject(p, result.Statistics.Residuals, result.Statistics.YObs,
                                          Parts::MissingCell::NaN));
    }
    w.AddNestedObject("Outputs", out);
  }

  // The settings echo the `options` argument, not the engine's Options member.
  const OptConAL::Options& o = options;
  HelperJsonWriter s;
  Body::WriteSettingsHead(s, "AL", elapsed);
  s.AddStr("#@Preset", OptimisationPresets::Name(o.Preset));
  s.AddNumber("#@Method", o.Method);
  s.AddNumber("#@MaxOuter", o.MaxOuter);
  s.AddNumber("#@MaxInner", o.MaxInner);
  s.AddNumber("#@Rho0", o.Rho0);
  s.AddNumber("#@RhoGrow", o.RhoGrow);
  s.AddNumber("#@RhoMax", o.RhoMax);
  s.AddNumber("#@EpsEq", o.EpsEq);
  s.AddNumber("#@EpsIneq", o.EpsIneq);
  s.AddNumber("#@InnerEps", o.InnerEps);
  s.AddNumber("#@ImproveFactor", o.ImproveFactor);
  s.AddBool("#@EnableFeasibilityRestore", o.EnableFeasibilityRestore);
  s.AddNumber("#@FDRelStep", o.FDRelStep);
  s.AddNumber("#@FDAbsMin", o.FDAbsMin);
  s.AddBool("#@Trace", o.Trace);
  s.AddNumber("#@TraceDecimation", o.TraceDecimation);
  s.AddNumber("#@TraceMaxPoints", o.TraceMaxPoints);
  // This call reads MessageList, so every message, including a fit-analysis failure, has to be
  // added before it.
  return Body::FinishWithSettings(w, s, MessageList, program_);
}

}  // namespace varkolin
