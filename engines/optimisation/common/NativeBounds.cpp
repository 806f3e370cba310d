/*
 * Implements the box-bound helpers the solvers share: validation of the bound arrays, clamping,
 * clamped steps, masking of moves blocked at an active bound, and a finite-difference gradient
 * kept inside the box. Every helper first checks its arrays' lengths through RequireLength, which
 * throws std::out_of_range naming the operation, the array and both sizes; arrays longer than
 * needed pass.
 */
#include "engines/optimisation/common/NativeBounds.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>

#include "engines/kernels/Box.h"
#include "engines/kernels/DenseVector.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"

namespace varkolin {
namespace {

void RequireLength(const char* operation, const char* name, const std::vector<double>& array,
                   std::size_t needed) {
  if (array.size() < needed) {
    throw std::out_of_range(std::string(operation) + ": '" + name + "' has " +
                            std::to_string(array.size()) + " elements; " + std::to_string(needed) +
                            " are needed.");
  }
}

// Both bounds of the box cover the `needed` coordinates.
void RequireBounds(const char* operation, const std::vector<double>& lower,
                   const std::vector<double>& upper, std::size_t needed) {
  RequireLength(operation, "lower", lower, needed);
  RequireLength(operation, "upper", upper, needed);
}

// Zeroes each component of `v` that would move x out through a bound it
// is within `tol` of, where x moves along `sign` times v: a direction moves
// along itself, a gradient's descent against it.
void ZeroBlockedMoves(const char* operation, std::vector<double>& v, double sign,
                      const std::vector<double>& x, const std::vector<double>& lower,
                      const std::vector<double>& upper, double tol) {
  // The length of v sets how many entries x and both bounds must have.
  RequireLength(operation, "x", x, v.size());
  RequireBounds(operation, lower, upper, v.size());
  // Example: x[i] = 0 at lower 0 with tol 1e-8 and a gradient entry of 3: descent moves along −3,
  // so sign * v = −3 < 0 and the entry is zeroed. A variable within tol of both bounds loses moves
  // in either direction.
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (x[i] <= lower[i] + tol && sign * v[i] < 0) v[i] = 0;
    if (x[i] >= upper[i] - tol && sign * v[i] > 0) v[i] = 0;
  }
}

}  // namespace

bool NativeBounds::TryValidate(const std::vector<double>* lower, const std::vector<double>* upper,
                               int n, std::string& error) {
  // A null array, a negative n or a length other than n fails before any element is read.
  if (lower == nullptr || upper == nullptr || n < 0 ||
      lower->size() != static_cast<std::size_t>(n) ||
      upper->size() != static_cast<std::size_t>(n)) {
    error = "Lower and upper bound arrays must match the decision-variable count.";
    return false;
  }
  for (std::size_t i = 0; i < lower->size(); ++i) {
    const double lo = (*lower)[i];
    const double hi = (*upper)[i];
    // Only NaN and lo > hi fail: equal bounds (a fixed variable) and infinite bounds pass.
    if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
      error = "Invalid bounds at index " + std::to_string(i) +
              ": lower must be less than or equal to upper.";
      return false;
    }
  }
  // The error string is cleared on success, so a message left from an earlier call does not
  // survive.
  error.clear();
  return true;
}

void NativeBounds::ClampInPlace(std::vector<double>& x, const std::vector<double>& lower,
                                const std::vector<double>& upper) {
  RequireBounds("ClampInPlace", lower, upper, x.size());
  // A NaN component compares false both ways and is left as NaN.
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] < lower[i]) x[i] = lower[i];
    if (x[i] > upper[i]) x[i] = upper[i];
  }
}

std::vector<double> NativeBounds::AddClamped(const std::vector<double>& x,
                                             const std::vector<double>& d,
                                             const std::vector<double>& lower,
                                             const std::vector<double>& upper, double alpha) {
  // d must be at least as long as x; DenseVector does the clamping itself.
  RequireLength("AddClamped", "d", d, x.size());
  RequireBounds("AddClamped", lower, upper, x.size());
  return DenseVector::AddClamped(x, d, alpha, lower, upper, 0.0);
}

void NativeBounds::MaskDirectionInPlace(std::vector<double>& d, const std::vector<double>& x,
                                        const std::vector<double>& lower,
                                        const std::vector<double>& upper, double tol) {
  ZeroBlockedMoves("MaskDirectionInPlace", d, 1.0, x, lower, upper, tol);
}

std::vector<double> NativeBounds::ProjectGradient(const std::vector<double>& g,
                                                  const std::vector<double>& x,
                                                  const std::vector<double>& lower,
                                                  const std::vector<double>& upper, double tol) {
  std::vector<double> p = g;
  // Sign −1: the solver moves against the gradient, so the blocked-move test is applied to −g.
  ZeroBlockedMoves("ProjectGradient", p, -1.0, x, lower, upper, tol);
  return p;
}

NativeBounds::GradientResult NativeBounds::FiniteDifferenceGradient(
    const Objective& f, const std::vector<double>& x, const std::vector<double>& lower,
    const std::vector<double>& upper, double relStep, double minStep) {
  RequireBounds("FiniteDifferenceGradient", lower, upper, x.size());
  GradientResult result;
  // The objective at x counts as the first evaluation; every later call goes through the
  // evaluation callback below and adds one.
  result.F0 = f(x);
  result.Evaluations = 1;
  result.Gradient.assign(x.size(), 0.0);
  using FD = FiniteDifferenceJacobian;
  const Box box(lower, upper);
  std::vector<double> w = x;
  // Differences are taken in the copy w, so x itself is never changed. The step callback gives
  // coordinate i a step from ScaledStep, shortened by ShortenIntoBox so the trial value stays
  // within the box.
  FD::SidedGradient(
      std::span<double>(w), {.f0 = result.F0, .finiteFallback = true},
      [&](std::size_t i, double xi) {
        return std::optional(FD::ShortenIntoBox(box, i, xi, FD::ScaledStep(xi, relStep, minStep)));
      },
      [&] {
        const double value = f(w);
        ++result.Evaluations;
        return value;
      },
      result.Gradient);
  return result;
}

}  // namespace varkolin
