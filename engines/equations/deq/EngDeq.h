#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engines/equations/deq/DeqModel.h"
#include "engines/equations/deq/DeqSettings.h"
#include "engines/equations/deq/SolutionSnapshots.h"
#include "engines/kernels/Matrix.h"
#include "engines/kernels/SolveSummary.h"
#include "language/expression/MathParser.h"
#include "language/program/CancellationState.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TopologicalSorter.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The engine of programs of ordinary differential equations with initial
// values, one object per solve.
//
// Rhythm: PopulateData (read every line into a row, validate into
// MessageList, load the explicit definitions in dependency order and the
// derivatives into Parser) → Run (check the model at the start, integrate
// with the chosen method) → GenerateJsonDeqReport. Vectors and matrices are
// 1-based with element 0 left empty, as the integrators expect.
//
// Integrators evaluate the model only through Derivative_deq, record points
// only through a collector from NewSnapshots, stop for too many steps only
// through StopForTooManySteps and poll CheckCancellation after every step;
// that shared convention is what lets the report and the run treat every
// method alike.
class EngDeq final : public DeqModel {
 public:
  enum class DeqSolutionMethod : int {
    RKF_45 = 0,
    RKF_56 = 1,
    BS = 2,
    stiff = 3,
    STIFFBS = 4,
  };

  enum class DeqRowKind : int {
    Explicit = 1,
    Differential = 2,
    Empty = 3,
    Comment = 4,
    InitialValue = 5,
    FinalValue = 6,
    Range = 7,
    Unknown = 10,
  };

  // One program line as the engine reads it.
  struct DeqProgramRow {
    std::string Code;     // before the first '#', trimmed
    std::string Comment;  // after the first '#', trimmed
    // Explicit or differential variable, or the variable of an initial,
    // final or range line.
    std::string Name;
    std::string IndependentName;  // the x of a d(y)/d(x) or dy/dx line
    std::string Expression;
    std::vector<std::string> ReferencedNames;
    double Value = 0;    // initial value, final value or range start
    double Value2 = 0;   // range end
    int LineNumber = 0;  // 1-based
    DeqRowKind Kind = DeqRowKind::Unknown;
  };

  using Matrix = ::varkolin::Matrix;

  ProgramMetaData Program;
  std::vector<std::string> DiffExpressions;  // 1-based
  std::vector<std::string> DiffNames;        // 1-based
  // 1-based; the run overwrites them with the final state.
  std::vector<double> InitialValues;
  std::vector<bool> InitialValueSet;             // 1-based
  std::vector<std::string> ExplicitExpressions;  // 1-based, dependency order once loaded
  std::vector<std::string> ExplicitNames;        // 1-based, same order
  std::string IndependentVar;
  std::string InitialLineIndependentName;
  std::string FinalLineIndependentName;
  // Variables: [0] independent, [1..m] explicit, [m+1..m+n] differential.
  // Expressions: [0..m-1] explicit, [m..m+n-1] derivatives.
  MathParser Parser;
  std::vector<double> XValues;  // reported points, 1-based
  Matrix DepValues;             // [variable][point]
  Matrix ExplValues;            // [variable][point]
  std::vector<std::string> UndefinedNames;
  std::vector<DeqProgramRow> ProgramRows;
  std::string NonFiniteDescription;
  double Rkf45Step = 0, Rkf45Tolerance = 0;
  double Rkf56Step = 0, Rkf56Tolerance = 0;
  double BsEps = 0, BsFirstStep = 0, BsMinStep = 0;
  double StiffEps = 0, StiffFirstStep = 0, StiffMinStep = 0;
  double StiffBsEps = 0, StiffBsFirstStep = 0, StiffBsMinStep = 0;
  double ElapsedMs = 0;
  double X0 = 0;
  double Xf = 0;
  DeqSolutionMethod SolutionMethod = DeqSolutionMethod::RKF_45;
  int IntermediatePoints = 50;
  int ReportDigits = 10;
  int GoodSteps = 0;
  int BadSteps = 0;
  int DiffCount = 0;
  int ExplicitCount = 0;
  int Kount = 0;
  bool InitialIndependentSet = false;
  bool FinalIndependentSet = false;
  bool NonFiniteFound = false;
  double StopX = 0;
  bool TooManySteps = false;

  EngDeq();
  EngDeq(const EngDeq&) = delete;
  EngDeq& operator=(const EngDeq&) = delete;

  // ---- Program model --------------------------------------------------------

  // Reads, validates and loads the program; every problem ends up in
  // MessageList.
  void PopulateData(const ProgramMetaData& program);

  // At least one message and none of severity Error.
  bool IsProgramOkToRun() const;

  std::vector<MessageItem>& MessageList() { return messageList_; }
  const std::vector<MessageItem>& MessageList() const { return messageList_; }

