#include "engines/optimisation/analysis/ConfidenceIntervals.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "engines/kernels/Box.h"
#include "engines/kernels/Cholesky.h"
#include "engines/kernels/DenseVector.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/RidgedElimination.h"
#include "engines/kernels/StudentT.h"
#include "engines/kernels/SymmetricEigenvalues.h"
#include "language/text/HelperArrays.h"

namespace varkolin {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The largest matrix whose eigenvalues Jacobi's method computes.
constexpr std::size_t kLargestJacobiOrder = 20;

// sqrt(machine epsilon): the forward-difference step that balances
// truncation against rounding.
constexpr double kSqrtEpsilon = 1.4901161193847656e-8;

std::invalid_argument Missing(const char* parameter) {
  return std::invalid_argument(std::string("Value cannot be null. (Parameter '") + parameter +
                               "')");
}

std::string Count(std::size_t n) {
  return std::to_string(n);
}

void RequireLength(const std::vector<double>& v, std::size_t n, const char* what) {
  if (v.size() < n) {
    throw std::out_of_range(std::string(what) + " has " + Count(v.size()) + " values; at least " +
                            Count(n) + " are needed.");
  }
}

// Rows x columns with every row at least `columns` long.
void RequireShape(const Matrix& M, std::size_t rows, std::size_t columns, const char* what) {
  if (M.size() < rows) {
    throw std::out_of_range(std::string(what) + " has " + Count(M.size()) + " rows; at least " +
                            Count(rows) + " are needed.");
  }
  for (std::size_t i = 0; i < rows; ++i) {
    if (M[i].size() < columns) {
      throw std::out_of_range(std::string(what) + " row " + Count(i) + " has " +
                              Count(M[i].size()) + " columns; at least " + Count(columns) +
                              " are needed.");
    }
  }
}

// v[t] -= (v[t]·b) b for the `count` (at most 4) vectors v[t] of length n,
// each dot taken as DenseVector::DotInFourLanes takes it: the same values as
// one RemoveComponent per vector, with the four dots' sums running side by
// side instead of one waiting on the next.
void RemoveComponentFromEach(double* const* v, std::size_t count, const double* b, std::size_t n) {
  double dots[4] = {};
  if (count == 4) {
    // Lane j of each sum is DotInFourLanes's partial sum j.
    using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
    Lanes s[4] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      Lanes bi;
      std::memcpy(&bi, b + i, sizeof bi);
      for (std::size_t t = 0; t < 4; ++t) {
        Lanes ai;
        std::memcpy(&ai, v[t] + i, sizeof ai);
        s[t] += ai * bi;
      }
    }
    for (std::size_t t = 0; t < 4; ++t) {
      for (std::size_t k = i; k < n; ++k) s[t][0] += v[t][k] * b[k];
      dots[t] = (s[t][0] + s[t][1]) + (s[t][2] + s[t][3]);
    }
  } else {
    for (std::size_t t = 0; t < count; ++t) {
      dots[t] = DenseVector::DotInFourLanes({v[t], n}, {b, n});
    }
  }
  for (std::size_t t = 0; t < count; ++t) {
    double* a = v[t];
    const double dot = dots[t];
    for (std::size_t k = 0; k < n; ++k) a[k] -= dot * b[k];
  }
}

std::size_t ColumnCount(const Matrix& M) {
  return M.empty() ? 0 : M[0].size();
}

// Adds Σ_k c(t, k) R[k] to out[t] for the `count` (at most 4) rows t, each
// r long, over the rows k < K of R; a zero coefficient adds nothing. Every
// element sums its products in increasing k, as one row at a time would,
// but each row of R is read once for the whole block instead of once per
// row of it.
template <class Coefficient>
void AccumulateRowBlock(double* const* out, std::size_t count, std::size_t K, const Matrix& R,
                        std::size_t r, Coefficient&& c) {
  for (std::size_t k = 0; k < K; ++k) {
    const double* __restrict v = R[k].data();
    double ck[4] = {0, 0, 0, 0};
    bool whole = count == 4;
    for (std::size_t t = 0; t < count; ++t) {
      ck[t] = c(t, k);
      whole = whole && ck[t] != 0;
    }
    if (whole) {
      double* __restrict w0 = out[0];
      double* __restrict w1 = out[1];
      double* __restrict w2 = out[2];
      double* __restrict w3 = out[3];
      for (std::size_t b = 0; b < r; ++b) {
        w0[b] += ck[0] * v[b];
        w1[b] += ck[1] * v[b];
        w2[b] += ck[2] * v[b];
        w3[b] += ck[3] * v[b];
      }
      continue;
    }
    for (std::size_t t = 0; t < count; ++t) {
      if (ck[t] == 0) continue;
      double* __restrict w = out[t];
      for (std::size_t b = 0; b < r; ++b) w[b] += ck[t] * v[b];
    }
  }
}

// Row i's N_i V N_iᵀ for every row of N (V symmetric, r x r): the diagonal
// of N V Nᵀ, the variances of the variables when V is the covariance along
// N's columns. N_i V is summed a row of V at a time for four rows of N at
// once, so the n·r² work runs in vector lanes over each row of V once per
// four variables.
std::vector<double> RowQuadraticForms(const Matrix& N, const Matrix& V) {
  const std::size_t r = V.size();
  std::vector<double> forms(N.size(), 0.0);
  std::vector<double> w(4 * r);
  for (std::size_t i = 0; i < N.size(); i += 4) {
    const std::size_t count = std::min<std::size_t>(4, N.size() - i);
    std::fill(w.begin(), w.end(), 0.0);
    double* const out[4] = {w.data(), w.data() + r, w.data() + 2 * r, w.data() + 3 * r};
    AccumulateRowBlock(out, count, r, V, r,
                       [&](std::size_t t, std::size_t j) { return N[i + t][j]; });
    for (std::size_t t = 0; t < count; ++t) {
      forms[i + t] = DenseVector::DotInFourLanes({out[t], r}, N[i + t]);
    }
  }
  return forms;
}

