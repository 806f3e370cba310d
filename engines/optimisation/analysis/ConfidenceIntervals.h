#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/Matrix.h"
#include "engines/kernels/SymmetricEigenvalues.h"
#include "engines/optimisation/common/LsqStats.h"

namespace varkolin {

// Local sensitivity of the objective at a solution (or of the Lagrangian
// reduced to the tangent space of the active constraints).
struct LocalSensitivityResults {
  std::vector<double> Gradient;
  Matrix Hessian;
  std::vector<double> Eigenvalues;  // ascending
  std::vector<double> StdErr;       // per variable
  double ConditionNumber = 0;       // largest over smallest positive |eigenvalue|
  // Not kSuccess when the eigenvalue method stopped unfinished: the
  // eigenvalues are then what it had, and so is everything built on them.
  KernelStatus EigenvalueStatus = KernelStatus::kSuccess;
};

// The statistics and the analysis every optimisation report carries after
// its solver: least-squares statistics with 95% intervals, sensitivity,
// active-set geometry and the fit grading. Matrices are [row][column] from
// 0. Arguments that break a precondition raise std::invalid_argument
// ("Value cannot be null. (Parameter 'x')" for a missing callback),
// std::out_of_range for a vector too short, std::runtime_error for a
// callback answering inconsistently; the engines catch them around the
// analysis. Singular or indefinite matrices never raise: they give NaN
// standard errors or an infinite condition number.
class ConfidenceIntervals {
 public:
  ConfidenceIntervals() = delete;

  using ObjectiveFunction = std::function<double(const std::vector<double>&)>;
  using VectorFunction = std::function<std::vector<double>(const std::vector<double>&)>;
  // (residuals, observed values) at x.
  using ResidualsAndYObsFunction =
      std::function<std::pair<std::vector<double>, std::vector<double>>(
          const std::vector<double>&)>;

  struct CoreLsqMetrics {
    double SSE = 0;
    double RMSE = 0;
    double R2 = 0;
    double Sigma2 = 0;
    double R2adj = 0;
    int DOF = 0;
  };

  struct SpdInverseResult {
    Matrix Inverse;  // the partial factor when Ok is false
    bool Ok = false;
    std::string Error;  // "" on success
  };

  // The active constraints at a solution. Multipliers follow the order of
  // the active rows: equalities, active inequalities, then per variable its
  // lower and upper bound rows.
  class ActiveSetDiagnostics {
   public:
    std::string Mode;  // "Constrained KKT" or "Interior raw objective"
    std::vector<double> ReducedResidual;
    std::vector<double> Multipliers;
    Matrix NullSpaceBasis;  // n x r, one orthonormal direction per column
    std::vector<int> ActiveInequalityIndices;
    std::vector<int> ActiveLowerIndices;
    std::vector<int> ActiveUpperIndices;
    double KktResidualNorm = 0;
    int ActiveEqualityCount = 0;
    int ActiveInequalityCount = 0;
    int ActiveLowerCount = 0;
    int ActiveUpperCount = 0;

    // Columns of NullSpaceBasis (0 when it has none).
    int NullSpaceDimension() const;
  };

  // A grade from 0 (failed) to 10 (perfect).
  class FitStatus {
   public:
    int Score = 0;
    std::string ToText() const;
  };

  class ParameterQuality {
   public:
    std::string Name;
    FitStatus Status;
    std::string Details;
  };

  class FitAnalysis {
   public:
    // False for a point that is no solution: no scores, and OverallMessage
    // says why.
    bool Graded = true;
    FitStatus OverallStatus;
    std::string OverallMessage;
    std::vector<ParameterQuality> Parameters;
    std::optional<ActiveSetDiagnostics> Geometry;  // set by the engine after the analysis
  };

  // Grades a solution from its sensitivity (engines/optimisation/analysis/FitAnalyzer.h).
  class FitAnalyzer;

  // ---- Least-squares statistics ----

  // Statistics of a fit at modelX: variables within boundTol of a bound are
  // held fixed; the Jacobian is a finite difference with steps
  // 2^-26 * max(|x|, 1) * stepScale, one-sided next to a bound.
  static LsqStats ComputeLsqStatistics(const std::vector<double>& modelX,
                                       const VectorFunction& residuals,
                                       const ResidualsAndYObsFunction& yresidualsAndYobs, int nObs,
                                       const std::vector<double>& lower,
                                       const std::vector<double>& upper, double boundTol,
                                       double stepScale);

  // SSE, RMSE, R², Sigma2, adjusted R² and DOF of a residual vector with p
  // free parameters.
  static CoreLsqMetrics ComputeCoreLsqMetrics(const std::vector<double>& residuals,
                                              const std::vector<double>& yObs, int p);

  // ---- Dense linear algebra and distributions ----

  // A (n x n) becomes its lower Cholesky factor; false at a pivot ≤ 0 (A
  // then partly overwritten). A NaN pivot propagates instead of failing.
  static bool CholeskyDecomposeInPlace(Matrix& A, int n);
  // Solves L Lᵀ x = b.
  static std::vector<double> SolveCholesky(const Matrix& L, const std::vector<double>& b);
  static SpdInverseResult InvertSymmetricPositiveDefinite(const Matrix& A);
  static Matrix Transpose(const Matrix& A);
  static Matrix MatMul(const Matrix& A, const Matrix& B);
  // Eigenvalues of the symmetric part of A, ascending, with the status of
  // the method that found them (the values it had when it stopped short).
  static SymmetricEigenvalues::Spectrum Eigenvalues(const Matrix& A);
  // Inverse standard normal distribution function (Acklam).
  static double SafeNormInv(double p);
  // A normal quantile widened for small samples; not the exact t quantile.
  static double SafeStudentTCrit(int dof, double p);