  static DeqProgramRow ParseProgramRow(int lineNumber, std::string_view line);
  // (code, comment), both trimmed; without '#' the comment is empty.
  static std::pair<std::string, std::string> SplitCodeAndComment(std::string_view line);
  // Names an expression refers to, in order of first use, without function
  // names, verbs and boolean operators; duplicates dropped (exact compare).
  static std::vector<std::string> GetFilteredReferencedVariables(std::string_view expression);
  static void AddVariableLineReference(std::map<std::string, std::set<int>>& map,
                                       const std::string& name, int lineIndex);
  static void AddVariableLineReferences(std::map<std::string, std::set<int>>& map,
                                        const std::vector<std::string>& names, int lineIndex);

  void GenerateMessages();
  bool explicit_data_ok(const std::string& code, std::string& error) const;

  // ---- Evaluation and the integrators' shared services -------------------

  // dydx[1..n] (indexes below `length` only) at (x, y[1..n]), the explicit
  // definitions evaluated first in dependency order. Throws
  // DeqEvaluationError with a text naming the variable on any non-finite
  // value or evaluator error (NonFiniteDerivativeError for a bare overflow
  // from finite inputs); the evaluator's error stays recorded in Parser.
  // Leaves x, the explicit values and y in Parser.
  void Derivative_deq(const std::vector<double>& y, std::vector<double>& dydx, int length,
                      double x) override;

  // A collector over Parser's value table for the interval [x1, x2].
  SolutionSnapshots NewSnapshots(double x1, double x2) override;
  // Records the final point and fills Kount and the output arrays.
  void FinishSnapshots(SolutionSnapshots& snapshots) override;
  // No reported point yet (Kount = 0).
  void ClearPoints() override { Kount = 0; }
  // Marks the run as stopped at x; the integrator returns without output.
  void StopForTooManySteps(double x) override;
  int StepBudgetScale() const override { return stepBudgetScale_; }
  double LongestStep(double x1, double x2) const override {
    return (stepSpan_ > 0 ? stepSpan_ : std::abs(x2 - x1)) / 30;
  }
  // Throws NumericalError "Calculation aborted." when this solve (or every
  // solve) was asked to stop.
  void CheckCancellation() const override;
  bool AbortRequested() const override { return cancellation_.IsAbortRequested(); }
  // The parser's error state.
  ErrorState EvaluationError() const override;
  void SetEvaluationError(const ErrorState& state) override;
  CancellationState& Cancellation() { return cancellation_; }

  // Methods 0 and 1, in the argument order the run passes them.
  void RKF45_2026(int nvar, double& x1, const double& x2, double& h, const double& tol,
                  std::vector<double>& y, int& nok, int& nbad);
  void RKF56_2026(int nvar, double& x1, const double& x2, double& h, const double& tol,
                  std::vector<double>& y, int& nok, int& nbad);

  // Methods 2 to 4 and the automatic method, in the argument order the run
  // passes them: the state (1-based, receives the final state on a normal
  // end), the number of equations, the interval, the tolerance, the first
  // step and the minimum step (the last two absolute; hmin is replaced by
  // its absolute value), the accepted and rejected step counts.
  void odeint_bs_2026(std::vector<double>& ystart, int nvar, const double& x1, const double& x2,
                      double& eps, double& h1, double& hmin, int& nok, int& nbad);
  void odeint_st_2026(std::vector<double>& ystart, int nvar, const double& x1, const double& x2,
                      double& eps, double& h1, double& hmin, int& nok, int& nbad);
  void odeint_bsst_2026(std::vector<double>& ystart, int nvar, const double& x1, const double& x2,
                        double& eps, double& h1, double& hmin, int& nok, int& nbad);

  // ---- Run -----------------------------------------------------------------

  // (ok, error text); the text may carry HTML. Leaves Summary.
  std::pair<bool, std::string> Run();
  // The method, points and digits the hints ask for.
  void UseSettings(const DeqSettings& settings);
  // How the last run (and its report) ended.
  const SolveSummary& Summary() const { return summary_; }
  // The failure lies in the user's program: a too-many-steps stop, a
  // non-finite final value, or a domain error met by the evaluator.
  bool IsKnownErrorFailureSolution() const;
  static std::string TOO_MANY_STEPS_ERROR_MSG(const std::string& independentVar, int good, int bad,
                                              double x0, double xf, double stopX);

  // ---- Report --------------------------------------------------------------

  // Rounds to `digits` significant digits, halves away from zero; the result
  // is the double nearest to the rounded decimal, so it prints with at most
  // `digits` digits. Non-finite values, 0 and digits <= 0 pass unchanged.
  static double RoundToSignificantDigits(int digits, double value);
  std::string GenerateJsonDeqReport(bool indented);

 private:
  void WriteReportMembers(HelperJsonWriter& writer, bool indented);
  std::string WriteReportAfterException(HelperJsonWriter& writer, bool indented,
                                        const std::string& what);
  [[noreturn]] void ThrowExplicitFailure(int i, double value);
  // After a non-finite value: no evaluator error is recorded and x and the
  // state in Parser are finite.
  bool OverflowedFromFiniteInputs() const;

