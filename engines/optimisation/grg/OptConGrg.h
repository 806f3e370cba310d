#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engines/kernels/Box.h"
#include "engines/kernels/Matrix.h"
#include "engines/optimisation/common/LinearRows.h"
#include "engines/optimisation/common/LsqStats.h"
#include "engines/optimisation/common/OptimisationPresets.h"
#include "language/program/CancellationState.h"
#include "language/program/OrderedMap.h"

namespace varkolin {

// The active-set projected-gradient method ("GR"): minimises f(x) over a box
// subject to h(x) = 0 and c(x) <= 0, every derivative by finite differences.
// Each iteration projects the gradient onto the tangent space of the
// equalities and active inequalities and onto the box, steps along its
// negative under an Armijo test on an L1 merit function, then pulls the
// point back onto the constraints. Problems with only a box try a projected
// BFGS first. Static: a run keeps its state in a Run of its own.
class OptConGrg {
 public:
  OptConGrg() = delete;

  using Vector = std::vector<double>;
  using Objective = std::function<double(const Vector&)>;
  using VectorFunction = std::function<Vector(const Vector&)>;
  using ExplicitValuesFunction = std::function<OrderedMap<double>()>;
  // A constraint evaluator of a run: the callback's values, checked finite.
  using ConstraintEvaluator = std::function<Vector(const Vector&)>;
  // The gradient of one row of a constraint vector; `inequality` says
  // which vector the evaluator answers.
  using ConstraintGradient =
      std::function<Vector(const ConstraintEvaluator&, const Vector&, int row, bool inequality)>;

  using Preset = OptimisationPresets::Preset;

  // A value the method cannot go on with ("Objective function produced a
  // non-finite value." and the constraint texts). It leaves Optimize.
  class NonFiniteValueError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The solve was asked to stop. Thrown at the next evaluation or between
  // the steps of the dense algebra, whose order-m³ work on a few hundred
  // active constraints lasts long enough to matter; Optimize answers it.
  class Aborted : public std::runtime_error {
   public:
    Aborted() : std::runtime_error("Execution Aborted.") {}
  };
  // Throws Aborted when `cancel` is given and asks to stop.
  static void ThrowIfAborted(const CancellationState* cancel);

  class Options {
   public:
    double DiffEpsScale = 1;
    double GradTol = 1e-6;
    double FeasTol = 1e-8;
    double StepMin = 1e-10;
    double BacktrackMult = 0.5;
    double ArmijoC1 = 1e-4;
    double MeritPenalty = 10;
    double PenaltyMax = 1e6;  // reported only: the merit penalty stays fixed
    double BoundPush = 1e-10;
    double IneqActiveTol = 1e-7;
    double StepTol = 1e-6;
    double FRelTol = 1e-8;
    OptConGrg::Preset Preset = OptConGrg::Preset::Default;
    int MaxIters = 500;
    int MaxElapseMs = 1200;
    int MaxLineSearchIters = 20;
    int TraceDecimation = 1;
    int TraceMaxPoints = 5000;
    int MaxFeasRestorIters = 20;
    int SmallStepIters = 5;
    bool AutoScalePenalty = true;  // reported only
    bool Trace = true;
  };

  class Result {
   public:
    Vector X;
    OrderedMap<double> ExplicitValues;
    std::string Reason;
    std::optional<Vector> Lambda;
    varkolin::LsqStats LsqStats;
    std::optional<Vector> TraceF, TracePg, TraceFeas, TraceStep, TraceAlpha;
    std::optional<std::vector<int>> TraceActiveIneq;
    double F = 0;
    double ProjectedGradNorm = 0;
    double FeasibilityNorm = 0;
    double LastStepSize = 0;
    double StationarityKkt = 0;
    int Iterations = 0;
    int ActiveInequalities = 0;
    int TotalFuncEvals = 0;
    int TotalGradEvals = 0;
    int TotalJacobianEvals = 0;
    bool Converged = false;
  };

  static Options CreateOptions(Preset preset);
  // The first failing check's text, or "" and true.
  static bool ValidateOptions(const Options& options, std::string& message);

