/*
 * Runs a Levenberg–Marquardt fit of a parsed model to 1-based data, where ia marks each free
 * parameter with a nonzero entry. Fit creates a Run, which clamps the start into the bounds and
 * gets the curvature alpha, gradient beta and χ² from mrqcof. For each row, mrqcof calls
 * mrqcof_funcs, which evaluates the model and its central-difference gradient through the model's
 * parser. Each Step solves the damped system with gaussj and clamps the trial point. It keeps the
 * trial and cuts the damping tenfold when χ² falls, and otherwise raises the damping tenfold.
 * Finished inverts the undamped alpha, and covsrt spreads the result back over the full parameter
 * order.
 */
#include "engines/regression/NR_REG_NL_1.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/GaussJordan.h"
#include "engines/kernels/NumericalError.h"
#include "engines/regression/LeastSquaresStationarity.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

// Consecutive small χ² changes that end the iteration.
constexpr int kSmallChangesToStop = 4;

// Parameters 1..count of a, as the parser's variables 0..count-1.
struct ParserParameters {
  // The gradient perturbs the parser's variables directly; a itself is only read, through an
  // offset of one.
  MathParser& parser;
  const std::vector<double>& a;
  int count;
  std::size_t Size() const { return static_cast<std::size_t>(count); }
  // a is 1-based, so parser variable j reads a[j + 1].
  double Get(std::size_t j) const { return a[j + 1]; }
  void Set(std::size_t j, double value) { parser.SetVariable(static_cast<int>(j), value); }
};

// This counts the nonzero flags in ia[1..ma].
int CountFree(const std::vector<int>& ia, int ma) {
  int mfit = 0;
  for (int j = 1; j <= ma; ++j) {
    if (ia[j] != 0) ++mfit;
  }
  return mfit;
}

}  // namespace

void NR_REG_NL_1::mrqcof_funcs(REG::nlreg_strings_struct& model, const Matrix& X, int row,
                               const std::vector<double>& a, double& ymod,
                               std::vector<double>& dyda, int ma) {
  MathParser& parser = model.ModelParser;
  const int P = model.ParameterCount;
  // All variables are rewritten on each call, so a perturbation left by an earlier gradient cannot
  // leak into this row.
  for (int p = 1; p <= P; ++p) parser.SetVariable(p - 1, a[p]);
  // Independents follow the P parameters, the order the parser was initialised with.
  for (int k = 1; k <= model.IndependentCount; ++k) parser.SetVariable(P + k - 1, X[row][k]);
  ymod = parser.EvaluateExpression(0);
  // The parameters are moved where the model reads them, in the parser.
  ParserParameters point{parser, a, std::max(std::min(P, ma), 0)};
  // The step is 1e-4·max(|a|, 1): a = 250 gives 0.025 and a = 0.01 gives 1e-4. The gradient lands
  // in dyda's 1-based entries.
  FiniteDifferenceJacobian::Gradient(
      point, {.scheme = FiniteDifferenceJacobian::Scheme::kCentral},
      [](double ap) { return std::max(std::fabs(ap), 1.0) * 1e-4; },
      [&parser] { return parser.EvaluateExpression(0); }, OneBased(dyda, point.count));
}

