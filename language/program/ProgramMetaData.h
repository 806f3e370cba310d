#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "language/program/DataTableInfo.h"
#include "language/program/OrderedMap.h"
#include "language/program/ProgramType.h"
#include "language/program/TesEnv.h"

namespace varkolin {

// One loaded program: its text and lines, hints, data table and kind. The
// solve dispatcher builds one per request and hands it to the engine of its
// kind; classification here only decides which engine gets the program.
class ProgramMetaData {
 public:
  // Hint name → value text. Names compare without regard to case, the last
  // definition wins, and the first spelling and position are kept.
  using HintTable = OrderedMap<std::string, KeyComparison::IgnoreAsciiCase>;

  struct LoadResult {
    std::string message;
    bool ok = false;
  };

  // The (value, present, invalid) answer of a range-checked integer hint.
  struct HintInteger {
    int Value = 0;
    bool Present = false;
    bool Invalid = false;
  };

  std::string SourceCode;
  std::string ProgramLabel;
  std::vector<std::string> Lines;
  std::optional<DataTableColumns> DataTable;
  std::set<int> NonExecutableLines;
  HintTable Hints;
  ProgramType Type = ProgramType::Unknown;
  ProgramSubType SubType = ProgramSubType::leq;
  int SolutionMethodIndex = 0;
  bool IsValid = false;
  bool MethodIndexGiven = false;
  bool MethodIndexInvalid = false;
  bool IsEmptyProgram = true;

  ProgramMetaData() = default;

  // Splits, reads hints and table, classifies. Never throws on program text;
  // every problem is a returned message. A null text is an empty program.
  LoadResult LoadProgram(std::optional<std::string_view> text);

  // A copy of the table facts.
  varkolin::DataTableInfo DataTableInfo() const { return tableInfo_; }

  // 0-based index between the table's "[" and "]" lines, both included.
  bool IsLineIndexWithinDataTable(int index) const;

  // Typed hint getters: never fail, fall back to the default.
  bool GetHintValueAsBoolean(std::string_view name, bool defaultValue) const;
  int GetHintValueAsInteger(std::string_view name, int defaultValue) const;
  HintInteger GetHintValueAsInteger(std::string_view name, int defaultValue, int min,
                                    int max) const;
  double GetHintValueAsDouble(std::string_view name, double defaultValue) const;
  std::vector<int> GetHintValueAsIntegersArray(std::string_view name,
                                               const std::vector<int>& defaultValue) const;
  std::vector<double> GetHintValueAsDoublesArray(std::string_view name,
                                                 const std::vector<double>& defaultValue) const;
  // Null when absent or empty.
  std::optional<std::vector<std::string>> GetHintValueAsStringsList(std::string_view name) const;

  // (";", " ") in decimal-comma mode, (",", " ") otherwise.
  std::array<char, 2> VectorSeperator() const;

  // The hint table of a program's lines (used by LoadProgram).
  static HintTable ReadHints(const std::vector<std::string>& lines);

  // Line forms of the classification scan, on a comment-free trimmed line.
  static bool IsDifferentialEq(std::string_view s);
  static bool IsRootFunc(std::string_view s);
  static bool IsInitialValueLineMx(std::string_view s, std::string& name);
  static bool IsInitialValueLineNlesF0(std::string_view s, std::string& name);
  // Both sides of a "name-or-expression = expression" line are linear.
  static bool ClassifyAssignmentLine(std::string_view text);
  // No product of two variable factors (written or implicit), no "^", "/",
  // parentheses, comparison, boolean operator or if-then-else.
  static bool IsExpressionLinear(std::string_view side);

 private:
  // The hint's value when present and not empty.
  const std::string* NonEmptyHint(std::string_view name) const;
  void ReadDataTable();
  LoadResult Fail(std::string message);

  varkolin::DataTableInfo tableInfo_;
};

}  // namespace varkolin
