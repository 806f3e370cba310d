#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/kernels/SolveSummary.h"
#include "engines/regression/REG.h"
#include "language/expression/MathParser.h"
#include "language/program/CancellationState.h"
#include "language/program/OrderedMap.h"
#include "language/program/ProgramMetaData.h"
#include "language/program/TopologicalSorter.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// The regression engine, one per solve request: construct, PopulateData
// (the data step: read, validate and evaluate the program into columns),
// MessagesHaveError, then SolveRegressionToJson (the fit the command names).
// Every problem found is a MessageItem in MessageList; the engine never
// answers the user directly. Not copyable: KnownVectors points into the
// engine's own program.
class EngReg {
 public:
  // Variables: the table columns, then the explicit names; expression k is
  // the k-th explicit definition.
  MathParser Parser;
  // The program's data table (inside MetaData); null while it could not be
  // read. Element 0 of every column is a placeholder, row i is element i.
  const DataTableColumns* KnownVectors = nullptr;
  OrderedMap<std::string> ExplicitExpressions;     // name → expression text
  OrderedMap<int> ExplicitLines;                   // name → 1-based line
  OrderedMap<std::vector<double>> ExplicitValues;  // name → RowCount + 1 values
  std::map<int, std::string> RegressionCommands;   // 0-based line → "word args"
  OrderedMap<std::vector<double>> ModelVariables;  // guess [, min [, max ...]]
  std::vector<std::string> ExplicitNames;          // 1-based
  std::vector<std::string> ModelVariableNames;     // 1-based
  TopologicalSorter::DependencyMap ExplicitDependencies;
  std::map<int, int> EvaluationOrder;  // step (1-based) → ExplicitNames index
  std::vector<MessageItem> MessageList;
  // The program; its Lines are let go when the solve step starts.
  ProgramMetaData MetaData;
  int RowCount = -1;
  int PolynomialOrder = 0;
  // The nonlinear model of this solve alone.
  REG::nlreg_strings_struct NonlinearModel;
  // The stop request of this solve; reset when the solve step starts and
  // polled by the nonlinear fitters.
  CancellationState Cancellation;

  EngReg();
  EngReg(const EngReg&) = delete;
  EngReg& operator=(const EngReg&) = delete;

  // The data step. Reports only through MessageList.
  void PopulateData(ProgramMetaData meta);

  bool MessagesHaveError() const;
  void AddMessage(MessageItem message);

  // The solve step: (report, true), or (plain text, false) that the
  // dispatcher passes to the user unchanged. May raise NumericalError (a
  // singular fit) or std::invalid_argument (an interpolant's input).
  std::pair<std::string, bool> SolveRegressionToJson();
  // How the last solve step ended; its values are usable when it answered
  // a report.
  const SolveSummary& Summary() const { return summary_; }

 private:
  bool IsKnown(const std::string& name) const;
  // The column of a name at rows 1..RowCount: the table's, else the
  // explicit definition's values; null when the name has neither.
  const std::vector<double>* ColumnValues(const std::string& name) const;

  void ScanLines();
  void CheckCommands();
  void CheckNonlinearCommand(const std::string& command, int line);
  void CheckPolynomialCommand(const std::string& command, int line);
  void CheckMultilinearCommand(const std::string& command, int line);
  void CheckIntegrateCommand(const std::string& command, int line);
  void CheckExplicitSyntax();
  bool LoadParser();
  void OrderDefinitions();
  bool EvaluateRows();
  void AddSummary();

  // The solve step by command, before its end is judged into the summary.
  std::pair<std::string, bool> SolveCommand();
  std::pair<std::string, bool> SolveNonlinear(const std::string& command);
  std::pair<std::string, bool> SolveIntegration(const std::string& command);
  std::pair<std::string, bool> SolvePolynomial(const std::string& command);
  std::pair<std::string, bool> SolveMultilinear(const std::string& command);

  void AddError(std::string text, int line);

  std::vector<std::string> columnNames_;  // the table's columns when it was read
  SolveSummary summary_;
  // How the iterative fit ended, when the command was nlinfit.
  std::optional<SolveSummary> fitSummary_;

  // Accepted integration method names, in this order.
  static constexpr std::array<std::string_view, 3> IntegrationMethods = {"ccs", "akm", "lin"};

  // The line of an explicit definition, -1 for any other name.
  int GetExplicitVarriableLine(const std::string& name) const;

  // " (a, b, c)": of a 1-based array (from index 1), of the explicit names
  // with values, or of the table's columns.
  static std::string GetArrayElementsAsCommaDelimitted(const std::vector<std::string>& names);

  std::string GetKnownVectorsAsCommaDelimitted() const;

  // Command arguments split at "," and " ", empty pieces dropped; token 0
  // is the command word.
  static std::vector<std::string> SplitCommandTokens(std::string_view command);
};

}  // namespace varkolin