// Model evaluations the coordinate differences of the given pairs take:
// two for a diagonal element, four for an off-diagonal one; pairs outside
// the n variables make the route unusable.
std::size_t CoordinateEvaluations(const std::vector<std::pair<int, int>>& pairs, std::size_t n) {
  std::size_t count = 0;
  for (const auto& [i, j] : pairs) {
    if (i < 0 || j < i || static_cast<std::size_t>(j) >= n) return SIZE_MAX;
    count += i == j ? 2 : 4;
  }
  return count;
}

// The step of each variable in the sensitivity's differences.
std::vector<double> SensitivitySteps(const std::vector<double>& xOpt, double relStep,
                                     double minStep) {
  std::vector<double> h(xOpt.size());
  for (std::size_t i = 0; i < h.size(); ++i) {
    h[i] = std::max(minStep, relStep * std::max(std::fabs(xOpt[i]), 1.0));
  }
  return h;
}

// The gradient at x from the central differences `coarse` at the steps h
// and those at h/2: (4 D(h/2) − D(h)) / 3. A central difference is off by
// h² f‴ / 6, which the steep directions of a fit (an exponential's rate,
// a curvature of 10⁴ and more) make larger than the gradients the grading
// tells apart at the steps the Hessian needs; the combination leaves h⁴
// terms. The Hessian keeps its step: its error is relative to itself.
template <class Function>
std::vector<double> ExtrapolatedGradient(const std::vector<double>& x, const std::vector<double>& h,
                                         const Function& f, const std::vector<double>& coarse) {
  std::vector<double> w = x;
  const auto at = [&](std::size_t i, double t) {
    w[i] = x[i] + t;
    const double value = f(w);
    w[i] = x[i];
    return value;
  };
  std::vector<double> gradient(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double half = h[i] / 2;
    const double up = at(i, half);
    const double down = at(i, -half);
    const double fine = (up - down) / h[i];
    gradient[i] = (4 * fine - coarse[i]) / 3;
  }
  return gradient;
}

// The central-difference Hessian of f in the coordinates at x, with steps h,
// differenced where coupled(i, j) (i <= j) allows and zero elsewhere; the
// gradient too when asked for.
template <class Function, class Coupled>
void CoordinateHessian(const std::vector<double>& x, const std::vector<double>& h, double f0,
                       const Function& f, Coupled&& coupled, Matrix& hessian,
                       std::vector<double>* gradient) {
  std::vector<double> w = x;
  FiniteDifferenceJacobian::CentralHessianOf(
      h, f0,
      [&](std::size_t i, double t) {
        w[i] = x[i] + t;
        const double value = f(w);
        w[i] = x[i];
        return value;
      },
      [&](std::size_t i, double ti, std::size_t j, double tj) {
        w[i] += ti;
        w[j] += tj;
        const double value = f(w);
        w[i] = x[i];
        w[j] = x[j];
        return value;
      },
      coupled, hessian, gradient);
}

// Nᵀ∇²L N from the Lagrangian's Hessian in the coordinates, differenced
// only at the pairs the model can couple (every other element is zero), with
// the steps a unit direction would get. A separable model needs 2n
// evaluations here where the null-space directions need 2r², each of them
// O(n).
template <class Lagrangian>
Matrix ReducedFromCoordinates(const std::vector<double>& x, const Matrix& N,
                              const std::vector<std::pair<int, int>>& pairs, double L0,
                              const Lagrangian& L, double relStep, double minStep) {
  const std::size_t n = x.size();
  const std::size_t r = ColumnCount(N);
  std::vector<char> coupled(n * n, 0);
  for (const auto& [i, j] : pairs) {
    coupled[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)] = 1;
  }
  Matrix H;
  CoordinateHessian(
      x, SensitivitySteps(x, relStep, minStep), L0, L,
      [&](std::size_t i, std::size_t j) { return coupled[i * n + j] != 0; }, H, nullptr);
  // HN = ∇²L N over the nonzero elements, then Nᵀ(HN).
  Matrix HN(n, std::vector<double>(r, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double hij = H[i][j];
      if (hij == 0) continue;
      for (std::size_t c = 0; c < r; ++c) HN[i][c] += hij * N[j][c];
    }
  }
  Matrix Hr(r, std::vector<double>(r, 0.0));
  for (std::size_t a = 0; a < r; a += 4) {
    const std::size_t count = std::min<std::size_t>(4, r - a);
    double* out[4] = {};
    for (std::size_t t = 0; t < count; ++t) out[t] = Hr[a + t].data();
    AccumulateRowBlock(out, count, n, HN, r,
                       [&](std::size_t t, std::size_t k) { return N[k][a + t]; });
  }
  for (std::size_t a = 0; a < r; ++a) {
    for (std::size_t b = a + 1; b < r; ++b) Hr[a][b] = Hr[b][a] = (Hr[a][b] + Hr[b][a]) / 2;
  }
  return Hr;
}

bool HasFinite(const std::vector<double>& bounds, std::size_t i) {
  return i < bounds.size() && std::isfinite(bounds[i]);
}

void SetSpectrum(SymmetricEigenvalues::Spectrum spectrum, LocalSensitivityResults& result) {
  result.EigenvalueStatus = spectrum.status;
  result.Eigenvalues = std::move(spectrum.values);
}

double ConditionNumberOf(const std::vector<double>& eigenvalues) {
  const std::vector<double> a = HelperArrays::Abs(eigenvalues);
  const double smallest = HelperArrays::MinPositiveOrZero(a);
  if (!(smallest > 0)) return kInfinity;
  return HelperArrays::Max(a) / smallest;
}

// Standard error from a variance: NaN stays NaN (an undetermined variance
// is never reported as certainty) and an exact zero is zero (an exact fit);
// `negative` is the answer for a variance below zero.
double StdErrFromVariance(double v, double negative) {
  if (std::isnan(v)) return kNaN;
  if (v == 0) return 0;
  return v > 0 ? std::sqrt(v) : negative;
}

