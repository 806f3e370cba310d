#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "AnonymousExpression.h"
#include "CancellationState.h"
#include "HelperJsonWriter.h"
#include "IterationTraceEntry.h"
#include "MathParser.h"
#include "MessageItem.h"
#include "NleProgramRow.h"
#include "ProgramMetaData.h"
#include "TopologicalSorter.h"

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
  // The trace keeps entry 0 (first point) and entry 59 (latest point); the
  // slots between are a reservoir sample of this size.
  static constexpr int kTraceReservoirSize = kIterationTraceSize - 2;
  static constexpr int kTraceSeed = 12345;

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

  void ClearObject();
  // The validation table; stores and returns ProgramOk.
  bool GenerateMessages();
  bool NoErrors() const;
  void CleanErrorFlags();

  // The row kind the classification gives one line, with the name it found.
  static int EquationType(std::string_view line, std::string& name);

  // Per-line checks of the validation; each takes the row's statement.
  bool explicit_data_ok(const std::string& statement, std::string& message);
  static bool nonlinear_data_ok(const std::string& statement, std::string& message);
  bool anonymous_expression_ok(const std::string& statement, std::string& message) const;

  void SetInitialGuessLineConstrainedState(const std::string& name, const std::string& statement,
                                           int line);

  // Orders the explicit definitions and loads the parser; (error text, ok).
  std::pair<std::string, bool> ConfirmCircularDependencyAndLoadSolverCalcParser();

  // ---- Evaluation ---------------------------------------------------------

  // f[1..n] at the roots x[1..n], the explicit chain evaluated on the way.
  void Fx(const std::vector<double>& x, std::vector<double>& f);
  // The single equation at x (n = 1).
  double Fx(double x);
  void EvaluateExplicitValues(std::vector<double>& values);
  void EvaluateAnonymousExpressionsValues();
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

  // Milliseconds from SolveStartTime to SolveEndTime (monotonic clock).
  double ElapsedMilliseconds() const;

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
  double TolX = 1e-7;
  double TolF = 1e-7;
  double MinTol = 1e-7;
  double Eps = 1e-7;
  int ImplicitCount = 0;
  int ExplicitCount = 0;
  NleSolutionMethod SolutionMethod = NleSolutionMethod::safenewt;
  int MaxIterations = 150;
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
  void AddMessage(MessageSeverity severity, std::string text, int line) {
    messageList_.emplace_back(severity, std::move(text), line);
  }
  // After each evaluation: carry a parser error into HasLoadError.
  double Evaluate(int expressionIndex);
  // Records a load failure; returns the (text, false) result.
  std::pair<std::string, bool> LoadFailure(std::string text);

  // The NLE0 members after the opening ones.
  void WriteCalculatorValues(HelperJsonWriter& writer, bool indented) const;
  void WriteNameArray(HelperJsonWriter& writer, std::string_view key,
                      const std::vector<std::string>& names) const;
  // The message block at the point where report writing failed.
  std::string FinishAfterException(HelperJsonWriter& writer, std::string_view what, bool indented) const;

  std::vector<MessageItem> messageList_;
  // Every name the equations and definitions use: the names an anonymous
  // expression may use.
  std::unordered_set<std::string> allVariables_;
};

}  // namespace varkolin
