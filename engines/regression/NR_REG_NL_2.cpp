#include "engines/regression/NR_REG_NL_2.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/NR_REG.h"
#include "engines/regression/LeastSquaresStationarity.h"

namespace varkolin {
namespace {

// Damping beyond which a trial step is too short to matter: at 1e10 the
// step is a ten-billionth of the scaled gradient step, far below what the
// change test can see. A parameter the data hardly determine yet (a decay
// rate whose term has died out at the start) gets a scaled step of the
// size residual / derivative, which 1e6 still leaves millions of times too
// long; the fit then stopped at its start.
constexpr double kMaxLambda = 1e10;
// Eigenvalues of the scaled matrix below this are left out of an undamped
// step: their directions carry no information.
constexpr double kEigenFloor = 1e-6;
// Rotations stop when the columns are orthogonal to this cosine.
constexpr double kOrthogonal = 1e-8;
constexpr int kMaxSweeps = 10;
// Relative step of the central differences. Near the cube root of the
// machine epsilon the truncation and rounding errors balance (about 1e-10
// each); a step of 1% puts errors of 1e-4 and more into every derivative,
// which stalls the fit short of the minimum on periodic or steep models and
// spoils the standard errors.
constexpr double kDerivativeStep = 1e-5;
constexpr double kInitialLambda = 0.01;
// A kept column scale this many times the column's present norm no longer
// describes the parameter; a stuck search may start over from the present
// ones, a few times at most so that a fit that is going nowhere still ends.
constexpr double kStaleScale = 100.0;
constexpr int kMaxRescales = 3;
// Relative change that counts as a change of a parameter or of the sum.
constexpr double kChange = 1e-5;

Matrix Square(int n) {
  return Matrix(n + 1, std::vector<double>(n + 1, 0.0));
}

}  // namespace

void NR_REG_NL_2::USERFUNC(REG::nlreg_strings_struct& model, int row, const Matrix& X,
                           const std::vector<double>& b, double& value) {
  MathParser& parser = model.ModelParser;
  const int P = model.ParameterCount;
  for (int p = 1; p <= P; ++p) parser.SetVariable(p - 1, b[p]);
  for (int k = 1; k <= model.IndependentCount; ++k) parser.SetVariable(P + k - 1, X[row][k]);
  value = parser.EvaluateExpression(0);
}

void NR_REG_NL_2::SQUARESUM(REG::nlreg_strings_struct& model, int N, const std::vector<double>& b,
                            const Matrix& X, const std::vector<double>& y, double& SS) {
  SS = 0.0;
  for (int i = 1; i <= N; ++i) {
    double value = 0.0;
    USERFUNC(model, i, X, b, value);
    SS += std::pow(value - y[i], 2.0);
  }
}

namespace {

// The central-difference gradient of the model at one row. `probe` holds
// the parameters on entry and again on return (each is moved and put back
// to its saved value), so one probe serves every row of a pass without a
// copy of the parameters per row.
void RowGradient(REG::nlreg_strings_struct& model, int n, int row, const Matrix& X,
                 std::vector<double>& probe, std::vector<double>& d) {
  FiniteDifferenceJacobian::Gradient(
      OneBased(probe, n), {.scheme = FiniteDifferenceJacobian::Scheme::kCentral},
      [](double bp) { return bp != 0.0 ? kDerivativeStep * bp : kDerivativeStep; },
      [&] {
        double value = 0.0;
        NR_REG_NL_2::USERFUNC(model, row, X, probe, value);
        return value;
      },
      OneBased(d, n));
}

}  // namespace

void NR_REG_NL_2::PARDIF(REG::nlreg_strings_struct& model, int n, int row, const Matrix& X,
                         const std::vector<double>& b, std::vector<double>& d) {
  std::vector<double> probe = b;
  RowGradient(model, n, row, X, probe, d);
}

void NR_REG_NL_2::FILL(REG::nlreg_strings_struct& model, int n, int N, const Matrix& X,
                       const std::vector<double>& y, const std::vector<double>& b,
                       std::vector<double>& g, std::vector<double>& s, Matrix& A, bool& ok) {
  ok = true;
  for (int j = 1; j <= n; ++j) {
    g[j] = 0.0;
    for (int k = j; k <= n; ++k) A[j][k] = 0.0;
  }
  std::vector<double> d(n + 1, 0.0);
  std::vector<double> probe = b;
  for (int i = 1; i <= N; ++i) {
    RowGradient(model, n, i, X, probe, d);
    double value = 0.0;
    USERFUNC(model, i, X, b, value);
    const double r = value - y[i];
    for (int j = 1; j <= n; ++j) {
      for (int k = j; k <= n; ++k) A[j][k] += d[j] * d[k];
      g[j] += d[j] * r;
    }
  }
  for (int j = 1; j <= n; ++j) {
    s[j] = std::sqrt(A[j][j]);
    if (s[j] == 0.0) ok = false;
    for (int k = 1; k < j; ++k) A[j][k] = A[k][j];
  }
}

void NR_REG_NL_2::EXPLORE(REG::nlreg_strings_struct& model, int n, int N, const Matrix& X,
                          const std::vector<double>& y, const std::vector<double>& b,
                          std::vector<double>& g, std::vector<double>& s, Matrix& A,
                          std::vector<double>& e, Matrix& C, Matrix& D, bool& ok,
                          std::vector<double>* largestScale) {
  FILL(model, n, N, X, y, b, g, s, A, ok);
  if (!ok) return;
  // Scaling by the current column norms lets a parameter whose influence
  // fades (an exponential rate pushed up by the early steps) take ever
  // longer steps, so the damping has to freeze every other parameter to
  // keep it in check and the fit crawls. The largest norm met so far keeps
  // the step of such a parameter bounded by what it once meant to the fit.
  if (largestScale != nullptr) {
    for (int j = 1; j <= n; ++j) s[j] = (*largestScale)[j] = std::max((*largestScale)[j], s[j]);
  }
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) C[i][j] = C[j][i] = A[i][j] / s[i] / s[j];
  }
  D = C;
  DECOMPOSE(n, e, D);
}