// The m x n Jacobian of F over the n coordinates of `point`, which moves
// w (what F is evaluated at), with the sides sides(j, xj) gives; f(base)
// is F at w as it stands. `what` names F's values in a length error.
template <class Point, class SidesOf>
Matrix SidedJacobian(Point& point, const std::vector<double>& w, std::span<double> base,
                     std::size_t m, SidesOf&& sides, const ConfidenceIntervals::VectorFunction& F,
                     const char* what) {
  Matrix J(m, std::vector<double>(point.Size(), 0.0));
  std::vector<double> up(m), down(m);
  FiniteDifferenceJacobian::ComputeSided(
      point, {.base = base, .up = up, .down = down}, sides,
      [&](std::span<double> out) {
        const std::vector<double> value = F(w);
        RequireLength(value, m, what);
        std::copy_n(value.begin(), m, out.begin());
        return true;
      },
      FiniteDifferenceJacobian::IntoMatrix(J));
  return J;
}

void SetCoreMetrics(const ConfidenceIntervals::CoreLsqMetrics& core, LsqStats& stats) {
  stats.SSE = core.SSE;
  stats.RMSE = core.RMSE;
  stats.DOF = core.DOF;
  stats.R2 = core.R2;
  stats.R2adj = core.R2adj;
  stats.Sigma2 = core.Sigma2;
}

}  // namespace

int ConfidenceIntervals::ActiveSetDiagnostics::NullSpaceDimension() const {
  return static_cast<int>(ColumnCount(NullSpaceBasis));
}

// ---- Least-squares statistics ------------------------------------------------

LsqStats ConfidenceIntervals::ComputeLsqStatistics(
    const std::vector<double>& modelX, const VectorFunction& residuals,
    const ResidualsAndYObsFunction& yresidualsAndYobs, int nObs, const std::vector<double>& lower,
    const std::vector<double>& upper, double boundTol, double stepScale) {
  if (!residuals) throw Missing("residuals");
  if (!yresidualsAndYobs) throw Missing("yresidualsAndYobs");
  const std::size_t n = modelX.size();
  if (lower.size() != n || upper.size() != n) {
    throw std::invalid_argument("lower and upper arrays must match modelX length.");
  }
  if (nObs < 0) throw std::invalid_argument("nObs must not be negative.");

  std::vector<double> x = modelX;
  auto [r0, y] = yresidualsAndYobs(x);
  if (y.size() != static_cast<std::size_t>(nObs)) {
    throw std::runtime_error("yobs length mismatch. Expected " + std::to_string(nObs) + ", got " +
                             Count(y.size()));
  }

  std::vector<std::size_t> freeIndex;
  for (std::size_t i = 0; i < n; ++i) {
    const bool atLower = std::isfinite(lower[i]) && std::fabs(x[i] - lower[i]) <= boundTol;
    const bool atUpper = std::isfinite(upper[i]) && std::fabs(x[i] - upper[i]) <= boundTol;
    if (!atLower && !atUpper) freeIndex.push_back(i);
  }
  const std::size_t p = freeIndex.size();
  const CoreLsqMetrics core = ComputeCoreLsqMetrics(r0, y, static_cast<int>(p));

  LsqStats stats;
  stats.NObservations = nObs;
  SetCoreMetrics(core, stats);
  stats.ParamStdErr = HelperArrays::FillNaN(static_cast<int>(n));
  stats.ParamCI.assign(n, {kNaN, kNaN});
  stats.Residuals = r0;
  stats.YObs = y;
  // No free parameter, or no more residuals than free parameters: the
  // residual variance is not estimable, so no parameter has a standard
  // error (an interpolating fit is not exact knowledge).
  const std::size_t m = static_cast<std::size_t>(nObs);
  if (p < 1 || m <= p) return stats;

  using FD = FiniteDifferenceJacobian;
  const Box box(lower, upper);
  std::vector<double> w = x;
  FD::SubsetPoint free(w, freeIndex);
  const Matrix J = SidedJacobian(
      free, w, r0, m,
      [&](std::size_t c, double t) {
        const double h = std::max(std::fabs(t), 1.0) * kSqrtEpsilon * stepScale;
        return std::optional(FD::HalfRoomInBox(box, freeIndex[c], t, h));
      },
      residuals, "The residual vector");

  Matrix A(p, std::vector<double>(p, 0.0));
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double s = 0;
      for (std::size_t row = 0; row < m; ++row) s += J[row][i] * J[row][j];
      A[i][j] = A[j][i] = s;
    }
  }

  // A ridge just large enough to factor a nearly singular normal matrix;
  // the ladder stops at 1e-6 so a rank-deficient fit is not made to look
  // determined.
  Matrix M;
  bool factored = false;
  double lambda = 0;
  for (int attempt = 0; attempt < 6; ++attempt) {
    M = A;
    if (lambda > 0) {
      for (std::size_t j = 0; j < p; ++j) M[j][j] += lambda;
    }
    if (CholeskyDecomposeInPlace(M, static_cast<int>(p))) {
      factored = true;
      break;
    }
    lambda = lambda == 0 ? 1e-10 : lambda * 10;
  }

  std::vector<double> diagonal(p);
  for (std::size_t j = 0; j < p; ++j) {
    if (factored) {
      std::vector<double> e(p, 0.0);
      e[j] = 1;
      diagonal[j] = SolveCholesky(M, e)[j];
    } else {
      diagonal[j] = A[j][j] > 0 ? 1 / A[j][j] : kNaN;
    }
  }

  for (std::size_t c = 0; c < p; ++c) {
    stats.ParamStdErr[freeIndex[c]] = StdErrFromVariance(diagonal[c] * core.Sigma2, kNaN);
  }
  const double t = IntervalCriticalValue(core.DOF);
  for (std::size_t i = 0; i < n; ++i) {
    const double se = stats.ParamStdErr[i];
    if (!std::isnan(se)) stats.ParamCI[i] = {x[i] - t * se, x[i] + t * se};
  }
  return stats;
}

