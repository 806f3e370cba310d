#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engines/optimisation/common/LinearRows.h"
#include "engines/optimisation/model/NlpEvalException.h"
#include "language/expression/MathParser.h"
#include "language/program/OrderedMap.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TesEnv.h"

namespace varkolin {

// An optimisation program's language and its compiled model.
//
// The static part reads and checks a program's lines (objective, decision
// variables with their bounds, explicit definitions, constraints, data
// table); all three optimisation engines load through it. An object is the
// model of one validated program for the augmented-Lagrangian and GRG
// engines: one MathParser in a fixed layout, evaluated at points x.
//
// Variables of Parser: the decision variables (0 .. M-1), the explicit
// definitions in dependency order (M .. M+E-1), and for a fit the table
// columns. Expression slots: 0 the objective (a fit's residual text), 1 .. E
// the explicit definitions, then the equalities, then the inequalities.
class NlpParser {
 public:
  // ---- Validation ----------------------------------------------------------

  struct LineError {
    std::string Text;
    int Line = -1;  // 1-based program line, -1 when it belongs to no line

    friend bool operator==(const LineError&, const LineError&) = default;
  };

  struct GuessBounds {
    double Init = 0;
    double Lower = 0;
    double Upper = 0;
    int Line = 0;  // 0-based line index
  };

  struct ExplicitDefinition {
    std::string Expression;
    int Line = 0;  // 0-based line index
  };

  struct ConstraintLine {
    std::string Expression;
    int Line = 0;  // 0-based line index
  };

  // Everything the validator returns; all members are set, also when the
  // program is refused (then they hold what was accepted).
  struct ValidationOutputs {
    std::vector<LineError> errors;
    std::vector<std::string> infos;
    int objectiveLine = -1;  // 0-based
    std::string objectiveExpression;
    // Decision variables in program order: this order is x's everywhere.
    OrderedMap<GuessBounds> guessBounds;
    OrderedMap<ExplicitDefinition> explicitDefinitions;
    std::vector<ConstraintLine> equalities;    // expr = 0
    std::vector<ConstraintLine> inequalities;  // expr > 0
    // Filled only for a fit whose table was accepted.
    std::vector<std::string> tableColumns;
    DataTableColumns tableData;
    bool isFit = false;
    std::string objectiveName;  // a fit's observed variable
    // Too large to be solved: `errors` then hold the refusal alone and
    // `infos` nothing, since nothing of the program will run.
    bool refused = false;
  };

  // Limits that keep one request's work bounded.
  static constexpr int kMaxDecisionVariables = 500;
  static constexpr int kMaxConstraints = 2000;
  static constexpr int kMaxDataRows = 100000;

  // Checks every executable line and the program as a whole; true when no
  // error was found. `requireFiniteBounds` makes a missing bound an error.
  static bool ValidateNlpSourceLines(const ProgramMetaData& program, ValidationOutputs& outputs,
                                     bool requireFiniteBounds);

  // Reads "name | init [lower [upper]]"; on failure `error` says why.
  static bool TryParseLineBounds(std::optional<std::string_view> line, double& init, double& lower,
                                 double& upper, std::string& error);

  // ---- The model -----------------------------------------------------------

  using ExplicitPairs = std::vector<std::pair<std::string, std::string>>;

  MathParser Parser;
  bool IsReady = true;
  std::string Error;
  std::vector<std::string> ModelNames;
  ExplicitPairs ExplicitDefinitions;  // dependency order once built
  int EqualityCount = 0;
  int InequalityCount = 0;
  int RowCount = 0;
  std::optional<DataTableColumns> TableData;
  std::vector<std::string> TableColumns;
  bool IsFit = false;
  std::string TargetName;
  int TargetIndex = -1;

  // Never throws for a bad program: IsReady false and Error say why.
  // Inequalities come in the solver's form "-(" + expr + ")".
  NlpParser(std::vector<std::string> modelNames, std::string objective,
            std::vector<std::string> equalities, std::vector<std::string> inequalities,
            ExplicitPairs explicitDefinitions, std::optional<DataTableColumns> tableData,
            int rowCount, bool isFit, std::string targetName);