  // Null pointers and empty callbacks are absent arguments; absent options
  // are the constructor defaults. Input problems come back as a result that
  // did not converge; evaluation errors of the callbacks leave (only a line
  // search trial is guarded). `cancel`, when given, is polled every
  // iteration, at every evaluation and inside the dense algebra. `linear`,
  // when given, holds the rows known to be affine: their gradients are
  // taken from there, never differenced.
  static Result Optimize(const Objective& objective, const VectorFunction& equalities,
                         const VectorFunction& inequalities,
                         const ExplicitValuesFunction& explicitValues, const Vector* x0,
                         const Vector* lower, const Vector* upper, const Options* options,
                         const CancellationState* cancel = nullptr,
                         const LinearRows* linear = nullptr);

  // ---- Kernels ----

  // max(IneqActiveTol, max(FeasTol, 1e-6)): a constraint with more slack is
  // still some way off, and projecting onto it stops the iteration short.
  static double ActiveInequalityTolerance(const Options& options);
  static int CountActiveIneq(const Vector& inequalityValues, const Options& options);

  // The kernels below that solve dense systems poll `cancel` (when given)
  // between their steps and throw Aborted.
  static Vector ProjectedGradient(const Vector& g, const Matrix& J,
                                  const CancellationState* cancel = nullptr);
  static Vector ProjectedGradientWithBounds(const Vector& g, const Matrix& J, const Vector& x,
                                            const Vector& lower, const Vector& upper, double push,
                                            const CancellationState* cancel = nullptr);
  // (g − Jᵀy, y) with (J Jᵀ) y = J g: the projection and the rows' multipliers.
  static std::pair<Vector, Vector> ProjectWithMultipliers(
      const Vector& g, const Matrix& J, const CancellationState* cancel = nullptr);
  // J, then a unit row for every coordinate at its bound that the projection
  // of g would move outward: the rows whose tangent space a step follows.
  static Matrix BoundAwareRows(const Vector& g, const Matrix& J, const Vector& x,
                               const Vector& lower, const Vector& upper, double push,
                               const CancellationState* cancel = nullptr);
  // The largest component of the projected gradient, each weighted by
  // max(1, |x_j|), over max(1, |f|, the same for g): stationarity on the
  // problem's own scale.
  // `complementarity` (the largest multiplier times its slack) counts as
  // one more component.
  static double ScaledStationarity(const Vector& pg, const Vector& g, const Vector& x, double f,
                                   double complementarity = 0);
  // The rows of J a step along the projected gradient should still follow:
  // an inequality row (from `firstInequalityRow` on) whose multiplier in
  // (J Jᵀ) y = J g is positive beyond 1e-10·(‖g‖ + 1) would have the step
  // leave it towards its feasible side, so it is dropped, the most positive
  // first, and the multipliers of the rest solved again.
  // The row in [first, end) whose multiplier is the most positive beyond
  // `tolerance` (an inequality c <= 0 the step would leave), or `end`.
  static std::size_t MostWrongSigned(const Vector& y, std::size_t first, std::size_t end,
                                     double tolerance);
  static Matrix ReleaseWrongSignInequalities(const Vector& g, const Matrix& J,
                                             int firstInequalityRow,
                                             const CancellationState* cancel = nullptr,
                                             std::vector<std::size_t>* keptPositions = nullptr);
  // (multipliers or none, stationarity residual) with the active bounds as
  // unit rows after the rows of J.
  static std::pair<std::optional<Vector>, double> EstimateKktWithBounds(
      const Vector& g, const Matrix& J, const Vector& x, const Vector& lower, const Vector& upper,
      double push, const CancellationState* cancel = nullptr);

  // Never fails: regularised, then a diagonal answer.
  static Vector SolveSymPosDef(const Matrix& M, const Vector& b,
                               const CancellationState* cancel = nullptr);
  static bool CholeskyDecomposeInPlace(Matrix& A, int n);
  static Vector SolveCholesky(const Matrix& L, const Vector& b);

