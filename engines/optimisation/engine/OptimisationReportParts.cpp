/*
 * Builds the JSON pieces that the optimisation engines' reports share. Each piece goes into a
 * HelperJsonWriter that the caller nests, or turns into text with Finish. Every count and score
 * passes through the CountFormat the caller picks, so one report writes them all as integers or
 * all as floats. A statistics failure becomes a warning line built from the exception being
 * handled. The fit analysis is filled into its own writer and nested only once complete, and the
 * data-fit table lines up each residual with its observation and data cells.
 */
#include "engines/optimisation/engine/OptimisationReportParts.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/optimisation/analysis/FitAnalyzer.h"
#include "engines/optimisation/model/NlpEvalException.h"
#include "language/report/HelperJsonWriter.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;
using CountFormat = OptimisationReportParts::CountFormat;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void OptimisationReportParts::AddCount(HelperJsonWriter& w, const char* name, int value,
                                       CountFormat counts) {
  // Single goes through float, so a count above 2^24 is rounded: 16777217 is written as 16777216.
  if (counts == CountFormat::Single) {
    w.AddNumber(name, static_cast<float>(value));
  } else {
    w.AddNumber(name, value);
  }
}

std::string OptimisationReportParts::Finish(HelperJsonWriter& w) {
  // FinalizeJson gives an optional; an empty one becomes the literal empty object, never an empty
  // string.
  return w.FinalizeJson().value_or(std::string("{}"));
}

double OptimisationReportParts::RoundDeviation(double v) {
  // NaN, infinities and magnitudes at or above 1e16 come back unchanged. Otherwise the value is
  // scaled to millionths, rounded in the current rounding mode and scaled back: 12.3456789 becomes
  // 12345678.9, then 12345679, then 12.345679.
  if (!std::isfinite(v) || std::fabs(v) >= 1e16) return v;
  return std::nearbyint(v * 1e6) / 1e6;
}

std::string OptimisationReportParts::StatisticsFailure(const std::exception& e,
                                                       std::string_view typeName) {
  return "Warning: " + std::string(typeName) + ": " + ExceptionText(e) +
         ". Statistics omitted from report.";
}

std::string OptimisationReportParts::CurrentStatisticsFailure() {
  try {
    // A bare throw rethrows the exception in flight, so this must run inside a catch block. The
    // handlers are tried top to bottom and the first match wins, so std::exception only takes what
    // the earlier four leave. A runtime_error is labelled with a phrase instead of a type name.
    throw;
  } catch (const NlpEvalException& e) {
    return StatisticsFailure(e, "NlpEvalException");
  } catch (const std::invalid_argument& e) {
    return StatisticsFailure(e, "ArgumentException");
  } catch (const std::out_of_range& e) {
    return StatisticsFailure(e, "IndexOutOfRangeException");
  } catch (const std::runtime_error& e) {
    return StatisticsFailure(e, "Jacobian singular or ill-conditioned");
  } catch (const std::exception& e) {
    return StatisticsFailure(e, "Exception");
  }
}

LsqStats OptimisationReportParts::EmptyStatistics(int nObs) {
  LsqStats s;
  s.SSE = s.RMSE = s.R2 = s.R2adj = s.Sigma2 = kNaN;
  s.DOF = 0;
  s.NObservations = nObs;
  return s;
}

HelperJsonWriter OptimisationReportParts::TraceObject(const TraceColumns& columns) {
  HelperJsonWriter t;
  const std::pair<const char*, const std::vector<double>*> reals[] = {
      {"F", columns.F},       {"PgNorm", columns.PgNorm}, {"Feas", columns.Feas},
      {"Step", columns.Step}, {"Alpha", columns.Alpha},
  };
  // Columns go out in this order; a null pointer drops its key entirely, while ActiveIneq below
  // always gets a key.
  for (const auto& [name, column] : reals) {
    if (column != nullptr) t.AddDoubleArray(name, *column);
  }
  if (columns.ActiveIneq != nullptr) {
    t.AddIntegerIntArray("ActiveIneq", *columns.ActiveIneq);
  } else {
    t.AddNull("ActiveIneq");
  }
  return t;
}

HelperJsonWriter OptimisationReportParts::StatisticsObject(const LsqStats& s, CountFormat counts) {
  HelperJsonWriter w;
  w.AddBool("IsLeastSquares", true);
  w.AddNumber("SSE", s.SSE);
  w.AddNumber("RMSE", s.RMSE);
  AddCount(w, "DOF", s.DOF, counts);
  w.AddNumber("R2", s.R2);
  w.AddNumber("R2adj", s.R2adj);
  w.AddNumber("Sigma2", s.Sigma2);
  // ParamStdErr and ParamCI are left out when empty; each CI pair becomes a two-element row [lo,
  // hi].
  if (!s.ParamStdErr.empty()) w.AddDoubleArray("ParamStdErr", s.ParamStdErr);
  if (!s.ParamCI.empty()) {
    std::vector<Vector> rows;
    for (const auto& [lo, hi] : s.ParamCI) rows.push_back({lo, hi});
    w.AddDouble2DArray("ParamCI", rows, 0, 0);
  }
  return w;
}

void OptimisationReportParts::AddFitAnalysis(
    HelperJsonWriter& out, const std::optional<ConfidenceIntervals::FitAnalysis>& fit,
    const LocalSensitivityResults* sensitivity, CountFormat counts, bool writeEmptyMultipliers) {
  HelperJsonWriter w;
  // The local writer reaches out only after WriteFitAnalysis returns, which is how an exception
  // leaves out without a partial FitAnalysis key.
  WriteFitAnalysis(w, fit, sensitivity, counts, writeEmptyMultipliers);
  out.AddNestedObject("FitAnalysis", w);
}