ConfidenceIntervals::CoreLsqMetrics ConfidenceIntervals::ComputeCoreLsqMetrics(
    const std::vector<double>& residuals, const std::vector<double>& yObs, int p) {
  if (residuals.size() != yObs.size()) {
    throw std::invalid_argument("Length of yObs must match length of residuals.");
  }
  const double m = static_cast<double>(residuals.size());
  CoreLsqMetrics core;
  double sse = 0;
  for (double r : residuals) sse += r * r;
  double sum = 0;
  for (double v : yObs) sum += v;
  const double mean = sum / std::max(m, 1.0);
  double sst = 0;
  for (double v : yObs) sst += (v - mean) * (v - mean);
  core.SSE = sse;
  if (sst > 0) {
    core.R2 = 1 - sse / sst;
  } else {
    core.R2 = sse <= 1e-14 ? 1 : 0;
  }
  core.RMSE = std::sqrt(sse / std::max(m, 1.0));
  const long long dof = static_cast<long long>(residuals.size()) - p;
  core.DOF = static_cast<int>(std::max(dof, 1LL));
  core.Sigma2 = sse / core.DOF;
  if (p + 1 < static_cast<long long>(residuals.size())) {
    core.R2adj = 1 - (1 - core.R2) * (m - 1) / (m - p - 1);
  } else {
    core.R2adj = core.R2;
  }
  return core;
}

// ---- Dense linear algebra and distributions ---------------------------------

bool ConfidenceIntervals::CholeskyDecomposeInPlace(Matrix& A, int n) {
  if (n <= 0) return true;
  const std::size_t size = static_cast<std::size_t>(n);
  RequireShape(A, size, size, "The matrix");
  // A NaN passes on: the caller's standard errors become NaN.
  return Cholesky::FactorInPlace(A, size, Cholesky::NonFinitePivot::kPassOn).Ok();
}

std::vector<double> ConfidenceIntervals::SolveCholesky(const Matrix& L,
                                                       const std::vector<double>& b) {
  RequireShape(L, b.size(), b.size(), "The factor");
  std::vector<double> x;
  // A zero pivot cannot come out of a successful factorisation; the answer
  // is then undetermined.
  if (!Cholesky::Solve(L, b, x).Ok()) return HelperArrays::FillNaN(static_cast<int>(b.size()));
  return x;
}

ConfidenceIntervals::SpdInverseResult ConfidenceIntervals::InvertSymmetricPositiveDefinite(
    const Matrix& A) {
  for (const auto& row : A) {
    if (row.size() != A.size()) throw std::invalid_argument("Matrix must be square.");
  }
  SpdInverseResult result;
  // The kernel also refuses a factor that is not finite: a NaN or infinite
  // curvature has no inverse to read standard errors from.
  if (Cholesky::Inverse(A, result.Inverse).Ok()) {
    result.Ok = true;
    return result;
  }
  Cholesky::Factor(A, result.Inverse);
  result.Error = "Matrix not SPD (Cholesky failed).";
  return result;
}

Matrix ConfidenceIntervals::Transpose(const Matrix& A) {
  const std::size_t rows = A.size();
  const std::size_t columns = ColumnCount(A);
  RequireShape(A, rows, columns, "The matrix");
  return DenseVector::Transpose(A);
}

Matrix ConfidenceIntervals::MatMul(const Matrix& A, const Matrix& B) {
  const std::size_t inner = ColumnCount(A);
  if (inner != B.size()) throw std::invalid_argument("Matrix multiply dimension mismatch.");
  const std::size_t columns = ColumnCount(B);
  RequireShape(A, A.size(), inner, "The left matrix");
  RequireShape(B, B.size(), columns, "The right matrix");
  Matrix C(A.size(), std::vector<double>(columns, 0.0));
  for (std::size_t i = 0; i < A.size(); ++i) {
    for (std::size_t j = 0; j < inner; ++j) {
      for (std::size_t k = 0; k < columns; ++k) C[i][k] += A[i][j] * B[j][k];
    }
  }
  return C;
}

SymmetricEigenvalues::Spectrum ConfidenceIntervals::Eigenvalues(const Matrix& A) {
  const std::size_t n = A.size();
  for (const auto& row : A) {
    if (row.size() != n) throw std::invalid_argument("Matrix must be square. (Parameter 'A')");
  }
  SymmetricEigenvalues::Spectrum one;
  if (n == 1) one.values = {A[0][0]};
  if (n < 2) return one;
  Matrix S(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) S[i][j] = (A[i][j] + A[j][i]) / 2;
  }
  // Jacobi's O(n²) rotations of O(n) each are cheap only for small
  // matrices; above that the O(n³) tridiagonal QL, with Jacobi kept for
  // what QL refuses (values that are not finite).
  if (n > kLargestJacobiOrder) {
    if (SymmetricEigenvalues::Spectrum spectrum = SymmetricEigenvalues::TridiagonalQl(S);
        spectrum.Ok()) {
      return spectrum;
    }
  }
  const long long rotations = 50LL * static_cast<long long>(n) * static_cast<long long>(n);
  return SymmetricEigenvalues::Jacobi(std::move(S), 1e-12, rotations);
}