  // Minimum-norm corrections onto the equalities, the violated inequalities
  // and those of `workingSet` (indices) that have slack; moves x in place and answers the number of
  // gradient rows assembled.
  static int FeasibilityRestore(Vector& x, const ConstraintEvaluator& equalities,
                                const ConstraintEvaluator& inequalities, const Vector& lower,
                                const Vector& upper, const Options& options,
                                const ConstraintGradient& gradient,
                                const CancellationState* cancel = nullptr,
                                const std::vector<int>* workingSet = nullptr);

  // Bound handling. The pushed box is [lower + push, upper - push].
  static void ClampInPlace(Vector& x, const Vector& lower, const Vector& upper, double push);
  static Vector AddClamped(const Vector& x, const Vector& s, const Vector& lower,
                           const Vector& upper, double push);
  static void MaskDirectionForBounds(Vector& d, const Vector& x, const Vector& lower,
                                     const Vector& upper, double push);
  static void CapDirectionForFiniteBounds(Vector& d, const Vector& lower, const Vector& upper);
  static Vector BuildCoordinateScale(const Vector& x, const Vector& lower, const Vector& upper);
  static void NormalizeMaxAbsInPlace(Vector& v);
  // H += (1 + yᵀHy/ρ) ssᵀ/ρ − (H y sᵀ + s yᵀ H)/ρ, with ρ = sᵀy.
  static void UpdateInverseHessianBfgs(Matrix& H, const Vector& s, const Vector& y, double rho);

  // Small vector and matrix operations; each answers a new array.
  static double Norm(const Vector& v);
  static double Dot(const Vector& a, const Vector& b);
  static Vector Scale(const Vector& v, double alpha);
  static Vector Subtract(const Vector& a, const Vector& b);
  static Vector MultiplyComponents(const Vector& a, const Vector& b);
  static Vector DivideComponents(const Vector& a, const Vector& b);
  static Vector MatVec(const Matrix& A, const Vector& v);
  static Matrix MatMul(const Matrix& A, const Matrix& B);
  static Matrix Transpose(const Matrix& A);
  static Matrix Identity(int n);

  // One run's state: the problem, the iterate, the Armijo constant, the
  // counters, the trace and the main iteration's state. Optimize owns one;
  // the kernels that count evaluations live here.
  class Run {
   public:
    Run(const Objective& objective, const VectorFunction& equalities,
        const VectorFunction& inequalities, const ExplicitValuesFunction& explicitValues, Vector x0,
        Vector lower, Vector upper, const Options& options, const CancellationState* cancel);

    // Counted objective; a non-finite value is an error.
    double fEval(const Vector& x);
    // fEval that answers false (value +inf) for an evaluation error.
    bool TryTrialObjective(const Vector& x, double& value);
    Vector EvalEqualities(const Vector& x) const;
    Vector EvalInequalities(const Vector& x) const;

    // relStep > 0: h = max(relStep·max(|x_i|, 1), 1e-12); otherwise
    // 2^-26·max(|x_i|, 1)·DiffEpsScale. Points are clamped into the pushed
    // box, so a coordinate at a bound gets a one-sided difference.
    Vector GradLocal(const Vector& x, double relStep);
    // The objective's gradient where it is known to be quadratic.
    Vector QuadraticGradient(const Vector& x);
    // One row of a constraint vector; `counted` adds every evaluation to
    // the constraint-gradient counter. An affine row's own gradient costs
    // none.
    Vector GradConstrLocal(const ConstraintEvaluator& evaluator, const Vector& x, int row,
                           bool inequality, bool counted);
    // The difference both of the above take, of one scalar value.
    template <class Value>
    Vector ClampedCentralGradient(const Vector& x, double relStep, Value&& valueAt) const;

    ConstraintEvaluator Equalities() const;
    ConstraintEvaluator Inequalities() const;
    ConstraintGradient RowCountingGradient();

    Matrix ActiveJacobianAt(const Vector& x);
    double SumViolation(const Vector& x) const;
    double MaxViolation(const Vector& x) const;
    int ActiveInequalitiesAt(const Vector& x) const;
    // Gradient of f + μ·(Σ|h_i| + Σ max(0, c_j)) at x, J's rows reused;
    // the rows it adds are kept in meritRows.
    Vector GradMerit(const Vector& x, const Matrix& J, double mu);
    // What the merit's first-order model says a step s changes it by: the
    // merit gradient's slope, except that no row's violation is taken to
    // fall by more than it holds.
    double PredictedMeritChange(const Vector& s) const;
    // The line search's trials are judged by PredictedMeritChange.
    bool modelledMerit = false;
    // J without the inequality rows the step should leave.
    Matrix KeptRows(const Vector& g, const Matrix& J,
                    std::vector<std::size_t>* keptPositions = nullptr) const;

