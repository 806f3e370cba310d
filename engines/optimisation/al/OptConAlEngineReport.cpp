#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/al/OptConAlEngine.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/HelperJsonWriter.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;

std::string Finish(HelperJsonWriter& writer) {
  return writer.FinalizeJson().value_or(std::string("{}"));
}

// Half to even at six decimals, as the deviation column shows it; beyond
// 1e16 there is no decimal left to round.
double RoundDeviation(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e16) return v;
  return std::nearbyint(v * 1e6) / 1e6;
}

std::string StatisticsObject(const LsqStats& s) {
  HelperJsonWriter w;
  w.AddBool("IsLeastSquares", true);
  w.AddNumber("SSE", s.SSE);
  w.AddNumber("RMSE", s.RMSE);
  w.AddNumber("DOF", s.DOF);
  w.AddNumber("R2", s.R2);
  w.AddNumber("R2adj", s.R2adj);
  w.AddNumber("Sigma2", s.Sigma2);
  if (!s.ParamStdErr.empty()) w.AddDoubleArray("ParamStdErr", s.ParamStdErr);
  if (!s.ParamCI.empty()) {
    std::vector<Vector> rows;
    for (const auto& [lo, hi] : s.ParamCI) rows.push_back({lo, hi});
    w.AddDouble2DArray("ParamCI", rows, 0, 0);
  }
  return Finish(w);
}

std::string FitAnalysisObject(const ConfidenceIntervals::FitAnalysis& fit,
                              const std::optional<LocalSensitivityResults>& sensitivity) {
  HelperJsonWriter w;
  w.AddNumber("OverallScore", fit.OverallStatus.Score);
  w.AddStr("OverallText", fit.OverallStatus.ToText());
  w.AddStr("OverallMessage", fit.OverallMessage);
  w.AddNumber("ConditionNumber", sensitivity ? sensitivity->ConditionNumber : 0.0);
  if (sensitivity && !sensitivity->Eigenvalues.empty()) {
    w.AddDoubleArray("Eigenvalues", sensitivity->Eigenvalues);
  }
  if (fit.Geometry) {
    const ConfidenceIntervals::ActiveSetDiagnostics& g = *fit.Geometry;
    w.AddStr("AnalysisMode", g.Mode);
    w.AddNumber("ReducedKktResidual", g.KktResidualNorm);
    w.AddNumber("ActiveEqualities", g.ActiveEqualityCount);
    w.AddNumber("ActiveInequalities", g.ActiveInequalityCount);
    w.AddNumber("ActiveLowerBounds", g.ActiveLowerCount);
    w.AddNumber("ActiveUpperBounds", g.ActiveUpperCount);
    w.AddDoubleArray("ActiveMultipliers", g.Multipliers);
    if (!g.NullSpaceBasis.empty()) {
      w.AddNumber("ReducedDimension", g.NullSpaceDimension());
      w.AddDouble2DArray("NullSpaceBasis", g.NullSpaceBasis, 0, 0);
    }
  }
  if (!fit.Parameters.empty()) {
    std::vector<std::string> names, messages;
    std::vector<int> scores;
    for (std::size_t i = 0; i < fit.Parameters.size(); ++i) {
      const ConfidenceIntervals::ParameterQuality& q = fit.Parameters[i];
      names.push_back(q.Name.empty() ? "P" + std::to_string(i) : q.Name);
      scores.push_back(q.Status.Score);
      messages.push_back(q.Details);
    }
    w.AddStringArray("ParamNames", names);
    w.AddIntegerIntArray("ParamScores", scores);
    w.AddStringArray("ParamMessages", messages);
  }
  return Finish(w);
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

    if (p.IsLsq) out.AddRawNestedObject("Statistics", StatisticsObject(result.Statistics));

    if (fit) {
      std::string text;
      try {
        text = FitAnalysisObject(*fit, sensitivity);
      } catch (const std::exception& e) {
        const std::string error = std::string("Fit analysis failed: ") + e.what();
        HelperJsonWriter failed;
        failed.AddStr("Error", error);
        text = Finish(failed);
        MessageList.emplace_back(MessageSeverity::Info, error, -1);
      }
      out.AddRawNestedObject("FitAnalysis", text);
    } else {
      HelperJsonWriter skipped;
      skipped.AddStr("Note", "Fit analysis skipped: missing solution vector or objective.");
      out.AddRawNestedObject("FitAnalysis", Finish(skipped));
    }

    if (p.IsLsq && p.DataColumns && !p.DataTable.empty() && p.ResidualsFunc) {
      const Vector& r = result.Statistics.Residuals;
      const Vector& y = result.Statistics.YObs;
      std::vector<std::string> headers = {"#", p.ObjectiveName + " calc", "% Dev"};
      for (const std::string& name : *p.DataColumns) {
        headers.push_back(name == p.ObjectiveName ? name + " obs" : name);
      }
      std::vector<Vector> rows;
      for (std::size_t i = 0; i < r.size(); ++i) {
        const double yi = i < y.size() ? y[i] : std::nan("");
        Vector row = {static_cast<double>(i + 1), yi - r[i], RoundDeviation(100 * r[i] / yi)};
        for (const std::string& name : *p.DataColumns) {
          const Vector* column = p.DataTable.Find(name);
          row.push_back(column != nullptr && i + 1 < column->size() ? (*column)[i + 1]
                                                                    : std::nan(""));
        }
        rows.push_back(std::move(row));
      }
      HelperJsonWriter data;
      data.AddStringArray("extendedUserTableHeaders", headers);
      data.AddDouble2DArray("extendedUserTableValues", rows, 0, 0);
      out.AddRawNestedObject("DataFit", Finish(data));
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