double ConfidenceIntervals::SafeNormInv(double p) {
  // Acklam's rational approximation (relative error below 1.15e-9).
  static constexpr double a[] = {-3.96968302866538e+01, 2.20946098424520e+02,
                                 -2.75928510446969e+02, 1.38357751867269e+02,
                                 -3.06647980661472e+01, 2.50662827745924e+00};
  static constexpr double b[] = {-5.44760987982241e+01, 1.61585836858041e+02, -1.55698979859887e+02,
                                 6.68013118877197e+01, -1.32806815528857e+01};
  static constexpr double c[] = {-7.78489400243029e-03, -3.22396458041136e-01,
                                 -2.40075827716184e+00, -2.54973253934373e+00,
                                 4.37466414146497e+00,  2.93816398269878e+00};
  static constexpr double d[] = {7.78469570904146e-03, 3.22467129070040e-01, 2.44513413714300e+00,
                                 3.75440866190742e+00};
  constexpr double low = 0.02425;
  constexpr double high = 1 - low;
  if (p <= 0) return -kInfinity;
  if (p >= 1) return kInfinity;
  if (p < low) {
    const double q = std::sqrt(-2 * std::log(p));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  if (p > high) {
    const double q = std::sqrt(-2 * std::log(1 - p));
    return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  }
  const double q = p - 0.5;
  const double r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

double ConfidenceIntervals::SafeStudentTCrit(int dof, double p) {
  const double nu = dof <= 0 ? 1.0 : static_cast<double>(dof);
  const double z = SafeNormInv(p);
  if (nu >= 30) return z;
  return z * std::sqrt((z * z + nu) / std::max(nu, 1.0));
}

double ConfidenceIntervals::IntervalCriticalValue(int dof) {
  return StudentT::TwoSidedCritical(0.95, static_cast<double>(dof));
}

// ---- Sensitivity ---------------------------------------------------------------

std::vector<double> ConfidenceIntervals::EstimateLocalGradient(const std::vector<double>& xOpt,
                                                               const ObjectiveFunction& objective,
                                                               double relStep, double minStep) {
  if (!objective) throw Missing("objective");
  // f at the point first, as the sensitivity evaluates it: a model that
  // fails there fails here with the same message.
  objective(xOpt);
  const std::vector<double> h = SensitivitySteps(xOpt, relStep, minStep);
  std::vector<double> x = xOpt;
  std::vector<double> gradient(xOpt.size());
  for (std::size_t i = 0; i < xOpt.size(); ++i) {
    gradient[i] = FiniteDifferenceJacobian::CentralDerivative(
        [&](double xi) {
          x[i] = xi;
          const double f = objective(x);
          x[i] = xOpt[i];
          return f;
        },
        xOpt[i], h[i]);
  }
  return ExtrapolatedGradient(xOpt, h, objective, gradient);
}

LocalSensitivityResults ConfidenceIntervals::EstimateLocalSensitivity(
    const std::vector<double>& xOpt, const ObjectiveFunction& objective, double relStep,
    double minStep) {
  if (!objective) throw Missing("objective");
  const std::size_t n = xOpt.size();
  LocalSensitivityResults result;
  if (n == 0) {
    result.ConditionNumber = kNaN;
    return result;
  }
  const double f0 = objective(xOpt);
  const std::vector<double> h = SensitivitySteps(xOpt, relStep, minStep);
  CoordinateHessian(
      xOpt, h, f0, objective, [](std::size_t, std::size_t) { return true; }, result.Hessian,
      &result.Gradient);
  result.Gradient = ExtrapolatedGradient(xOpt, h, objective, result.Gradient);
  SetSpectrum(Eigenvalues(result.Hessian), result);
  result.ConditionNumber = ConditionNumberOf(result.Eigenvalues);

  result.StdErr = HelperArrays::FillNaN(static_cast<int>(n));
  if (std::isinf(result.ConditionNumber)) return result;
  SpdInverseResult inverse = InvertSymmetricPositiveDefinite(result.Hessian);
  if (!inverse.Ok) {
    Matrix damped = result.Hessian;
    for (std::size_t i = 0; i < n; ++i) damped[i][i] += 1e-12;
    inverse = InvertSymmetricPositiveDefinite(damped);
  }
  if (!inverse.Ok) return result;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = inverse.Inverse[i][i];
    if (v > 0) result.StdErr[i] = std::sqrt(v);
  }
  return result;
}

std::string ConfidenceIntervals::UnfinishedSpectrumWarning(
    const LocalSensitivityResults& sensitivity) {
  const std::string built =
      ": the eigenvalues, condition number, standard errors and grades of the fit analysis "
      "built on it are ";
  switch (sensitivity.EigenvalueStatus) {
    case KernelStatus::kSuccess:
      return "";
    case KernelStatus::kNonFinite:
      return "The Hessian of the fit analysis holds values that are not finite" + built +
             "not meaningful.";
    default:
      return "The eigenvalues of the fit analysis's Hessian did not converge within the "
             "rotation limit" +
             built + "not final.";
  }
}

Matrix ConfidenceIntervals::EstimateVectorJacobian(const std::vector<double>& x,
                                                   const VectorFunction& F,
                                                   const std::vector<double>& F0,
                                                   const std::vector<double>& lower,
                                                   const std::vector<double>& upper, double relStep,
                                                   double minStep) {
  if (!F) throw Missing("F");
  const std::size_t m = F0.size();
  using FD = FiniteDifferenceJacobian;
  const Box box(lower, upper);
  std::vector<double> w = x;
  FD::SpanPoint point(w);
  std::vector<double> base = F0;
  const Matrix J = SidedJacobian(
      point, w, base, m,
      [&](std::size_t i, double xi) {
        return std::optional(FD::DropOutsideSide(box, i, xi, FD::ScaledStep(xi, relStep, minStep)));
      },
      F, "The constraint vector");
  return J;
}

ConfidenceIntervals::ActiveSetDiagnostics ConfidenceIntervals::EstimateActiveSetDiagnostics(
    const std::vector<double>& xOpt, const std::vector<double>& gradient,
    const VectorFunction& equalities, const VectorFunction& inequalities,
    const std::vector<double>& lower, const std::vector<double>& upper, int inequalityLimit,
    double activeTol, double relStep, double minStep) {
  const std::size_t n = xOpt.size();
  ActiveSetDiagnostics d;
  std::vector<std::vector<double>> rows;

  if (equalities) {
    const std::vector<double> h = equalities(xOpt);
    const Matrix J = EstimateVectorJacobian(xOpt, equalities, h, lower, upper, relStep, minStep);
    for (const auto& row : J) rows.push_back(row);
    d.ActiveEqualityCount = static_cast<int>(h.size());
  }
  if (inequalities) {
    const std::vector<double> g = inequalities(xOpt);
    const std::size_t m = inequalityLimit < 0
                              ? g.size()
                              : std::min(g.size(), static_cast<std::size_t>(inequalityLimit));
    for (std::size_t j = 0; j < m; ++j) {
      // |g| so that either sign convention of the inequalities works.
      if (std::fabs(g[j]) <= activeTol) d.ActiveInequalityIndices.push_back(static_cast<int>(j));
    }
    // The Jacobian's 2n evaluations only where a row of it is used.
    if (!d.ActiveInequalityIndices.empty()) {
      const Matrix J =
          EstimateVectorJacobian(xOpt, inequalities, g, lower, upper, relStep, minStep);
      for (const int j : d.ActiveInequalityIndices) rows.push_back(J[static_cast<std::size_t>(j)]);
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (HasFinite(lower, j) && std::fabs(xOpt[j] - lower[j]) <= activeTol) {
      std::vector<double> unit(n, 0.0);
      unit[j] = 1;
      rows.push_back(std::move(unit));
      d.ActiveLowerIndices.push_back(static_cast<int>(j));
    }
    if (HasFinite(upper, j) && std::fabs(xOpt[j] - upper[j]) <= activeTol) {
      std::vector<double> unit(n, 0.0);
      unit[j] = 1;
      rows.push_back(std::move(unit));
      d.ActiveUpperIndices.push_back(static_cast<int>(j));
    }
  }

  const Matrix A = ToMatrix(rows, static_cast<int>(n));
  const std::vector<double> g0 = gradient.size() == n ? gradient : std::vector<double>(n, 0.0);
  d.Multipliers = EstimateLeastSquaresMultipliers(A, g0);
  d.ReducedResidual = ComputeReducedResidual(g0, A);
  d.NullSpaceBasis = ComputeNullSpaceBasis(A, static_cast<int>(n));
  d.KktResidualNorm = InfinityNorm(d.ReducedResidual);
  d.ActiveInequalityCount = static_cast<int>(d.ActiveInequalityIndices.size());
  d.ActiveLowerCount = static_cast<int>(d.ActiveLowerIndices.size());
  d.ActiveUpperCount = static_cast<int>(d.ActiveUpperIndices.size());
  const bool constrained =
      d.ActiveEqualityCount + d.ActiveInequalityCount + d.ActiveLowerCount + d.ActiveUpperCount > 0;
  d.Mode = constrained ? "Constrained KKT" : "Interior raw objective";
  return d;
}

std::vector<double> ConfidenceIntervals::EstimateLeastSquaresMultipliers(
    const Matrix& A, const std::vector<double>& g) {
  const std::size_t k = A.size();
  if (k == 0) return {};
  const std::size_t n = ColumnCount(A);
  RequireShape(A, k, n, "The constraint matrix");
  RequireLength(g, n, "The gradient");
  Matrix M(k, std::vector<double>(k, 0.0));
  std::vector<double> b(k, 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      double s = 0;
      for (std::size_t l = 0; l < n; ++l) s += A[i][l] * A[j][l];
      M[i][j] = s;
    }
    double s = 0;
    for (std::size_t l = 0; l < n; ++l) s += A[i][l] * g[l];
    b[i] = -s;
  }
  return SolveRegularizedSymmetric(M, b);
}

std::vector<double> ConfidenceIntervals::SolveRegularizedSymmetric(const Matrix& M,
                                                                   const std::vector<double>& b) {
  RequireShape(M, b.size(), b.size(), "The matrix");
  return RidgedElimination::Solve(M, b);
}

std::vector<std::vector<double>> ConfidenceIntervals::ComputeRowSpaceBasis(const Matrix& A) {
  std::vector<std::vector<double>> Q;
  for (const auto& row : A) {
    std::vector<double> q = row;
    for (const auto& b : Q) RemoveComponent(q, b);
    const double norm = EuclideanNorm(q);
    if (!(norm > 1e-10)) continue;
    for (double& v : q) v /= norm;
    Q.push_back(std::move(q));
  }
  return Q;
}

Matrix ConfidenceIntervals::ComputeNullSpaceBasis(const Matrix& A, int n) {
  const std::size_t size = static_cast<std::size_t>(std::max(n, 0));
  const std::vector<std::vector<double>> Q = ComputeRowSpaceBasis(A);
  for (const auto& q : Q) {
    if (size > 0 && q.size() != size) {
      throw std::invalid_argument("Vectors of different lengths: " + Count(size) + " and " +
                                  Count(q.size()) + ".");
    }
  }
  // Gram-Schmidt of the unit vectors against the row space and the
  // directions kept before them, four unit vectors at a time: each still
  // meets the same directions in the same order (those kept before its
  // block together with the rest of the block, those of its block one at a
  // time), so the basis is the one a vector at a time gives.
  std::vector<std::vector<double>> B;
  for (std::size_t i0 = 0; i0 < size; i0 += 4) {
    const std::size_t count = std::min<std::size_t>(4, size - i0);
    std::vector<std::vector<double>> block(count, std::vector<double>(size, 0.0));
    double* v[4] = {};
    for (std::size_t t = 0; t < count; ++t) {
      block[t][i0 + t] = 1;
      v[t] = block[t].data();
    }
    for (const auto& q : Q) RemoveComponentFromEach(v, count, q.data(), size);
    const std::size_t before = B.size();
    for (std::size_t k = 0; k < before; ++k) RemoveComponentFromEach(v, count, B[k].data(), size);
    for (std::size_t t = 0; t < count; ++t) {
      for (std::size_t k = before; k < B.size(); ++k) RemoveComponent(block[t], B[k]);
      const double norm = EuclideanNorm(block[t]);
      if (norm > 1e-10) {
        for (double& e : block[t]) e /= norm;
        B.push_back(std::move(block[t]));
      }
    }
  }
  Matrix N(size, std::vector<double>(B.size(), 0.0));
  for (std::size_t c = 0; c < B.size(); ++c) {
    for (std::size_t i = 0; i < size; ++i) N[i][c] = B[c][i];
  }
  return N;
}

void ConfidenceIntervals::RemoveComponent(std::vector<double>& v, const std::vector<double>& b) {
  if (b.size() != v.size()) {
    throw std::invalid_argument("Vectors of different lengths: " + Count(v.size()) + " and " +
                                Count(b.size()) + ".");
  }
  // In four lanes, as the blocked products take it: the null-space basis
  // takes n² of these products of length n.
  const double dot = DenseVector::DotInFourLanes(v, b);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] -= dot * b[i];
}

