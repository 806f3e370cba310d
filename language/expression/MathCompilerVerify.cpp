// Token verification and the syntax checks of MathCompiler.
#include <cmath>
#include <optional>
#include <string>

#include "language/expression/MathCompiler.h"
#include "language/expression/OpCodeQuery.h"
#include "language/expression/TextMemo.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

// Checks a token list for syntax errors and reports the first one as a message for the
// expression's author. FirstRefusal rejects bad first tokens and then walks the tokens once. For
// each token it runs a fixed table of checks that share a TokenWalk, which holds parenthesis
// counts, if/then/else nesting and a precomputed parenthesis map. After the walk it runs checks on
// the final state. VerifyTokens wraps this and collects the variable names. CheckSyntax runs
// tokenizing, verification, compiling and optimizing in sequence and remembers passed texts per
// thread, and CheckSyntax2 also refuses variables the caller does not allow.
bool IsNeg(const Token& t) {
  return t.Kind == TokenKind::Function && t.Text == "neg";
}

// A name is a variable or a real function (the folded minus is neither).
bool IsName(const Token& t) {
  return t.Kind == TokenKind::Variable || (t.Kind == TokenKind::Function && t.Text != "neg");
}

// Joins the texts of tokens from through to, both inclusive, with single spaces; to must be a
// valid index.
std::string CallText(std::span<const Token> tokens, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i <= to; ++i) {
    if (i > from) s += ' ';
    s += tokens[i].Text;
  }
  return s;
}

std::string Int(long long v) {
  return InvariantNumber::FormatInt(v);
}

// Close parenthesis of every "(" and the separators directly inside it, in
// one pass, so that checking nested function calls stays linear.
struct ParenthesisMap {
  // For each token index, the index of the ')' matching a '(' there, or -1 for other tokens and
  // for an unmatched '('.
  std::vector<int> close;
  // For each '(' index, how many separators lie directly inside it rather than inside deeper
  // parentheses.
  std::vector<int> separators;

  explicit ParenthesisMap(std::span<const Token> tokens)
      : close(tokens.size(), -1), separators(tokens.size(), 0) {
    std::vector<int> open;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      // Parentheses are recognised by their text, separators by their kind.
      if (t.Text == "(") {
        open.push_back(static_cast<int>(i));
      } else if (t.Text == ")") {
        // A stray ')' is skipped here; CountParenthesis is the check that refuses it.
        if (!open.empty()) {
          close[static_cast<std::size_t>(open.back())] = static_cast<int>(i);
          open.pop_back();
        }
      } else if (t.Kind == TokenKind::Separator && !open.empty()) {
        ++separators[static_cast<std::size_t>(open.back())];
      }
    }
  }
};

// A refusal carries the message for the program's author; no value lets the
// walk go on.
using Refusal = std::optional<std::string>;

// What the expression may not begin with.
struct FirstTokenRule {
  TokenKind kind;
  const char* message;
};
constexpr FirstTokenRule kFirstTokenRules[] = {
    {TokenKind::Operator, "cannot begin with an operator"},
    {TokenKind::CloseParen, "cannot begin with a close paren ')'"},
    {TokenKind::BoolOperator, "cannot begin with a boolean operator"},
};

// What the walk over the tokens has met so far.
struct TokenWalk {
  // One entry per 'if' not yet closed by its 'else', holding the verb it waits for and the depth
  // at which the 'if' stood.
  struct ExpectedVerb {
    bool then;  // false: an "else" is expected
    int level;
  };

  std::span<const Token> tokens;
  bool strictFunctions;
  ParenthesisMap parens;
  // Running counts up to the current token; their difference is the nesting depth used by
  // FollowVerb.
  int opened = 0;
  int closed = 0;
  // Totals compared by the final checks.
  int ifCount = 0;
  int thenCount = 0;
  int elseCount = 0;
  // Counts ifs whose 'then' has not yet been seen; it is used only to word the '=' refusal.
  int openConditions = 0;
  std::vector<ExpectedVerb> expected;

  TokenWalk(std::span<const Token> all, bool strict)
      : tokens(all), strictFunctions(strict), parens(all) {}
};

