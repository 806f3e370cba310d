#include "engines/kernels/LuDecomposition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

namespace varkolin {

namespace {

using Status = LuDecomposition::Status;
using Outcome = LuDecomposition::Outcome;

bool PivotFails(double pivot, const LuDecomposition::FactorRules& rules) {
  const double magnitude = std::fabs(pivot);
  if (rules.nonFinitePivotFails && !std::isfinite(pivot)) return true;
  return rules.floorIncluded ? magnitude <= rules.pivotFloor : magnitude < rules.pivotFloor;
}

// The trailing update of one row in one pivot step: the entry receives
// exactly one product, subtracted after the rounding of the product, so the
// compiler may run it in vector lanes without changing a bit (the build
// forbids fused multiply-adds).
inline void EliminateRow(double* __restrict r, const double* __restrict p, int j, int n,
                         double pivot) {
  r[j] /= pivot;
  const double multiplier = r[j];
  for (int k = j + 1; k < n; ++k) r[k] -= multiplier * p[k];
}

// Candidates are compared as if every row had first been scaled to a largest
// entry of 1; a row without a non-zero entry fails before anything changes.
template <class RowAt>
Outcome ScaleRows(RowAt row, int n, int base, std::vector<double>& scaling) {
  for (int i = 0; i < n; ++i) {
    const double* r = row(i);
    double big = 0.0;
    for (int j = 0; j < n; ++j) {
      const double magnitude = std::fabs(r[j]);
      if (magnitude > big) big = magnitude;
    }
    if (big == 0.0) return {Status::kZeroRow, i};
    scaling[base + i] = 1.0 / big;
  }
  return {};
}

// Chooses the pivot of step j among rows j..n-1 and exchanges whole rows.
template <class RowAt>
void ChoosePivot(RowAt row, int j, int n, int base, const LuDecomposition::FactorRules& rules,
                 std::vector<int>& pivots, double& parity, std::vector<double>& scaling) {
  // A column of NaNs chooses no row; the diagonal row then stays, so that
  // no row outside the block is ever swapped in.
  int pivotRow = j;
  double big = 0.0;
  for (int i = j; i < n; ++i) {
    double candidate = std::fabs(row(i)[j]);
    if (rules.implicitScaling) candidate = scaling[base + i] * candidate;
    if (rules.laterRowWinsTies ? candidate >= big : candidate > big) {
      big = candidate;
      pivotRow = i;
    }
  }
  if (pivotRow != j) {
    std::swap_ranges(row(j), row(j) + n, row(pivotRow));
    parity = -parity;
    if (rules.implicitScaling) scaling[base + pivotRow] = scaling[base + j];
  }
  pivots[base + j] = base + pivotRow;
}

// The elimination on rows reached through row(i), a pointer to element 0 of
// block row i. Unchecked, the pivot test alone decides a failure and a caller
// that must stop on a non-finite value checks the result once. Checked, every
// multiplier and updated entry is tested: only the rare factorisation that
// produced a non-finite value under stopOnNonFinite runs it again so, to stop
// at the same step and leave the same partial factors as the test would have
// everywhere.
template <bool kStopOnNonFinite, class RowAt>
Outcome FactorRows(RowAt row, int n, int base, const LuDecomposition::FactorRules& rules,
                   std::vector<int>& pivots, double& parity, std::vector<double>& scaling) {
  parity = 1.0;
  if (rules.implicitScaling) {
    const Outcome scaled = ScaleRows(row, n, base, scaling);
    if (!scaled.Ok()) return scaled;
  }

  for (int j = 0; j < n; ++j) {
    ChoosePivot(row, j, n, base, rules, pivots, parity, scaling);
    double* pivotRowData = row(j);
    if (PivotFails(pivotRowData[j], rules)) {
      if (rules.floorReplacesFailedPivot) pivotRowData[j] = rules.pivotFloor;
      return {Status::kSmallPivot, j};
    }
    const double pivot = pivotRowData[j];
    for (int i = j + 1; i < n; ++i) {
      double* r = row(i);
      if constexpr (kStopOnNonFinite) {
        r[j] /= pivot;
        if (!std::isfinite(r[j])) return {Status::kNonFinite, j};
        const double multiplier = r[j];
        for (int k = j + 1; k < n; ++k) {
          r[k] -= multiplier * pivotRowData[k];
          if (!std::isfinite(r[k])) return {Status::kNonFinite, j};
        }
      } else {
        EliminateRow(r, pivotRowData, j, n, pivot);
      }
    }
  }
  return {};
}

// The blocked elimination. Steps are taken a panel of columns at a time:
// inside the panel as above but only on the panel's columns, after which the
// columns to its right receive the panel's steps in one pass, the rows of U
// first (each row after the steps above it), then the rows below from a
// register tile. A panel is itself factored that way, halved down to a few
// columns, so that most of its work is tile work too. Every entry still
// receives its products one at a time, subtracted in the order of the
// steps, and every pivot is chosen on the same values, so the factors are
// bit for bit those of the unblocked elimination; what changes is that the
// trailing matrix is read and written once per panel instead of once per
// step.
//
// A 4 x 4 tile is eight SSE2 registers of running values, two more for a
// row of U and one for a product, within the sixteen the baseline has. A
// build for a machine with 256-bit or wider registers takes 4 x 8: eight
// AVX registers or four AVX-512 ones, whose updates still each wait only on
// their own running value. The width changes which entries share a
// register, never the order of any entry's products. The panel width
// trades the passes over the trailing matrix against the work left to the
// narrow panels.
constexpr int kPanel = 32;
constexpr int kNarrowPanel = 8;
// Up to this order the whole block stays in the first-level cache, and the
// plain elimination beats the blocked one's packing and bookkeeping.
constexpr int kUnblocked = 64;
constexpr int kTileRows = 4;
// Rows of a panel's update between two looks at a stop request: a few
// milliseconds of work in the largest systems.
constexpr int kRowsBetweenPolls = 256;
#ifdef __AVX2__
constexpr int kTileCols = 8;
#else
constexpr int kTileCols = 4;
#endif
constexpr int kTileGroup = 4;
constexpr int kGroupCols = kTileGroup * kTileCols;

// The running values of one tile receive steps 0..steps-1. The rows of U
// come packed by step (kTileCols per step), the multipliers by step too,
// each written twice so that a pair of them multiplies a pair of U's
// entries without a shuffle. (Written with the columns counting down, g++
// 12 keeps the lanes in memory order; counting up, it reverses every
// register and pays a shuffle per load.)
inline void UpdateTile(int steps, const double* __restrict l, const double* __restrict u,
                       std::size_t uStride, double (&c)[kTileRows][kTileCols]) {
  for (int k = 0; k < steps; ++k) {
    for (int r = 0; r < kTileRows; ++r) {
      for (int col = kTileCols - 1; col >= 0; --col) c[r][col] -= l[2 * r + (col & 1)] * u[col];
    }
    l += 2 * kTileRows;
    u += uStride;
  }
}

// On a contiguous row-major buffer (leading dimension n), without a test
// per update.
class BlockedElimination {
 public:
  BlockedElimination(double* m, int n, int base, const LuDecomposition::FactorRules& rules,
                     std::vector<int>& pivots, double& parity, std::vector<double>& scaling)
      : m_(m),
        n_(n),
        base_(base),
        ld_(static_cast<std::size_t>(n)),
        rules_(rules),
        pivots_(pivots),
        parity_(parity),
        scaling_(scaling),
        packedU_(static_cast<std::size_t>(kPanel) * static_cast<std::size_t>(n + kTileCols)),
        packedL_(static_cast<std::size_t>(kPanel) * kTileRows * 2),
        doubledL_(static_cast<std::size_t>(kPanel) * kPanel * 2) {}

