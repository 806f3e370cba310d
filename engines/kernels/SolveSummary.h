#pragma once

#include <string>
#include <utility>

namespace varkolin {

// How a solve ended.
enum class Termination {
  Converged,     // the method reached its answer
  NotConverged,  // it ran and stopped without one (limit, singular system, no root)
  Failed,        // an error stopped it (evaluation error, exception, report not written)
  Aborted,       // the caller's stop request ended it
};

// What happened in one solve, kept by the engine after its solve step: the
// report is written from it and the dispatcher judges the outcome from it,
// never from the report's text.
struct SolveSummary {
  Termination Kind = Termination::NotConverged;
  // Why it did not converge (empty when it did).
  std::string Message;
  int Iterations = 0;
  // Values that a reader may use: finite, and from a converged method or a
  // run the user asked to see as it stands.
  bool HasUsableValues = false;

  bool Converged() const { return Kind == Termination::Converged; }

  static SolveSummary Success(int iterations = 0) {
    return {Termination::Converged, std::string(), iterations, true};
  }
  static SolveSummary Stopped(Termination kind, std::string message, int iterations = 0) {
    return {kind, std::move(message), iterations, false};
  }
};

}  // namespace varkolin