void NR_REG_NL_2::DECOMPOSE(int n, std::vector<double>& e, Matrix& D) {
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    bool rotated = false;
    for (int i = 1; i < n; ++i) {
      for (int j = i + 1; j <= n; ++j) {
        double alpha = 0.0, beta = 0.0, gamma = 0.0;
        for (int k = 1; k <= n; ++k) {
          alpha += D[k][i] * D[k][j];
          beta += D[k][i] * D[k][i];
          gamma += D[k][j] * D[k][j];
        }
        const double q = beta - gamma;
        const double bg = beta * gamma;
        const double cosine = bg == 0.0 ? 0.0 : std::fabs(alpha) / std::sqrt(bg);
        if (cosine <= kOrthogonal && q >= 0.0) continue;
        const double d = 2.0 * alpha;
        double cos2 = 0.0;
        double sin2 = 0.0;
        if (std::fabs(q) >= std::fabs(d)) {
          const double ratio = std::fabs(d / q);
          cos2 = 1.0 / std::sqrt(ratio * ratio + 1.0);
          sin2 = ratio * cos2;
        } else {
          const double ratio = std::fabs(q / d);
          sin2 = 1.0 / std::sqrt(ratio * ratio + 1.0);
          cos2 = ratio * sin2;
        }
        const double c = std::sqrt((1.0 + cos2) / 2.0);
        const double sHalf = sin2 / (2.0 * c);
        const double sign = alpha < 0.0 ? -1.0 : 1.0;
        const double cs = q >= 0.0 ? c : sHalf;
        const double sn = sign * (q >= 0.0 ? sHalf : c);
        for (int k = 1; k <= n; ++k) {
          const double old = D[k][i];
          D[k][i] = D[k][j] * sn + old * cs;
          D[k][j] = D[k][j] * cs - old * sn;
        }
        rotated = true;
      }
    }
    if (!rotated) break;
  }
  for (int k = 1; k <= n; ++k) {
    double length = 0.0;
    for (int r = 1; r <= n; ++r) length += D[r][k] * D[r][k];
    e[k] = std::sqrt(length);
    if (e[k] != 0.0) {
      for (int r = 1; r <= n; ++r) D[r][k] /= e[k];
    }
  }
}