Refusal CountParenthesis(TokenWalk& w, std::size_t i) {
  const Token& a = w.tokens[i];
  if (a.Text == "(") {
    ++w.opened;
  } else if (a.Text == ")") {
    ++w.closed;
    // A running balance, not totals: "x)(y" would otherwise pass and be
    // silently compiled as x*y.
    if (w.closed > w.opened) return "unequal number of parentheses. Too many ')'";
  }
  return std::nullopt;
}

// Reparses the text and compares it with the token's stored value.
Refusal CheckNumberMatchesValue(TokenWalk& w, std::size_t i) {
  const Token& a = w.tokens[i];
  if (a.Kind != TokenKind::Number) return std::nullopt;
  double v = 0.0;
  if (!InvariantNumber::TryParse(a.Text, v)) {
    return "invalid number token '" + a.Text + "'. Check for formatting issues.";
  }
  // The negated comparison also refuses a NaN difference, for example when the stored value is
  // NaN.
  if (!(std::fabs(v - a.Value) <= 1e-12)) {
    return "number token '" + a.Text + "' does not match its parsed numeric value " +
           InvariantNumber::ToShortest(v) + ". Check for formatting issues.";
  }
  return std::nullopt;
}

// Position of the close parenthesis of the call at `i` (-1: none) and the
// separators at the call's own level.
struct CallExtent {
  int close = -1;
  int separators = 0;
};

// The caller guarantees a token at i + 1. When a real '(' is there, the precomputed map answers in
// constant time.
CallExtent FindCallExtent(const TokenWalk& w, std::size_t i) {
  const std::size_t open = i + 1;
  if (w.tokens[open].Text == "(") return {w.parens.close[open], w.parens.separators[open]};
  // An open-parenthesis token with another text only comes from hand-built
  // arrays; search the way a reader would.
  CallExtent extent;
  int depth = 1;
  // In the fallback scan, depth starts at 1 for the token at i + 1, and separators count only at
  // depth 1.
  for (std::size_t j = i + 2; j < w.tokens.size(); ++j) {
    if (w.tokens[j].Text == "(") ++depth;
    if (w.tokens[j].Text == ")" && --depth == 0) {
      extent.close = static_cast<int>(j);
      break;
    }
    if (depth == 1 && w.tokens[j].Kind == TokenKind::Separator) ++extent.separators;
  }
  return extent;
}

Refusal CheckFunctionCall(TokenWalk& w, std::size_t i) {
  const Token& a = w.tokens[i];
  if (a.Kind != TokenKind::Function || IsNeg(a)) return std::nullopt;
  // The token's own opcode is used when set; otherwise the name is looked up.
  const OpCode op = a.Op != OpCode::None ? a.Op : OpCodeQuery::StringToOpCode(a.Text);
  if (i + 1 >= w.tokens.size() || w.tokens[i + 1].Kind != TokenKind::OpenParen) {
    return "Missing '(' after function '" + a.Text + "' at token index " + Int(i) + ".";
  }
  const CallExtent extent = FindCallExtent(w, i);
  if (extent.close < 0) {
    return "Unmatched '(' for function '" + a.Text + "' starting at token index " + Int(i) + ".";
  }
  const auto close = static_cast<std::size_t>(extent.close);
  // With close at i + 2, as in 'f ( )', there are no arguments; otherwise the count is separators
  // plus one, so 'f ( a , b )' gives 2.
  const int count = close == i + 2 ? 0 : 1 + extent.separators;
  const auto call = [&] { return CallText(w.tokens, i, close); };
  if (OpCodeQuery::IsOneArgumentFunction(op)) {
    if (count == 1) return std::nullopt;
    return "Function '" + a.Text + "' expects exactly 1 argument but " + Int(count) +
           " were provided: " + call();
  }
  // A function that is neither a one- nor a two-argument function is refused even when its call is
  // well formed.
  if (!OpCodeQuery::IsTwoArgumentFunction(op)) {
    return "Unsupported function '" + a.Text + "' at token " + Int(i) + ".";
  }
  if (count == 2) return std::nullopt;
  return "Function '" + a.Text + "' expects exactly 2 arguments but " + Int(count) +
         " were provided: " + call();
}