    void PushTracePoint(int activeIneq, double f, double pgNorm, double feas, double step,
                        double alpha);
    bool AbortRequested() const;
    // Throws Aborted when the solve was asked to stop.
    void CheckAbort() const;
    // What a stopped run answers: the iterate and its value, nothing that
    // costs more evaluations or algebra.
    Result AbortedResult();

    Result BuildFinalResult(const Vector& x, double f, int iterations, bool converged,
                            std::string reason, double lastStep, const Vector& g, const Matrix& J);
    Result TryObjectiveOnlyBfgs();
    // The method from the clamped start; Optimize has checked the input.
    Result Solve();

    const Objective& objective;
    const VectorFunction& equalities;
    const VectorFunction& inequalities;
    const ExplicitValuesFunction& explicitValues;
    Vector lower;
    Vector upper;
    const Options& options;
    const CancellationState* cancel;
    const LinearRows* linear = nullptr;
    Vector x;
    double c1 = 0;
    int funcEvals = 0;
    int gradEvals = 0;
    int jacobianEvals = 0;
    int equalityCount = 0;
    // Within this distance a coordinate counts as held at its bound by the
    // projection, the KKT estimate and the direction; rounding and the
    // restoration leave held coordinates about that far off their bound.
    double boundHold = 0;
    // The box less BoundPush on each side, where the differences are taken.
    Box pushedBox;
    std::optional<Vector> traceF, tracePg, traceFeas, traceStep, traceAlpha;
    std::optional<std::vector<int>> traceActive;
    int tracePoints = 0;
    int traceDecimationCounter = 0;

   private:
    // ---- The main iteration (Solve), one step each ----
    void PrepareTrace();
    // Restores the start and takes its value, derivatives and trace point.
    void IterationZero();
    // g and J at x.
    void EvaluateDerivatives();
    bool MaxIterationsReached() const;
    // Counts down to the next look at the clock: true once MaxElapseMs is spent.
    bool TimeLimitReached();
    // The kept rows, the projection, its multipliers and the working set at x.
    void ComputeProjection();
    void ReleaseWrongSignRows();
    void CollectWorkingSet();
    // The reason of the first stopping test x passes, or null.
    const char* ConvergenceReached() const;
    bool ProjectedGradientVanished() const;
    Result ZeroProjectionResult();
    void UpdateCurvature();
    void ResetCurvature();
    // ResetCurvature, and no pair of iterates to learn from until the next.
    void ForgetCurvature();
    // The active set as a list to compare between iterations.
    std::vector<int> ActiveSetSignature() const;
    void ComputeStepDirection();
    // Backtracks along d; true with x moved when a step was accepted.
    bool LineSearch();
    // One backtracking search; `modelled` judges the trials by the merit's
    // modelled change rather than by its slope.
    bool SearchAlongDirection(bool modelled);
    // Whether a row the merit gradient holds would be met before the full
    // step, where its slope promises more than its violation.
    bool StepPassesAMeritRowsZero() const;
    Vector PointAlongStep(double t) const;
    // Moves y back to where the step first meets an inequality it would
    // cross; false when the point it moved to has no finite value.
    bool StopAtCrossedInequality(Vector& y, double& fy);
    // The merit test, with the restoration; y and fy become the point and
    // value the iteration goes on from.
    bool IsStepSuccessful(Vector& y, double& fy, const Vector& s);
    void HandleSuccessfulStep(Vector y, double fy, const Vector& s);
    Result HandleFailedLineSearch();
    // The result at x with g and J taken there afresh.
    Result FinishAtIterate(bool converged, std::string reason);
    Result Finish(bool converged, std::string reason, const Vector& gAt, const Matrix& JAt);