void NR_REG_NL_2::find(int n, const std::vector<double>& e, const Matrix& D,
                       const std::vector<double>& s, Matrix& M, const std::vector<double>& g,
                       const std::vector<double>& b, std::vector<double>& t, double lambda) {
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j) {
      double sum = 0.0;
      if (lambda >= 0.0) {
        for (int k = 1; k <= n; ++k) {
          if (lambda == 0.0 && !(e[k] > kEigenFloor)) continue;
          sum += D[i][k] * D[j][k] / s[i] / s[j] / (e[k] + lambda);
        }
      }
      M[i][j] = M[j][i] = sum;
    }
  }
  for (int i = 1; i <= n; ++i) {
    double step = 0.0;
    for (int j = 1; j <= n; ++j) step += M[i][j] * g[j];
    t[i] = b[i] - step;
  }
}

void NR_REG_NL_2::SCHECK(int n, const std::vector<double>& u, const std::vector<double>& v,
                         bool& changed, double S1, double S2) {
  changed = false;
  for (int p = 1; p <= n; ++p) {
    if (u[p] != 0.0 && std::fabs(1.0 - v[p] / u[p]) > kChange) changed = true;
  }
  if (S2 < 1e-16) {
    changed = false;
  } else if (std::fabs(1.0 - S2 / S1) > kChange) {
    changed = true;
  }
}

// One fit's state from step to step: the box, the iterate and the last
// accepted one with their sums, the damping and the scaled normal matrix.
struct NR_REG_NL_2::Run {
  REG::nlreg_strings_struct& model;
  const int n;
  const int N;
  const Matrix& X;
  const std::vector<double>& y;
  // The box. The default is wide: a narrow one (start ± 100·|start| ± 1)
  // traps every parameter that starts at 0 within (−1, 1), and a result
  // pressed against a default edge is caught at the end instead of trusted.
  std::vector<double> lo, hi;
  std::vector<bool> userLo, userHi;
  std::vector<double> b, bPrev, t, g, s, e;
  Matrix A, C, D, M;
  double SS = 0.0;
  double SSprev = 0.0;
  double lambda = kInitialLambda;
  int iterations = 0;
  int rescales = 0;
  bool improved = false;  // this iteration accepted a step
  bool stepped = false;   // the last iteration accepted a step
  bool changed = false;   // the accepted step moved a parameter or the sum
  bool ok = false;        // the derivative matrix at b is usable
  std::vector<double> largestScale;

  Run(REG::nlreg_strings_struct& model, int n, int N, const Matrix& X, const std::vector<double>& y,
      const std::vector<double>& b0)
      : model(model),
        n(n),
        N(N),
        X(X),
        y(y),
        lo(n + 1, 0.0),
        hi(n + 1, 0.0),
        userLo(n + 1, false),
        userHi(n + 1, false),
        b(b0),
        bPrev(b0),
        t(n + 1, 0.0),
        g(n + 1, 0.0),
        s(n + 1, 0.0),
        e(n + 1, 0.0),
        A(Square(n)),
        C(Square(n)),
        D(Square(n)),
        M(Square(n)),
        largestScale(n + 1, 0.0) {
    SQUARESUM(model, N, b, X, y, SS);
    SSprev = SS;
  }

  void SetBox(const std::vector<double>& lower, const std::vector<double>& upper,
              const std::vector<bool>& hasLower, const std::vector<bool>& hasUpper,
              std::vector<MessageItem>* messages) {
    for (int p = 1; p <= n; ++p) {
      const double c = b[p];
      const double half = kDefaultBoxScale * std::max(std::fabs(c), 1.0);
      lo[p] = c - half;
      hi[p] = c + half;
      const auto k = static_cast<std::size_t>(p);
      if (k < hasLower.size() && k < lower.size() && hasLower[k]) {
        lo[p] = lower[k];
        userLo[p] = true;
      }
      if (k < hasUpper.size() && k < upper.size() && hasUpper[k]) {
        hi[p] = upper[k];
        userHi[p] = true;
      }
      if (userLo[p] && userHi[p] && lo[p] > hi[p]) {
        if (messages != nullptr) {
          messages->emplace_back(MessageSeverity::Warning,
                                 "Warning: NLR bounds invalid for parameter index " +
                                     std::to_string(p) + ". Falling back to default bounds.",
                                 -1);
        }
        lo[p] = c - half;
        hi[p] = c + half;
        userLo[p] = userHi[p] = false;
      }
    }
  }

