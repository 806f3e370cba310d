#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engines/equations/nle/AnonymousExpression.h"
#include "engines/equations/nle/IterationTraceEntry.h"
#include "engines/equations/nle/NleProgramRow.h"
#include "engines/equations/nle/NleSettings.h"
#include "engines/equations/nle/NleSystemSolver.h"
#include "engines/kernels/FallbackChain.h"
#include "engines/kernels/Matrix.h"
#include "engines/kernels/SolveSummary.h"
#include "language/expression/MathParser.h"
#include "language/program/CancellationState.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TopologicalSorter.h"
#include "language/report/HelperJsonWriter.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The engine of nonlinear-equation programs, one object per solve: f(x) =
// expression lines (the implicit equations), explicit definitions, anonymous
// expressions, initial guesses with optional sign constraints and the search
// range of a single equation.
//
// Rhythm: PopulateData (classify, validate, order the explicit definitions,
// load the parser) → one driver by the number of f(x) lines (the calculator
// for none) → its report. Every vector and name array is 1-based with element
// 0 left empty, as the numerical kernels expect.
//
// Problems are results, never exceptions: validation fills MessageList, and a
// failure to load or evaluate the parser sets HasLoadError with
// LoadErrorText, which the drivers read and clear.
class EngNle {
 public:
  using NleRowType = ::varkolin::NleRowType;

  enum class ConstrainedType : int {
    physically_constrained = 1,  // must not be negative (">=" or "=>")
    absolutely_constrained = 2,  // must be positive (">")
  };

  enum class NleSolutionMethod : int {
    fastnewt = 0,
    safenewt = 1,
    safebroydn = 2,
    constrained = 3,
  };

  // One row of the result summaries of the one-equation and system reports.
  struct ResultsSummaryRowValues {
    std::string Name;
    double InitialValue = 0;
    double InitialFx = 0;  // 0 for an explicit variable
    double Value = 0;
    double Fx = 0;  // 0 for an explicit variable
    bool IsRoot = false;
  };

  static constexpr int kIterationTraceSize = 60;

  using Clock = std::chrono::steady_clock;

  EngNle();
  EngNle(const EngNle&) = delete;
  EngNle& operator=(const EngNle&) = delete;

  // ---- Loading and validation ---------------------------------------------

  // Classifies and validates the program and loads the parser. May be called
  // again on the same object: it starts from ClearObject.
  void PopulateData(const ProgramMetaData& program);
  // A null program is an absent one (validation reports it).
  void PopulateData(const ProgramMetaData* program);

  // The validation table; stores and returns ProgramOk.
  bool GenerateMessages();
  void CleanErrorFlags();

  // The row kind the classification gives one line, with the name it found.
  static int EquationType(std::string_view line, std::string& name);

  // Per-line checks of the validation; each takes the row's statement.
  bool explicit_data_ok(const std::string& statement, std::string& message);

  // ---- Evaluation ---------------------------------------------------------

  // f[1..n] at the roots x[1..n], the explicit chain evaluated on the way.
  void Fx(const std::vector<double>& x, std::vector<double>& f);
  // The single equation at x (n = 1).
  double Fx(double x);
  void EvaluateExplicitValues(std::vector<double>& values);
  void StoreValuesAtInitialGuess(const std::vector<double>& x, std::vector<double>& explicitValues);

  AnonymousExpression GetAnonymousExpressionValue(int index) const;
  void SetAnonymousExpressionValue(int index, double value);

  // ---- Views and helpers --------------------------------------------------

  // Per implicit variable: 2 absolutely, 1 physically constrained, else 0.
  std::vector<int> get_nles_roots_constraints() const;
  int SolutionMethodIndex() const { return static_cast<int>(SolutionMethod); }
  std::string SolutionMethodString() const;

  static std::vector<std::string> SkipOne(const std::vector<std::string>& a);

  // The report's closing message block; nullopt for no error text.
  void AppendOverallStateAndMessages(HelperJsonWriter& writer,
                                     const std::optional<std::string>& errorText) const;