void NR_REG_NL_1::mrqcof(REG::nlreg_strings_struct& model, const Matrix& X,
                         const std::vector<double>& y, const std::vector<double>& sigma, int N,
                         const std::vector<double>& a, const std::vector<int>& ia, int ma,
                         Matrix& alpha, std::vector<double>& beta, double& chisq) {
  const int mfit = CountFree(ia, ma);
  // Only the lower triangle of the mfit block is cleared, because it alone is summed and then
  // mirrored at the end.
  for (int j = 1; j <= mfit; ++j) {
    for (int k = 1; k <= j; ++k) alpha[j][k] = 0.0;
    beta[j] = 0.0;
  }
  chisq = 0.0;
  std::vector<double> dyda(ma + 1, 0.0);
  for (int i = 1; i <= N; ++i) {
    double ymod = 0.0;
    mrqcof_funcs(model, X, i, a, ymod, dyda, ma);
    // Each row is weighted by 1/σ², so χ² is the weighted sum of squared residuals.
    const double w = 1.0 / (sigma[i] * sigma[i]);
    const double dy = y[i] - ymod;
    int j = 0;
    // Free parameters are packed into consecutive indices: with ia = [_, 1, 0, 1], parameter 3
    // fills row and column 2.
    for (int l = 1; l <= ma; ++l) {
      if (ia[l] == 0) continue;
      const double wt = dyda[l] * w;
      ++j;
      int k = 0;
      for (int m = 1; m <= l; ++m) {
        if (ia[m] != 0) alpha[j][++k] += wt * dyda[m];
      }
      beta[j] += dy * wt;
    }
    chisq += dy * dy * w;
  }
  // Copies the lower triangle into the upper one to make alpha symmetric for the solver.
  for (int j = 2; j <= mfit; ++j) {
    for (int k = 1; k < j; ++k) alpha[k][j] = alpha[j][k];
  }
}

// Inverts in place and leaves the solution in b. The two messages tell a repeated pivot apart from
// a zero or missing one.
void NR_REG_NL_1::gaussj(Matrix& a, int n, Matrix& b, int m) {
  const GaussJordan::Outcome inverted = GaussJordan::Invert(a, n, b, m);
  if (inverted.Ok()) return;
  if (inverted.pivotRepeated) throw NumericalError("GAUSSJ: Singular Matrix-1");
  // A zero pivot, or no pivot at all (every candidate NaN): a zero one.
  throw NumericalError("GAUSSJ: Singular Matrix-2");
}

// Rows and columns beyond mfit are cleared first. Walking j down from ma, each free parameter's
// packed row and column k are swapped into place j. With ma = 3, ia = [_, 1, 0, 1] and mfit = 2, j
// = 3 swaps 2↔3 and j = 1 swaps 1↔1, so the held parameter 2 is left with zeros.
void NR_REG_NL_1::covsrt(Matrix& covar, int ma, const std::vector<int>& ia, int mfit) {
  for (int i = mfit + 1; i <= ma; ++i) {
    for (int j = 1; j <= i; ++j) covar[i][j] = covar[j][i] = 0.0;
  }
  int k = mfit;
  for (int j = ma; j >= 1; --j) {
    if (ia[j] == 0) continue;
    for (int i = 1; i <= ma; ++i) std::swap(covar[i][k], covar[i][j]);
    for (int i = 1; i <= ma; ++i) std::swap(covar[k][i], covar[j][i]);
    --k;
  }
}

void NR_REG_NL_1::ClampParameters(std::vector<double>& a, int ma, const std::vector<int>& ia,
                                  const Box& box) {
  for (int p = 1; p <= ma; ++p) {
    // Held parameters are never moved; the box is 0-based, hence p - 1.
    if (ia[p] != 0) a[p] = box.Clamp(static_cast<std::size_t>(p - 1), a[p]);
  }
}

// One fit's working state from step to step: the curvature matrix and
// gradient at the accepted point, the damping, and the count of small χ²
// changes that ends the iteration.
struct NR_REG_NL_1::Run {
  REG::nlreg_strings_struct& model;
  const Matrix& X;
  const std::vector<double>& y;
  const std::vector<double>& sigma;
  const int N;
  std::vector<double>& a;
  const std::vector<int>& ia;
  const int ma;
  const int mfit;
  const std::vector<double>& lower;
  const std::vector<double>& upper;
  const std::vector<bool>& hasLower;
  const std::vector<bool>& hasUpper;
  const Box box;
  // covar is also scratch: Step writes the damped system into it and then the trial point's
  // curvature.
  Matrix covar, alpha, oneda;
  std::vector<double> atry, beta, da;
  double chisq = 0.0;
  double ochisq = 0.0;
  // The damping starts small, so the first steps are close to Gauss–Newton.
  double lambda = 0.001;
  double scale = 0.0;  // Σ (y/σ)², what an exact fit's χ² is measured against
  int iterations = 0;
  int smallChanges = 0;
  bool stationary = false;