// if / then / else must nest like parentheses, each at the level its "if"
// opened.
Refusal FollowVerb(TokenWalk& w, std::size_t i) {
  const Token& a = w.tokens[i];
  if (a.Kind != TokenKind::Verb) return std::nullopt;
  // Verbs match regardless of ASCII case; any other verb text passes this check.
  const std::string verb = Utf8Text::AsciiLower(a.Text);
  // This depth already includes CountParenthesis for the same token. In 'if ( a then', for
  // example, 'then' sits one level deeper than its 'if' and is refused.
  const int level = w.opened - w.closed;
  if (verb == "if") {
    w.expected.push_back({true, level});
    ++w.ifCount;
    ++w.openConditions;
  } else if (verb == "then") {
    if (w.expected.empty() || !w.expected.back().then || w.expected.back().level != level) {
      return "The 'then' verb must correctly follow an 'if' at the exact same parenthesis "
             "level.";
    }
    // The entry stays on the stack, now awaiting 'else', which pops it.
    w.expected.back().then = false;
    ++w.thenCount;
    --w.openConditions;
  } else if (verb == "else") {
    if (w.expected.empty() || w.expected.back().then || w.expected.back().level != level) {
      return "The 'else' verb must correctly follow a 'then' at the exact same parenthesis "
             "level.";
    }
    // The 'else' completes this 'if', so an enclosing 'if' becomes the one now expected.
    w.expected.pop_back();
    ++w.elseCount;
  }
  return std::nullopt;
}

Refusal RefuseAssignment(TokenWalk& w, std::size_t i) {
  if (w.tokens[i].Text != "=") return std::nullopt;
  // '=' is always refused; only the wording depends on being inside a condition.
  if (w.openConditions > 0) {
    return "invalid token '=' inside the 'if' condition statement; only '==' is valid for "
           "equality conditioning operator ('=' is invalid)";
  }
  return "invalid token '='; use '==' for equality comparison";
}

Refusal RefuseUnknownToken(TokenWalk& w, std::size_t i) {
  const Token& a = w.tokens[i];
  if (a.Kind != TokenKind::Unknown) return std::nullopt;
  return "Invalid number or variable '" + a.Text +
         "'. Check for a missing operator or mistyped text.";
}

Refusal RefuseNonFiniteNumber(TokenWalk& w, std::size_t i) {
  const Token& a = w.tokens[i];
  if (a.Kind != TokenKind::Number) return std::nullopt;
  double v = 0.0;
  // A text that fails to parse, or parses to an infinity or NaN, is refused.
  if (InvariantNumber::TryParse(a.Text, v) && std::isfinite(v)) return std::nullopt;
  return "Invalid number '" + a.Text + "'. Check for a missing operator or mistyped text.";
}

// ---- Rules on a token and the next one, first match wins ----------------

std::string PairText(const Token& a, const Token& b) {
  return a.Text + " " + b.Text;
}

bool Kinds(const Token& a, TokenKind ak, const Token& b, TokenKind bk) {
  return a.Kind == ak && b.Kind == bk;
}

// The unnamed flag keeps every pair rule on one signature; only UnknownFunction reads it.
Refusal TwoOperators(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::Operator, b, TokenKind::Operator)) return std::nullopt;
  return "two operators in sequence not allowed; " + PairText(a, b);
}

Refusal OperatorAfterOpenParen(const Token& a, const Token& b, bool) {
  if (a.Kind != TokenKind::OpenParen ||
      (b.Kind != TokenKind::BoolOperator && b.Kind != TokenKind::Operator)) {
    return std::nullopt;
  }
  return "missing number between parentheses and operator '( " + b.Text + "'";
}

Refusal EmptyParentheses(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::OpenParen, b, TokenKind::CloseParen)) return std::nullopt;
  return "missing expression between parentheses '( )'";
}

Refusal ParenthesesBackToBack(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::CloseParen, b, TokenKind::OpenParen)) return std::nullopt;
  return "missing operator between parentheses ') ('";
}

Refusal OperatorBeforeCloseParen(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::Operator, b, TokenKind::CloseParen)) return std::nullopt;
  return "missing expression between operator and parentheses ')'";
}

Refusal TwoBooleanOperators(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::BoolOperator, b, TokenKind::BoolOperator)) return std::nullopt;
  return "two boolean operators in sequence not allowed; " + PairText(a, b);
}

// A folded minus directly before ')' or a separator has no operand.
Refusal UnaryMinusWithoutOperand(const Token& a, const Token& b, bool) {
  if (!IsNeg(a) || (b.Kind != TokenKind::CloseParen && b.Kind != TokenKind::Separator)) {
    return std::nullopt;
  }
  return "missing expression after unary '-'";
}