  static std::vector<std::string> GetFilteredReferencedVariables(std::string_view statement);
  static void AddVariableLineReference(std::map<std::string, std::set<int>>& map,
                                       const std::string& name, int lineIndex);
  static void AddVariableLineReferences(std::map<std::string, std::set<int>>& map,
                                        const std::vector<std::string>& names, int lineIndex);
  static void StoreVariableLines(std::string_view line, std::map<std::string, std::set<int>>& map,
                                 int lineIndex);

  // ---- Calculator ---------------------------------------------------------

  // The NLE0 report of a program without f(x) lines; evaluates nothing
  // itself (EvaluateExplicitValues comes first) and never throws.
  std::string SolveNle0AndGetJsonReport(bool indented);

  // ---- Iteration trace of the system solvers ------------------------------

  // Appends one point (the largest |f_i|, i = 1..n) to the iteration trace.
  void RecordNlesProgress(int iteration, const std::vector<double>* f);
  void RecordNlesProgress(int iteration, const std::vector<double>& f) {
    RecordNlesProgress(iteration, &f);
  }
  // The start state of every system solve.
  void ResetIterationTrace();
  // Before each attempt: its iterations start at 0 and its iteration numbers
  // continue after the last recorded one.
  void BeginTraceAttempt();

  // ---- One equation -------------------------------------------------------

  // A sub-interval to solve and whether Brent's method (sign change) or
  // Newton's (zero point, turning point, or the whole range) solves it.
  struct Bracket {
    double Left = 0;
    double Right = 0;
    bool UseBrent = true;
    // The larger |f| at the two ends: what a residual is judged against.
    double Scale = 0;
    // Where Newton starts when it is not the middle: a turning point of f
    // that may touch zero, or a grid point where f is as good as zero;
    // Newton then stays between Left and Right.
    std::optional<double> Start;
  };

  // Every root of the single equation in its range, with the plot; the NLE1
  // report. Never throws.
  std::string SolveNle1AndGetJsonReport(bool indented);
  // Brent's root finder on a sign-changing bracket; throws
  // std::invalid_argument for a bracket without a sign change and
  // std::out_of_range for a tolerance that is not positive.
  static double Brent(const std::function<double(double)>& f, int maxIterations, int& iterations,
                      double& lastHalfWidth, double left, double right, double tol);
  static double GetDrivative(const std::function<double(double)>& f, double x, double h);

  // ---- Systems ------------------------------------------------------------

  using Matrix = ::varkolin::Matrix;
  // Work arrays of the system methods, indexed from 1 (element 0 unused).
  static Matrix SquareMatrix(int n) { return NleSystemSolver::SquareMatrix(n); }
  static std::vector<double> Vector(int n) { return NleSystemSolver::Vector(n); }

  // Where one attempt of the system driver stopped.
  struct SystemIterate {
    std::vector<double> X;
    std::vector<double> Residuals;
    int Code = 0;  // the constrained method's result code
    // Unknowns (1-based) a Newton step would still move beyond TolX of
    // their size where the polish had to stop: named in a Warning.
    std::vector<int> Moving;
    // Unknowns (1-based) no Newton step could judge at the answer, the
    // Jacobian being singular there: named in a Warning.
    std::vector<int> Undetermined;
  };
  // Converged when its residuals pass the test; an evaluation error or an
  // exception fails it and ends the chain; any other stop has not
  // converged. The summary's message is empty when the method gave none.
  using AttemptResult = Attempt<SystemIterate>;

  // Solves a system of two or more equations; the NLES report. Never throws.
  std::string SolveNlesAndGetJsonReport(bool indented);

  // The method and limits the hints ask for; the method falls to the
  // constrained one for a program with constraints and no method hint.
  void UseSettings(const NleSettings& settings);
  // How the last driver (calculator, one equation or system) ended: the
  // report was written from it.
  const SolveSummary& Summary() const { return summary_; }
  // One attempt of the given method from a copy of InitialGuesses.
  AttemptResult RunSolver(int method);