std::vector<double> ConfidenceIntervals::ComputeReducedResidual(const std::vector<double>& g,
                                                                const Matrix& A) {
  std::vector<double> r = g;
  for (const auto& b : ComputeRowSpaceBasis(A)) RemoveComponent(r, b);
  return r;
}

Matrix ConfidenceIntervals::ToMatrix(const std::vector<std::vector<double>>& rows, int n) {
  const std::size_t size = static_cast<std::size_t>(std::max(n, 0));
  for (const auto& row : rows) {
    if (row.size() != size) {
      throw std::invalid_argument("A row has " + Count(row.size()) + " elements; expected " +
                                  Count(size) + ".");
    }
  }
  return rows;
}

std::vector<double> ConfidenceIntervals::GetRow(const Matrix& M, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= M.size()) {
    throw std::out_of_range("Row " + std::to_string(i) + " is outside a matrix of " +
                            Count(M.size()) + " rows.");
  }
  return M[static_cast<std::size_t>(i)];
}

double ConfidenceIntervals::InfinityNorm(const std::vector<double>& v) {
  double largest = 0;
  for (double e : v) {
    // A NaN element makes the norm NaN: an unknown residual is not small.
    if (std::isnan(e)) return kNaN;
    largest = std::max(largest, std::fabs(e));
  }
  return largest;
}