bool IsVariableOrFunction(const Token& t) {
  return t.Kind == TokenKind::Variable || t.Kind == TokenKind::Function;
}

Refusal NameBeforeName(const Token& a, const Token& b, bool) {
  if (!IsName(a) || !IsVariableOrFunction(b)) return std::nullopt;
  return "missing operator between variables; " + PairText(a, b);
}

// Matches on the text ')' rather than on the token kind.
Refusal NameAfterCloseParen(const Token& a, const Token& b, bool) {
  if (a.Text != ")" || !IsVariableOrFunction(b)) return std::nullopt;
  return "missing operator; function or variable name not allowed after closing parentheses; " +
         PairText(a, b);
}

Refusal UnknownFunction(const Token& a, const Token& b, bool strictFunctions) {
  // Only in strict mode is a variable followed by '(' taken as a call to an unknown function;
  // otherwise this rule lets the pair through.
  if (!strictFunctions || a.Kind != TokenKind::Variable || b.Text != "(") return std::nullopt;
  return "unknown function '" + a.Text + "'";
}

Refusal BooleanOperatorBeforeCloseParen(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::BoolOperator, b, TokenKind::CloseParen)) return std::nullopt;
  return "missing expression between boolean operator and parentheses ')'";
}

Refusal OperatorBeforeBooleanOperator(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::Operator, b, TokenKind::BoolOperator)) return std::nullopt;
  return "operator cannot precede a boolean operator; '" + PairText(a, b) + "'";
}

Refusal BooleanOperatorBeforeOperator(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::BoolOperator, b, TokenKind::Operator)) return std::nullopt;
  return "boolean operator cannot precede a math operator; '" + PairText(a, b) + "'";
}

Refusal FunctionNameWithoutCall(const Token& a, const Token& b, bool) {
  // Catches a known function name that is not followed by '(', including a variable spelled like a
  // function.
  if (!IsName(a) || !MathCompiler::IsFunctionName(a.Text) || b.Text == "(") return std::nullopt;
  return "missing '(' after a function or function name is used as a variable name (" + a.Text +
         ").";
}

Refusal NumberWithoutOperator(const Token& a, const Token& b, bool) {
  const bool aNumber = a.Kind == TokenKind::Number;
  const bool bNumber = b.Kind == TokenKind::Number;
  // The refused shapes are '2 (', '2 3', ') 2', '2 x' and 'x 2'.
  if ((aNumber && (b.Text == "(" || bNumber)) || (a.Text == ")" && bNumber) ||
      (aNumber && (b.Kind == TokenKind::Variable || IsName(b))) || (IsName(a) && bNumber)) {
    return "missing operator; " + PairText(a, b);
  }
  return std::nullopt;
}

// "then if" and "else if" chain conditions; any other two verbs in a row
// have nothing between them.
Refusal EmptyBetweenVerbs(const Token& a, const Token& b, bool) {
  if (!Kinds(a, TokenKind::Verb, b, TokenKind::Verb)) return std::nullopt;
  const std::string av = Utf8Text::AsciiLower(a.Text);
  const std::string bv = Utf8Text::AsciiLower(b.Text);
  // For example, 'else if' passes, while 'if then' or 'then else' is refused.
  if ((av == "then" || av == "else") && bv == "if") return std::nullopt;
  return "no elements found between " + a.Text + "/" + b.Text + " verbs";
}

using PairRule = Refusal (*)(const Token& a, const Token& b, bool strictFunctions);
// Rules are tried in this order for each adjacent pair, so when two rules match the same pair,
// only the earlier message is shown.
constexpr PairRule kPairRules[] = {
    TwoOperators,
    OperatorAfterOpenParen,
    EmptyParentheses,
    ParenthesesBackToBack,
    OperatorBeforeCloseParen,
    TwoBooleanOperators,
    UnaryMinusWithoutOperand,
    NameBeforeName,
    NameAfterCloseParen,
    UnknownFunction,
    BooleanOperatorBeforeCloseParen,
    OperatorBeforeBooleanOperator,
    BooleanOperatorBeforeOperator,
    FunctionNameWithoutCall,
    NumberWithoutOperator,
    EmptyBetweenVerbs,
};