  // The system methods by their own names: each runs NleSystemSolver on
  // this engine's equations, with Residuals, AttemptIterations and
  // MeritCount carried in and out.
  // Fast-Newton: full steps, forward-difference Jacobian with an absolute
  // step. True on convergence.
  bool mnewt(std::vector<double>& x, int n, int ntrial, double tolx, double tolf);
  // Safe-Newton: line-searched Newton on the merit function. check is set
  // when it could not go on or stalled at a local minimum of the merit.
  void newt(std::vector<double>& x, int n, bool& check, int maxits, double tolf, double tolmin,
            double tolx);
  // Backtracking line search along p from xold; returns the last merit.
  double lnsrch(int n, const std::vector<double>& xold, const std::vector<double>& g,
                std::vector<double>& p, std::vector<double>& x, double& f, bool& check, double fold,
                double stpmax);
  // Safe-Newton's forward-difference Jacobian at x, Residuals holding f(x);
  // false on an evaluation error or a non-finite entry. Each unknown's
  // increment is relative to max(|x_j|, floor) (to 1 at x_j = 0).
  bool SafeNewtonJacobian(std::vector<double>& x, int n, Matrix& jacobian,
                          std::vector<double>& work, double floor = 0.0);
  // The longest step the line search takes from x: 100 x max(|x|_2, n).
  // Newton and Broyden hold the largest cap met so far, so a path that
  // has to cross a wide region is not held to the scale of its start.
  static double StepLengthCap(const std::vector<double>& x, int n);
  // Half the sum of the squared residuals at x (into Residuals).
  double fmin(const std::vector<double>& x);

  // Safe-Broyden: quasi-Newton with QR factors updated by rank-one
  // rotations; returns the last merit value.
  double broydn(std::vector<double>& x, int n, bool& check, int maxits, double eps, double tolf,
                double tolx, double tolmin);
  // Householder QR in place; sing = 1 for a zero column or last pivot.
  static void qrdcmp(Matrix& a, int n, std::vector<double>& c, std::vector<double>& d, int& sing);
  // R x = b with R's diagonal in d; b becomes the solution.
  static void rsolv(const Matrix& a, int n, const std::vector<double>& d, std::vector<double>& b);

  // The constrained continuation method; code 0 on success, else 1 to 5.
  void CNLE(int n, std::vector<double>& x, const std::vector<int>& kinds, int maxIter,
            std::vector<double>& f, int& code, int& iterations, double tol);
  // Crout LU with scaled partial pivoting; a destroyed, b kept, y the
  // solution; fail = 1 for a zero row or a pivot of magnitude <= 1e-12.
  static void LINEAR1(int n, Matrix& a, const std::vector<double>& b, std::vector<double>& y,
                      int& fail);

  // Display name of a system method ("Method " + code for unknown codes).
  static std::string GetMethodName(int method);
  // The text of a constrained-method result code.
  static std::string CnleCodeText(int code);
  // A residual vector is close enough to a root to be settled to TolF when
  // every |f_i| is within the equation's tolerance (ResidualTolerance) at
  // the roots x.
  bool CheckResidualsValid(const std::vector<double>* f, const std::vector<double>& x);

  const std::vector<MessageItem>& MessageList() const { return messageList_; }

  // ---- State --------------------------------------------------------------