double ConfidenceIntervals::EuclideanNorm(const std::vector<double>& v) {
  return DenseVector::Norm2(v);
}

double ConfidenceIntervals::EvaluateLagrangian(const std::vector<double>& x,
                                               const ObjectiveFunction& objective,
                                               const VectorFunction& equalities,
                                               const VectorFunction& inequalities,
                                               const std::vector<double>& lower,
                                               const std::vector<double>& upper,
                                               const ActiveSetDiagnostics& geometry) {
  if (!objective) throw Missing("objective");
  const std::vector<double>& lambda = geometry.Multipliers;
  double L = objective(x);
  std::size_t t = 0;
  if (equalities) {
    const std::vector<double> h = equalities(x);
    for (std::size_t i = 0; i < h.size() && i < lambda.size() &&
                            i < static_cast<std::size_t>(std::max(geometry.ActiveEqualityCount, 0));
         ++i) {
      L += lambda[i] * h[i];
      t = i + 1;
    }
  }
  // Without an active inequality the Lagrangian holds none of them.
  if (inequalities && !geometry.ActiveInequalityIndices.empty()) {
    const std::vector<double> g = inequalities(x);
    for (int j : geometry.ActiveInequalityIndices) {
      if (j >= 0 && static_cast<std::size_t>(j) < g.size() && t < lambda.size()) {
        L += lambda[t] * g[static_cast<std::size_t>(j)];
        ++t;
      }
    }
  }
  for (int j : geometry.ActiveLowerIndices) {
    const std::size_t k = static_cast<std::size_t>(j);
    if (j >= 0 && k < lower.size() && k < x.size() && t < lambda.size()) {
      L += lambda[t] * (x[k] - lower[k]);
      ++t;
    }
  }
  for (int j : geometry.ActiveUpperIndices) {
    const std::size_t k = static_cast<std::size_t>(j);
    if (j >= 0 && k < upper.size() && k < x.size() && t < lambda.size()) {
      L += lambda[t] * (x[k] - upper[k]);
      ++t;
    }
  }
  return L;
}

double ConfidenceIntervals::GetDirectionalStep(const std::vector<double>& x, const Matrix& N, int c,
                                               double relStep, double minStep) {
  RequireShape(N, x.size(), static_cast<std::size_t>(c) + 1, "The null-space basis");
  double s = 1;
  for (std::size_t i = 0; i < x.size(); ++i) {
    s = std::max(s, std::fabs(x[i] * N[i][static_cast<std::size_t>(c)]));
  }
  return std::max(minStep, relStep * s);
}

std::vector<double> ConfidenceIntervals::AddDirection(const std::vector<double>& x, const Matrix& N,
                                                      int c, double t) {
  RequireShape(N, x.size(), static_cast<std::size_t>(c) + 1, "The null-space basis");
  std::vector<double> y = x;
  for (std::size_t i = 0; i < x.size(); ++i) y[i] += t * N[i][static_cast<std::size_t>(c)];
  return y;
}

std::vector<double> ConfidenceIntervals::AddDirections(const std::vector<double>& x,
                                                       const Matrix& N, int c1, int c2, double t1,
                                                       double t2) {
  const std::size_t last = static_cast<std::size_t>(std::max(c1, c2));
  RequireShape(N, x.size(), last + 1, "The null-space basis");
  std::vector<double> y = x;
  for (std::size_t i = 0; i < x.size(); ++i) {
    y[i] += t1 * N[i][static_cast<std::size_t>(c1)] + t2 * N[i][static_cast<std::size_t>(c2)];
  }
  return y;
}

std::vector<double> ConfidenceIntervals::MapReducedStdErrToVariables(const Matrix& N,
                                                                     const Matrix& Hr, int n) {
  const std::size_t size = static_cast<std::size_t>(std::max(n, 0));
  const SpdInverseResult inverse = InvertSymmetricPositiveDefinite(Hr);
  if (!inverse.Ok) return HelperArrays::FillNaN(static_cast<int>(size));
  const Matrix& V = inverse.Inverse;
  RequireShape(N, size, V.size(), "The null-space basis");
  const std::vector<double> variance = RowQuadraticForms(N, V);
  std::vector<double> se(size, 0.0);
  for (std::size_t i = 0; i < size; ++i) se[i] = StdErrFromVariance(variance[i], 0);
  return se;
}

double ConfidenceIntervals::GetCenteredDirectionalStepWithinBounds(const std::vector<double>& x,
                                                                   const Matrix& N, int c,
                                                                   const std::vector<double>& lower,
                                                                   const std::vector<double>& upper,
                                                                   double s) {
  RequireShape(N, x.size(), static_cast<std::size_t>(c) + 1, "The null-space basis");
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double direction = N[i][static_cast<std::size_t>(c)];
    if (direction == 0) continue;
    const double a = std::fabs(direction);
    if (HasFinite(lower, i)) s = std::min(s, std::max((x[i] - lower[i]) / a, 0.0));
    if (HasFinite(upper, i)) s = std::min(s, std::max((upper[i] - x[i]) / a, 0.0));
  }
  return s;
}