  Run(REG::nlreg_strings_struct& model, const Matrix& X, const std::vector<double>& y,
      const std::vector<double>& sigma, int N, std::vector<double>& a, const std::vector<int>& ia,
      int ma, const std::vector<double>& lower, const std::vector<double>& upper,
      const std::vector<bool>& hasLower, const std::vector<bool>& hasUpper)
      : model(model),
        X(X),
        y(y),
        sigma(sigma),
        N(N),
        a(a),
        ia(ia),
        ma(ma),
        mfit(CountFree(ia, ma)),
        lower(lower),
        upper(upper),
        hasLower(hasLower),
        hasUpper(hasUpper),
        box(REG::ParameterBox(lower, upper, hasLower, hasUpper,
                              static_cast<std::size_t>(std::max(ma, 0)))),
        covar(ma + 1, std::vector<double>(ma + 1, 0.0)),
        alpha(ma + 1, std::vector<double>(ma + 1, 0.0)),
        oneda(mfit + 1, std::vector<double>(2, 0.0)),
        atry(ma + 1, 0.0),
        beta(ma + 1, 0.0),
        da(ma + 1, 0.0) {
    // The start is clamped before its χ², so the first sum is taken inside the bounds.
    ClampParameters(a, ma, ia, box);
    mrqcof(model, X, y, sigma, N, a, ia, ma, alpha, beta, chisq);
    ochisq = chisq;
    // atry starts as a copy of a so that held parameters keep their values in every trial.
    atry = a;
    for (int r = 1; r <= N; ++r) scale += y[r] * y[r] / (sigma[r] * sigma[r]);
  }

  // One Marquardt step: the damped system, a clamped trial point, and the
  // trial kept when it lowers χ².
  void Step() {
    for (int j = 1; j <= mfit; ++j) {
      for (int k = 1; k <= mfit; ++k) covar[j][k] = alpha[j][k];
      // Scaling the diagonal by 1 + λ shortens the step and turns it towards the gradient as λ
      // grows.
      covar[j][j] = alpha[j][j] * (1.0 + lambda);
      oneda[j][1] = beta[j];
    }
    gaussj(covar, mfit, oneda, 1);
    for (int j = 1; j <= mfit; ++j) da[j] = oneda[j][1];
    int j = 0;
    for (int l = 1; l <= ma; ++l) atry[l] = ia[l] != 0 ? a[l] + da[++j] : a[l];
    ClampParameters(atry, ma, ia, box);
    double trial = 0.0;
    // The trial's curvature and gradient go into covar and da, so a rejected trial leaves alpha
    // and beta at the accepted point.
    mrqcof(model, X, y, sigma, N, atry, ia, ma, covar, da, trial);
    // A strict drop is needed; an equal χ² counts as a rejection and raises λ.
    if (trial < ochisq) {
      lambda *= 0.1;
      ochisq = chisq = trial;
      for (int jj = 1; jj <= mfit; ++jj) {
        for (int k = 1; k <= mfit; ++k) alpha[jj][k] = covar[jj][k];
        beta[jj] = da[jj];
      }
      a = atry;
    } else {
      lambda *= 10.0;
      // On rejection the sum is restored, so a rejected step counts as a change of zero.
      chisq = ochisq;
    }
  }