Refusal CheckPairWithNext(TokenWalk& w, std::size_t i) {
  // The last token has no successor, so no pair rule applies to it.
  if (i + 1 >= w.tokens.size()) return std::nullopt;
  for (const PairRule rule : kPairRules) {
    if (Refusal refusal = rule(w.tokens[i], w.tokens[i + 1], w.strictFunctions)) return refusal;
  }
  return std::nullopt;
}

using TokenCheck = Refusal (*)(TokenWalk& w, std::size_t i);
// These run per token in this order. CountParenthesis comes first so the depth is current for
// FollowVerb, and CheckPairWithNext comes last so a token's own faults are reported before faults
// in its pairing with the next token.
constexpr TokenCheck kTokenChecks[] = {
    CountParenthesis, CheckNumberMatchesValue, CheckFunctionCall,     FollowVerb,
    RefuseAssignment, RefuseUnknownToken,      RefuseNonFiniteNumber, CheckPairWithNext,
};

// ---- After the last token ------------------------------------------------

Refusal LastIsUnaryMinus(const TokenWalk& w) {
  // Final checks run only for a non-empty list, so back() is valid in each of them.
  if (!IsNeg(w.tokens.back())) return std::nullopt;
  return "missing expression after unary '-'";
}

Refusal UnclosedParenthesis(const TokenWalk& w) {
  if (w.opened <= w.closed) return std::nullopt;
  return "unequal number of parentheses. Too many '('";
}

Refusal UnopenedParenthesis(const TokenWalk& w) {
  if (w.closed <= w.opened) return std::nullopt;
  return "unequal number of parentheses. Too many ')'";
}

// The arithmetic operators are matched by text, and boolean operators by kind.
Refusal LastIsOperator(const TokenWalk& w) {
  const Token& last = w.tokens.back();
  if (last.Text == "+" || last.Text == "-" || last.Text == "*" || last.Text == "/" ||
      last.Text == "^" || last.Kind == TokenKind::BoolOperator) {
    return "extra operator at the end of the expression; " + last.Text;
  }
  return std::nullopt;
}

Refusal LastIsVerb(const TokenWalk& w) {
  const Token& last = w.tokens.back();
  if (last.Kind != TokenKind::Verb) return std::nullopt;
  return "expression cannot end with '" + last.Text + "'";
}

Refusal LastIsEquality(const TokenWalk& w) {
  if (w.tokens.back().Text != "==") return std::nullopt;
  return "expression cannot end with ==";
}

Refusal IfWithoutThen(const TokenWalk& w) {
  // A 'then' is counted only after a matching 'if', so a mismatch here means some 'if' never got
  // its 'then'.
  if (w.ifCount == w.thenCount) return std::nullopt;
  return "unequal number of 'if' and 'then' statements";
}

Refusal ThenWithoutElse(const TokenWalk& w) {
  // An 'else' is counted only after a matching 'then', so a mismatch means some 'then' lacks its
  // 'else'.
  if (w.thenCount == w.elseCount) return std::nullopt;
  return "unequal number of 'then' and 'else' statements";
}

using FinalCheck = Refusal (*)(const TokenWalk& w);
// These run after the walk in this order; the first refusal is the one returned.
constexpr FinalCheck kFinalChecks[] = {
    LastIsUnaryMinus, UnclosedParenthesis, UnopenedParenthesis, LastIsOperator,
    LastIsVerb,       LastIsEquality,      IfWithoutThen,       ThenWithoutElse,
};

Refusal FirstRefusal(std::span<const Token> tokens, bool strictFunctions) {
  // Empty input is refused before any rule can read the first token.
  if (tokens.empty()) return "No expression entered.";
  for (const FirstTokenRule& rule : kFirstTokenRules) {
    if (tokens.front().Kind == rule.kind) return rule.message;
  }
  TokenWalk walk(tokens, strictFunctions);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    for (const TokenCheck check : kTokenChecks) {
      // The walk stops at the first refusal, so the TokenWalk state covers only the tokens up to
      // it.
      if (Refusal refusal = check(walk, i)) return refusal;
    }
  }
  for (const FinalCheck check : kFinalChecks) {
    if (Refusal refusal = check(walk)) return refusal;
  }
  return std::nullopt;
}