  Outcome Run() {
    const auto row = [this](int i) { return Row(i); };
    parity_ = 1.0;
    if (rules_.implicitScaling) {
      const Outcome scaled = ScaleRows(row, n_, base_, scaling_);
      if (!scaled.Ok()) return scaled;
    }
    return FactorColumns(0, n_);
  }

 private:
  double* Row(int i) const { return m_ + static_cast<std::size_t>(i) * ld_; }

  // Takes the steps from..to-1 on columns from..to-1, the earlier steps
  // being done there. On failure at step j those columns are as the
  // unblocked elimination leaves them, which holds for the columns right of
  // them once they receive the steps from..j-1.
  Outcome FactorColumns(int from, int to) {
    const int width = to - from;
    if (width <= kNarrowPanel) return FactorNarrow(from, to);
    const int panel = width > kPanel ? kPanel : (width / 2 + kTileCols - 1) / kTileCols * kTileCols;
    // Only the outermost level is wider than a panel: a stop request is seen
    // once per kPanel columns and every kRowsBetweenPolls rows of their
    // update, which in a large system is most of the work.
    const bool polls = width > kPanel && rules_.cancelled != nullptr && *rules_.cancelled;
    for (int first = from; first < to; first += panel) {
      if (polls && (*rules_.cancelled)()) return {Status::kCancelled, first};
      const int last = std::min(to, first + panel);
      const Outcome outcome = FactorColumns(first, last);
      if (!UpdateRight(first, outcome.Ok() ? last : outcome.at, last, to, polls))
        return {Status::kCancelled, last};
      if (!outcome.Ok()) return outcome;
    }
    return {};
  }