  // The construction error and the parser's, as far as either is set.
  std::string ErrorMessage() const;

  // Evaluations at x (at least one value per decision variable). Each starts
  // from a clean error state and throws NlpEvalException on failure.
  double SolveObjective(const std::vector<double>& x);
  std::vector<double> SolveH(const std::vector<double>& x);
  std::vector<double> SolveG(const std::vector<double>& x);
  std::vector<double> SolveResiduals(const std::vector<double>& x);
  std::pair<std::vector<double>, std::vector<double>> SolveResidualsAndYobs(
      const std::vector<double>& x);

  // The constraint rows (solver form) whose code is affine in the decision
  // variables: sums and differences of terms, each a decision variable
  // times or over an expression free of them, reading no explicit
  // definition or table column. Each such row's gradient is read off the
  // row from two points, along each variable, a step as large as the row's
  // constant term apart, so that the constant's rounding does not reach the
  // coefficients. Every other row, and every row where the model cannot be
  // evaluated so, is left empty. Taken once; from then on SolveH and SolveG
  // compute such a row as its value at 0 plus its gradient times x, which
  // is the row to rounding, for the cost of a dot product rather than of
  // interpreting every term.
  LinearRows LinearRowGradients();
  // Whether the objective's code is a separable quadratic in the decision
  // variables: a sum of constants, multiples of variables and squares of
  // one variable's affine terms (never for a fit, whose objective is a sum
  // over its table).
  bool ObjectiveIsQuadratic() const;

  // Each explicit definition's value as the last evaluation left it.
  OrderedMap<double> GetExplicitVariables() const;

  // The pairs of decision variables (i <= j) whose second derivative any of
  // the objective, the explicit definitions and the constraints can make
  // nonzero; no value when the compiled code cannot be read that way.
  std::optional<std::vector<std::pair<int, int>>> CurvaturePairs() const;
  // The same for any evaluator whose expressions follow this one's slots:
  // the objective, the explicit definitions, the equalities, the
  // inequalities, over `modelCount` decision variables first.
  static std::optional<std::vector<std::pair<int, int>>> CurvaturePairsOf(
      const MathParser& parser, std::size_t modelCount, std::size_t explicitCount,
      int equalityCount, int inequalityCount, bool isFit);

  // Throws when Parser holds an error: "Runtime error while evaluating "
  // + what [+ number] [+ " '" + name + "'"] + " (expr slot " + slot + "): ".
  void ThrowIfEvalError(int slot, std::string_view what, int number, std::string_view name) const;

  // (found, the first of `names` that is in `set`).
  static std::pair<bool, std::string> ExprReferencesAny(const std::unordered_set<std::string>* set,
                                                        const std::vector<std::string>* names);

  // The identifiers an explicit expression depends on: every name it
  // mentions apart from the compiler's function, boolean and if-then-else
  // words, each once, in order of first use.
  static std::vector<std::string> DependencyNames(std::string_view expression);

 private:
  bool Fail(std::string text);
  bool Build(std::string objective, std::vector<std::string> equalities,
             std::vector<std::string> inequalities);
  void SetPoint(const std::vector<double>& x);
  void EvaluateExplicits();
  // The `count` constraint rows whose slots follow slot `before`; `kind`
  // names a row in the error.
  std::vector<double> SolveConstraintRows(const std::vector<double>& x, int before, int count,
                                          std::string_view kind);
  void SetRow(int row);
  double ResidualAtRow(const std::vector<double>& x, int row);
  void TakeAffineRows();
  // Row `row` (equalities, then inequalities, from 0) at x where it is
  // affine and its value finite.
  bool AffineRowValue(int row, const std::vector<double>& x, double& value) const;

  bool affineTaken_ = false;
  LinearRows affine_;
  std::vector<double> affineBase_;  // each row at 0; NaN where it is not affine
};

}  // namespace varkolin
