#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/kernels/LuSolver.h"
#include "engines/kernels/SolveSummary.h"
#include "language/program/CancellationState.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// Solves a program of linear equations: every executable line is one
// equation, the system A·x = b gets one column per distinct variable, LU
// solves it and the LEQ report answers. One engine per solve request: the
// caller stores the loaded program in `Program`, then calls
// IsLinearEquaionsSet and, when that holds, GenerateJsonLeqReport.
class EngLeq {
 public:
  ProgramMetaData Program;
  // Variable name → 0-based column, in ordinal name order once the set is read.
  std::unordered_map<std::string, int> VariableIndex;
  // Column → variable name; the inverse of VariableIndex.
  std::map<int, std::string> IndexVariable;
  // A and b, 0-based; row j is equation j, column k the variable of index k.
  LuSolver::Matrix Matrix;
  std::vector<double> Constants;
  int VariableCount = 0;

  EngLeq() = default;

  // Reads the program's lines into the system. True when every line was read
  // and there are as many equations as distinct variables; otherwise false
  // with one Error message, and lines after a bad one are not read. A stop
  // request seen while reading also gives false, with an Aborted Summary.
  bool IsLinearEquaionsSet();

  // Reads one equation. Constants go to the right-hand side, variable terms
  // to the left. On failure `error` says why; a refused term is named, with
  // "Line n: " in front when lineNumber > 0.
  static bool IsLinearEquationLine(std::string_view line,
                                   std::unordered_map<std::string, double>& coefficients,
                                   double& constant, std::string& error, int lineNumber = 0);

  // Solves the system and writes the LEQ report (compact unless indented).
  // Never throws: a failure inside is written into the report instead, and
  // into Summary.
  std::string GenerateJsonLeqReport(bool indented);

  // How the last report's solve ended; values are usable only when every
  // one is finite.
  const SolveSummary& Summary() const { return summary_; }

  // Callers read the diagnostics and may append their own.
  std::vector<MessageItem>& MessageList() { return messageList_; }
  const std::vector<MessageItem>& MessageList() const { return messageList_; }

  // The solve stops once asked to (by the caller, or through the flag it
  // follows): between the lines it reads, the rows it lays out, the panels
  // of its factorisation and before the condition estimate.
  CancellationState& Cancellation() { return *cancellation_; }

  // "12.345 ms" below a second, "1.500 sec" from one second on.
  static std::string FormatElapsedTime(double milliseconds);

 private:
  // LU on the system read; fills the solution and the summary, returns the
  // elapsed milliseconds.
  double SolveSystem();

  // Whether this solve was asked to stop (checked between its long steps).
  bool StopRequested() const;

  // What the values are worth: an Error when they could not be computed, a
  // Warning when the condition of the system leaves few of their digits.
  void JudgeSolve(int code, const LuSolver::Factors& factors);

  std::vector<MessageItem> messageList_;
  // Held apart so that an engine can still be moved (a stop request cannot).
  std::unique_ptr<CancellationState> cancellation_ = std::make_unique<CancellationState>();
  std::vector<double> solution_;
  bool solved_ = false;
  bool singular_ = false;
  SolveSummary summary_;
};

}  // namespace varkolin
