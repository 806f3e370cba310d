/*
 * Solves a system of two or more nonlinear equations for its implicit unknowns and writes the
 * outcome as a JSON report. SolveNlesAndGetJsonReport writes the opening members and calls
 * FindSystemRoots. That runs a SystemSearch, which resets the engine, refuses a system that is too
 * small or too large, caps the hinted settings and moves a singular initial guess. It then runs
 * the constrained method, the hinted method or the fallback chain. Each attempt passes through
 * RunSolver, RunMethod and JudgeAttempt, which accepts residuals against a tolerance scaled by
 * each equation's largest top-level term. The outcome is left in summary_, failure_, Residuals and
 * SummaryRows, and WriteSystemReport turns it into either a solution block or a failure block.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/kernels/DenseMatrixBudget.h"
#include "engines/kernels/NumericalError.h"
#include "language/expression/MathCompiler.h"
#include "language/expression/Token.h"
#include "language/expression/TokenKind.h"
#include "language/program/HintReader.h"
#include "language/program/TessamarGeneral.h"
#include "language/report/ElapsedTimeText.h"
#include "language/report/ProductVersion.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

// Single changes tried on a guess that cannot be evaluated, smallest first
// and in both directions, before the larger 1e-2.
constexpr double kGuessOffsets[] = {1e-4, -1e-4, 1e-3, -1e-3, 1e-5, -1e-5, 1e-2, -1e-2};

// Constraint kinds are indexed like the unknowns (1-based). Kind 1 rejects negatives and kind 2
// rejects zero and negatives: with kind 2, 0 fails, while with kind 1, 0 passes. Any other kind,
// an empty list or an index outside the list accepts every value.
bool CheckConstraint(int i, const std::vector<int>& kinds, double value) {
  if (kinds.empty() || i < 0 || i >= static_cast<int>(kinds.size())) return true;
  const int kind = kinds[static_cast<std::size_t>(i)];
  if (kind == 1 && value < 0) return false;
  if (kind == 2 && value <= 0) return false;
  return true;
}

// The top-level additive terms of an expression as texts: the pieces between
// the "+" and "-" that no parenthesis encloses. An expression with a
// top-level comparison, boolean operator, if-then-else or separator has no
// terms of its own (an empty answer).
std::vector<std::string> TopLevelTerms(const std::string& expression) {
  std::vector<Token> tokens;
  // An expression that does not tokenize gets no terms, so its equation falls back to the bare
  // tolerance.
  if (!MathCompiler::TokenizeExpression(expression, tokens).ok) return {};
  std::vector<std::string> terms;
  std::string current;
  // Parentheses only change the depth; their text is still appended below, so a bracketed sum
  // stays inside one term.
  int depth = 0;
  for (const Token& t : tokens) {
    switch (t.Kind) {
      case TokenKind::OpenParen:
        ++depth;
        break;
      case TokenKind::CloseParen:
        --depth;
        break;
      case TokenKind::BoolOperator:
      case TokenKind::Verb:
      case TokenKind::Separator:
        if (depth == 0) return {};
        break;
      case TokenKind::Operator:
        if (depth == 0) {
          // The sign is dropped with its operator, so only magnitudes survive: "-a*b+c" gives
          // ["a*b", "c"]. A leading sign leaves current empty, and no empty term is pushed.
          if (t.Text == "+" || t.Text == "-") {
            if (!current.empty()) terms.push_back(current);
            current.clear();
            continue;
          }
          // Any other top-level operator, such as a comparison, makes the whole expression
          // termless. "a*b - c/d" still splits into ["a*b", "c/d"].
          if (t.Text != "*" && t.Text != "/" && t.Text != "^") return {};
        }
        break;
      default:
        break;
    }
    // Tokens are rebuilt from their raw text so that each term can be compiled on its own.
    current += t.RawText;
  }
  if (!current.empty()) terms.push_back(current);
  return terms;
}

}  // namespace

// The indexes 0 to 3 match the cases of RunMethod; any other index only gets a numbered name.
std::string EngNle::GetMethodName(int method) {
  switch (method) {
    case 0:
      return "Fast-Newton";
    case 1:
      return "Safe-Newton";
    case 2:
      return "Safe-Broyden";
    case 3:
      return "Constrained";
    default:
      return "Method " + InvariantNumber::FormatInt(method);
  }
}

// JudgeAttempt only asks for a text when the code is nonzero; unknown codes are reported by
// number.
std::string EngNle::CnleCodeText(int code) {
  switch (code) {
    case 1:
      return "CNLE Error: Improper parameters input";
    case 2:
      return "CNLE Error: Initial estimate of solution does not satisfy constraints";
    case 3:
      return "CNLE Error: Number of iterations greater than allowed in settings";
    case 4:
      return "CNLE Error: DTHETA has reached a minimal value";
    case 5:
      return "CNLE Error: Iteration is not making progress or is diverging";
    default:
      return "CNLE Error: code " + InvariantNumber::FormatInt(code);
  }
}

// Root vectors are 1-based with slot 0 unused, so n unknowns need at least n + 1 elements. A null
// vector fails, and n <= 0 passes once the pointer is non-null.
bool EngNle::CheckRootsFinite(const std::vector<double>* x, int n) {
  if (x == nullptr) return false;
  if (n <= 0) return true;
  if (static_cast<int>(x->size()) < n + 1) return false;
  for (int i = 1; i <= n; ++i) {
    if (!std::isfinite((*x)[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

// Builds the term parser only on first use. It is given the same variable names as Parser, so
// values can later be copied across by position (see SyncTermParser).
void EngNle::PrepareTermParser() {
  if (termParserReady_) return;
  termParserReady_ = true;
  const int n = ImplicitCount;
  // termIndexes_[i] lists the expression indexes in termParser_ of equation i's terms; slot 0 is
  // unused.
  termIndexes_.assign(static_cast<std::size_t>(n) + 1, {});
  termParser_.Clear();
  termParser_.Initialize(Parser.VariableNames());
  for (int i = 1; i <= n; ++i) {
    std::vector<int> indexes;
    for (const std::string& term :
         TopLevelTerms(ImplicitExpressions[static_cast<std::size_t>(i)])) {
      // Each term takes the next free expression index.
      const int index = termParser_.ExpressionCount();
      if (!termParser_.AddExpression(index, term).ok) {
        // A term that does not compile on its own gives the equation no
        // scale: its residual is then judged against the bare tolerance.
        indexes.clear();
        break;
      }
      indexes.push_back(index);
    }
    termIndexes_[static_cast<std::size_t>(i)] = std::move(indexes);
  }
}

// The floor is 100 * TolF, raised to 1e-6 when it is lower or not a number, then capped at
// kMaxTolF. For example, TolF = 1e-10 gives 1e-8, which is raised to 1e-6.
double EngNle::ResidualToleranceFloor() const {
  double base = 100.0 * TolF;
  if (!(base >= 1e-6)) base = 1e-6;
  return std::min(base, kMaxTolF);
}

double EngNle::ResidualTolerance(int i) {
  // LargestTerm returns -1 when an equation has no terms, so the scale is never below 1. For
  // example, a floor of 1e-6 and a largest term of magnitude 1e4 give 1e-2.
  return ResidualToleranceFloor() * std::max(1.0, LargestTerm(i));
}

// Copies Parser's current values into the term parser, slot by slot, so the terms are evaluated at
// the same point as the residuals. It must run before LargestTerm when Parser has moved.
void EngNle::SyncTermParser() {
  PrepareTermParser();
  const std::vector<double>& values = Parser.VariableValues();
  for (std::size_t k = 0; k < values.size(); ++k)
    termParser_.SetVariable(static_cast<int>(k), values[k]);
}

double EngNle::LargestTerm(int i) {
  PrepareTermParser();
  // -1 marks an equation outside the table or without usable terms.
  if (i < 1 || i >= static_cast<int>(termIndexes_.size())) return -1;
  const std::vector<int>& indexes = termIndexes_[static_cast<std::size_t>(i)];
  if (indexes.empty()) return -1;
  double largest = 0;
  for (int index : indexes) {
    const double v = termParser_.EvaluateExpression(index);
    // Each term's error is cleared so that it does not carry over to the next term. Non-finite
    // terms are skipped, so an equation whose terms are all non-finite has a largest term of 0.
    termParser_.ClearError();
    if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
  }
  return largest;
}

// Both f and x are 1-based. A residual vector passes only if every entry is finite, every root is
// finite, the equations evaluate at x without error, and each residual is within its own scaled
// tolerance.
bool EngNle::CheckResidualsValid(const std::vector<double>* f, const std::vector<double>& x) {
  const int n = ImplicitCount;
  if (f == nullptr || static_cast<int>(f->size()) < n + 1) return false;
  for (int i = 1; i <= n; ++i) {
    if (!std::isfinite((*f)[static_cast<std::size_t>(i)])) return false;
  }
  if (!CheckRootsFinite(&x, n)) return false;

  // The terms are measured at the attempt's roots, explicit values included.
  std::vector<double> scratch(static_cast<std::size_t>(n) + 1, 0.0);
  try {
    // Evaluating at x loads the attempt's values, explicit ones included, into Parser. The
    // residuals written to scratch are not used: f is judged as it was given.
    Fx(x, scratch);
  } catch (...) {
    CleanErrorFlags();
    return false;
  }
  // An evaluation error rejects the point, and the flags are cleared so that the rejection does
  // not leak into the caller's state.
  if (HasLoadError || Parser.ErrorFlag()) {
    CleanErrorFlags();
    return false;
  }
  // The scale of an equation's terms is never below 1, so residuals within
  // the floor pass whatever the terms are; most answers do, and they need
  // no second compile of the equations.
  const double floor = ResidualToleranceFloor();
  bool withinFloor = true;
  for (int i = 1; i <= n && withinFloor; ++i)
    withinFloor = std::fabs((*f)[static_cast<std::size_t>(i)]) <= floor;
  if (withinFloor) return true;
  // Only here, past the floor, are the term parser built and its values synchronised.
  SyncTermParser();
  for (int i = 1; i <= n; ++i) {
    if (std::fabs((*f)[static_cast<std::size_t>(i)]) > ResidualTolerance(i)) return false;
  }
  return true;
}

// A probe: the guess is usable only if the equations evaluate without a load error, parser error
// or exception, and every residual is finite.
bool EngNle::CanEvaluateAtVector(const std::vector<double>& x) {
  const int n = ImplicitCount;
  if (static_cast<int>(x.size()) < n + 1) return false;
  // The flags are cleared before the probe so that an earlier error is not blamed on this point,
  // and again after it so that the probe leaves no error behind.
  CleanErrorFlags();
  bool ok = false;
  try {
    std::vector<double> f(static_cast<std::size_t>(n) + 1, 0.0);
    Fx(x, f);
    ok = !HasLoadError && !Parser.ErrorFlag();
    for (int i = 1; ok && i <= n; ++i) ok = std::isfinite(f[static_cast<std::size_t>(i)]);
  } catch (...) {
    ok = false;
  }
  CleanErrorFlags();
  return ok;
}

void EngNle::AppendFailure(HelperJsonWriter& writer, const std::string& errorText) {
  AppendOverallStateAndMessages(writer, errorText);
  // Added after the block so the report shows the text once, as its error.
  AddMessage(MessageSeverity::Error, errorText, -1);
}

// Each setting above its cap is lowered to the cap and reported as a warning that names the hint.
void EngNle::CapHintedSettings() {
  if (MaxIterations > kMaxIterationsCap) {
    AddMessage(
        MessageSeverity::Warning,
        HintReader::AboveLimitWarning("NLE_max_iter", InvariantNumber::FormatInt(MaxIterations),
                                      InvariantNumber::FormatInt(kMaxIterationsCap)),
        -1);
    MaxIterations = kMaxIterationsCap;
  }
  // A residual tolerance is a stopping test, not a licence: with a large
  // one every starting point passes for a root.
  if (TolF > kMaxTolF) {
    AddMessage(MessageSeverity::Warning,
               HintReader::AboveLimitWarning("NLE_tol_f", InvariantNumber::ToShortest(TolF),
                                             InvariantNumber::ToShortest(kMaxTolF)),
               -1);
    TolF = kMaxTolF;
  }
}

// Edits InitialGuesses in place, and only when the guess cannot be evaluated. It tries changes to
// one unknown at a time, then shifts all unknowns together. It stops at the first change that
// evaluates; if none does, the guess is left as it was and no warning is added.
void EngNle::RepairSingularGuess(const std::vector<int>& kinds) {
  const int n = ImplicitCount;
  std::vector<double>& x = InitialGuesses;
  if (CanEvaluateAtVector(x)) return;

  // Each unknown is tried alone, with every offset, before the next unknown is moved.
  for (int i = 1; i <= n; ++i) {
    const double w = x[static_cast<std::size_t>(i)];
    const double s = std::max(std::fabs(w), 1.0);
    for (double d : kGuessOffsets) {
      // Offsets are relative to the value's size but never below an absolute step: w = 0 tries
      // 1e-4 first, while w = 50 tries 50.005 first.
      const double g = d * s + w;
      if (!CheckConstraint(i, kinds, g)) continue;
      x[static_cast<std::size_t>(i)] = g;
      if (CanEvaluateAtVector(x)) {
        AddMessage(
            MessageSeverity::Warning,
            "Initial guess for '" + ImplicitVariables[static_cast<std::size_t>(i)] + "' (" +
                InvariantNumber::FormatG(w, 6) +
                ") caused a numerical singularity (0/0 or division by zero) and was surgically "
                "perturbed to " +
                InvariantNumber::FormatG(g, 6) + ".",
            -1);
        return;
      }
      // The value is put back so that a failed try does not stack with the next one.
      x[static_cast<std::size_t>(i)] = w;
    }
  }

  // All unknowns move by the same relative offset. If any unknown would break its constraint, that
  // offset is skipped for every unknown.
  const std::vector<double> original = x;
  for (double d : kGuessOffsets) {
    bool allSet = true;
    for (int j = 1; j <= n; ++j) {
      const double o = original[static_cast<std::size_t>(j)];
      const double v = o + std::max(std::fabs(o), 1.0) * d;
      if (!CheckConstraint(j, kinds, v)) {
        allSet = false;
        break;
      }
      x[static_cast<std::size_t>(j)] = v;
    }
    if (allSet && CanEvaluateAtVector(x)) {
      AddMessage(MessageSeverity::Warning,
                 "Initial variable guesses caused a numerical singularity (0/0 or division by "
                 "zero) and were "
                 "surgically perturbed.",
                 -1);
      return;
    }
    // The whole vector is put back before the next offset is tried.
    x = original;
  }
}

// Runs one method and records its outcome. The result's EndsChain tells the fallback chain whether
// to stop.
EngNle::AttemptResult EngNle::RunSolver(int method) {
  BeginTraceAttempt();
  // The method works on a copy, so every attempt in a chain starts from the same (possibly
  // repaired) guess.
  std::vector<double> x = InitialGuesses;
  CleanErrorFlags();

  AttemptResult result;
  result.Method = method;
  const auto stop = [&](Termination kind, std::string message) {
    result.Summary = SolveSummary::Stopped(kind, std::move(message), AttemptIterations);
  };
  try {
    // RunMethod moves x to the method's end point; JudgeAttempt may polish it further before it is
    // stored.
    const MethodEnd end = RunMethod(method, x);
    result.Result.X = x;
    result.Result.Residuals = Residuals;
    result.Result.Code = end.Code;
    JudgeAttempt(end, x, result);
    return result;
  } catch (const NumericalError& ex) {
    // An iteration limit or a singular step is this method giving up; the
    // next one in the chain may still succeed. Only a cancelled run ends it.
    result.Result.X = x;
    result.Result.Residuals = Residuals;
    // A NumericalError is Failed and ends the chain only when the run was cancelled; otherwise the
    // chain may go on to the next method.
    result.EndsChain = Cancellation.IsAbortRequested();
    stop(result.EndsChain ? Termination::Failed : Termination::NotConverged, ex.what());
    return result;
  } catch (const std::exception& ex) {
    result.Result.X = x;
    result.Result.Residuals = Residuals;
    // Any other exception ends the chain as a failure.
    stop(Termination::Failed, ExceptionText(ex));
    result.EndsChain = true;
    return result;
  }
}

// Each method reports its end differently. Method 0 returns a convergence flag, methods 1 and 2
// set a check flag, and method 3 sets a code, with its iteration count in ConstrainedIterations.
// An unknown method leaves the default MethodEnd.
EngNle::MethodEnd EngNle::RunMethod(int method, std::vector<double>& x) {
  const int n = ImplicitCount;
  MethodEnd end;
  switch (method) {
    case 0:
      end.Converged = mnewt(x, n, MaxIterations, TolX, TolF);
      break;
    case 1:
      newt(x, n, end.Check, MaxIterations, TolF, MinTol, TolX);
      break;
    case 2:
      broydn(x, n, end.Check, MaxIterations, Eps, TolF, TolX, MinTol);
      break;
    case 3: {
      // Method 3 takes the constraint kinds; f only receives its residuals and is discarded
      // afterwards.
      std::vector<double> f(static_cast<std::size_t>(n) + 1, 0.0);
      CNLE(n, x, get_nles_roots_constraints(), MaxIterations, f, end.Code, ConstrainedIterations,
           TolF);
      break;
    }
    default:
      break;  // an unknown method runs nothing and is judged as it stands
  }
  return end;
}

// Turns a method's end into the attempt's summary. Evaluation errors end the chain; any other miss
// is NotConverged, so the chain can go on.
void EngNle::JudgeAttempt(const MethodEnd& end, std::vector<double>& x, AttemptResult& result) {
  const int n = ImplicitCount;
  const int method = result.Method;
  const auto stop = [&](Termination kind, std::string message) {
    result.Summary = SolveSummary::Stopped(kind, std::move(message), AttemptIterations);
  };
  // The reported text prefers the load error, then the parser's message, then a generic line.
  if (HasLoadError || Parser.ErrorFlag()) {
    if (!LoadErrorText.empty()) {
      stop(Termination::Failed, LoadErrorText);
    } else if (!Parser.ErrorMessage().empty()) {
      stop(Termination::Failed, Parser.ErrorMessage());
    } else {
      stop(Termination::Failed, "Expression evaluation error.");
    }
    result.EndsChain = true;
    return;
  }
  const std::string advice =
      "\r\nPlease check the equations, provide better first estimates, and try again.";
  // A set check flag also means "the step fell below the line search's
  // resolution", which happens right at a root; only a point whose
  // residuals fail the test is a failure of the method.
  const bool stalledOffRoot = end.Check && !CheckResidualsValid(&Residuals, x);
  // Each method's own failure signal is checked first. Only when none applies are the residuals
  // tested, and even then the point is a solution only if it is still within TolF after polishing.
  if (method == 0 && !end.Converged) {
    stop(Termination::NotConverged, "No valid solution was found on mnewt(). " + advice);
  } else if (method == 1 && stalledOffRoot) {
    stop(Termination::NotConverged, "No valid solution was found on newt(). " + advice);
  } else if (method == 2 && stalledOffRoot) {
    stop(Termination::NotConverged, "No valid solution was found on broydn(). " + advice);
  } else if (method == 3 && end.Code != 0) {
    stop(Termination::NotConverged, CnleCodeText(end.Code));
  } else if (!Residuals.empty() && CheckResidualsValid(&Residuals, x)) {
    // A method may stop on its step size short of the tolerance the
    // report shows; the answer is only a solution once it meets it.
    const std::vector<int> kinds = method == 3 ? get_nles_roots_constraints() : std::vector<int>{};
    // Only method 3 passes constraint kinds, so for the other methods every trial point is
    // admissible.
    const auto admissible = [&](const std::vector<double>& trial) {
      for (int i = 1; i <= n; ++i) {
        if (!CheckConstraint(i, kinds, trial[static_cast<std::size_t>(i)])) return false;
      }
      return true;
    };
    // The value that PolishRoot returns decides the outcome: at or below TolF the attempt
    // succeeds, otherwise it is reported as not converged.
    const double reached = PolishRoot(x, n, admissible);
    // Residuals within TolF do not make a root where an unknown is far
    // smaller than they are: a step would still move it.
    if (reached <= TolF) {
      // SettleRoot fills Moving and Undetermined, which AcceptSolution later turns into warnings.
      result.Result.Moving = SettleRoot(x, n, admissible, result.Result.Undetermined);
    }
    result.Result.X = x;
    result.Result.Residuals = Residuals;
    if (reached <= TolF) {
      result.Summary = SolveSummary::Success(AttemptIterations);
    } else {
      // closestResidual_ keeps the smallest value reached by any attempt in this search, for the
      // warning in ReportFailure.
      if (!closestResidual_ || reached < *closestResidual_) closestResidual_ = reached;
      // An empty message makes FailureText name the method instead.
      stop(Termination::NotConverged, std::string());
    }
  } else {
    stop(Termination::NotConverged, std::string());
  }
}

void EngNle::WriteOpeningMembers(HelperJsonWriter& writer, std::string_view progType,
                                 bool floatCounts) const {
  // Without a loaded program, the subtype is taken from the program type text.
  const ProgramSubType fallback = progType == "NLES" ? ProgramSubType::nles : ProgramSubType::nle1;
  writer.AddStr("VKVer", kProductVersion);
  writer.AddStr("ProgType", progType);
  writer.AddNumber("ProgSubTypeID", static_cast<int>(Program ? Program->SubType : fallback));
  if (Program) {
    writer.AddStr("Source", Program->SourceCode);
  } else {
    writer.AddNull("Source");
  }
  // floatCounts chooses whether the counts are written as floats or as integers.
  if (floatCounts) {
    writer.AddNumber("Root_vars_count", static_cast<float>(ImplicitCount));
    writer.AddNumber("Explicit_vars_count", static_cast<float>(ExplicitCount));
  } else {
    writer.AddNumber("Root_vars_count", ImplicitCount);
    writer.AddNumber("Explicit_vars_count", ExplicitCount);
  }
  WriteNameArray(writer, "root_vars", ImplicitVariables);
  WriteNameArray(writer, "explicit_vars", ExplicitVariables);
}

void EngNle::WriteTraceMembers(HelperJsonWriter& writer) const {
  std::vector<int> numbers;
  std::vector<float> norms;
  // The arrays hold at most kIterationTraceSize entries, while the count member reports
  // TraceCount.
  for (int i = 0; i < TraceCount && i < kIterationTraceSize; ++i) {
    numbers.push_back(IterationTrace[static_cast<std::size_t>(i)].IterationNum);
    norms.push_back(IterationTrace[static_cast<std::size_t>(i)].MaxNorm);
  }
  writer.AddNumber("SolutionIterationsCount", static_cast<float>(TraceCount));
  writer.AddIntegerIntArray("SolutionIterationNum", numbers);
  writer.AddFloatArray("SolutionIterationMaxNorm", norms);
}

// The trace members are written whether the search succeeded or failed. If finalizing the JSON
// yields nothing, an empty string is returned.
std::string EngNle::SolveNlesAndGetJsonReport(bool indented) {
  HelperJsonWriter writer(indented);
  bool blockWritten = false;
  try {
    WriteOpeningMembers(writer, "NLES", true);
    FindSystemRoots();
    WriteSystemReport(writer, indented);
    blockWritten = true;
  } catch (const std::exception& ex) {
    // If the search or the report throws, the run is marked Aborted when a cancel was requested
    // and Failed otherwise, and a failure block is written.
    if (!blockWritten) {
      Fail(Cancellation.IsAbortRequested() ? Termination::Aborted : Termination::Failed,
           "Runtime Error. Multiple nonlinear equations solver failed. \r\n" + ExceptionText(ex));
      AppendFailure(writer, *failure_);
    }
  }
  WriteTraceMembers(writer);
  return writer.FinalizeJson().value_or("");
}

// A hinted method wins. Otherwise constraints choose the constrained method, and anything else
// gets safe Newton.
void EngNle::UseSettings(const NleSettings& settings) {
  if (settings.MethodHinted) {
    SolutionMethod = static_cast<NleSolutionMethod>(settings.MethodIndex);
  } else if (!Constraints.empty()) {
    SolutionMethod = NleSolutionMethod::constrained;
  } else {
    SolutionMethod = NleSolutionMethod::safenewt;
  }
  MaxIterations = settings.MaxIterations;
  Eps = settings.Eps;
  TolF = settings.TolF;
  TolX = settings.TolX;
  MinTol = settings.MinTol;
}

// Setting failure_ is what makes WriteSystemReport write a failure block instead of a solution.
void EngNle::Fail(Termination kind, std::string text) {
  summary_ = SolveSummary::Stopped(kind, text, AttemptIterations);
  failure_ = std::move(text);
}

// One search for the roots of a system: the checks that refuse it before
// any method runs, then the one method the constraints or the hint name, or
// else the fallback chain, and the end it comes to.
class EngNle::SystemSearch {
 public:
  explicit SystemSearch(EngNle& engine) : e_(engine) {}

  // The order matters. The reset comes first; the settings are capped before the guess is probed;
  // the initial values are stored after the guess is repaired, so the report shows the guess that
  // was actually used; and the method is settled before anything runs.
  void Run() {
    StartAfresh();
    if (!SizeAccepted()) return;
    e_.CapHintedSettings();
    if (!GuessEvaluable()) return;
    // This records the residuals and values at the starting point for the "ini_guess" columns.
    e_.StoreValuesAtInitialGuess(e_.InitialGuesses, e_.ExplicitValues);
    if (!MethodSettled()) return;
    if (e_.HasLoadError) {
      e_.Fail(Termination::Failed, "No solution was found. \r\n" + e_.LoadErrorText + ".");
      return;
    }
    e_.SolveStartTime = Clock::now();
    // Constraints take precedence over a hint, and a hint takes precedence over the chain;
    // MethodSettled has already refused a hint that conflicts with the constraints.
    const bool solved = hasConstraints_ ? SolveConstrained()
                        : hintGiven_    ? SolveWithHintedMethod()
                                        : SolveByFallbackChain();
    e_.SolveEndTime = Clock::now();
    if (!solved) return ReportFailure();
    // A non-finite value anywhere in the result turns success into failure, with the returned text
    // as the error.
    if (std::optional<std::string> invalid = e_.CollectSystemSolution()) {
      e_.Fail(Termination::Failed, *invalid);
      return;
    }
    e_.summary_ = SolveSummary::Success(e_.AttemptIterations);
  }

 private:
  // Nothing of an earlier solve on this engine carries over.
  void StartAfresh() {
    // The default outcome is "not converged", so any early return that does not call Fail still
    // reports a failure.
    e_.summary_ = SolveSummary::Stopped(Termination::NotConverged, "No solution was found.");
    e_.failure_.reset();
    e_.SummaryRows.clear();
    e_.ResetIterationTrace();
    e_.HasLoadError = false;
    e_.Residuals.clear();
    e_.closestResidual_.reset();
    e_.Cancellation.ResetForRun();
    e_.ReloadIfNotLoaded();
  }

  bool SizeAccepted() {
    const int n = e_.ImplicitCount;
    // Single equations are refused here with an internal-error message.
    if (n < 2) {
      e_.Fail(Termination::Failed,
              "Error: Internal error trapped. NLES was called instead of NLE/EXPL.");
      return false;
    }
    // Every method works on a dense n x n Jacobian; a system too large for
    // it is refused before any of it is allocated. The methods run one after
    // the other, and the most any holds at once is four such matrices: the
    // damped Newton method's Jacobian, normal matrix and work copy, and the
    // elimination's contiguous copy of that.
    constexpr std::size_t kJacobianCopies = 4;
    if (std::optional<std::string> overBudget =
            DenseMatrixOverBudget(static_cast<std::size_t>(n), static_cast<std::size_t>(n),
                                  "Jacobian of the nonlinear system", kJacobianCopies)) {
      e_.Fail(Termination::Failed, *overBudget);
      return false;
    }
    return true;
  }

  // A guess the equations cannot be evaluated at is moved off its
  // singularity, within the constraints; a load error ends the search.
  bool GuessEvaluable() {
    // hasConstraints_ is set here and then read by MethodSettled and Run, so this step must run
    // first.
    hasConstraints_ = !e_.Constraints.empty();
    const std::vector<int> kinds =
        hasConstraints_ ? e_.get_nles_roots_constraints() : std::vector<int>{};
    e_.RepairSingularGuess(kinds);
    // Only a load error ends the search; parser errors from the probes are cleared.
    e_.CleanErrorFlags();
    if (!e_.HasLoadError) return true;
    e_.Fail(Termination::Failed, e_.LoadErrorText.empty()
                                     ? std::string("Nonlinear equations solver error. ")
                                     : e_.LoadErrorText);
    return false;
  }

  // Constraints take the constrained method unless the hint names another,
  // which cannot keep them: that ends the search.
  bool MethodSettled() {
    // Only a program that explicitly gives the method index counts as a hint.
    hintGiven_ = e_.Program && e_.Program->MethodIndexGiven;
    if (!hasConstraints_) return true;
    if (hintGiven_ && e_.SolutionMethodIndex() != 3) {
      e_.Fail(Termination::Failed,
              "The NLE program includes constraints, but the requested solution method does "
              "not support them. Either "
              "add the hint line '#@NLE_SOLUTION_METHOD_INDEX = 3' to specify a compatible "
              "method, or remove the "
              "constraints.");
      return false;
    }
    if (!hintGiven_) {
      e_.SolutionMethod = NleSolutionMethod::constrained;
      // The chosen method is recorded in the program so that the report shows it.
      if (e_.Program) e_.Program->SolutionMethodIndex = 3;
    }
    return true;
  }

  bool SolveConstrained() {
    // The constrained method runs once, with no fallback.
    AttemptResult attempt = e_.RunSolver(3);
    if (!attempt.Summary.Converged()) {
      if (attempt.Summary.Message.empty()) attempt.Summary.Message = "No solution was found.";
      failed_ = std::move(attempt);
      return false;
    }
    const std::string lead =
        hintGiven_ ? "Solved using user-specified NLE solver Method 3 (Constrained) via "
                     "#@NLE_SOLUTION_METHOD_INDEX; "
                   : "Solved using constrained nonlinear equations solver Method 3 (Constrained); ";
    AcceptSolution(attempt, lead);
    return true;
  }

  bool SolveWithHintedMethod() {
    const int m = e_.SolutionMethodIndex();
    // A hinted method runs once: its failure is the search's failure.
    AttemptResult attempt = e_.RunSolver(m);
    if (!attempt.Summary.Converged()) {
      failed_ = std::move(attempt);
      return false;
    }
    AcceptSolution(attempt, "Solved using user-specified NLE solver Method " +
                                InvariantNumber::FormatInt(m) + " (" + GetMethodName(m) +
                                ") via #@NLE_SOLUTION_METHOD_INDEX; ");
    return true;
  }

  // The methods in the chain's order, each failure named before the next.
  bool SolveByFallbackChain() {
    // RunFallbackChain calls the solver for each method in turn. The second lambda adds an info
    // message before each move to the next method.
    ChainRun<SystemIterate> chain = RunFallbackChain<SystemIterate>(
        TessamarGeneral::NleFallbackChain, [this](int m) { return e_.RunSolver(m); },
        [this](const AttemptResult& attempt, int next) {
          const int m = attempt.Method;
          e_.AddMessage(MessageSeverity::Info,
                        "Method " + InvariantNumber::FormatInt(m) + " (" + GetMethodName(m) +
                            ") failed to find a valid solution after " +
                            InvariantNumber::FormatInt(attempt.Summary.Iterations) +
                            " iterations. Falling back to Method " +
                            InvariantNumber::FormatInt(next) + " (" + GetMethodName(next) + ")...",
                        -1);
        });
    if (!chain.Accepted()) {
      failed_ = std::move(chain.Last);
      // When the failure came from an evaluation error, the error's own text is reported and this
      // summary warning is left out.
      if (!e_.HasLoadError && !e_.Parser.ErrorFlag()) {
        e_.AddMessage(MessageSeverity::Warning,
                      "All fallback chain solvers failed (" +
                          TessamarGeneral::GetFallbackChainDescription(ProgramType::NLE) + ").",
                      -1);
      }
      return false;
    }
    const int m = chain.Last.Method;
    // The method that succeeded is recorded, so that the settings block lists its tolerances.
    e_.SolutionMethod = static_cast<NleSolutionMethod>(m);
    if (e_.Program) e_.Program->SolutionMethodIndex = m;
    // Position 0 means the first method in the chain succeeded.
    const std::string lead = chain.Position == 0
                                 ? "Solved using the primary nonlinear equations solver Method "
                                 : "Solved using the nonlinear equations solver Method ";
    AcceptSolution(chain.Last,
                   lead + InvariantNumber::FormatInt(m) + " (" + GetMethodName(m) + "); ");
    return true;
  }

  // The parser and residuals go to the attempt's roots, and the report
  // says which method found them.
  void AcceptSolution(const AttemptResult& attempt, const std::string& lead) {
    // Re-evaluating at the accepted roots sets Parser's variables and Residuals, which
    // CollectSystemSolution then reads.
    e_.Fx(attempt.Result.X, e_.Residuals);
    e_.AddMessage(
        MessageSeverity::Info,
        lead + InvariantNumber::FormatInt(e_.AttemptIterations) + " iterations in this attempt.",
        -1);
    // These warnings add to the success message; they do not turn it into a failure.
    if (!attempt.Result.Moving.empty()) WarnUnsettled(attempt.Result.Moving);
    if (!attempt.Result.Undetermined.empty()) WarnUndetermined(attempt.Result.Undetermined);
  }

  // 'x', 'y'
  std::string QuotedNames(const std::vector<int>& unknowns) const {
    // Indexes are 1-based into ImplicitVariables; names are quoted and joined with ", ".
    std::string names;
    for (int j : unknowns) {
      if (!names.empty()) names += ", ";
      names += "'" + e_.ImplicitVariables[static_cast<std::size_t>(j)] + "'";
    }
    return names;
  }

  // Every residual passes, but the Jacobian there gives no Newton step to
  // judge the answer by.
  void WarnUndetermined(const std::vector<int>& unknowns) {
    const bool one = unknowns.size() == 1;
    e_.AddMessage(MessageSeverity::Warning,
                  "Every residual is below Tolerance F, but the Jacobian is singular at this "
                  "point, so no Newton step can tell whether " +
                      QuotedNames(unknowns) + (one ? " is" : " are") + " settled: " +
                      (one ? "this value" : "these values") + " may be far from the root.",
                  -1);
  }

  // Every residual passes, but the answer is not a settled root.
  void WarnUnsettled(const std::vector<int>& moving) {
    const std::string names = QuotedNames(moving);
    e_.AddMessage(MessageSeverity::Warning,
                  "Every residual is below Tolerance F, but a further Newton step would still "
                  "move " +
                      names + " by more than Tolerance X (" + InvariantNumber::FormatG(e_.TolX, 6) +
                      ") of " + (moving.size() == 1 ? "its" : "their") +
                      " size, and the steps tried did not settle " +
                      (moving.size() == 1 ? "it: this value" : "them: these values") +
                      " may be far from the root.",
                  -1);
  }

  void ReportFailure() {
    // The closest residual, if any attempt reached one, is reported before the failure itself.
    if (e_.closestResidual_) {
      e_.AddMessage(MessageSeverity::Warning,
                    "The closest point found leaves a residual of " +
                        InvariantNumber::FormatG(*e_.closestResidual_, 6) +
                        ", above Tolerance F (" + InvariantNumber::FormatG(e_.TolF, 6) +
                        "); the system is not solved.",
                    -1);
    }
    // The failed attempt decides the termination kind; without one, the kind is NotConverged.
    const Termination kind = failed_ ? failed_->Summary.Kind : Termination::NotConverged;
    if (failed_) {
      e_.Fail(kind, FailureText(*failed_));
    } else if (e_.HasLoadError) {
      e_.Fail(Termination::Failed, e_.LoadErrorText);
    } else {
      e_.Fail(kind,
              "No solution was found. \r\nPlease check the equations, provide better first "
              "estimates, and try again.");
    }
  }

  // Appends the attempt's iteration count to its message, for example "... (Attempt used 12
  // iterations.)".
  static std::string FailureText(const AttemptResult& attempt) {
    const std::string text = attempt.Summary.Message.empty()
                                 ? "No valid solution was found on Method " +
                                       InvariantNumber::FormatInt(attempt.Method) + " (" +
                                       GetMethodName(attempt.Method) + ")."
                                 : attempt.Summary.Message;
    return text + " (Attempt used " + InvariantNumber::FormatInt(attempt.Summary.Iterations) +
           " iterations.)";
  }

  EngNle& e_;
  // Whether the program constrains a root, and whether a hint names the
  // method: together they choose the one method or the chain.
  bool hasConstraints_ = false;
  bool hintGiven_ = false;
  // The attempt whose failure the report names when nothing solves.
  std::optional<AttemptResult> failed_;
};

// A new SystemSearch per call, so no search flags or failed attempt carry over.
void EngNle::FindSystemRoots() {
  SystemSearch(*this).Run();
}

void EngNle::WriteSystemReport(HelperJsonWriter& writer, bool indented) {
  if (failure_) {
    AppendFailure(writer, *failure_);
    return;
  }
  WriteSystemSolution(writer, indented);
}

// Parser holds the root values at positions 0 to n-1 and the explicit values after them, so root i
// reads slot i - 1 and explicit j reads slot n + j - 1. Rows that are missing are skipped.
std::optional<std::string> EngNle::CollectSystemSolution() {
  const int n = ImplicitCount;
  const int e = ExplicitCount;
  for (int i = 1; i <= n; ++i) {
    auto row = SummaryRows.find(ImplicitVariables[static_cast<std::size_t>(i)]);
    if (row == SummaryRows.end()) continue;
    row->second.Value = Parser.VariableValue(i - 1);
    row->second.Fx = Residuals[static_cast<std::size_t>(i)];
  }
  if (e >= 1) {
    EvaluateExplicitValues(ExplicitValues);
    for (int j = 1; j <= e; ++j) {
      auto row = SummaryRows.find(ExplicitVariables[static_cast<std::size_t>(j)]);
      if (row == SummaryRows.end()) continue;
      // Explicit variables have no residual, so their Fx is 0.
      row->second.Value = Parser.VariableValue(n + j - 1);
      row->second.Fx = 0;
    }
  }
  // A load error from evaluating the explicit values is returned before the finite checks run.
  if (HasLoadError) return LoadErrorText;

  struct Field {
    const char* label;
    double value;
  };
  // The first non-finite number of a row ends the report with its name.
  auto firstInvalid = [](const ResultsSummaryRowValues& row,
                         std::initializer_list<Field> fields) -> std::optional<std::string> {
    for (const Field& f : fields) {
      if (!std::isfinite(f.value)) {
        return "Invalid numeric value calculated for variable " + row.Name + f.label +
               InvariantNumber::ToShortest(f.value) + ". ";
      }
    }
    return std::nullopt;
  };
  // Root rows are checked before explicit rows, and within a row the fields are checked in the
  // order listed. The first bad value is the one reported.
  for (const auto& [name, row] : SummaryRows) {
    if (!row.IsRoot) continue;
    if (auto error = firstInvalid(row, {{" with value ", row.Value},
                                        {" with Fx value ", row.Fx},
                                        {" with InitialGuessValue value ", row.InitialValue},
                                        {" with InitialFx value ", row.InitialFx}})) {
      return error;
    }
  }
  // Explicit rows have no residual columns, so only their value and their initial value are
  // checked.
  for (const auto& [name, row] : SummaryRows) {
    if (row.IsRoot) continue;
    if (auto error = firstInvalid(row, {{" with value ", row.Value},
                                        {" with InitialGuessValue value ", row.InitialValue}})) {
      return error;
    }
  }
  return std::nullopt;
}

void EngNle::WriteSystemSolution(HelperJsonWriter& writer, bool indented) {
  const int n = ImplicitCount;
  const int e = ExplicitCount;
  std::vector<std::string> roots;
  std::vector<std::string> explicits;
  // Roots and explicits are listed in SummaryRows' iteration order, each kind numbered from 1 on
  // its own.
  for (const auto& [name, row] : SummaryRows) {
    if (row.IsRoot) {
      HelperJsonWriter item(indented);
      item.AddNumber("index", static_cast<float>(roots.size() + 1));
      item.AddStr("var", row.Name);
      item.AddNumber("val", row.Value);
      item.AddNumber("fx", row.Fx);
      item.AddNumber("ini_guess", row.InitialValue);
      item.AddNumber("fx_at_ini_guess", row.InitialFx);
      roots.push_back(item.FinalizeJson().value_or("{}"));
    }
  }
  for (const auto& [name, row] : SummaryRows) {
    if (!row.IsRoot) {
      HelperJsonWriter item(indented);
      item.AddNumber("index", static_cast<float>(explicits.size() + 1));
      item.AddStr("var", row.Name);
      item.AddNumber("val", row.Value);
      item.AddNumber("ini_guess", row.InitialValue);
      explicits.push_back(item.FinalizeJson().value_or("{}"));
    }
  }
  writer.AddRawNestedArrayObjects("calc_roots_summary", roots);
  writer.AddRawNestedArrayObjects("calc_expl_summary", explicits);
  if (Program) {
    writer.AddDictionary("Hints", Program->Hints);
  } else {
    writer.AddDictionary("Hints", std::vector<std::pair<std::string, std::string>>{});
  }

  HelperJsonWriter settings(indented);
  settings.AddNumber("Number of equations", static_cast<float>(n + e));
  settings.AddNumber("Implicit equations", static_cast<float>(n));
  settings.AddNumber("Explicit equations", static_cast<float>(e));
  settings.AddStr("Elapsed time", ElapsedTimeText::Seconds(ElapsedMilliseconds(), 2));
  settings.AddStr("Solution method", SolutionMethodString());
  settings.AddNumber("Max iterations", static_cast<float>(MaxIterations));
  settings.AddNumber("Tolerance F", TolF);
  // Only the settings that the reported method uses are written.
  switch (SolutionMethodIndex()) {
    case 0:
      settings.AddNumber("Tolerance X", TolX);
      break;
    case 1:
      settings.AddNumber("Tolerance X", TolX);
      settings.AddNumber("Tolerance min", MinTol);
      break;
    case 2:
      settings.AddNumber("Tolerance X", TolX);
      settings.AddNumber("Tolerance min", MinTol);
      settings.AddNumber("eps", Eps);
      break;
    case 3:
      settings.AddNumber("# of iterations used", static_cast<float>(ConstrainedIterations));
      break;
    default:
      break;
  }
  writer.AddNestedObject("Settings", settings);
  AppendOverallStateAndMessages(writer, std::nullopt);
}

}  // namespace varkolin