  Outcome FactorNarrow(int from, int to) {
    const auto row = [this](int i) { return Row(i); };
    for (int j = from; j < to; ++j) {
      ChoosePivot(row, j, n_, base_, rules_, pivots_, parity_, scaling_);
      double* pivotRowData = Row(j);
      if (PivotFails(pivotRowData[j], rules_)) {
        if (rules_.floorReplacesFailedPivot) pivotRowData[j] = rules_.pivotFloor;
        return {Status::kSmallPivot, j};
      }
      const double pivot = pivotRowData[j];
      for (int i = j + 1; i < n_; ++i) EliminateRow(Row(i), pivotRowData, j, to, pivot);
    }
    return {};
  }

  // Gives columns first..last-1 the steps from..to-1; false when a stop
  // request (asked when polls) ended it part way.
  bool UpdateRight(int from, int to, int first, int last, bool polls = false) {
    const int steps = to - from;
    if (steps <= 0 || first >= last) return true;
    PackU(from, steps, first, last);
    for (int i = to; i < n_; i += kTileRows) {
      if (polls && (i - to) % kRowsBetweenPolls == 0 && i > to && (*rules_.cancelled)())
        return false;
      UpdateRows(i, std::min(kTileRows, n_ - i), from, steps, first, last);
    }
    return true;
  }

  // Finishes the rows from..from+steps-1 of U on columns first..last-1, each
  // row after the rows above it, and keeps them packed by step for the rows
  // below: kGroupCols columns per step side by side while whole groups
  // last, then kTileCols. Each entry's updates form a chain, so a group's
  // columns are worked on together to keep enough chains going; its
  // multipliers come doubled, as in UpdateTile.
  void PackU(int from, int steps, int first, int last) {
    double* doubled = doubledL_.data();
    for (int r = 0; r < steps; ++r) {
      const double* l = Row(from + r) + from;
      for (int k = 0; k < r; ++k) {
        doubled[(r * kPanel + k) * 2] = l[k];
        doubled[(r * kPanel + k) * 2 + 1] = l[k];
      }
    }
    double* packed = packedU_.data();
    int c = first;
    for (; c + kGroupCols <= last; c += kGroupCols) {
      for (int r = 0; r < steps; ++r) {
        double* u = Row(from + r) + c;
        const double* l = doubled + r * kPanel * 2;
        double v[kTileGroup][kTileCols];
        for (int t = 0; t < kTileGroup; ++t) {
          for (int col = 0; col < kTileCols; ++col) v[t][col] = u[t * kTileCols + col];
        }
        for (int k = 0; k < r; ++k) {
          const double* above = packed + static_cast<std::size_t>(k) * kGroupCols;
          for (int t = 0; t < kTileGroup; ++t) {
            for (int col = kTileCols - 1; col >= 0; --col) {
              v[t][col] -= l[2 * k + (col & 1)] * above[t * kTileCols + col];
            }
          }
        }
        double* target = packed + static_cast<std::size_t>(r) * kGroupCols;
        for (int t = 0; t < kTileGroup; ++t) {
          for (int col = 0; col < kTileCols; ++col) {
            target[t * kTileCols + col] = v[t][col];
            u[t * kTileCols + col] = v[t][col];
          }
        }
      }
      packed += static_cast<std::size_t>(steps) * kGroupCols;
    }
    for (; c < last; c += kTileCols) {
      const int width = std::min(kTileCols, last - c);
      for (int r = 0; r < steps; ++r) {
        double* u = Row(from + r);
        const double* l = doubled + r * kPanel * 2;
        double v[kTileCols] = {};
        for (int col = 0; col < width; ++col) v[col] = u[c + col];
        for (int k = 0; k < r; ++k) {
          const double* above = packed + static_cast<std::size_t>(k) * kTileCols;
          for (int col = kTileCols - 1; col >= 0; --col)
            v[col] -= l[2 * k + (col & 1)] * above[col];
        }
        for (int col = 0; col < kTileCols; ++col)
          packed[static_cast<std::size_t>(r) * kTileCols + col] = v[col];
        for (int col = 0; col < width; ++col) u[c + col] = v[col];
      }
      packed += static_cast<std::size_t>(steps) * kTileCols;
    }
  }