  std::vector<std::string> ImplicitExpressions;
  std::vector<std::string> ImplicitVariables;
  std::vector<double> InitialGuesses;
  std::map<std::string, std::pair<int, ConstrainedType>> Constraints;
  std::vector<bool> GuessGiven;
  std::vector<AnonymousExpression> AnonymousExpressions;
  std::vector<std::string> ExplicitExpressions;
  std::vector<std::string> ExplicitVariables;
  TopologicalSorter::DependencyMap ExplicitReferences;
  std::vector<NleProgramRow> ProgramRows;
  MathParser Parser;
  std::string LoadErrorText;
  // Keyed by variable name in ascending ordinal order.
  std::map<std::string, ResultsSummaryRowValues> SummaryRows;
  std::vector<double> ExplicitValues;
  std::vector<double> RootValues;
  std::vector<double> ReferenceResiduals;
  std::optional<ProgramMetaData> Program;
  std::vector<double> Residuals;
  double RangeMin = 0;
  double RangeMax = 0;
  double TolX = NleSettings::kTolerance;
  double TolF = NleSettings::kTolerance;
  double MinTol = NleSettings::kTolerance;
  double Eps = NleSettings::kTolerance;
  int ImplicitCount = 0;
  int ExplicitCount = 0;
  NleSolutionMethod SolutionMethod = NleSolutionMethod::safenewt;
  int MaxIterations = NleSettings::kMaxIterations;
  bool HasLoadError = false;
  bool ShowHeader = false;
  bool ProgramOk = false;
  // Elapsed times come from the monotonic clock, so a wall-clock change
  // during a solve cannot make them negative or huge.
  Clock::time_point SolveStartTime{};
  Clock::time_point SolveEndTime{};

  // Counters and trace of the system solvers.
  int ConstrainedIterations = 0;
  int MeritCount = 0;
  int TraceCount = 0;
  int TraceSeen = 0;
  int TraceRandomState = kTraceSeed;
  int TraceIterationOffset = 0;
  int AttemptIterations = 0;
  std::array<IterationTraceEntry, kIterationTraceSize> IterationTrace{};

  // This solve's stop request; the solvers poll it.
  CancellationState Cancellation;

 private:
  // Fills the row's kind and parts from its statement (classification order
  // of the language's line forms).
  static void ClassifyRow(NleProgramRow& row);
  void AddProgramRow(NleProgramRow row) { ProgramRows.push_back(std::move(row)); }

  // What the load checks share: every name the equations and definitions
  // use, in order of first use, those of them nothing defines, and what the
  // checks learn on the way.
  struct LoadCensus {
    std::vector<std::string> Names;
    std::vector<std::string> Undefined;
    bool ConstrainedMethod = false;
    int GuessLines = 0;
  };
  LoadCensus TakeLoadCensus();
  // The load checks, in the order GenerateMessages runs them.
  void ReportVariables(LoadCensus& census);
  void CheckSomethingEntered(LoadCensus& census);
  void CheckDefinedOnce(LoadCensus& census);
  void CheckProgramAndMethod(LoadCensus& census);
  void CheckRepeatedNames(LoadCensus& census);
  void CheckEnoughVariables(LoadCensus& census);
  void CheckGuessesGiven(LoadCensus& census);
  // Not a check: settles the method the line checks judge against.
  void SettleMethod(LoadCensus& census);
  void CheckLines(LoadCensus& census);
  void CheckGuessLine(const NleProgramRow& row, bool constrainedMethod);
  void CheckGuessLineCount(LoadCensus& census);
  void CheckSingleRange(LoadCensus& census);
  void CheckUndefinedNames(LoadCensus& census);
  void CheckNoAnonymousInSystem(LoadCensus& census);
  void LoadWhenClean(LoadCensus& census);
  void AddMessage(MessageSeverity severity, std::string text, int line) {
    messageList_.emplace_back(severity, std::move(text), line);
  }
  // After each evaluation: carry a parser error into HasLoadError.
  double Evaluate(int expressionIndex);
  // A driver run on an engine whose last load failed loads its program again.
  void ReloadIfNotLoaded();
  // Records a load failure; returns the (text, false) result.
  std::pair<std::string, bool> LoadFailure(std::string text);

  // The NLE0 members after the opening ones.
  void WriteCalculatorValues(HelperJsonWriter& writer, bool indented) const;
  void WriteNameArray(HelperJsonWriter& writer, std::string_view key,
                      const std::vector<std::string>& names) const;
  // The message block at the point where report writing failed.
  std::string FinishAfterException(HelperJsonWriter& writer, std::string_view what,
                                   bool indented) const;

  // A root of the single equation as found: its row and the explicit rows
  // at it, in explicit order.
  struct SingleRoot {
    double Root = 0;
    ResultsSummaryRowValues RootRow;
    std::vector<std::pair<std::string, ResultsSummaryRowValues>> ExplicitRows;
  };