  void Explore() { EXPLORE(model, n, N, X, y, b, g, s, A, e, C, D, ok, &largestScale); }

  // The step landed where some parameter no longer moves the model at all
  // (a rate so large its term is gone everywhere): nothing can be fitted
  // from there. It is taken back and the search goes on from where it was,
  // with more damping than the step had.
  void TakeBackDeadStep() {
    b = bPrev;
    SS = SSprev;
    Explore();
    lambda *= 100.0;
  }

  bool TrialInsideBox() const {
    for (int p = 1; p <= n; ++p) {
      // Written so that a NaN component passes: its sum is NaN and the
      // trial fails on that instead.
      if (t[p] <= lo[p] || t[p] >= hi[p]) return false;
    }
    return true;
  }

  // Raises the damping from its present value until a trial inside the box
  // lowers the sum, or the damping passes its limit.
  void TryDampedSteps() {
    while (lambda <= kMaxLambda && !improved) {
      find(n, e, D, s, M, g, b, t, lambda);
      if (TrialInsideBox()) {
        double trial = 0.0;
        SQUARESUM(model, N, t, X, y, trial);
        if (trial < SS) {
          improved = true;
          SSprev = SS;
          SS = trial;
          lambda /= 100.0;
          bPrev = b;
          b = t;
        }
      }
      lambda *= 10.0;
    }
  }

  // Stuck under the largest scales met so far: a parameter whose column has
  // shrunk by orders of magnitude since (a pole moved away from a data
  // point) is damped as if it still weighed as much and cannot take the
  // long step it needs. The search goes on from here with the columns as
  // they are now.
  bool RescaleStaleColumns() {
    bool stale = false;
    for (int j = 1; j <= n; ++j) {
      const double now = std::sqrt(A[j][j]);
      if (largestScale[j] > kStaleScale * now) {
        largestScale[j] = now;
        stale = true;
      }
    }
    if (!stale) return false;
    ++rescales;
    lambda = kInitialLambda;
    return true;
  }

  FitResult AbortedResult() const {
    FitResult result;
    result.Parameters = b;
    result.StandardErrors.assign(n + 1, 0.0);
    result.ConfidenceHalfWidths.assign(n + 1, 0.0);
    result.SumOfSquares = SS;
    result.Iterations = iterations;
    result.Aborted = true;
    return result;
  }

  // Standard errors from the undamped matrix: the damping only shapes the
  // steps, the curvature at the solution is AᵀA itself.
  std::vector<double> StandardErrors(bool finalOk) {
    std::vector<double> se(n + 1, 0.0);
    if (N <= n) return se;
    if (!finalOk) {
      for (int p = 1; p <= n; ++p) se[p] = std::numeric_limits<double>::quiet_NaN();
      return se;
    }
    Matrix inverse = C;
    std::vector<double> rhs(n + 1, 0.0);
    int singular = 0;
    NR_REG::Gauss_Jordan(n, inverse, rhs, singular);
    if (singular != 0) {
      // A rank-deficient matrix: the pseudo-inverse over the directions the
      // data determine.
      find(n, e, D, s, M, g, b, t, 0.0);
      for (int p = 1; p <= n; ++p) se[p] = std::sqrt(M[p][p] * SS / (N - n));
    } else {
      for (int p = 1; p <= n; ++p) {
        se[p] = std::sqrt(std::fabs(inverse[p][p]) / (s[p] * s[p]) * SS / (N - n));
      }
    }
    return se;
  }