  // Rows i..i+height-1 below the steps: the multipliers packed by step, then
  // tile after tile along the row. Lanes past the edge of the range run on
  // zeros and are never stored.
  void UpdateRows(int i, int height, int from, int steps, int first, int last) {
    double* l = packedL_.data();
    for (int r = 0; r < kTileRows; ++r) {
      const double* source = r < height ? Row(i + r) + from : nullptr;
      for (int k = 0; k < steps; ++k) {
        const double multiplier = source != nullptr ? source[k] : 0.0;
        l[(k * kTileRows + r) * 2] = multiplier;
        l[(k * kTileRows + r) * 2 + 1] = multiplier;
      }
    }
    // Where PackU left the tile of each column c, and how far apart its steps are.
    const int grouped = first + (last - first) / kGroupCols * kGroupCols;
    const std::size_t groupSize = static_cast<std::size_t>(steps) * kGroupCols;
    const std::size_t tileSize = static_cast<std::size_t>(steps) * kTileCols;
    for (int c = first; c < last; c += kTileCols) {
      const int width = std::min(kTileCols, last - c);
      const bool inGroup = c < grouped;
      const double* packed =
          inGroup
              ? packedU_.data() + static_cast<std::size_t>((c - first) / kGroupCols) * groupSize +
                    static_cast<std::size_t>((c - first) % kGroupCols)
              : packedU_.data() +
                    static_cast<std::size_t>((grouped - first) / kGroupCols) * groupSize +
                    static_cast<std::size_t>((c - grouped) / kTileCols) * tileSize;
      const std::size_t stride = inGroup ? kGroupCols : kTileCols;
      double tile[kTileRows][kTileCols];
      if (height == kTileRows && width == kTileCols) {
        for (int r = 0; r < kTileRows; ++r) {
          const double* source = Row(i + r) + c;
          for (int col = 0; col < kTileCols; ++col) tile[r][col] = source[col];
        }
        UpdateTile(steps, l, packed, stride, tile);
        for (int r = 0; r < kTileRows; ++r) {
          double* target = Row(i + r) + c;
          for (int col = 0; col < kTileCols; ++col) target[col] = tile[r][col];
        }
      } else {
        for (int r = 0; r < kTileRows; ++r) {
          for (int col = 0; col < kTileCols; ++col) {
            tile[r][col] = r < height && col < width ? Row(i + r)[c + col] : 0.0;
          }
        }
        UpdateTile(steps, l, packed, stride, tile);
        for (int r = 0; r < height; ++r) {
          for (int col = 0; col < width; ++col) Row(i + r)[c + col] = tile[r][col];
        }
      }
    }
  }