  // The one-equation search: the roots into singleRoots_, the end into the
  // summary (and into failure_ when the report is to be the failure alone).
  void FindSingleRoots();
  // The steps of that search, in order; those answering bool answer false
  // when the search ended in a failure.
  struct SingleSearch {
    std::vector<double> Roots;
    std::vector<double> Residuals;  // |f| at each root
    // A bracket's evaluation error, reported when no root is found.
    std::optional<std::string> RememberedError;
  };
  bool StartSingleSearch();
  void MoveSearchPointsOffSingularities();
  // An evaluable point near an end of the range, for an end that is not.
  std::optional<double> EvaluableNearRangeEnd(bool upper, double width);
  bool FindReferencePoint();
  std::vector<Bracket> ScanForBrackets();
  // One-point brackets of the scan's grid points (step h, f there in
  // gridF) where f is as good as zero without a sign change beside them.
  void GridPointRoots(double h, const std::vector<double>& gridF, std::vector<Bracket>& out);
  // One cell of the scan (or a part of one) with f at its ends (NaN where f
  // cannot be evaluated): its brackets into out. topScale is the larger |f|
  // at the ends of the scan cell it belongs to.
  void ExamineCell(double a, double b, double fa, double fb, int depth, double topScale,
                   std::vector<Bracket>& out);
  // Whether f at the middle of a crossing cell leaves the range of its
  // ends, or its slope there turns against an end's (da, db) or is far
  // steeper than across the cell: more than one crossing may lie inside.
  bool TurnsInside(double a, double b, double fa, double fb, double da, double db);
  // The sign changes of f across the points a cell would be cut at: more
  // than the search takes from a cell it may not cut means roots missed.
  int SignChangesInside(double a, double b, double fa, double fb);
  // The cell cut into equal parts, each examined one level deeper.
  void SplitCell(double a, double b, double fa, double fb, int depth, double topScale,
                 std::vector<Bracket>& out);
  // A cell whose slope changes sign: the brackets of its turning point.
  void TurningPointBrackets(double a, double b, double fa, double fb, double da, double topScale,
                            std::vector<Bracket>& out);
  // f at x, NaN where it cannot be evaluated; the error state is left clear.
  double ProbeFx(double x);
  // The slope of f at x (fx = f(x)) for a cell of the given width; one-sided
  // where one side cannot be evaluated, NaN where neither can.
  double ScanSlope(double x, double fx, double width);
  // Whether a residual r at x, reached without a sign change, is a root: small
  // beside f on the scale of its cell and no larger than f's own rise within
  // the x tolerance (or the rounding of its terms).
  bool TouchingRootAccepted(double x, double r, double scale);
  // The largest |top-level additive term| of the equation at x.
  double TermMagnitude(double x);
  // The one bracket when the scan found none.
  Bracket WholeRangeBracket();
  // f at the ends of the range (fxLower_, fxUpper_).
  void EvaluateRangeEnds();
  bool SearchBracket(const Bracket& bracket, SingleSearch& search);
  // The rows of a root just found; fails on a value that is not a number.
  bool CollectSingleRoot(SingleRoot& found);
  void FinishSingleSearch(const SingleSearch& search);
  // The one-equation report after the opening members, up to and including
  // the message block.
  void WriteSingleReport(HelperJsonWriter& writer, bool indented);
  bool CanEvaluateAt(double x);
  bool CanEvaluateAtVector(const std::vector<double>& x);
  // The system search: the roots into the parser and SummaryRows, the end
  // into the summary and failure_.
  void FindSystemRoots();
  // One run of that search, with its state.
  class SystemSearch;
  // What a system method left beside its roots: Fast-Newton's convergence,
  // the line-searched methods' check flag, the constrained method's code.
  struct MethodEnd {
    bool Converged = true;
    bool Check = false;
    int Code = 0;
  };
  // Runs one system method from x (an unknown one runs nothing).
  MethodEnd RunMethod(int method, std::vector<double>& x);
  // The verdict on an attempt that ended without an exception, into
  // result: an evaluation error ends the chain, a root close enough is
  // polished to TolF, any other end has not converged.
  void JudgeAttempt(const MethodEnd& end, std::vector<double>& x, AttemptResult& result);
  // The system report between the opening members and the trace.
  void WriteSystemReport(HelperJsonWriter& writer, bool indented);
  void RepairSingularGuess(const std::vector<int>& kinds);
  // Fills the summary rows of a solved system and checks every value is a
  // number; the failure text of the first that is not.
  std::optional<std::string> CollectSystemSolution();
  // The roots' and explicit summaries, hints, settings and message block of
  // a solved system.
  void WriteSystemSolution(HelperJsonWriter& writer, bool indented);
  // A search that ends in a report of its failure alone.
  void Fail(Termination kind, std::string text);
  void WriteTraceMembers(HelperJsonWriter& writer) const;
  void WriteOpeningMembers(HelperJsonWriter& writer, std::string_view progType,
                           bool floatCounts) const;
  // The report's message block with an error text; the text also becomes
  // an Error of MessageList, where the dispatcher reads the outcome.
  void AppendFailure(HelperJsonWriter& writer, const std::string& errorText);
  // Lowers NLE_max_iter and NLE_tol_f to their caps, each with a Warning.
  void CapHintedSettings();
  // Runs a system method on this engine's equations (EngNleNewton.cpp).
  void RunSystemSolver(const std::function<void(NleSystemSolver&)>& method);
  // Builds the per-equation term evaluators of ResidualTolerance once.
  void PrepareTermParser();

