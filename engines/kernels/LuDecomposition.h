#pragma once

#include <functional>
#include <span>
#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/Matrix.h"

namespace varkolin {

// Gaussian elimination with partial pivoting, in place, on the n x n block
// of a matrix that starts at row and column `base` (0 for the 0-based
// callers, 1 for the 1-based ones, whose row 0 and column 0 stay untouched).
// On success the multipliers of the unit lower triangle stand below the
// diagonal and U on and above it, rows exchanged as the pivots chose.
//
// Every LU factorisation and LU solve of the engines is this one; the edge
// rules in which they differ (how a pivot is chosen, when it is too small,
// whether a NaN may serve, whether a non-finite entry stops the work) are
// the rules passed in. The elimination order is fixed: each entry receives
// its updates in the order of the pivot steps, which is also the order of
// the classic column-by-column (Crout) formulation, so both give the same
// bits.
class LuDecomposition {
 public:
  LuDecomposition() = delete;

  struct FactorRules {
    // Candidates are compared as if every row had first been scaled to a
    // largest entry of 1; a row without a non-zero entry then fails before
    // the matrix is touched.
    bool implicitScaling = false;
    // Of equally good candidates the later row wins, otherwise the first.
    bool laterRowWinsTies = false;
    // A pivot fails when its magnitude is below the floor, or at it too
    // when floorIncluded.
    double pivotFloor = 0.0;
    bool floorIncluded = true;
    // A pivot that is not finite fails; otherwise the elimination goes on
    // with it and the NaN spreads into the factors.
    bool nonFinitePivotFails = false;
    // A failing pivot is overwritten by the floor before the factorisation
    // stops, as the classic 1-based kernel leaves it.
    bool floorReplacesFailedPivot = false;
    // The factorisation stops at the first multiplier or updated entry that
    // is not finite.
    bool stopOnNonFinite = false;
    // Asked between panels of a large factorisation (never per element): a
    // true answer stops it as cancelled, the matrix left as it was. Held
    // by pointer so that the rules stay a literal type; the function must
    // outlive the call.
    const std::function<bool()>* cancelled = nullptr;
  };

  struct SolveRules {
    // The forward sweep starts at the first non-zero element of the
    // permuted right-hand side: less work on unit vectors, but a zero times
    // an infinite multiplier is then skipped instead of making a NaN.
    bool skipLeadingZeros = false;
    // Fail on a diagonal element that is not finite or whose magnitude is
    // at most pivotFloor, and on any value of the sweeps that is not finite.
    bool checked = false;
    double pivotFloor = 0.0;
  };

  // kSingular: a pivot failed the floor, or a row is zero; kNonFinite: an
  // entry or a value of the sweeps is not finite; kCancelled: the caller's
  // stop request.
  struct Outcome : KernelOutcome {
    // The zero row, or the step (column, or row of a sweep) that failed,
    // counted from the base.
    int at = 0;
    // With kSingular: `at` is a row found zero by the implicit scaling,
    // before the matrix was touched.
    bool zeroRow = false;
  };

  // Factors a[base..base+n-1][base..base+n-1] in place. pivots[base + j]
  // receives the row exchanged with row base + j at step j (both counted
  // from the base) and parity the sign of the permutation. scaling needs
  // base + n elements with implicitScaling and is untouched otherwise. On
  // failure a is left partly factored.
  static Outcome Factor(Matrix& a, int n, int base, const FactorRules& rules,
                        std::vector<int>& pivots, double& parity, std::vector<double>& scaling);

  // Solves A x = b with the factors of a successful Factor: b[base..] holds
  // the right-hand side on entry and the solution on return. An empty
  // pivots says that b is already in the factors' row order.
  static Outcome Solve(const Matrix& lu, int n, int base, std::span<const int> pivots,
                       std::vector<double>& b, const SolveRules& rules);

  // The same on an n x n row-major array (row i at m + i * n), base 0, in
  // place: a large system then needs no second copy. The one difference is
  // that the work is never redone with the per-update test: with
  // stopOnNonFinite, factors that are not all finite are answered kNonFinite
  // at -1 (the step unknown, the array meaningless), for the caller to redo
  // on its rows where it needs the step.
  static Outcome FactorRowMajor(double* m, int n, const FactorRules& rules,
                                std::vector<int>& pivots, double& parity);
  static Outcome SolveRowMajor(const double* lu, int n, std::span<const int> pivots,
                               std::vector<double>& b, const SolveRules& rules);
};

}  // namespace varkolin
