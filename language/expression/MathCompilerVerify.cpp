// Token verification and the syntax checks of MathCompiler.
#include <cmath>
#include <string>

#include "language/expression/MathCompiler.h"
#include "language/expression/OpCodeQuery.h"
#include "language/expression/TextMemo.h"
#include "language/text/InvariantNumber.h"
#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

bool IsNeg(const Token& t) {
  return t.Kind == TokenKind::Function && t.Text == "neg";
}

// A name is a variable or a real function (the folded minus is neither).
bool IsName(const Token& t) {
  return t.Kind == TokenKind::Variable || (t.Kind == TokenKind::Function && t.Text != "neg");
}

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
  std::vector<int> close;
  std::vector<int> separators;

  explicit ParenthesisMap(std::span<const Token> tokens)
      : close(tokens.size(), -1), separators(tokens.size(), 0) {
    std::vector<int> open;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.Text == "(") {
        open.push_back(static_cast<int>(i));
      } else if (t.Text == ")") {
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

// The whole pipeline, as CheckSyntax promises it.
bool CheckSyntaxAfresh(std::string_view text, bool strictFunctions, int& variableCount,
                       std::vector<std::string>& variableNames, std::vector<Token>& tokens,
                       std::string& message) {
  variableCount = 0;
  variableNames.clear();
  const MathCompiler::Result lexed = MathCompiler::TokenizeExpression(text, tokens);
  if (!lexed.ok) {
    message = lexed.message;
    return false;
  }
  if (!MathCompiler::VerifyTokens(tokens, strictFunctions, variableCount, variableNames, message))
    return false;
  std::vector<Instruction> code = MathCompiler::CompileRpn(tokens, variableNames);
  if (!MathCompiler::VerifyRpn(code, message, variableCount)) return false;
  code = MathCompiler::OptimizeRpn(code);
  if (!MathCompiler::VerifyRpn(code, message, variableCount)) return false;
  message.clear();
  return true;
}

}  // namespace