  // The run itself; Run judges its end into the summary.
  std::pair<bool, std::string> Integrate();
  // Runs the chosen integrator from InitialValues, which receives the final
  // state; tighten > 1 divides the tolerance (the accuracy check). The
  // refusal of an unknown method, if any.
  std::optional<std::string> RunMethod(int method, const DeqSettings& settings, double tighten,
                                       int& good, int& bad);
  // The automatic method with the program's hints, its choice of method
  // shown in SolutionMethod and the RKF settings; tighten as in RunMethod.
  void IntegrateAutomatically(std::vector<double>& ystart, int nvar, double x1, double x2,
                              double eps, double h1, double hmin, int& nok, int& nbad,
                              double tighten);
  // After a successful run: solves again from `start` at a tenth of the
  // tolerance, from each reported point to the next, to estimate the error
  // of every reported value; the worst decides. Within ten times
  // the tolerance asked the run's own output stays; otherwise the solve is
  // repeated at tighter tolerances until one is verified (its output then
  // replaces the run's, good and bad its step counts, `note` an Info that
  // says so) or the attempts run out (the last candidate stays, `note` a
  // Warning naming its estimated error, or saying it could not be
  // checked). False when the run was stopped meanwhile.
  bool CheckAccuracy(int method, const DeqSettings& settings, const std::vector<double>& start,
                     int& good, int& bad, MessageItem& note);
  class AccuracyCheck;
  double RequestedTolerance(int method, const DeqSettings& settings) const;
  // The largest difference of one point's values relative to each value's
  // size, and whose it is; points are the run's, for the swing of each.
  double EstimatedError(const std::vector<double>& solution, const Matrix& points, int kount,
                        const std::vector<double>& closer, int& worstIndex) const;

  std::vector<MessageItem> messageList_;
  CancellationState cancellation_;
  int stepBudgetScale_ = 1;
  // The interval whose thirtieth bounds the steps, while a solve runs in
  // pieces of it; 0 otherwise.
  double stepSpan_ = 0;
  SolveSummary summary_;

  // Points per report: the collector keeps at most this many buckets plus one.
  static constexpr int kSnapshotBuckets = 198;

  TopologicalSorter::DependencyMap BuildExplicitVariablesDependencyMap() const;

  // On success `code` is rewritten as "d(y)/d(x) = rhs".
  bool differential_data_ok(std::string& code, std::string& error) const;

  // What the load checks share, taken once before they run (the names
  // nothing defines go to UndefinedNames).
  struct LoadCensus {
    std::unordered_set<std::string> Differential;  // the differential names
    std::unordered_set<std::string> Defined;       // the names of both kinds of definition
    // Every name defined or used, and the independent variable.
    std::unordered_set<std::string> All;
  };
  LoadCensus TakeLoadCensus();
  // The load checks, in the order GenerateMessages runs them.
  void CheckNamesCounted(const LoadCensus& census);
  void ReportVariables(const LoadCensus& census);
  void CheckSomethingEntered(const LoadCensus& census);
  void CheckUndefinedNames(const LoadCensus& census);
  // Both ends of the range, with an example when a name is known.
  void CheckRangeGiven(const LoadCensus& census);
  void CheckDefinedOnce(const LoadCensus& census);
  // Each line on its own: its expression's syntax, its names, its form.
  void CheckLines(const LoadCensus& census);
  void CheckRepeatedNames(const LoadCensus& census);
  void CheckIndependentName(const LoadCensus& census);
  // Both ends of the range as the data lines left them.
  void CheckRangeRead(const LoadCensus& census);
  void CheckEnoughVariables(const LoadCensus& census);
  void CheckRangeDirection(const LoadCensus& census);
  void CheckInitialValues(const LoadCensus& census);
  void CheckValueLineCounts(const LoadCensus& census);
  // Every differential equation against the program's independent variable.
  void CheckEquationsIndependent(const LoadCensus& census);
  void AddError(std::string text, int line = -1) {
    messageList_.emplace_back(MessageSeverity::Error, std::move(text), line);
  }
  void AddInfo(std::string text) {
    messageList_.emplace_back(MessageSeverity::Info, std::move(text), -1);
  }

  // (ok, error).
  std::pair<bool, std::string> LoadDeqModel();

  // Monitored RKF45 that restarts the whole interval with the Rosenbrock
  // method when the problem proves stiff; reports its decisions as Info
  // messages starting "Auto ODE — ".
  void ode_gen_2026(std::vector<double>& ystart, int nvar, double& x1, double& x2, double& eps,
                    double& h1, double& hmin, int& nok, int& nbad);

  void CheckFinalSolutionValuesAreFinite();
};

}  // namespace varkolin