  // Evaluators of each equation's top-level additive terms: the scale of
  // the residual test. Built lazily, only for the system driver.
  MathParser termParser_;
  std::vector<std::vector<int>> termIndexes_;  // per equation (1-based), the term expressions
  bool termParserReady_ = false;
  // Width of the one-equation scan's sub-intervals: two answers may be one
  // root only within half of it.
  double scanStep_ = 0;
  // Parts the scan has cut its cells into so far: a bound on its work.
  int subCells_ = 0;
  // Whether that bound kept the scan from cutting a cell that may hide roots.
  bool scanCutShort_ = false;
  // A root this close to an end of the range lies in it.
  double RootResolution(double root) const;

  SolveSummary summary_;
  // Set when the report is to be the failure's message block alone.
  std::optional<std::string> failure_;
  std::vector<SingleRoot> singleRoots_;
  // The smallest largest-|f_i| of the system attempts that came close to a
  // root but could not be settled to TolF: named when nothing solves.
  std::optional<double> closestResidual_;
  double fxLower_ = 0;
  double fxUpper_ = 0;

  std::vector<MessageItem> messageList_;
  // Every name the equations and definitions use: the names an anonymous
  // expression may use.
  std::unordered_set<std::string> allVariables_;

  // The trace keeps entry 0 (first point) and entry 59 (latest point); the
  // slots between are a reservoir sample of this size.
  static constexpr int kTraceReservoirSize = kIterationTraceSize - 2;

  static constexpr int kTraceSeed = 12345;

  void ClearObject();

  bool NoErrors() const;

  static bool nonlinear_data_ok(const std::string& statement, std::string& message);

  bool anonymous_expression_ok(const std::string& statement, std::string& message) const;

  void SetInitialGuessLineConstrainedState(const std::string& name, const std::string& statement,
                                           int line);

  // Orders the explicit definitions and loads the parser; (error text, ok).
  std::pair<std::string, bool> ConfirmCircularDependencyAndLoadSolverCalcParser();

  void EvaluateAnonymousExpressionsValues();

  // Sets the load error for the first explicit or anonymous value that is
  // not finite.
  void RefuseNonFiniteCalculatorValues();

