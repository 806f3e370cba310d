#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "language/expression/Instruction.h"
#include "language/expression/OpCode.h"
#include "language/expression/OpCodeQuery.h"
#include "language/expression/Token.h"
#include "language/report/OutOfMemoryMessage.h"

namespace varkolin {

// The stateless pipeline from expression text to optimised postfix code:
// lex, normalise, verify tokens, compile (shunting-yard), verify postfix,
// optimise; and back from postfix code to text. Nothing here throws on user
// input: failures come back as messages that callers prefix. Every operation
// is linear or near-linear in the length of its input, and nothing recurses
// on the nesting depth, so long generated expressions are safe.
class MathCompiler {
 public:
  struct Result {
    std::string message;
    bool ok = false;
  };

  // Compared without regard to case; "mod", "min" and "max" take two
  // arguments, the others one. Read from the opcode table.
  static constexpr auto FunctionNames = OpCodeQuery::FunctionNames;
  static constexpr std::array<std::string_view, 2> BooleanOperators = {"and", "or"};
  static constexpr std::array<std::string_view, 3> Verbs = {"if", "then", "else"};
  static constexpr std::string_view AllowedSymbols = "(),; \t_.\r\n+-/*^><=";
  static constexpr char DecimalSeparator = '.';
  // The deepest nesting of parentheses an expression may have. No formula a
  // person writes comes near it; without it a text of nothing but "(" costs
  // time and memory many times its size before anything can refuse it.
  static constexpr int MaxNestingDepth = 1000;
  // The most tokens an expression may have. Each token costs about 80
  // bytes and tokenising holds the lexer's tokens beside the normalised
  // ones, so a text of nothing but "()" took some 200 times its size
  // before the verifier could refuse it; at this bound one expression's
  // tokens stay within about 200 MB, where a formula written by hand has
  // a few hundred.
  static constexpr std::size_t MaxTokens = 1'000'000;
  static constexpr std::string_view TooManyTokensMessage = kOutOfMemoryMessage;
  // What the lexer answers when the solve it works for is stopped: it polls
  // CancellationState::IsThreadAbortRequested every TokensBetweenPolls
  // tokens, so a long expression does not hold up a stop.
  static constexpr std::string_view AbortedMessage = "Execution Aborted.";
  static constexpr std::size_t TokensBetweenPolls = 4096;

  // ---- Lexing and normalisation -------------------------------------------

  // Lex, then normalise with implicit multiplication and sign folding. On
  // failure the tokens are left empty.
  static Result TokenizeExpression(std::string_view text, std::vector<Token>& tokens);
  // Raw tokens: Kind, Text, RawText and Value set, Op still None. More than
  // MaxTokens tokens are refused before any is made, and a stop of the
  // solve ends the lexing (AbortedMessage); both leave no tokens.
  static Result LexExpression(std::string_view text, std::vector<Token>& tokens);
  // One pass over the characters, before any token is made: parentheses
  // nested deeper than MaxNestingDepth, a ")" without its "(" and a "("
  // left open are refused. The lexer runs it first.
  static Result CheckParentheses(std::string_view text);
  static Token AssignTokenProperties(std::string_view trimmedText, std::string_view rawText,
                                     char decimalSeparator = DecimalSeparator);
  // True when the text is, apart from optional white space around and
  // between them, exactly `first` followed by `second`.
  static bool IsMatchStartEndChars(std::string_view text, char first, char second);
  static std::vector<Token> NormalizeTokens(const std::vector<Token>& tokens,
                                            bool insertImplicitMultiplication, bool foldUnarySigns);
  static bool ShouldInsertImplicitMult(const Token& previous, const Token& next);
  // Distinct Variable texts in order of first appearance, compared exactly.
  static std::vector<std::string> GetExpressionVariables(std::span<const Token> tokens);

  // ---- Token verification and syntax checks ------------------------------

  // On failure: false, the message, count 0 and no names.
  static bool VerifyTokens(std::span<const Token> tokens, bool strictFunctions, int& variableCount,
                           std::vector<std::string>& variableNames, std::string& message);
  // The whole pipeline without storing anything; the message is the failing
  // stage's own, unprefixed.
  static bool CheckSyntax(std::string_view text, bool strictFunctions, int& variableCount,
                          std::vector<std::string>& variableNames, std::vector<Token>& tokens,
                          std::string& message);
  // CheckSyntax with strict functions; then, when `isAllowed` is given, every
  // reported name in order must pass it.
  static void CheckSyntax2(std::string_view text,
                           const std::function<bool(const std::string&)>& isAllowed,
                           int& variableCount, std::vector<std::string>& variableNames, bool& ok,
                           std::string& message);
  // The same with a set of names (nullptr: syntax only).
  static void CheckSyntax2(std::string_view text, const std::unordered_set<std::string>* allowed,
                           int& variableCount, std::vector<std::string>& variableNames, bool& ok,
                           std::string& message);

  // ---- Postfix compilation and verification ------------------------------

  // Tokens must have passed VerifyTokens. A Variable token whose name is not
  // in `variableNames` gets index -1; VerifyRpn with a variable count refuses
  // such code.
  static std::vector<Instruction> CompileRpn(std::span<const Token> tokens,
                                             std::span<const std::string> variableNames);
  // The same with each name's index from `indexOf` (-1: unknown): a caller
  // that compiles many expressions against one long table indexes it once,
  // instead of once per expression.
  static std::vector<Instruction> CompileRpn(std::span<const Token> tokens,
                                             const std::function<int(std::string_view)>& indexOf);
  // Simulates the evaluation stack depth. With `variableCount` >= 0 every
  // Variable index must also lie in [0, variableCount), so code that passes
  // can be run against a table of that size without a bounds check.
  static bool VerifyRpn(std::span<const Instruction> code, std::string& message,
                        int variableCount = -1);

  // ---- Optimisation --------------------------------------------------------

  // `code` must have passed VerifyRpn; code that has not is returned as it
  // came.
  static std::vector<Instruction> OptimizeRpn(std::span<const Instruction> code);

  // Start of the sub-expression ending at `endPosition`, or -1 when the
  // position is out of range or the code before it is too short.
  static int GetSubExpressionStartIndex(std::span<const Instruction> code, int endPosition);
  // A copy of code[from..to], inclusive; empty when the range is not inside.
  static std::vector<Instruction> SliceInstructions(std::span<const Instruction> code, int from,
                                                    int to);

  // ---- Reconstruction ------------------------------------------------------

  // Infix text with the fewest parentheses that keep the meaning. A variable
  // whose index is outside `variableNames` is written "VAR_" + index.
  static std::string ReconstructExpression(std::span<const Instruction> code,
                                           std::span<const std::string> variableNames = {});
  static std::string_view GetOperatorString(OpCode op);

  // Whether the text names a built-in function; ignores ASCII case.
  static bool IsFunctionName(std::string_view text);

 private:
  // Binding strength shared by the compiler and the reconstruction (higher
  // binds tighter).
  static int Precedence(OpCode op);

  static constexpr std::string_view OperatorChars = "+-/*^><=";

  static bool NeedsParens(OpCode parent, OpCode child, bool childIsRightOperand);
};

}  // namespace varkolin
