#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

  // The program's lines, cut as TesEnv::SplitToLines cuts them, as views
  // into the owner's SourceCode: a table of 100,000 rows is not copied line
  // by line. A list stays bound to the program it was made in; assigning
  // programs copies the cuts, and a list cannot be copied away on its own.
  class LineList {
   public:
    // A list bound to no text: it only takes lines away from another by
    // swap, to free them ("decltype(p.Lines)().swap(p.Lines)").
    LineList() = default;
    explicit LineList(const std::string* text) : text_(text) {}
    LineList(const LineList&) = delete;
    LineList& operator=(const LineList& other) {
      spans_ = other.spans_;
      return *this;
    }
    LineList& operator=(LineList&& other) noexcept {
      spans_ = std::move(other.spans_);
      return *this;
    }

    // Exchanges the lines only; each list stays bound to its own text.
    void swap(LineList& other) noexcept { spans_.swap(other.spans_); }

    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    std::string_view operator[](std::size_t index) const {
      const Span& span = spans_[index];
      if (text_ == nullptr) return {};
      const std::string_view text = *text_;
      // A text changed behind the list's back gives short lines, never a
      // read outside it.
      if (span.Start >= text.size()) return {};
      return text.substr(span.Start, span.Length);
    }

    class Iterator {
     public:
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      Iterator() = default;
      Iterator(const LineList* list, std::size_t index) : list_(list), index_(index) {}
      std::string_view operator*() const { return (*list_)[index_]; }
      Iterator& operator++() {
        ++index_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++index_;
        return before;
      }
      bool operator==(const Iterator& other) const { return index_ == other.index_; }

     private:
      const LineList* list_ = nullptr;
      std::size_t index_ = 0;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, spans_.size()); }

   private:
    friend class ProgramMetaData;
    struct Span {
      std::size_t Start = 0;
      std::size_t Length = 0;
    };
    const std::string* text_ = nullptr;
    std::vector<Span> spans_;
  };

  std::string SourceCode;
  std::string ProgramLabel;
  LineList Lines{&SourceCode};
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
  // Member by member, with Lines kept bound to this object's SourceCode.
  ProgramMetaData(const ProgramMetaData& other) : ProgramMetaData() { *this = other; }
  ProgramMetaData(ProgramMetaData&& other) noexcept : ProgramMetaData() {
    *this = std::move(other);
  }
  ProgramMetaData& operator=(const ProgramMetaData&) = default;
  ProgramMetaData& operator=(ProgramMetaData&&) = default;

  // Splits, reads hints and table, classifies. Never throws on program text;
  // every problem is a returned message. A null text is an empty program.
  LoadResult LoadProgram(std::optional<std::string_view> text);
  // As above, taking the text over: a caller done with a large program text
  // does not hold it twice.
  LoadResult LoadProgram(std::string&& text);
  LoadResult LoadProgram(const char* text) { return LoadProgram(std::string_view(text)); }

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

  // The hint table of a program's lines, as LoadProgram reads it.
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
  // Lines as spans of SourceCode; none for a null text.
  void CutLines(bool present);
  // LoadProgram once SourceCode holds the text.
  LoadResult LoadSource(bool present);
  void MarkNonExecutableLines();
  void ReadDataTable();
  template <class LineRange>
  static HintTable ReadHintsOf(const LineRange& lines);
  LoadResult Fail(std::string message);

  varkolin::DataTableInfo tableInfo_;
};

}  // namespace varkolin