// The whole pipeline, as CheckSyntax promises it.
bool CheckSyntaxAfresh(std::string_view text, bool strictFunctions, int& variableCount,
                       std::vector<std::string>& variableNames, std::vector<Token>& tokens,
                       std::string& message) {
  // Names are reset first, so a failure never leaves names from an earlier call.
  variableCount = 0;
  variableNames.clear();
  const MathCompiler::Result lexed = MathCompiler::TokenizeExpression(text, tokens);
  if (!lexed.ok) {
    message = lexed.message;
    return false;
  }
  if (!MathCompiler::VerifyTokens(tokens, strictFunctions, variableCount, variableNames, message))
    return false;
  // The compiled code is verified both before and after optimization, so a text is accepted only
  // if both forms pass.
  std::vector<Instruction> code = MathCompiler::CompileRpn(tokens, variableNames);
  if (!MathCompiler::VerifyRpn(code, message, variableCount)) return false;
  code = MathCompiler::OptimizeRpn(code);
  if (!MathCompiler::VerifyRpn(code, message, variableCount)) return false;
  // Success is reported with an empty message.
  message.clear();
  return true;
}

}  // namespace

bool MathCompiler::VerifyTokens(std::span<const Token> tokens, bool strictFunctions,
                                int& variableCount, std::vector<std::string>& variableNames,
                                std::string& message) {
  // Outputs are reset on entry; names are filled only after every check passes.
  variableCount = 0;
  variableNames.clear();
  message.clear();
  if (Refusal refusal = FirstRefusal(tokens, strictFunctions)) {
    message = std::move(*refusal);
    return false;
  }
  variableNames = GetExpressionVariables(tokens);
  variableCount = static_cast<int>(variableNames.size());
  return true;
}

bool MathCompiler::CheckSyntax(std::string_view text, bool strictFunctions, int& variableCount,
                               std::vector<std::string>& variableNames, std::vector<Token>& tokens,
                               std::string& message) {
  // A passed check depends on the text and the strictness alone; failures
  // are rare and are always worked out afresh.
  struct Passed {
    std::vector<std::string> names;
    std::vector<Token> tokens;
  };
  // There is one memo per thread and per strictness, with index 1 for strict. No lock is needed,
  // and results for one mode are never served to the other.
  thread_local TextMemo<Passed> memo[2];
  TextMemo<Passed>& passed = memo[strictFunctions ? 1 : 0];
  // On a hit, the remembered names and tokens are copied out and the count is derived from the
  // names.
  if (const Passed* known = passed.Find(text)) {
    variableNames = known->names;
    variableCount = static_cast<int>(variableNames.size());
    tokens = known->tokens;
    message.clear();
    return true;
  }
  // Failed checks are not remembered; only a passed result is stored.
  if (!CheckSyntaxAfresh(text, strictFunctions, variableCount, variableNames, tokens, message))
    return false;
  passed.Remember(text, Passed{variableNames, tokens});
  return true;
}

void MathCompiler::CheckSyntax2(std::string_view text,
                                const std::function<bool(const std::string&)>& isAllowed,
                                int& variableCount, std::vector<std::string>& variableNames,
                                bool& ok, std::string& message) {
  std::vector<Token> tokens;
  // Always checks with strict functions; the tokens are discarded.
  ok = CheckSyntax(text, true, variableCount, variableNames, tokens, message);
  // An empty predicate accepts every variable.
  if (!ok || !isAllowed) return;
  for (const std::string& name : variableNames) {
    // The first refused name, in the order the names were collected, sets the message.
    if (!isAllowed(name)) {
      ok = false;
      message = "Variable '" + name +
                "' is used in the expression but not provided in the variables dictionary.";
      return;
    }
  }
}

void MathCompiler::CheckSyntax2(std::string_view text,
                                const std::unordered_set<std::string>* allowed, int& variableCount,
                                std::vector<std::string>& variableNames, bool& ok,
                                std::string& message) {
  std::function<bool(const std::string&)> isAllowed;
  // A null set leaves the predicate empty, so every variable is accepted.
  if (allowed != nullptr) {
    // The lambda holds only the pointer, and the set is read only during this call.
    isAllowed = [allowed](const std::string& name) { return allowed->contains(name); };
  }
  CheckSyntax2(text, isAllowed, variableCount, variableNames, ok, message);
}

}  // namespace varkolin