  std::vector<double> HalfWidths(const std::vector<double>& se) const {
    std::vector<double> half(n + 1, 0.0);
    if (N <= n) return half;
    const double T = REG::Td(N - n);
    for (int p = 1; p <= n; ++p) {
      half[p] = se[p] * T;
      if (!std::isfinite(half[p])) half[p] = std::isfinite(b[p]) ? 100.0 * b[p] : 1e100;
    }
    return half;
  }

  bool OnDefaultBoxEdge() const {
    for (int p = 1; p <= n; ++p) {
      const double near = kEdgeShare * (hi[p] - lo[p]);
      if (!userLo[p] && b[p] - lo[p] <= near) return true;
      if (!userHi[p] && hi[p] - b[p] <= near) return true;
    }
    return false;
  }

  // A stop on "nothing changes" can also come from a step so damped that it
  // barely moves, for instance when every bolder trial left the model's
  // domain. What the undamped step still promises tells the two apart: at
  // a minimum it promises nothing.
  bool Stationary() {
    Matrix jacobian(N, std::vector<double>(n, 0.0));
    std::vector<double> residuals(N, 0.0), d(n + 1, 0.0);
    double scale = 0.0;
    std::vector<double> probe = b;
    for (int i = 1; i <= N; ++i) {
      RowGradient(model, n, i, X, probe, d);
      double value = 0.0;
      USERFUNC(model, i, X, b, value);
      residuals[i - 1] = value - y[i];
      std::copy(d.begin() + 1, d.end(), jacobian[i - 1].begin());
      scale += y[i] * y[i];
    }
    return LeastSquaresStationarity::IsStationary(
        LeastSquaresStationarity::PromisedReduction(jacobian, residuals), SS, scale);
  }

  // Converged only when the fit stopped because nothing changed any more,
  // at a stationary point, with a usable derivative matrix, away from the
  // default box.
  FitResult Result(bool stoppedAtMinimum) {
    // The statistics and the minimum test need the matrix at b scaled to
    // unit diagonal: with the stepping scale a parameter whose column has
    // faded would drop out of the test as if it were settled.
    bool finalOk = false;
    EXPLORE(model, n, N, X, y, b, g, s, A, e, C, D, finalOk);
    FitResult result;
    result.StandardErrors = StandardErrors(finalOk);
    result.ConfidenceHalfWidths = HalfWidths(result.StandardErrors);
    result.Parameters = b;
    result.SumOfSquares = SS;
    result.Iterations = iterations;
    result.OnDefaultBoxEdge = OnDefaultBoxEdge();
    const bool stationary = finalOk && Stationary();
    result.Converged = stoppedAtMinimum && ok && stationary && !result.OnDefaultBoxEdge;
    return result;
  }
};

NR_REG_NL_2::FitResult NR_REG_NL_2::Fit(
    REG::nlreg_strings_struct& model, int n, int N, const Matrix& X, const std::vector<double>& y,
    const std::vector<double>& b0, int maxiter, int miniter, const std::vector<double>& lower,
    const std::vector<double>& upper, const std::vector<bool>& hasLower,
    const std::vector<bool>& hasUpper, const REG::AbortPredicate& abort,
    std::vector<MessageItem>* messages) {
  Run run(model, n, N, X, y, b0);
  run.SetBox(lower, upper, hasLower, hasUpper, messages);
  // The user's limit holds as given: a fit that needs more iterations than
  // the hint allows has not converged within it.
  const int limit = std::max(maxiter, 1);
  for (;;) {
    run.Explore();
    if (!run.ok && run.stepped) run.TakeBackDeadStep();
    run.improved = false;
    ++run.iterations;
    if (run.ok) run.TryDampedSteps();
    run.stepped = run.improved;
    SCHECK(n, run.b, run.bPrev, run.changed, run.SS, run.SSprev);
    if (abort && abort()) return run.AbortedResult();
    if (run.iterations >= miniter && (!run.improved || !run.changed)) {
      const bool mayRescale = run.ok && run.rescales < kMaxRescales && run.iterations < limit;
      if (mayRescale && run.RescaleStaleColumns()) continue;
      return run.Result(true);
    }
    if (run.iterations >= limit) return run.Result(false);
  }
}

}  // namespace varkolin
