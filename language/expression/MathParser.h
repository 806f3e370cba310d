#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "language/expression/CompiledExpression.h"
#include "language/expression/Instruction.h"
#include "language/expression/MathCompiler.h"
#include "language/expression/OpCode.h"
#include "language/expression/Operations.h"

namespace varkolin {

// The compiled-expression store every engine evaluates through: declared
// variables (a name table and a parallel value table, addressed by index)
// and an indexed list of compiled expressions evaluated against the current
// values.
//
// Nothing here throws on user input. Adding an expression returns a
// (message, ok) result; every other failure is recorded in the parser's
// error state, which belongs to the parser rather than to one expression and
// stays set until ClearError or Clear, so that a caller may evaluate a whole
// batch and look once at the end.
//
// One thread at a time: each expression owns one evaluation stack that every
// evaluation overwrites.
class MathParser {
 public:
  using Result = MathCompiler::Result;

  MathParser();
  explicit MathParser(const std::vector<std::string>& names);

  // ---- Variables -----------------------------------------------------------

  // Declares the variables: the given arrays joined in order, absent ones
  // skipped, every value 0. Refused (recorded) while expressions are stored;
  // invalid or duplicate names empty both tables and record why.
  void Initialize(const std::optional<std::vector<std::string>>& names,
                  const std::optional<std::vector<std::string>>& moreNames = std::nullopt,
                  const std::optional<std::vector<std::string>>& secondMoreNames = std::nullopt);

  // Appends the names not yet declared, then writes every given value to its
  // name's slot. Names are not validated; allowed while expressions exist,
  // since appending never moves an existing index.
  void AddUpdateVariables(const std::vector<std::pair<std::string, double>>& variables);

  bool SetVariable(int index, double value) {
    // Inline: engines write inputs between every evaluation.
    if (static_cast<std::size_t>(static_cast<unsigned>(index)) >= variableValues_.size()) {
      return RefuseVariableIndex(index);
    }
    variableValues_[static_cast<std::size_t>(index)] = value;
    return true;
  }
  // NaN when the index is out of range (nothing recorded).
  double VariableValue(int index) const;

  const std::vector<std::string>& VariableNames() const { return variableNames_; }
  const std::vector<double>& VariableValues() const { return variableValues_; }

  // ---- Expressions ---------------------------------------------------------

  // The index must be the current expression count; any other index is a
  // programming error and throws std::out_of_range.
  Result AddExpression(int index, std::string_view text,
                       std::optional<bool> optimize = std::nullopt);
  // Appends (index == count) or replaces (index < count). On failure nothing
  // is stored or changed, and the error state is not touched.
  Result AddUpdateExpression(int index, std::string_view text,
                             std::optional<bool> optimize = std::nullopt);

  // The stored text, or the text rebuilt from the stored (optimised) code.
  std::string Source(int index, bool storedText) const;

  // NaN with a recorded error on a bad index, a domain error or a fault.
  double EvaluateExpression(int index) {
    if (static_cast<std::size_t>(static_cast<unsigned>(index)) >= expressions_.size()) {
      return RefuseExpressionIndex(index);
    }
    const auto i = static_cast<std::size_t>(index);
    return Run(index, expressions_[i], programs_[i]);
  }

  int ExpressionCount() const { return static_cast<int>(expressions_.size()); }
  const std::vector<CompiledExpression>& Expressions() const { return expressions_; }

  // Removes every expression and variable and clears the error state; the
  // optimisation default and the random generator stay.
  void Clear();

  bool Optimize() const { return optimize_; }
  // The generator's seed: the monotonic clock's millisecond tick when the
  // parser was built, truncated to 32 bits.
  int Seed() const { return seed_; }

  // ---- Error state ---------------------------------------------------------