  // ---- Sensitivity and active-set diagnostics ----

  // The Hessian by central differences with the steps relStep·max(|x|, 1)
  // (at least minStep); the gradient extrapolated from the differences at
  // those steps and at half of them, so that it stays right where a steep
  // model's third derivative would swamp one central difference.
  static LocalSensitivityResults EstimateLocalSensitivity(const std::vector<double>& xOpt,
                                                          const ObjectiveFunction& objective,
                                                          double relStep, double minStep);

  // The gradient EstimateLocalSensitivity finds, alone: the same steps and
  // differences, 4n evaluations instead of about 2n².
  static std::vector<double> EstimateLocalGradient(const std::vector<double>& xOpt,
                                                   const ObjectiveFunction& objective,
                                                   double relStep, double minStep);

  // lower and upper may be empty or shorter than xOpt (a missing element is
  // no bound); an empty callback is a problem without that kind of row.
  // inequalityLimit < 0 lets every inequality row count.
  static ActiveSetDiagnostics EstimateActiveSetDiagnostics(
      const std::vector<double>& xOpt, const std::vector<double>& gradient,
      const VectorFunction& equalities, const VectorFunction& inequalities,
      const std::vector<double>& lower, const std::vector<double>& upper, int inequalityLimit,
      double activeTol, double relStep, double minStep);

  // The Lagrangian's Hessian reduced to the null space of the geometry;
  // inequalityCount is accepted and not used. Given the pairs of variables
  // (i <= j) the model's second derivatives can couple, the Hessian is
  // differenced in the coordinates at those pairs alone wherever that
  // takes fewer evaluations than differencing along the null-space
  // directions (2r² for r directions).
  static LocalSensitivityResults EstimateConstrainedLocalSensitivity(
      const std::vector<double>& xOpt, const ObjectiveFunction& objective,
      const VectorFunction& equalities, const VectorFunction& inequalities,
      const std::vector<double>& lower, const std::vector<double>& upper, int inequalityCount,
      const ActiveSetDiagnostics& geometry, double relStep, double minStep,
      const std::vector<std::pair<int, int>>* curvaturePairs = nullptr);

  // Revises stats in place (and returns it): metrics with the null-space
  // dimension as free parameters, standard errors and intervals from the
  // residual Jacobian along the null-space directions.
  static LsqStats& ApplyProjectedLsqCovariance(const std::vector<double>& xOpt,
                                               const VectorFunction& residuals,
                                               const std::vector<double>& lower,
                                               const std::vector<double>& upper,
                                               const ActiveSetDiagnostics& geometry,
                                               LsqStats& stats, double relStep, double minStep);

  // What a report must say beside figures built on an unfinished spectrum
  // (the eigenvalues, the condition number, the standard errors and the
  // grades); empty when the spectrum is final.
  static std::string UnfinishedSpectrumWarning(const LocalSensitivityResults& sensitivity);

  // ---- Grading ----

  // Appends the geometry summary to OverallMessage; nothing without a geometry.
  static void AddGeometryContext(FitAnalysis& analysis);

  // ---- Building blocks of the analysis (public for their tests) ----

  static Matrix EstimateVectorJacobian(const std::vector<double>& x, const VectorFunction& F,
                                       const std::vector<double>& F0,
                                       const std::vector<double>& lower,
                                       const std::vector<double>& upper, double relStep,
                                       double minStep);
  static std::vector<double> EstimateLeastSquaresMultipliers(const Matrix& A,
                                                             const std::vector<double>& g);
  static std::vector<double> SolveRegularizedSymmetric(const Matrix& M,
                                                       const std::vector<double>& b);
  static std::vector<std::vector<double>> ComputeRowSpaceBasis(const Matrix& A);
  static Matrix ComputeNullSpaceBasis(const Matrix& A, int n);
  static std::vector<double> ComputeReducedResidual(const std::vector<double>& g, const Matrix& A);
  static std::vector<double> GetRow(const Matrix& M, int i);
  static double InfinityNorm(const std::vector<double>& v);
  static double EuclideanNorm(const std::vector<double>& v);
  static double EvaluateLagrangian(const std::vector<double>& x, const ObjectiveFunction& objective,
                                   const VectorFunction& equalities,
                                   const VectorFunction& inequalities,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper,
                                   const ActiveSetDiagnostics& geometry);
  static double GetCenteredDirectionalStepWithinBounds(const std::vector<double>& x,
                                                       const Matrix& N, int c,
                                                       const std::vector<double>& lower,
                                                       const std::vector<double>& upper, double s);

 private:
  // Two-sided 95% critical value of the intervals: the exact Student t
  // quantile, NaN for dof < 1.
  static double IntervalCriticalValue(int dof);

  static void RemoveComponent(std::vector<double>& v, const std::vector<double>& b);

  static Matrix ToMatrix(const std::vector<std::vector<double>>& rows, int n);

  static double GetDirectionalStep(const std::vector<double>& x, const Matrix& N, int c,
                                   double relStep, double minStep);

  static std::vector<double> AddDirection(const std::vector<double>& x, const Matrix& N, int c,
                                          double t);

  static std::vector<double> AddDirections(const std::vector<double>& x, const Matrix& N, int c1,
                                           int c2, double t1, double t2);

  static std::vector<double> MapReducedStdErrToVariables(const Matrix& N, const Matrix& Hr, int n);
};

}  // namespace varkolin