LocalSensitivityResults ConfidenceIntervals::EstimateConstrainedLocalSensitivity(
    const std::vector<double>& xOpt, const ObjectiveFunction& objective,
    const VectorFunction& equalities, const VectorFunction& inequalities,
    const std::vector<double>& lower, const std::vector<double>& upper, int /*inequalityCount*/,
    const ActiveSetDiagnostics& geometry, double relStep, double minStep,
    const std::vector<std::pair<int, int>>* curvaturePairs) {
  if (!objective) throw Missing("objective");
  const std::size_t n = xOpt.size();
  const Matrix& N = geometry.NullSpaceBasis;
  const std::size_t r = ColumnCount(N);
  const std::vector<double> gradient =
      geometry.ReducedResidual.empty() ? std::vector<double>(n, 0.0) : geometry.ReducedResidual;

  LocalSensitivityResults result;
  if (r == 0) {
    // No free direction: every variable is fixed by the active constraints.
    result.Gradient = gradient;
    result.StdErr.assign(n, 0.0);
    result.ConditionNumber = 1;
    return result;
  }
  RequireShape(N, n, r, "The null-space basis");

  auto L = [&](const std::vector<double>& x) {
    return EvaluateLagrangian(x, objective, equalities, inequalities, lower, upper, geometry);
  };
  const double L0 = L(xOpt);
  Matrix Hr;
  if (curvaturePairs != nullptr && CoordinateEvaluations(*curvaturePairs, n) < 2 * r * r) {
    Hr = ReducedFromCoordinates(xOpt, N, *curvaturePairs, L0, L, relStep, minStep);
  } else {
    std::vector<double> s(r);
    for (std::size_t i = 0; i < r; ++i) {
      s[i] = GetDirectionalStep(xOpt, N, static_cast<int>(i), relStep, minStep);
    }
    FiniteDifferenceJacobian::CentralHessian(
        s, L0,
        [&](std::size_t i, double t) { return L(AddDirection(xOpt, N, static_cast<int>(i), t)); },
        [&](std::size_t i, double ti, std::size_t j, double tj) {
          return L(AddDirections(xOpt, N, static_cast<int>(i), static_cast<int>(j), ti, tj));
        },
        Hr, nullptr);
  }
  SetSpectrum(Eigenvalues(Hr), result);
  result.ConditionNumber = ConditionNumberOf(result.Eigenvalues);
  result.StdErr = MapReducedStdErrToVariables(N, Hr, static_cast<int>(n));
  result.Hessian = std::move(Hr);
  result.Gradient = gradient;
  return result;
}

LsqStats& ConfidenceIntervals::ApplyProjectedLsqCovariance(
    const std::vector<double>& xOpt, const VectorFunction& residuals,
    const std::vector<double>& lower, const std::vector<double>& upper,
    const ActiveSetDiagnostics& geometry, LsqStats& stats, double relStep, double minStep) {
  if (!residuals) throw Missing("residuals");
  const std::size_t n = xOpt.size();
  const Matrix& N = geometry.NullSpaceBasis;
  const std::size_t r = ColumnCount(N);
  if (r > 0) RequireShape(N, n, r, "The null-space basis");

  const std::vector<double> res = residuals(xOpt);
  const std::size_t m = res.size();
  const CoreLsqMetrics core = ComputeCoreLsqMetrics(res, stats.YObs, static_cast<int>(r));

  // Without a free direction the active constraints pin every variable:
  // zero uncertainty. With free directions but no more residuals than
  // directions there is no residual variance to scale them by.
  std::vector<double> se(n, 0.0);
  if (r > 0 && m <= r) {
    se = HelperArrays::FillNaN(static_cast<int>(n));
  } else if (r > 0) {
    // The coordinates the differences move are the steps along the
    // null-space directions, each taken from xOpt alone.
    class DirectionSteps {
     public:
      DirectionSteps(const std::vector<double>& x, const Matrix& N, std::vector<double>& w)
          : x_(x), N_(N), w_(w), t_(ColumnCount(N), 0.0) {}
      std::size_t Size() const { return t_.size(); }
      double Get(std::size_t c) const { return t_[c]; }
      void Set(std::size_t c, double t) {
        t_[c] = t;
        w_ = t == 0 ? x_ : AddDirection(x_, N_, static_cast<int>(c), t);
      }

     private:
      const std::vector<double>& x_;
      const Matrix& N_;
      std::vector<double>& w_;
      std::vector<double> t_;
    };
    using FD = FiniteDifferenceJacobian;
    Matrix Jr(m, std::vector<double>(r, 0.0));
    std::vector<double> w = xOpt;
    DirectionSteps steps(xOpt, N, w);
    std::vector<double> base(m), up(m), down(m);
    std::size_t column = 0;
    FD::ComputeSided(
        steps, {.base = base, .up = up, .down = down},
        [&](std::size_t c, double t) {
          column = c;
          double step = GetDirectionalStep(xOpt, N, static_cast<int>(c), relStep, minStep);
          step = GetCenteredDirectionalStepWithinBounds(xOpt, N, static_cast<int>(c), lower, upper,
                                                        step);
          return std::optional(FD::Central(t, step));
        },
        [&](std::span<double> out) {
          const std::vector<double> value = residuals(w);
          if (value.size() != m) {
            throw std::runtime_error(
                "Residual function returned inconsistent dimension in reduced direction " +
                std::to_string(column) + ".");
          }
          std::copy(value.begin(), value.end(), out.begin());
          return true;
        },
        FD::IntoMatrix(Jr));
    Matrix A(r, std::vector<double>(r, 0.0));
    for (std::size_t i = 0; i < r; ++i) {
      for (std::size_t j = 0; j < r; ++j) {
        double sum = 0;
        for (std::size_t row = 0; row < m; ++row) sum += Jr[row][i] * Jr[row][j];
        A[i][j] = sum;
      }
    }
    const SpdInverseResult inverse = InvertSymmetricPositiveDefinite(A);
    if (!inverse.Ok) {
      se = HelperArrays::FillNaN(static_cast<int>(n));
    } else {
      const std::vector<double> variance = RowQuadraticForms(N, inverse.Inverse);
      for (std::size_t k = 0; k < n; ++k) se[k] = StdErrFromVariance(core.Sigma2 * variance[k], 0);
    }
  }

  const double t = IntervalCriticalValue(core.DOF);
  std::vector<std::pair<double, double>> ci(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double half = t * se[k];
    ci[k] = std::isnan(half) ? std::pair{kNaN, kNaN} : std::pair{xOpt[k] - half, xOpt[k] + half};
  }
  SetCoreMetrics(core, stats);
  stats.ParamStdErr = std::move(se);
  stats.ParamCI = std::move(ci);
  return stats;
}

}  // namespace varkolin