bool MathCompiler::VerifyTokens(std::span<const Token> tokens, bool strictFunctions,
                                int& variableCount, std::vector<std::string>& variableNames,
                                std::string& message) {
  variableCount = 0;
  variableNames.clear();
  message.clear();
  const auto fail = [&](std::string text) {
    message = std::move(text);
    variableCount = 0;
    variableNames.clear();
    return false;
  };

  if (tokens.empty()) return fail("No expression entered.");
  const Token& first = tokens.front();
  if (first.Kind == TokenKind::Operator) return fail("cannot begin with an operator");
  if (first.Kind == TokenKind::CloseParen) return fail("cannot begin with a close paren ')'");
  if (first.Kind == TokenKind::BoolOperator) return fail("cannot begin with a boolean operator");

  const ParenthesisMap parens(tokens);
  const std::size_t n = tokens.size();
  int opened = 0;
  int closed = 0;
  int ifCount = 0;
  int thenCount = 0;
  int elseCount = 0;
  int openConditions = 0;
  struct ExpectedVerb {
    bool then;  // false: an "else" is expected
    int level;
  };
  std::vector<ExpectedVerb> expected;

  for (std::size_t i = 0; i < n; ++i) {
    const Token& a = tokens[i];

    if (a.Text == "(") {
      ++opened;
    } else if (a.Text == ")") {
      ++closed;
      // A running balance, not totals: "x)(y" would otherwise pass and be
      // silently compiled as x*y.
      if (closed > opened) return fail("unequal number of parentheses. Too many ')'");
    }

    if (a.Kind == TokenKind::Number) {
      double v = 0.0;
      if (!InvariantNumber::TryParse(a.Text, v)) {
        return fail("invalid number token '" + a.Text + "'. Check for formatting issues.");
      }
      if (!(std::fabs(v - a.Value) <= 1e-12)) {
        return fail("number token '" + a.Text + "' does not match its parsed numeric value " +
                    InvariantNumber::ToShortest(v) + ". Check for formatting issues.");
      }
    }

    if (a.Kind == TokenKind::Function && a.Text != "neg") {
      const OpCode op = a.Op != OpCode::None ? a.Op : OpCodeQuery::StringToOpCode(a.Text);
      if (i + 1 >= n || tokens[i + 1].Kind != TokenKind::OpenParen) {
        return fail("Missing '(' after function '" + a.Text + "' at token index " + Int(i) + ".");
      }
      int close = -1;
      int argumentSeparators = 0;
      if (tokens[i + 1].Text == "(") {
        close = parens.close[i + 1];
        argumentSeparators = parens.separators[i + 1];
      } else {
        // An open-parenthesis token with another text only comes from
        // hand-built arrays; search the way a reader would.
        int depth = 1;
        for (std::size_t j = i + 2; j < n; ++j) {
          if (tokens[j].Text == "(") ++depth;
          if (tokens[j].Text == ")" && --depth == 0) {
            close = static_cast<int>(j);
            break;
          }
          if (depth == 1 && tokens[j].Kind == TokenKind::Separator) ++argumentSeparators;
        }
      }
      if (close < 0) {
        return fail("Unmatched '(' for function '" + a.Text + "' starting at token index " +
                    Int(i) + ".");
      }
      const int count = static_cast<std::size_t>(close) == i + 2 ? 0 : 1 + argumentSeparators;
      const auto call = [&] { return CallText(tokens, i, static_cast<std::size_t>(close)); };
      if (OpCodeQuery::IsOneArgumentFunction(op)) {
        if (count != 1) {
          return fail("Function '" + a.Text + "' expects exactly 1 argument but " + Int(count) +
                      " were provided: " + call());
        }
      } else if (!OpCodeQuery::IsTwoArgumentFunction(op)) {
        return fail("Unsupported function '" + a.Text + "' at token " + Int(i) + ".");
      } else if (count != 2) {
        return fail("Function '" + a.Text + "' expects exactly 2 arguments but " + Int(count) +
                    " were provided: " + call());
      }
    }

    if (a.Kind == TokenKind::Verb) {
      const std::string verb = Utf8Text::AsciiLower(a.Text);
      const int level = opened - closed;
      if (verb == "if") {
        expected.push_back({true, level});
        ++ifCount;
        ++openConditions;
      } else if (verb == "then") {
        if (expected.empty() || !expected.back().then || expected.back().level != level) {
          return fail(
              "The 'then' verb must correctly follow an 'if' at the exact same parenthesis "
              "level.");
        }
        expected.back().then = false;
        ++thenCount;
        --openConditions;
      } else if (verb == "else") {
        if (expected.empty() || expected.back().then || expected.back().level != level) {
          return fail(
              "The 'else' verb must correctly follow a 'then' at the exact same parenthesis "
              "level.");
        }
        expected.pop_back();
        ++elseCount;
      }
    }

    if (a.Text == "=") {
      if (openConditions > 0) {
        return fail(
            "invalid token '=' inside the 'if' condition statement; only '==' is valid for "
            "equality conditioning operator ('=' is invalid)");
      }
      return fail("invalid token '='; use '==' for equality comparison");
    }

    if (a.Kind == TokenKind::Unknown) {
      return fail("Invalid number or variable '" + a.Text +
                  "'. Check for a missing operator or mistyped text.");
    }

    if (a.Kind == TokenKind::Number) {
      double v = 0.0;
      if (!InvariantNumber::TryParse(a.Text, v) || !std::isfinite(v)) {
        return fail("Invalid number '" + a.Text +
                    "'. Check for a missing operator or mistyped text.");
      }
    }

    if (i + 1 >= n) continue;
    const Token& b = tokens[i + 1];
    const TokenKind ak = a.Kind;
    const TokenKind bk = b.Kind;
    const auto pair = [&] { return a.Text + " " + b.Text; };

    if (ak == TokenKind::Operator && bk == TokenKind::Operator) {
      return fail("two operators in sequence not allowed; " + pair());
    }
    if (ak == TokenKind::OpenParen &&
        (bk == TokenKind::BoolOperator || bk == TokenKind::Operator)) {
      return fail("missing number between parentheses and operator '( " + b.Text + "'");
    }
    if (ak == TokenKind::OpenParen && bk == TokenKind::CloseParen) {
      return fail("missing expression between parentheses '( )'");
    }
    if (ak == TokenKind::CloseParen && bk == TokenKind::OpenParen) {
      return fail("missing operator between parentheses ') ('");
    }
    if (ak == TokenKind::Operator && bk == TokenKind::CloseParen) {
      return fail("missing expression between operator and parentheses ')'");
    }
    if (ak == TokenKind::BoolOperator && bk == TokenKind::BoolOperator) {
      return fail("two boolean operators in sequence not allowed; " + pair());
    }
    if (IsNeg(a) && (bk == TokenKind::CloseParen || bk == TokenKind::Separator)) {
      return fail("missing expression after unary '-'");
    }
    if (IsName(a) && (bk == TokenKind::Variable || bk == TokenKind::Function)) {
      return fail("missing operator between variables; " + pair());
    }
    if (a.Text == ")" && (bk == TokenKind::Variable || bk == TokenKind::Function)) {
      return fail(
          "missing operator; function or variable name not allowed after closing parentheses; " +
          pair());
    }
    if (strictFunctions && ak == TokenKind::Variable && b.Text == "(") {
      return fail("unknown function '" + a.Text + "'");
    }
    if (ak == TokenKind::BoolOperator && bk == TokenKind::CloseParen) {
      return fail("missing expression between boolean operator and parentheses ')'");
    }
    if (ak == TokenKind::Operator && bk == TokenKind::BoolOperator) {
      return fail("operator cannot precede a boolean operator; '" + pair() + "'");
    }
    if (ak == TokenKind::BoolOperator && bk == TokenKind::Operator) {
      return fail("boolean operator cannot precede a math operator; '" + pair() + "'");
    }
    if (IsName(a) && IsFunctionName(a.Text) && b.Text != "(") {
      return fail("missing '(' after a function or function name is used as a variable name (" +
                  a.Text + ").");
    }
    if ((ak == TokenKind::Number && (b.Text == "(" || bk == TokenKind::Number)) ||
        (a.Text == ")" && bk == TokenKind::Number) ||
        (ak == TokenKind::Number && (bk == TokenKind::Variable || IsName(b))) ||
        (IsName(a) && bk == TokenKind::Number)) {
      return fail("missing operator; " + pair());
    }
    if (ak == TokenKind::Verb && bk == TokenKind::Verb) {
      const std::string av = Utf8Text::AsciiLower(a.Text);
      const std::string bv = Utf8Text::AsciiLower(b.Text);
      if (!((av == "then" || av == "else") && bv == "if")) {
        return fail("no elements found between " + a.Text + "/" + b.Text + " verbs");
      }
    }
  }

  const Token& last = tokens.back();
  if (IsNeg(last)) return fail("missing expression after unary '-'");
  if (opened > closed) return fail("unequal number of parentheses. Too many '('");
  if (closed > opened) return fail("unequal number of parentheses. Too many ')'");
  if (last.Text == "+" || last.Text == "-" || last.Text == "*" || last.Text == "/" ||
      last.Text == "^" || last.Kind == TokenKind::BoolOperator) {
    return fail("extra operator at the end of the expression; " + last.Text);
  }
  if (last.Kind == TokenKind::Verb) return fail("expression cannot end with '" + last.Text + "'");
  if (last.Text == "==") return fail("expression cannot end with ==");
  if (ifCount != thenCount) return fail("unequal number of 'if' and 'then' statements");
  if (thenCount != elseCount) return fail("unequal number of 'then' and 'else' statements");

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
  thread_local TextMemo<Passed> memo[2];
  TextMemo<Passed>& passed = memo[strictFunctions ? 1 : 0];
  if (const Passed* known = passed.Find(text)) {
    variableNames = known->names;
    variableCount = static_cast<int>(variableNames.size());
    tokens = known->tokens;
    message.clear();
    return true;
  }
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
  ok = CheckSyntax(text, true, variableCount, variableNames, tokens, message);
  if (!ok || !isAllowed) return;
  for (const std::string& name : variableNames) {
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
  if (allowed != nullptr) {
    isAllowed = [allowed](const std::string& name) { return allowed->contains(name); };
  }
  CheckSyntax2(text, isAllowed, variableCount, variableNames, ok, message);
}

}  // namespace varkolin