  double* m_;
  int n_;
  int base_;
  std::size_t ld_;
  const LuDecomposition::FactorRules& rules_;
  std::vector<int>& pivots_;
  double& parity_;
  std::vector<double>& scaling_;
  std::vector<double> packedU_;
  std::vector<double> packedL_;
  std::vector<double> doubledL_;
};

// In place on the rows of the matrix, with the test of every update.
Outcome FactorInPlaceChecked(Matrix& a, int n, int base, const LuDecomposition::FactorRules& rules,
                             std::vector<int>& pivots, double& parity,
                             std::vector<double>& scaling) {
  const auto row = [&a, base](int i) { return a[base + i].data() + base; };
  return FactorRows<true>(row, n, base, rules, pivots, parity, scaling);
}

// On a contiguous row-major copy (leading dimension n), without a test per
// update.
Outcome FactorContiguous(double* m, int n, int base, const LuDecomposition::FactorRules& rules,
                         std::vector<int>& pivots, double& parity, std::vector<double>& scaling) {
  const std::size_t ld = static_cast<std::size_t>(n);
  const auto row = [m, ld](int i) { return m + static_cast<std::size_t>(i) * ld; };
  return FactorRows<false>(row, n, base, rules, pivots, parity, scaling);
}

Outcome FactorRowMajorBlock(double* m, int n, int base, const LuDecomposition::FactorRules& rules,
                            std::vector<int>& pivots, double& parity,
                            std::vector<double>& scaling) {
  return n <= kUnblocked ? FactorContiguous(m, n, base, rules, pivots, parity, scaling)
                         : BlockedElimination(m, n, base, rules, pivots, parity, scaling).Run();
}

bool AllFinite(const double* m, std::size_t count) {
  // Summing x * 0 turns any infinity or NaN into a NaN, without a branch
  // per element; independent lanes let the sums run in vector registers.
  constexpr std::size_t kLanes = 4;
  double probe[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) probe[lane] += m[i + lane] * 0.0;
  }
  for (; i < count; ++i) probe[0] += m[i] * 0.0;
  return probe[0] == 0.0 && probe[1] == 0.0 && probe[2] == 0.0 && probe[3] == 0.0;
}

// Small blocks (the integrators' iteration matrices, a Newton step of a few
// unknowns) are copied to the stack; larger ones to a buffer of their own,
// freed on return so that a large solve leaves no memory behind.
constexpr int kStackBlock = 16;

template <bool kSkipLeadingZeros, bool kChecked, class RowAt>
Outcome SolveInPlace(RowAt row, int n, int base, std::span<const int> pivots,
                     std::vector<double>& b, double pivotFloor) {
  double* x = b.data() + base;

  // The first non-zero element of the permuted right-hand side, once met.
  int first = -1;
  int i = 0;
  if constexpr (!kSkipLeadingZeros) {
    // Four rows at a time when b is already in row order: each row's sum
    // still takes its terms one by one from the left, but four sums advance
    // side by side instead of waiting on one another's rounding.
    if (pivots.empty()) {
      for (; i + 4 <= n; i += 4) {
        const double* r0 = row(i);
        const double* r1 = row(i + 1);
        const double* r2 = row(i + 2);
        const double* r3 = row(i + 3);
        double s0 = x[i];
        double s1 = x[i + 1];
        double s2 = x[i + 2];
        double s3 = x[i + 3];
        for (int j = 0; j < i; ++j) {
          const double xj = x[j];
          s0 -= r0[j] * xj;
          s1 -= r1[j] * xj;
          s2 -= r2[j] * xj;
          s3 -= r3[j] * xj;
        }
        if (kChecked && !std::isfinite(s0)) return {Status::kNonFinite, i};
        x[i] = s0;
        s1 -= r1[i] * x[i];
        if (kChecked && !std::isfinite(s1)) return {Status::kNonFinite, i + 1};
        x[i + 1] = s1;
        s2 -= r2[i] * x[i];
        s2 -= r2[i + 1] * x[i + 1];
        if (kChecked && !std::isfinite(s2)) return {Status::kNonFinite, i + 2};
        x[i + 2] = s2;
        s3 -= r3[i] * x[i];
        s3 -= r3[i + 1] * x[i + 1];
        s3 -= r3[i + 2] * x[i + 2];
        if (kChecked && !std::isfinite(s3)) return {Status::kNonFinite, i + 3};
        x[i + 3] = s3;
      }
    }
  }
  for (; i < n; ++i) {
    double sum = x[i];
    if (!pivots.empty()) {
      const int ip = pivots[base + i] - base;
      sum = x[ip];
      x[ip] = x[i];
    }
    const double* r = row(i);
    if (kSkipLeadingZeros) {
      if (first >= 0) {
        for (int j = first; j < i; ++j) sum -= r[j] * x[j];
      } else if (sum != 0.0) {
        first = i;
      }
    } else {
      for (int j = 0; j < i; ++j) sum -= r[j] * x[j];
    }
    if (kChecked && !std::isfinite(sum)) return {Status::kNonFinite, i};
    x[i] = sum;
  }

  for (int i = n - 1; i >= 0; --i) {
    const double* r = row(i);
    const double pivot = r[i];
    if (kChecked && (!std::isfinite(pivot) || std::fabs(pivot) <= pivotFloor)) {
      return {Status::kSmallPivot, i};
    }
    double sum = x[i];
    for (int j = i + 1; j < n; ++j) sum -= r[j] * x[j];
    x[i] = sum / pivot;
    if (kChecked && !std::isfinite(x[i])) return {Status::kNonFinite, i};
  }
  return {};
}

}  // namespace