void OptimisationReportParts::WriteFitAnalysis(
    HelperJsonWriter& w, const std::optional<ConfidenceIntervals::FitAnalysis>& fit,
    const LocalSensitivityResults* sensitivity, CountFormat counts, bool writeEmptyMultipliers) {
  if (!fit) {
    w.AddStr("Note", "Fit analysis skipped: missing solution vector or objective.");
    return;
  }
  // An ungraded analysis has no score to write: a 0 would read as a grade.
  if (fit->Graded) AddCount(w, "OverallScore", fit->OverallStatus.Score, counts);
  w.AddStr("OverallText", fit->Graded ? fit->OverallStatus.ToText() : "Not graded");
  w.AddStr("OverallMessage", fit->OverallMessage);
  w.AddNumber("ConditionNumber", sensitivity != nullptr ? sensitivity->ConditionNumber : 0.0);
  if (sensitivity != nullptr && !sensitivity->Eigenvalues.empty()) {
    w.AddDoubleArray("Eigenvalues", sensitivity->Eigenvalues);
  }
  if (fit->Geometry) {
    const ConfidenceIntervals::ActiveSetDiagnostics& g = *fit->Geometry;
    // The basis is n x r numbers of up to 25 characters each: written into
    // a buffer that grows as it goes, it would be copied several times over.
    const std::size_t basis =
        g.NullSpaceBasis.size() * (g.NullSpaceBasis.empty() ? 0 : g.NullSpaceBasis[0].size());
    w.ReserveBytes(26 * basis + 4096);
    w.AddStr("AnalysisMode", g.Mode);
    w.AddNumber("ReducedKktResidual", g.KktResidualNorm);
    AddCount(w, "ActiveEqualities", g.ActiveEqualityCount, counts);
    AddCount(w, "ActiveInequalities", g.ActiveInequalityCount, counts);
    AddCount(w, "ActiveLowerBounds", g.ActiveLowerCount, counts);
    AddCount(w, "ActiveUpperBounds", g.ActiveUpperCount, counts);
    // An empty multiplier list is written only on request; otherwise the key is absent.
    if (writeEmptyMultipliers || !g.Multipliers.empty()) {
      w.AddDoubleArray("ActiveMultipliers", g.Multipliers);
    }
    if (!g.NullSpaceBasis.empty()) {
      AddCount(w, "ReducedDimension", g.NullSpaceDimension(), counts);
      w.AddDouble2DArray("NullSpaceBasis", g.NullSpaceBasis, 0, 0);
    }
  }
  if (!fit->Parameters.empty()) {
    std::vector<std::string> names, messages;
    std::vector<int> scores;
    for (std::size_t i = 0; i < fit->Parameters.size(); ++i) {
      const ConfidenceIntervals::ParameterQuality& q = fit->Parameters[i];
      // An unnamed parameter is named by its position, so the third one becomes "P2".
      names.push_back(q.Name.empty() ? "P" + std::to_string(i) : q.Name);
      scores.push_back(q.Status.Score);
      messages.push_back(q.Details);
    }
    w.AddStringArray("ParamNames", names);
    if (counts == CountFormat::Single) {
      const std::vector<float> single(scores.begin(), scores.end());
      w.AddFloatArray("ParamScores", single);
    } else {
      w.AddIntegerIntArray("ParamScores", scores);
    }
    w.AddStringArray("ParamMessages", messages);
  }
}

HelperJsonWriter OptimisationReportParts::DataFitObject(const NlpOptInputs& p,
                                                        const Vector& residuals, const Vector& yObs,
                                                        MissingCell missing) {
  // In strict mode at() throws std::out_of_range for a missing observation or cell; otherwise the
  // value becomes NaN. A data column absent from DataTable is NaN in both modes.
  const bool strict = missing == MissingCell::Throw;
  std::vector<std::string> headers = {"#", p.ObjectiveName + " calc", "% Dev"};
  for (const std::string& name : *p.DataColumns) {
    headers.push_back(name == p.ObjectiveName ? name + " obs" : name);
  }
  std::vector<Vector> rows;
  const Vector& r = residuals;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double y = strict ? yObs.at(i) : (i < yObs.size() ? yObs[i] : kNaN);
    // The calculated value is observation minus residual, and the deviation is 100 * r / y: y = 10
    // and r = 0.5 give calc 9.5 and a deviation of 5. A zero observation gives an infinite or NaN
    // deviation, which RoundDeviation passes through unchanged.
    Vector row = {static_cast<double>(i + 1), y - r[i], RoundDeviation(100 * r[i] / y)};
    for (const std::string& name : *p.DataColumns) {
      const Vector* column = p.DataTable.Find(name);
      if (column == nullptr) {
        row.push_back(kNaN);
      } else if (strict) {
        // Row i reads cell i + 1 of each data column, one past the residual's index.
        row.push_back(column->at(i + 1));
      } else {
        row.push_back(i + 1 < column->size() ? (*column)[i + 1] : kNaN);
      }
    }
    rows.push_back(std::move(row));
  }
  HelperJsonWriter w;
  w.AddStringArray("extendedUserTableHeaders", headers);
  w.AddDouble2DArray("extendedUserTableValues", rows, 0, 0);
  return w;
}

}  // namespace varkolin
