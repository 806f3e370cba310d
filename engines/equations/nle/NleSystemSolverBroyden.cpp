#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

#include "engines/equations/nle/NleSystemSolver.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/NR_Public.h"
#include "engines/kernels/QrDecomposition.h"

namespace varkolin {

// One run of Safe-Broyden: line-searched quasi-Newton steps on the merit
// function with the Jacobian held as QR factors. The factors start from a
// forward-difference Jacobian and take a rank-one update after each step;
// a line search that fails on updated factors starts them afresh, one that
// fails on fresh factors ends the run.
class NleSystemSolver::BroydenRun {
 public:
  BroydenRun(NleSystemSolver& solver, std::vector<double>& x, int n, bool& check, int maxits,
             double eps, double tolf, double tolx, double tolmin)
      : s_(solver),
        x_(x),
        n_(n),
        check_(check),
        maxits_(maxits),
        eps_(eps),
        tolf_(tolf),
        tolx_(tolx),
        tolmin_(tolmin) {}

  // The last merit value.
  double Run() {
    Start();
    if (ResidualReached(0.01 * tolf_)) return Converged();
    stpmax_ = StepLengthCap(x_, n_);
    if (maxits_ < 1) NR_Public::nrerror("BROYDN: MAXITS exceeded in broydn");
    for (int its = 1;; ++its) {
      s_.AttemptIterations = its;
      if (restart_) {
        FactorFreshJacobian();
      } else {
        UpdateFactors();
      }
      SearchAlongNewtonDirection(its);
      if (ResidualReached(tolf_)) return Converged();
      if (check_) {
        if (restart_ || LocalMinimumReached()) return f_;
        restart_ = true;
      } else {
        restart_ = false;
        if (StepReached()) return f_;
      }
      if (s_.system_.AbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
      if (its + 1 > maxits_) NR_Public::nrerror("BROYDN: MAXITS exceeded in broydn");
    }
  }

 private:
  void Start() {
    for (std::vector<double>* v : {&c_, &d_, &fvcold_, &g_, &p_, &step_, &t_, &w_, &xold_, &work_})
      *v = Vector(n_);
    qt_ = SquareMatrix(n_);
    r_ = SquareMatrix(n_);
    s_.Residuals = Vector(n_);
    s_.MeritCount = n_;
    f_ = s_.fmin(x_);
    s_.system_.Progress(0, s_.Residuals);
  }

  double Converged() {
    check_ = false;
    return f_;
  }

  // The largest |f_i| below tol; a NaN never counts.
  bool ResidualReached(double tol) const {
    double m = 0;
    for (int i = 1; i <= n_; ++i) {
      if (std::fabs(s_.Residuals[i]) > m) m = std::fabs(s_.Residuals[i]);
    }
    return m < tol;
  }

  // Forward differences with the NLE_eps step, factored; unchecked, since
  // a NaN Jacobian shows in the line search and the driver reads the error
  // flag.
  void FactorFreshJacobian() {
    FiniteDifferenceJacobian::Compute(
        OneBased(x_, n_),
        {.f0 = OneBased(s_.Residuals, n_),
         .up = OneBased(work_, n_),
         .divisor = FiniteDifferenceJacobian::Divisor::kTakenStep},
        [eps = eps_](double xj) {
          const double h = eps * std::fabs(xj);
          return h == 0.0 ? eps : h;
        },
        [&](std::span<double>) {
          s_.system_.Evaluate(x_, work_);
          return true;
        },
        FiniteDifferenceJacobian::IntoMatrix(r_, 1));
    if (!QrDecomposition::Factor(r_, n_, c_, d_).Ok()) {
      NR_Public::nrerror("BROYDN: singular Jacobian in broydn");
    }
    QrDecomposition::Unpack(r_, n_, c_, d_, qt_);
  }

  // Broyden's rank-one update of Q and R by the last step s: the change
  // of the residuals the model did not predict, over |s|^2.
  void UpdateFactors() {
    for (int i = 1; i <= n_; ++i) step_[i] = x_[i] - xold_[i];
    for (int i = 1; i <= n_; ++i) {
      double acc = 0;
      for (int j = i; j <= n_; ++j) acc += r_[i][j] * step_[j];
      t_[i] = acc;
    }
    if (!UnpredictedChange()) return;
    for (int i = 1; i <= n_; ++i) {
      double acc = 0;
      for (int j = 1; j <= n_; ++j) acc += qt_[i][j] * w_[j];
      t_[i] = acc;
    }
    double den = 0;
    for (int i = 1; i <= n_; ++i) den += step_[i] * step_[i];
    for (int i = 1; i <= n_; ++i) step_[i] /= den;
    NR_Public::qrupdt(r_, qt_, n_, t_, step_);
    for (int i = 1; i <= n_; ++i) {
      if (r_[i][i] == 0.0) NR_Public::nrerror("BROYDN: r singular in broydn");
      d_[i] = r_[i][i];
    }
  }

  // w = f - f_old - Q R s with R s in t; false where the model already
  // predicts every change of the residuals to within the evaluation noise,
  // and the update is skipped.
  bool UnpredictedChange() {
    bool unpredicted = false;
    for (int i = 1; i <= n_; ++i) {
      double acc = 0;
      for (int j = 1; j <= n_; ++j) acc += qt_[j][i] * t_[j];
      w_[i] = s_.Residuals[i] - fvcold_[i] - acc;
      if (std::fabs(w_[i]) >= eps_ * (std::fabs(s_.Residuals[i]) + std::fabs(fvcold_[i]))) {
        unpredicted = true;
      } else {
        w_[i] = 0.0;
      }
    }
    return unpredicted;
  }

  // The gradient of the merit, (QR)^T f, and the line search along the
  // Newton direction -(QR)^-1 f from the point as it stands.
  void SearchAlongNewtonDirection(int its) {
    for (int i = 1; i <= n_; ++i) {
      double acc = 0;
      for (int j = 1; j <= n_; ++j) acc += qt_[i][j] * s_.Residuals[j];
      g_[i] = acc;
    }
    for (int j = n_; j >= 1; --j) {
      double acc = 0;
      for (int i = 1; i <= n_; ++i) acc += r_[i][j] * g_[i];
      g_[j] = acc;
    }
    xold_ = x_;
    fvcold_ = s_.Residuals;
    const double fold = f_;
    for (int i = 1; i <= n_; ++i) {
      double acc = 0;
      for (int j = 1; j <= n_; ++j) acc += qt_[i][j] * s_.Residuals[j];
      p_[i] = -acc;
    }
    QrDecomposition::SolveR(r_, n_, d_, p_);
    s_.SearchStep(n_, its, xold_, fvcold_, g_, p_, x_, f_, check_, fold, stpmax_);
  }

  bool LocalMinimumReached() const { return GradientTest(n_, g_, x_, f_) < tolmin_; }

  bool StepReached() const { return RelativeStep(n_, x_, xold_) < tolx_; }

  NleSystemSolver& s_;
  std::vector<double>& x_;
  const int n_;
  // Set when the line search could not go on.
  bool& check_;
  const int maxits_;
  const double eps_;  // relative step of the Jacobian, and the update's noise level
  const double tolf_;
  const double tolx_;
  const double tolmin_;

  double f_ = 0;       // the merit at x
  double stpmax_ = 0;  // the step cap, grown with the scale of x
  // The factors are due to start afresh from a difference Jacobian.
  bool restart_ = true;
  Matrix qt_;  // Q transposed
  Matrix r_;   // R, its diagonal also in d_
  std::vector<double> c_;
  std::vector<double> d_;
  std::vector<double> g_;  // gradient of the merit
  std::vector<double> p_;  // the search direction
  // The point and residuals before the last step.
  std::vector<double> xold_;
  std::vector<double> fvcold_;
  // The update's work: the step, R s or Q^T w, the unpredicted change.
  std::vector<double> step_;
  std::vector<double> t_;
  std::vector<double> w_;
  std::vector<double> work_;  // f at a shifted point of the Jacobian
};

double NleSystemSolver::broydn(std::vector<double>& x, int n, bool& check, int maxits, double eps,
                               double tolf, double tolx, double tolmin) {
  return BroydenRun(*this, x, n, check, maxits, eps, tolf, tolx, tolmin).Run();
}

}  // namespace varkolin