  bool ErrorFlag() const { return errorFlag_; }
  bool DomainErrorFlag() const { return domainErrorFlag_; }
  // "" when no error is recorded.
  std::string ErrorMessage() const;
  // Records the first 255 characters of the message as ASCII (any other
  // character becomes "?") and sets the domain flag as given.
  void SetError(std::string_view message, bool domainError);
  void ClearError();

  // ---- Evaluation helpers ------------------------------------------------

  // Each returns the result, or NaN with the failure's description; the
  // description is left empty on success.
  static double HandlePowerOperation(double base, double exponent,
                                     std::optional<std::string>& description);
  static double HandleSqrtOperation(double x, std::optional<std::string>& description);
  static double HandleExpOperation(double x, std::optional<std::string>& description);

  // The domain-error message of the operator at `position`, quoting the
  // failing sub-expression rebuilt as text and the operand values.
  std::string BuildBinaryRuntimeErrorMessage(std::span<const Instruction> code, int position,
                                             std::string_view description, double left,
                                             double right) const;
  std::string BuildUnaryRuntimeErrorMessage(std::span<const Instruction> code, int position,
                                            std::string_view description, double argument) const;

  // Six significant digits ("1.23457E+06", "1E-05", "0.1", "NaN").
  static std::string FormatRuntimeNumber(double x);
  static std::string_view GetRuntimeOperatorString(OpCode op);

 private:
  static constexpr int kErrorBufferSize = 255;

  // The form Run executes: the stored postfix code step for step, except
  // that a binary operator with a lone variable or constant operand runs as
  // one combined step, so the operand never goes through stack memory.
  // Every step keeps the position of its operator in the stored code, which
  // is what error messages quote.
  struct Step {
    std::uint8_t Kind = 0;  // an OpCode value, or a fused kind
    std::int32_t Position = 0;
    std::int32_t VariableIndex = 0;
    std::int32_t LeftIndex = 0;  // a variable left operand of a combined step
    double Value = 0.0;
  };
  struct Program {
    std::vector<Step> Steps;
    // Largest variable index read (as unsigned, so a negative index counts
    // as huge); checked once per evaluation against the table size.
    std::uint32_t MaxVariable = 0;
    bool ReadsVariables = false;
  };
  static Program BuildProgram(std::span<const Instruction> code);

  double Run(int expressionIndex, CompiledExpression& expression, const Program& program);
  bool RefuseVariableIndex(int index);
  double RefuseExpressionIndex(int index);
  double NextRandom();

  // Failure paths of Run, kept out of line so the loop stays small. A
  // refusal that is no domain error (a NaN given to Sign) takes the generic
  // path.
  double FailBinary(const CompiledExpression& expression, int position, Refusal refusal,
                    double left, double right);
  double FailUnary(int expressionIndex, const CompiledExpression& expression, int position,
                   Refusal refusal, double argument);
  double FailGeneric(int expressionIndex, std::string_view description);

  // Index of a variable name, -1 when unknown; ForgetVariableIndex drops
  // the index when the table is replaced rather than appended to.
  int IndexOfVariable(std::string_view name);
  void ForgetVariableIndex();

  std::vector<std::string> variableNames_;
  std::unordered_map<std::string, int> variableIndex_;
  std::size_t variableIndexed_ = 0;  // names of variableNames_ already in the index
  std::vector<double> variableValues_;
  std::vector<CompiledExpression> expressions_;
  std::vector<Program> programs_;  // parallel to expressions_
  std::array<char, kErrorBufferSize> errorBuffer_{};
  // Declared before the generator, which is built from it.
  int seed_ = 0;
  std::mt19937_64 random_;
  int errorLength_ = 0;
  bool optimize_ = true;
  bool errorFlag_ = false;
  bool domainErrorFlag_ = false;

  // ("", true) when every name is non-empty, starts with an ASCII letter, goes
  // on with ASCII letters, digits or "_", and is not repeated; otherwise the
  // first failure in order.
  static Result AreUniqueVariableNames(std::span<const std::string> names);
};

}  // namespace varkolin