  // Solves one bracket and judges its root against the roots found so far.
  // True for a new root; a duplicate with a smaller residual also answers
  // true and names the root it replaces in duplicateOf (else -1).
  bool SolveNleThreadOneClean(double& root, const std::vector<double>& rootsFound,
                              const std::vector<double>& rootResiduals, const Bracket& bracket,
                              int& duplicateOf);
  // The root of a sign-changing bracket: Brent's, then narrowed to
  // neighbouring doubles.
  double BrentRoot(const Bracket& bracket);
  // Newton's root from the bracket's start, or its middle, settled by full
  // steps; none where Newton stalls from the middle of the range.
  std::optional<double> NewtonRoot(const Bracket& bracket);
  // Whether root, with residual r, is a root not found yet, or a better
  // one for a root found (named in duplicateOf).
  bool NewOrBetterRoot(double root, double r, const std::vector<double>& rootsFound,
                       const std::vector<double>& rootResiduals, int& duplicateOf);
  // Whether |f| between a and b stays within level and the rounding of f's
  // terms: no second root between them.
  bool FlatBetween(double a, double b, double level);
  // The summary rows at the root the parser holds, the explicit values
  // evaluated there.
  void StoreSingleRootRows();

  // Full Newton steps from a method's answer x while they lower the largest
  // |f_i| and it is above TolF; steps to points admissible() refuses are not
  // taken. Leaves x, Residuals and the parser at the best point and returns
  // its largest |f_i|.
  double PolishRoot(std::vector<double>& x, int n,
                    const std::function<bool(const std::vector<double>&)>& admissible);

  static bool CheckRootsFinite(const std::vector<double>* x, int n);

  // The largest residual accepted for equation i (1-based) at the roots
  // whose values the parser holds: NLE_tol_f widened to 100x (never below
  // 1e-6), relative to the magnitude of the equation's additive terms.
  double ResidualTolerance(int i);

  // NLE_tol_f widened as ResidualTolerance widens it, before the scale.
  double ResidualToleranceFloor() const;
  // The term evaluators take the values the parser holds (explicit ones
  // included): the point the last Fx evaluated.
  void SyncTermParser();
  // The largest |top-level additive term| of equation i (1-based) at the
  // point SyncTermParser gave the term evaluators; -1 for an equation
  // that has no terms of its own (a choice, a comparison).
  double LargestTerm(int i);
  // The rounding of each residual (1-based) at the point the last Fx
  // evaluated.
  std::vector<double> EquationRounding(int n);
  // Newton steps from a root x (largest |f_i| within TolF, Residuals and
  // the parser at it, as PolishRoot leaves them) while one would still
  // move an unknown by more than TolX of its size, beyond what the
  // rounding of the equations' terms leaves uncertain. A step is not taken
  // to a point admissible() refuses, that leaves TolF, or from which the
  // next step would be no shorter. Leaves x, Residuals and the parser at
  // the last point and returns the unknowns (1-based) that would still
  // move. Where the Jacobian at x is singular before any step, even with
  // increments of at least 1e-7, undetermined receives the unknowns no
  // residual responds to (every unknown when each one has some effect).
  // How SettlingStep ended: Jacobian inverted (the Newton step in step),
  // not formed, or singular (the last Jacobian tried left in inverse).
  enum class SettlingJacobian { kInverted, kNone, kSingular };
  SettlingJacobian SettlingStep(std::vector<double>& x, int n, Matrix& inverse,
                                std::vector<double>& work, std::vector<double>& step, bool floored);
  // The unknowns (1-based) whose column of the Jacobian is zero; every
  // unknown when none is.
  static std::vector<int> UnansweredUnknowns(int n, const Matrix& jacobian);
  std::vector<int> SettleRoot(std::vector<double>& x, int n,
                              const std::function<bool(const std::vector<double>&)>& admissible,
                              std::vector<int>& undetermined);

  // Iteration hints beyond this would let one request hold a worker for
  // hours; larger values are lowered with a Warning.
  static constexpr int kMaxIterationsCap = 100000;

  // No scaled residual above this is ever reported as a root.
  static constexpr double kMaxTolF = 1e-3;

  // Milliseconds from SolveStartTime to SolveEndTime (monotonic clock).
  double ElapsedMilliseconds() const;
};

}  // namespace varkolin