  // Small χ² changes alone also come from steps damped too hard to move;
  // the stop needs the point to be a minimum as well.
  bool AtMinimum() {
    // Rows are divided by σ, like χ², and only free parameters get columns, numbered from 0.
    Matrix jacobian(N, std::vector<double>(mfit, 0.0));
    std::vector<double> residuals(N, 0.0), dyda(ma + 1, 0.0);
    for (int r = 1; r <= N; ++r) {
      double ymod = 0.0;
      mrqcof_funcs(model, X, r, a, ymod, dyda, ma);
      residuals[r - 1] = (y[r] - ymod) / sigma[r];
      for (int l = 1, j = 0; l <= ma; ++l) {
        if (ia[l] != 0) jacobian[r - 1][j++] = dyda[l] / sigma[r];
      }
    }
    std::vector<bool> held(mfit, false);
    for (int l = 1, j = 0; l <= ma; ++l) {
      if (ia[l] == 0) continue;
      const auto k = static_cast<std::size_t>(l);
      // A parameter counts as held when it sits at or beyond a set bound; the size checks cover
      // bound vectors shorter than a.
      held[j++] = (k < hasLower.size() && k < lower.size() && hasLower[k] && a[l] <= lower[k]) ||
                  (k < hasUpper.size() && k < upper.size() && hasUpper[k] && a[l] >= upper[k]);
    }
    return LeastSquaresStationarity::IsStationary(
        LeastSquaresStationarity::PromisedReduction(jacobian, residuals, held), chisq, scale);
  }

  // An exact fit has nothing left to improve, whatever the units of y.
  bool Exact() const { return chisq <= LeastSquaresStationarity::kExactShare * scale; }
  bool Settled() const { return smallChanges >= kSmallChangesToStop && stationary; }

  // One counted iteration and the stop test's bookkeeping.
  void Iterate(double tol) {
    ++iterations;
    const double previous = chisq;
    Step();
    // The change counts as small relative to χ²: with tol 1e-6 and χ² = 50, any change under 5e-5
    // counts, and a larger one resets the count to 0.
    smallChanges = std::fabs(previous - chisq) < tol * chisq ? smallChanges + 1 : 0;
    // The row-by-row Jacobian is built only once four small changes have been reached.
    stationary = smallChanges >= kSmallChangesToStop && AtMinimum();
  }

  FitResult Aborted() const {
    FitResult result;
    result.Parameters = a;
    result.Covariance = covar;
    result.ChiSquare = chisq;
    result.Lambda = lambda;
    result.Iterations = iterations;
    result.Aborted = true;
    return result;
  }

  // α⁻¹ at the accepted point, spread over the full parameter order.
  FitResult Finished() {
    // λ plays no part here, so covar becomes the inverse of the undamped alpha at the accepted
    // point.
    for (int j = 1; j <= mfit; ++j) {
      for (int k = 1; k <= mfit; ++k) covar[j][k] = alpha[j][k];
      oneda[j][1] = beta[j];
    }
    gaussj(covar, mfit, oneda, 1);
    covsrt(covar, ma, ia, mfit);

    FitResult result;
    result.Converged = Exact() || Settled();
    // The quality warning uses a fixed threshold on χ², independent of the scale of y.
    if (Settled() && chisq > 1e-4) {
      result.Message =
          "Warning: Algorithm converged but \u03C7\u00B2=" + InvariantNumber::FormatG(chisq, 4) +
          " may indicate a poor fit quality. Consider providing better initial "
          "parameter guesses.";
    }
    result.Parameters = a;
    result.Covariance = std::move(covar);
    result.ChiSquare = chisq;
    result.Lambda = lambda;
    result.Iterations = iterations;
    return result;
  }
};

NR_REG_NL_1::FitResult NR_REG_NL_1::Fit(
    REG::nlreg_strings_struct& model, const Matrix& X, const std::vector<double>& y,
    const std::vector<double>& sigma, int N, std::vector<double>& a, const std::vector<int>& ia,
    int ma, int maxiter, double tol, int miniter, const std::vector<double>& lower,
    const std::vector<double>& upper, const std::vector<bool>& hasLower,
    const std::vector<bool>& hasUpper, const REG::AbortPredicate& abort) {
  Run run(model, X, y, sigma, N, a, ia, ma, lower, upper, hasLower, hasUpper);
  // The first miniter steps are made unconditionally.
  for (; run.iterations < miniter; ++run.iterations) run.Step();
  while (run.iterations < maxiter && !run.Exact() && !run.Settled()) {
    run.Iterate(tol);
    // An abort is noticed only after a whole counted iteration, and returns the last accepted
    // parameters.
    if (abort && abort()) return run.Aborted();
  }
  return run.Finished();
}

}  // namespace varkolin
