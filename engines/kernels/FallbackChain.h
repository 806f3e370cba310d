#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>

#include "engines/kernels/SolveSummary.h"

namespace varkolin {

// One try of one method of a fallback chain: how it ended and what it left.
template <class Values>
struct Attempt {
  int Method = 0;
  SolveSummary Summary;
  // An error that no later method can avoid (the model itself cannot be
  // evaluated): the chain stops at this attempt.
  bool EndsChain = false;
  Values Result{};
};

// The end of a chain: the attempt that converged, or the last one tried.
template <class Values>
struct ChainRun {
  Attempt<Values> Last;
  // Position in the chain of Last; the chain was accepted when it converged.
  std::size_t Position = 0;
  bool Accepted() const { return Last.Summary.Converged(); }
};

// Tries the methods in their order until one converges. An aborted attempt
// or one that ends the chain stops it at once. Between a failed attempt and
// the next method, onFallback(failed attempt, next method) runs, so that the
// caller can say why it falls back.
template <class Values, class Methods, class Try, class OnFallback>
ChainRun<Values> RunFallbackChain(const Methods& methods, Try&& tryMethod,
                                  OnFallback&& onFallback) {
  ChainRun<Values> run;
  const std::size_t count = std::size(methods);
  for (std::size_t i = 0; i < count; ++i) {
    run.Last = tryMethod(methods[i]);
    run.Last.Method = methods[i];
    run.Position = i;
    const Termination kind = run.Last.Summary.Kind;
    if (kind == Termination::Converged || kind == Termination::Aborted || run.Last.EndsChain) break;
    if (i + 1 < count) onFallback(std::as_const(run.Last), methods[i + 1]);
  }
  return run;
}

}  // namespace varkolin
