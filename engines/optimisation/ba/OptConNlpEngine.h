#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engines/optimisation/analysis/ConfidenceIntervals.h"
#include "engines/optimisation/ba/OrvantaNlpSolver.h"
#include "engines/optimisation/common/LsqStats.h"
#include "engines/optimisation/common/NlpOptInputs.h"
#include "engines/optimisation/common/ObjectiveConstant.h"
#include "engines/optimisation/common/OptimisationSummary.h"
#include "engines/optimisation/engine/NlpEngine.h"
#include "engines/optimisation/engine/NlpEngineBody.h"
#include "engines/optimisation/model/NlpParseResult.h"
#include "engines/optimisation/model/NlpParser.h"
#include "language/expression/MathParser.h"
#include "language/program/CancellationState.h"
#include "language/program/OrderedMap.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TesEnv.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The multiplier-method ("BA") engine: bounds are not required, and it
// builds its own evaluators.
class OptConNlpEngine : public NlpEngine {
 public:
  // An evaluation of this engine's model that failed at one point.
  class NlpEvalException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // This engine's evaluator: the slot layout of varkolin::NlpParser, built
  // in two steps, with all constraints evaluated in one call (or either
  // list alone) and the program's inequalities kept as g(x) = expr >= 0.
  class NlpParser {
   public:
    using ExplicitPairs = varkolin::NlpParser::ExplicitPairs;

    MathParser Parser;
    bool IsReady = false;
    std::string Error;
    std::vector<std::string> ModelNames;
    ExplicitPairs ExplicitDefinitions;  // dependency order once set up
    int EqualityCount = 0;
    int InequalityCount = 0;
    int RowCount = 0;
    std::optional<DataTableColumns> TableData;
    std::vector<std::string> TableColumns;      // as handed to Setup
    std::vector<std::string> ObjectiveColumns;  // table columns the objective uses
    bool IsFit = false;
    std::string TargetName;
    int TargetIndex = -1;

    NlpParser() = default;

    // ("", true) once the model is built; otherwise the reason and false.
    // A fit with data rows is evaluated row by row with the table columns
    // declared as variables.
    std::pair<std::string, bool> Setup(std::vector<std::string> modelNames, std::string objective,
                                       std::vector<std::string> equalities,
                                       std::vector<std::string> inequalities,
                                       ExplicitPairs explicitDefinitions,
                                       std::vector<std::string> tableColumns,
                                       std::optional<DataTableColumns> tableData, int rowCount,
                                       bool fitFlag, std::string targetName);

    // Evaluations at x (at least one value per decision variable); each
    // starts from a clean error state and throws NlpEvalException.
    double SolveObjective(const std::vector<double>& x);
    void SolveConstraints(const std::vector<double>& x, std::vector<double>& equalities,
                          std::vector<double>& inequalities);
    // One list alone, for the analyses that ask for each in turn.
    std::vector<double> SolveEqualities(const std::vector<double>& x);
    std::vector<double> SolveInequalities(const std::vector<double>& x);
    std::vector<double> SolveResiduals(const std::vector<double>& x);
    std::pair<std::vector<double>, std::vector<double>> SolveResidualsAndYobs(
        const std::vector<double>& x);
    OrderedMap<double> GetExplicitVariables() const;

    std::pair<std::string, bool> SetError(std::string text);
    void ThrowIfEvalError(int slot, std::string_view what, int number, std::string_view name) const;
    static std::pair<bool, std::string> ExprReferencesAny(
        const std::unordered_set<std::string>* set, const std::vector<std::string>* names);

   private:
    int ColumnCount() const { return IsFit ? static_cast<int>(TableColumns.size()) : 0; }
    void SetPoint(const std::vector<double>& x);
    void EvaluateExplicits();
    // The lists asked for (a null one is skipped), in slot order.
    void EvaluateConstraints(const std::vector<double>& x, std::vector<double>* equalities,
                             std::vector<double>* inequalities);
    void SetRow(int row);
    void PrepareRow(const std::vector<double>& x, int row);

    // Position of each of TableColumns in TableData (-1 when absent), looked
    // up once: a residual evaluation visits every column on every row.
    std::vector<long> columnPositions_;
  };

  std::optional<LsqStats> LsqStatistics;
  std::string Strategy = "legacy";
  OrvantaNlpSolver::NlpSolverOptions Options;
  int ExplicitInequalityCount = 0;
  int GeneratedBoundInequalityCount = 0;

  OptConNlpEngine() : NlpEngine(false) {}

  // The report of one solve, written from its result after the solve.
  std::string BuildJsonReport(const NlpOptInputs& problem,
                              const OrvantaNlpSolver::NlpSolverOptions& options,
                              const OrvantaNlpSolver::Result& result,
                              const std::optional<ConfidenceIntervals::FitAnalysis>& analysis,
                              const std::optional<LocalSensitivityResults>& sensitivity,
                              const std::string& version, const std::string& source,
                              const std::string& elapsed);

  // The hints of the multiplier method over the defaults, in their fixed
  // order; a value above its maximum is lowered with a Warning text.
  static OrvantaNlpSolver::NlpSolverOptions ReadOptions(const ProgramMetaData& program,
                                                        std::vector<std::string>& warnings);

  // The generated rows that keep a fit inside its box, as the solver's
  // g(x) >= 0: "x - (lower)" and "(upper) - x".
  static std::string LowerBoundRow(std::string_view name, double lower);
  static std::string UpperBoundRow(std::string_view name, double upper);

 private:
  bool ReadModel(const NlpEngineBody::Program& read, const ProgramMetaData& program,
                 NlpParseResult& result) override;
  OrvantaNlpSolver::Result RunStrategy(NlpOptInputs& p);
  // The constant the solver's objective is measured from.
  ObjectiveConstant::Found constant_;
  std::pair<std::optional<std::string>, bool> Run(NlpOptInputs& p, bool isFallback, bool isLast,
                                                  int attemptIndex,
                                                  Clock::time_point started) override;
  // The one place the solver's result becomes the summary.
  void Summarise(const OrvantaNlpSolver::Result& result,
                 const std::optional<LocalOptimumCheck::Measure>& measure);

  // Every inequality, the generated bound rows included.
  std::unique_ptr<NlpParser> main_;
  // A fit's program inequalities only, for the steps that keep the box
  // natively; absent for other programs.
  std::unique_ptr<NlpParser> nativeBounds_;
};

}  // namespace varkolin
