#include "engines/kernels/LuDecomposition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

namespace varkolin {

namespace {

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

// The update of one column below step j: each entry receives one product.
inline void EliminateColumn(double* __restrict c, const double* __restrict l, int j, int height) {
  const double u = c[j];
  for (int i = j + 1; i < height; ++i) c[i] -= l[i] * u;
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
    if (big == 0.0) return {KernelStatus::kSingular, i, true};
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
      return {KernelStatus::kSingular, j};
    }
    const double pivot = pivotRowData[j];
    for (int i = j + 1; i < n; ++i) {
      double* r = row(i);
      if constexpr (kStopOnNonFinite) {
        r[j] /= pivot;
        if (!std::isfinite(r[j])) return {KernelStatus::kNonFinite, j};
        const double multiplier = r[j];
        for (int k = j + 1; k < n; ++k) {
          r[k] -= multiplier * pivotRowData[k];
          if (!std::isfinite(r[k])) return {KernelStatus::kNonFinite, j};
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
// build for a machine with 256-bit registers takes 4 x 8: eight AVX
// registers. With AVX-512 a row of 8 is one register, so the tile takes 8 x 8
// to keep eight running values, within the thirty-two such a machine has,
// each update waiting only on its own running value. The shape changes which
// entries share a register, never the order of any entry's products. The
// panel width trades the passes over the trailing matrix against the work
// left to the narrow panels.
constexpr int kPanel = 32;
constexpr int kNarrowPanel = 8;
// Up to this order the whole block stays in the first-level cache, and the
// plain elimination beats the blocked one's packing and bookkeeping.
constexpr int kUnblocked = 64;
// Rows of a panel's update between two looks at a stop request: a few
// milliseconds of work in the largest systems.
constexpr int kRowsBetweenPolls = 256;
#if defined(__AVX512F__)
constexpr int kTileRows = 8;
constexpr int kTileCols = 8;
#elif defined(__AVX2__)
constexpr int kTileRows = 4;
constexpr int kTileCols = 8;
#else
constexpr int kTileRows = 4;
constexpr int kTileCols = 4;
#endif
// The baseline has no broadcast from memory: a multiplier comes twice so
// that a pair of them multiplies a pair of U's entries without a shuffle.
// With AVX2 it comes once and is broadcast as it is loaded.
#if defined(__AVX2__)
constexpr int kCopies = 1;
#else
constexpr int kCopies = 2;
#endif

using Tile = double[kTileRows][kTileCols];

// The running values of one tile receive steps 0..steps-1. The rows of U
// come packed by step (kTileCols per step), the multipliers by step too,
// kCopies of each.
inline void UpdateTile(int steps, const double* __restrict l, const double* __restrict u, Tile& c) {
#if defined(__AVX2__)
  // g++ 12 reads the loops below as shuffles of narrow registers here;
  // written on whole registers it keeps each running value in one.
  constexpr int kWidth = kTileCols == 8 && kTileRows == 8 ? 8 : 4;
  constexpr int kParts = kTileCols / kWidth;
  using Lanes = double __attribute__((vector_size(kWidth * sizeof(double))));
  Lanes v[kTileRows][kParts];
  __builtin_memcpy(&v, &c, sizeof v);
  for (int k = 0; k < steps; ++k) {
    for (int part = 0; part < kParts; ++part) {
      Lanes row;
      __builtin_memcpy(&row, u + part * kWidth, sizeof row);
      for (int r = 0; r < kTileRows; ++r) v[r][part] -= l[r] * row;
    }
    l += kTileRows;
    u += kTileCols;
  }
  __builtin_memcpy(&c, &v, sizeof v);
#else
  // Written with the columns counting down, g++ 12 keeps the lanes in
  // memory order; counting up, it reverses every register and pays a
  // shuffle per load.
  for (int k = 0; k < steps; ++k) {
    for (int r = 0; r < kTileRows; ++r) {
      for (int col = kTileCols - 1; col >= 0; --col)
        c[r][col] -= l[kCopies * r + col % kCopies] * u[col];
    }
    l += kCopies * kTileRows;
    u += kTileCols;
  }
#endif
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
        packedL_(static_cast<std::size_t>(2 * kPanel) * kTileRows * kCopies),
        panel_(static_cast<std::size_t>(kNarrowPanel) * static_cast<std::size_t>(n)) {}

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
      if (polls && (*rules_.cancelled)()) return {KernelStatus::kCancelled, first};
      const int last = std::min(to, first + panel);
      const Outcome outcome = FactorColumns(first, last);
      if (!UpdateRight(first, outcome.Ok() ? last : outcome.at, last, to, polls))
        return {KernelStatus::kCancelled, last};
      if (!outcome.Ok()) return outcome;
    }
    return {};
  }

  // The narrow panel's steps work down its columns: in the rows of the
  // matrix each would be a few entries of many rows, here the pivot search,
  // the divisions and the updates each run along one contiguous column. The
  // rest of the rows is exchanged in the matrix as the pivots are chosen.
  Outcome FactorNarrow(int from, int to) {
    const int width = to - from;
    const int height = n_ - from;
    const auto column = [this, height](int k) {
      return panel_.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(height);
    };
    for (int i = 0; i < height; ++i) {
      const double* source = Row(from + i) + from;
      for (int k = 0; k < width; ++k) column(k)[i] = source[k];
    }
    Outcome outcome;
    for (int j = 0; j < width && outcome.Ok(); ++j) {
      double* pivotColumn = column(j);
      const int pivotRow = ChoosePanelPivot(pivotColumn, j, height, from);
      if (pivotRow != j) {
        for (int k = 0; k < width; ++k) std::swap(column(k)[j], column(k)[pivotRow]);
        double* a = Row(from + j);
        double* b = Row(from + pivotRow);
        std::swap_ranges(a, a + from, b);
        std::swap_ranges(a + to, a + n_, b + to);
        parity_ = -parity_;
        if (rules_.implicitScaling) scaling_[base_ + from + pivotRow] = scaling_[base_ + from + j];
      }
      pivots_[base_ + from + j] = base_ + from + pivotRow;
      if (PivotFails(pivotColumn[j], rules_)) {
        if (rules_.floorReplacesFailedPivot) pivotColumn[j] = rules_.pivotFloor;
        outcome = {KernelStatus::kSingular, from + j};
        break;
      }
      const double pivot = pivotColumn[j];
      for (int i = j + 1; i < height; ++i) pivotColumn[i] /= pivot;
      for (int k = j + 1; k < width; ++k) EliminateColumn(column(k), pivotColumn, j, height);
    }
    for (int i = 0; i < height; ++i) {
      double* target = Row(from + i) + from;
      for (int k = 0; k < width; ++k) target[k] = column(k)[i];
    }
    return outcome;
  }

  // As ChoosePivot, on the panel's column: the local row of the pivot.
  int ChoosePanelPivot(const double* column, int j, int height, int from) const {
    int pivotRow = j;
    double big = 0.0;
    for (int i = j; i < height; ++i) {
      double candidate = std::fabs(column[i]);
      if (rules_.implicitScaling) candidate = scaling_[base_ + from + i] * candidate;
      if (rules_.laterRowWinsTies ? candidate >= big : candidate > big) {
        big = candidate;
        pivotRow = i;
      }
    }
    return pivotRow;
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
      PackL(i, std::min(kTileRows, n_ - i), from, steps, packedL_.data());
      UpdateRows(i, std::min(kTileRows, n_ - i), steps, first, last, packedL_.data());
    }
    return true;
  }

  // The multipliers of rows i..i+height-1 for steps from..from+steps-1,
  // packed by step, kCopies of each; rows past the height are zeros.
  void PackL(int i, int height, int from, int steps, double* l) const {
    for (int r = 0; r < kTileRows; ++r) {
      const double* source = r < height ? Row(i + r) + from : nullptr;
      for (int k = 0; k < steps; ++k) {
        const double multiplier = source != nullptr ? source[k] : 0.0;
        for (int copy = 0; copy < kCopies; ++copy)
          l[(k * kTileRows + r) * kCopies + copy] = multiplier;
      }
    }
  }

  // Finishes the rows from..from+steps-1 of U on columns first..last-1 and
  // keeps them packed by step, kTileCols columns at a time, for the rows
  // below. Each row needs the rows above it, but a tile of rows takes the
  // steps above the tile together, as the rows below do, and only the small
  // triangle inside the tile one row after another; each entry still
  // receives its products in the order of the steps.
  void PackU(int from, int steps, int first, int last) {
    const std::size_t tileSize = static_cast<std::size_t>(steps) * kTileCols;
    for (int top = 0; top < steps; top += kTileRows) {
      const int height = std::min(kTileRows, steps - top);
      double* l = packedL_.data() + static_cast<std::size_t>(kPanel) * kTileRows * kCopies;
      PackL(from + top, height, from, top, l);
      for (int c = first; c < last; c += kTileCols) {
        const int width = std::min(kTileCols, last - c);
        double* packed =
            packedU_.data() + static_cast<std::size_t>((c - first) / kTileCols) * tileSize;
        Tile tile;
        Load(tile, from + top, height, c, width);
        UpdateTile(top, l, packed, tile);
        for (int r = 1; r < height; ++r) {
          const double* multipliers = Row(from + top + r) + from + top;
          for (int k = 0; k < r; ++k) {
            for (int col = kTileCols - 1; col >= 0; --col)
              tile[r][col] -= multipliers[k] * tile[k][col];
          }
        }
        double* target = packed + static_cast<std::size_t>(top) * kTileCols;
        for (int r = 0; r < height; ++r) {
          for (int col = 0; col < kTileCols; ++col) target[r * kTileCols + col] = tile[r][col];
        }
        Store(tile, from + top, height, c, width);
      }
    }
  }

  // A tile of the matrix at rows i.., columns c..; lanes past the edge run
  // on zeros and are never stored.
  void Load(Tile& tile, int i, int height, int c, int width) const {
    if (height == kTileRows && width == kTileCols) {
      for (int r = 0; r < kTileRows; ++r) {
        const double* source = Row(i + r) + c;
        for (int col = 0; col < kTileCols; ++col) tile[r][col] = source[col];
      }
      return;
    }
    for (int r = 0; r < kTileRows; ++r) {
      for (int col = 0; col < kTileCols; ++col)
        tile[r][col] = r < height && col < width ? Row(i + r)[c + col] : 0.0;
    }
  }

  void Store(const Tile& tile, int i, int height, int c, int width) const {
    if (height == kTileRows && width == kTileCols) {
      for (int r = 0; r < kTileRows; ++r) {
        double* target = Row(i + r) + c;
        for (int col = 0; col < kTileCols; ++col) target[col] = tile[r][col];
      }
      return;
    }
    for (int r = 0; r < height; ++r) {
      for (int col = 0; col < width; ++col) Row(i + r)[c + col] = tile[r][col];
    }
  }

  // Rows i..i+height-1 below the steps, their multipliers packed in l, tile
  // after tile along the row.
  void UpdateRows(int i, int height, int steps, int first, int last, const double* l) {
    const std::size_t tileSize = static_cast<std::size_t>(steps) * kTileCols;
    const double* packed = packedU_.data();
    for (int c = first; c < last; c += kTileCols, packed += tileSize) {
      const int width = std::min(kTileCols, last - c);
      Tile tile;
      Load(tile, i, height, c, width);
      UpdateTile(steps, l, packed, tile);
      Store(tile, i, height, c, width);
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
  // The rows below take the first kPanel * kTileRows * kCopies, the rows of
  // U the rest.
  std::vector<double> packedL_;
  // A narrow panel, column after column.
  std::vector<double> panel_;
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
        if (kChecked && !std::isfinite(s0)) return {KernelStatus::kNonFinite, i};
        x[i] = s0;
        s1 -= r1[i] * x[i];
        if (kChecked && !std::isfinite(s1)) return {KernelStatus::kNonFinite, i + 1};
        x[i + 1] = s1;
        s2 -= r2[i] * x[i];
        s2 -= r2[i + 1] * x[i + 1];
        if (kChecked && !std::isfinite(s2)) return {KernelStatus::kNonFinite, i + 2};
        x[i + 2] = s2;
        s3 -= r3[i] * x[i];
        s3 -= r3[i + 1] * x[i + 1];
        s3 -= r3[i + 2] * x[i + 2];
        if (kChecked && !std::isfinite(s3)) return {KernelStatus::kNonFinite, i + 3};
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
    if (kChecked && !std::isfinite(sum)) return {KernelStatus::kNonFinite, i};
    x[i] = sum;
  }

  for (int i = n - 1; i >= 0; --i) {
    const double* r = row(i);
    const double pivot = r[i];
    if (kChecked && (!std::isfinite(pivot) || std::fabs(pivot) <= pivotFloor)) {
      return {KernelStatus::kSingular, i};
    }
    double sum = x[i];
    for (int j = i + 1; j < n; ++j) sum -= r[j] * x[j];
    x[i] = sum / pivot;
    if (kChecked && !std::isfinite(x[i])) return {KernelStatus::kNonFinite, i};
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
    return {KernelStatus::kCancelled, 0};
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
  if (outcome.zeroRow || outcome.status == KernelStatus::kCancelled) return outcome;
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
    return {KernelStatus::kCancelled, 0};
  std::vector<double> scaling(rules.implicitScaling ? static_cast<std::size_t>(n) : 0);
  const Outcome outcome = FactorRowMajorBlock(m, n, 0, rules, pivots, parity, scaling);
  if (outcome.zeroRow || outcome.status == KernelStatus::kCancelled) return outcome;
  if (rules.stopOnNonFinite &&
      !AllFinite(m, static_cast<std::size_t>(n) * static_cast<std::size_t>(n)))
    return {KernelStatus::kNonFinite, -1};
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
