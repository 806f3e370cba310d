#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/al/OptConAlEngine.h"
#include "engines/optimisation/common/OptimisationReportParts.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/HelperJsonWriter.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;
using Parts = OptimisationReportParts;

std::string Finish(HelperJsonWriter& writer) {
  return writer.FinalizeJson().value_or(std::string("{}"));
}

}  // namespace

std::string OptConAlEngine::BuildJsonReport(
    const NlpOptInputs& problem, const OptConAL::Options& options, const OptConAL::Result& result,
    const std::optional<ConfidenceIntervals::FitAnalysis>& fit,
    const std::optional<LocalSensitivityResults>& sensitivity, const std::string& version,
    const std::string& programText, const std::string& elapsed) {
  const NlpOptInputs& p = problem;
  HelperJsonWriter w(true);
  w.AddStr("VKVer", version);
  w.AddStr("ProgType", program_ != nullptr ? ProgramTypeName(program_->Type) : "NLP");
  w.AddStr("ProgSubType", "opt_al");
  w.AddStr("LSQ", p.IsLsq ? "Y" : "N");
  w.AddStr("Source", programText);

  {
    HelperJsonWriter c;
    c.AddNumber("Equalities", p.NEq);
    c.AddNumber("Inequalities", p.NIneq);
    w.AddRawNestedObject("Constraints", Finish(c));
  }

  {
    HelperJsonWriter in;
    in.AddNumber("Decision_vars_count", static_cast<int>(p.VarNames.size()));
    in.AddStringArray("decision_vars", p.VarNames);
    in.AddDoubleArray("InitialGuess", p.X0);
    in.AddDoubleArray("LowerBounds", p.Lower);
    in.AddDoubleArray("UpperBounds", p.Upper);
    HelperJsonWriter bounds;
    bounds.AddStr("Strategy", Strategy);
    bounds.AddNumber("FiniteBoundSides", FiniteBoundSides);
    bounds.AddNumber("ExplicitEqualities", p.NEq);
    bounds.AddNumber("ExplicitInequalities", p.NIneq);
    bounds.AddNumber("GeneratedBoundInequalities", 0);
    in.AddRawNestedObject("BoundsHandling", Finish(bounds));
    in.AddStr("ObjectiveExpression", p.ObjectiveExpr.empty() ? "N/A" : p.ObjectiveExpr);
    in.AddStringArray("EqualityExpressions", p.EqualityExprs);
    in.AddStringArray("InequalityExpressions", p.InequalityExprs);
    if (program_ != nullptr && !program_->Hints.empty()) in.AddDictionary("Hints", program_->Hints);
    w.AddRawNestedObject("Inputs", Finish(in));
  }

  {
    HelperJsonWriter out;
    out.AddBool("Converged", result.Ok);
    out.AddStr("Reason", result.Message);
    out.AddNumber("Iterations", result.Iterations);
    out.AddDoubleArray("Xopt", result.X);
    out.AddNumber("Fopt", result.F);
    out.AddDictionary("ExplicitValues", result.ExplicitValues);
    out.AddNumber("ProjectedGradNorm", result.ProjectedGradNorm);
    out.AddNumber("FeasibilityNorm", result.FeasibilityNorm);
    out.AddNumber("ActiveInequalities", result.ActiveInequalities);
    out.AddNumber("LastStepSize", result.LastStepSize);
    HelperJsonWriter evaluations;
    evaluations.AddNumber("Func", result.FuncEvals);
    evaluations.AddNumber("Grad", result.GradEvals);
    evaluations.AddNumber("Jacobian", result.ConstraintEvals);
    out.AddRawNestedObject("Evaluations", Finish(evaluations));

    if (result.HasTrace && !result.TraceF.empty()) {
      HelperJsonWriter trace;
      trace.AddDoubleArray("F", result.TraceF);
      trace.AddDoubleArray("PgNorm", result.TracePg);
      trace.AddDoubleArray("Feas", result.TraceFeas);
      trace.AddDoubleArray("Step", result.TraceStep);
      trace.AddDoubleArray("Alpha", result.TraceAlpha);
      trace.AddIntegerIntArray("ActiveIneq", result.TraceActiveIneq);
      out.AddRawNestedObject("Trace", Finish(trace));
    }

    if (p.IsLsq) {
      out.AddRawNestedObject(
          "Statistics", Parts::StatisticsObject(result.Statistics, Parts::CountFormat::Integer));
    }

    if (fit) {
      std::string text;
      try {
        text = Parts::FitAnalysisObject(fit, sensitivity ? &*sensitivity : nullptr,
                                        Parts::CountFormat::Integer, true);
      } catch (const std::exception& e) {
        const std::string error = std::string("Fit analysis failed: ") + e.what();
        HelperJsonWriter failed;
        failed.AddStr("Error", error);
        text = Finish(failed);
        MessageList.emplace_back(MessageSeverity::Info, error, -1);
      }
      out.AddRawNestedObject("FitAnalysis", text);
    } else {
      out.AddRawNestedObject(
          "FitAnalysis", Parts::FitAnalysisObject(fit, nullptr, Parts::CountFormat::Integer, true));
    }

    if (p.IsLsq && p.DataColumns && !p.DataTable.empty() && p.ResidualsFunc) {
      out.AddRawNestedObject(
          "DataFit", Parts::DataFitObject(p, result.Statistics.Residuals, result.Statistics.YObs,
                                          Parts::MissingCell::NaN));
    }
    w.AddRawNestedObject("Outputs", Finish(out));
  }

  {
    const OptConAL::Options& o = options;
    HelperJsonWriter s;
    s.AddStr("#@NlpSolver", "AL");
    if (!elapsed.empty()) s.AddStr("Elapsed time", elapsed);
    s.AddStr("#@Preset", PresetName(o.Preset));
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
    w.AddRawNestedObject("Settings", Finish(s));
  }

  TessamarGeneral::AppendOverallStateAndMessages(w, MessageList, program_, std::nullopt);
  return Finish(w);
}

}  // namespace varkolin