LuDecomposition::Outcome LuDecomposition::Factor(Matrix& a, int n, int base,
                                                 const FactorRules& rules, std::vector<int>& pivots,
                                                 double& parity, std::vector<double>& scaling) {
  if (n <= 0) {
    parity = 1.0;
    return {};
  }
  if (rules.cancelled != nullptr && *rules.cancelled && (*rules.cancelled)())
    return {Status::kCancelled, 0};
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::array<double, kStackBlock * kStackBlock> small;
  // Every element is written by the copy below, so the buffer is not
  // cleared first: clearing a large one costs as much as the copy.
  std::unique_ptr<double[]> large;
  double* m = small.data();
  if (n > kStackBlock) {
    large.reset(new double[count]);
    m = large.get();
  }
  for (int i = 0; i < n; ++i) {
    const double* source = a[base + i].data() + base;
    std::copy(source, source + n, m + static_cast<std::size_t>(i) * n);
  }

  const Outcome outcome = FactorRowMajorBlock(m, n, base, rules, pivots, parity, scaling);
  // A zero row fails before anything is written; a stopped solve wants
  // nothing more of the matrix.
  if (outcome.status == Status::kZeroRow || outcome.status == Status::kCancelled) return outcome;
  // Once non-finite, an entry stays so through every later update, so one
  // look at the result tells whether the per-update test would have
  // stopped; only then is the work redone with it, for its step and state.
  if (rules.stopOnNonFinite && !AllFinite(m, count)) {
    return FactorInPlaceChecked(a, n, base, rules, pivots, parity, scaling);
  }
  for (int i = 0; i < n; ++i) {
    const double* source = m + static_cast<std::size_t>(i) * n;
    std::copy(source, source + n, a[base + i].data() + base);
  }
  return outcome;
}

namespace {

template <class RowAt>
Outcome SolveWithRows(RowAt row, int n, int base, std::span<const int> pivots,
                      std::vector<double>& b, const LuDecomposition::SolveRules& rules) {
  if (rules.skipLeadingZeros) {
    return rules.checked ? SolveInPlace<true, true>(row, n, base, pivots, b, rules.pivotFloor)
                         : SolveInPlace<true, false>(row, n, base, pivots, b, rules.pivotFloor);
  }
  return rules.checked ? SolveInPlace<false, true>(row, n, base, pivots, b, rules.pivotFloor)
                       : SolveInPlace<false, false>(row, n, base, pivots, b, rules.pivotFloor);
}

}  // namespace

LuDecomposition::Outcome LuDecomposition::Solve(const Matrix& lu, int n, int base,
                                                std::span<const int> pivots, std::vector<double>& b,
                                                const SolveRules& rules) {
  const auto row = [&lu, base](int i) { return lu[base + i].data() + base; };
  return SolveWithRows(row, n, base, pivots, b, rules);
}

LuDecomposition::Outcome LuDecomposition::FactorRowMajor(double* m, int n, const FactorRules& rules,
                                                         std::vector<int>& pivots, double& parity) {
  if (n <= 0) {
    parity = 1.0;
    return {};
  }
  if (rules.cancelled != nullptr && *rules.cancelled && (*rules.cancelled)())
    return {Status::kCancelled, 0};
  std::vector<double> scaling(rules.implicitScaling ? static_cast<std::size_t>(n) : 0);
  const Outcome outcome = FactorRowMajorBlock(m, n, 0, rules, pivots, parity, scaling);
  if (outcome.status == Status::kZeroRow || outcome.status == Status::kCancelled) return outcome;
  if (rules.stopOnNonFinite &&
      !AllFinite(m, static_cast<std::size_t>(n) * static_cast<std::size_t>(n)))
    return {Status::kNonFinite, -1};
  return outcome;
}

LuDecomposition::Outcome LuDecomposition::SolveRowMajor(const double* lu, int n,
                                                        std::span<const int> pivots,
                                                        std::vector<double>& b,
                                                        const SolveRules& rules) {
  const std::size_t ld = static_cast<std::size_t>(n);
  const auto row = [lu, ld](int i) { return lu + static_cast<std::size_t>(i) * ld; };
  return SolveWithRows(row, n, 0, pivots, b, rules);
}

}  // namespace varkolin