    // ---- The main iteration's state ----
    // Rows of c; with equalityCount none, the box is the whole problem.
    int inequalityCount = 0;
    // Value, gradient and Jacobian of the active rows at x.
    double f = 0;
    Vector g;
    Matrix J;
    // Iterations done.
    int iteration = 0;
    // The length of the last accepted step, before its restoration.
    double lastStep = 0;
    // Consecutive accepted steps that were tiny, and whose improvement was.
    int stepStreak = 0, improveStreak = 0;
    // Stationarity is judged on the problem's own scale, a decade under what
    // a point must show to be accepted as an optimum, so that a finished run
    // is accepted however the finite differences of the check fall. The
    // exits that follow a stalled iteration ask less, and no more than that.
    double target = 0, stalledTarget = 0;
    // When the iteration began, and the iterations left until the clock is
    // read again.
    std::chrono::steady_clock::time_point started;
    int countdown = 0;
    // The L1 merit function is exact only with a weight above every
    // multiplier; below it a step that gives up feasibility for objective
    // passes the test, and the iterates drift off the constraints.
    double mu = 0;
    // Curvature of the objective on the tangent space, learnt from the
    // projected gradients of consecutive iterates with the same active set:
    // steepest descent alone crawls along any valley that is not round.
    Matrix H;
    bool curvatureKnown = false;
    // The previous iterate, its projected gradient and active set.
    Vector xPrev, pgPrev;
    std::vector<int> activePrev;
    bool havePrev = false;

    // ---- This iteration's ----
    // The rows of J the step follows and their positions in J.
    Matrix kept;
    std::vector<std::size_t> keptPositions;
    // kept and the rows of the bounds held.
    Matrix rows;
    // The projected gradient onto the rows and their multipliers.
    Vector pg, lambda;
    // The inequalities at x, those within the active tolerance, and those
    // whose rows were kept (in J's order of the active ones).
    Vector c0;
    std::vector<int> activeIndices;
    std::vector<int> workingSet;
    // The largest multiplier times its slack.
    double complementarity = 0;
    // ‖pg‖, the largest violation and the scaled stationarity at x.
    double pgNorm = 0, viol = 0, scaledStationarity = 0;
    // The search direction, the merit gradient and the summed violation at x.
    Vector d;
    Vector gMerit;
    double v0 = 0;
    // A row the merit gradient holds: its gradient and its value at x.
    struct MeritRow {
      Vector Gradient;
      double Value = 0;
      bool Equality = false;
    };
    std::vector<MeritRow> meritRows;
    // The line search's last step fraction and its number of trials.
    double alpha = 0;
    int trials = 0;

    Vector ObjectiveOnlyGradient(const Vector& x, bool scaled, const Vector& s);
    Vector FinalPhysicalGradient(const Vector& x, bool scaled);
    Result BuildObjectiveOnlyResult(const Vector& x, double f, int iterations, bool converged,
                                    std::string reason, double lastStep, bool scaled);

    ConstraintGradient CountedGradient();
  };

 private:
  class Restoration;

  // The values, or the error naming the label and the first bad index.
  static Vector ValidateFiniteVector(std::optional<Vector> values, const std::string& label);

  // Distance from a bound within which a coordinate counts as held there
  // by the main iteration and the restoration: max(BoundPush, 1e-6).
  static double BoundHoldTolerance(const Options& options);

  // max(GradTol, max(GradTol, 2^-52)^(1/3)).
  static double ConstrainedKktTolerance(const Options& options);

  // (J, sum violation at x): equality rows, then active inequality rows.
  static std::pair<Matrix, double> ActiveJacobian(const Vector& x,
                                                  const ConstraintEvaluator& equalities,
                                                  const ConstraintEvaluator& inequalities,
                                                  const Options& options, bool includeInequalities,
                                                  const ConstraintGradient& gradient);

  static double ConstraintViolationNorm(const Vector& x, const ConstraintEvaluator& equalities,
                                        const ConstraintEvaluator& inequalities);

  static double MaxConstraintViolation(const Vector& x, const ConstraintEvaluator& equalities,
                                       const ConstraintEvaluator& inequalities);

  static Vector Negate(const Vector& v);

  static Vector MatTVec(const Matrix& A, const Vector& v);
};

}  // namespace varkolin
