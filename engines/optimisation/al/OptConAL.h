#pragma once

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/common/LinearRows.h"
#include "engines/optimisation/common/LsqStats.h"
#include "engines/optimisation/common/OptimisationPresets.h"
#include "language/program/OrderedMap.h"

namespace varkolin {

// The augmented-Lagrangian solver: min f(x) subject to h(x) = 0, c(x) <= 0
// and lo <= x <= hi, through callbacks only. The outer loop updates the
// multipliers and the penalty; the inner minimisers below minimise the
// augmented Lagrangian for fixed multipliers. Every entry point builds its
// own working state and returns a fresh result, so calls share nothing.
// Vectors are indexed from 0.
class OptConAL {
 public:
  using Vector = std::vector<double>;
  using Objective = std::function<double(const Vector&)>;
  // (x) -> (equality values h, inequality values c); their lengths fix the
  // numbers of equalities and inequalities.
  using ConstraintEvaluator = std::function<std::pair<Vector, Vector>(const Vector&)>;
  using ExplicitValues = std::function<OrderedMap<double>()>;
  // (f, gradient norm, search-direction norm, step factor) after each
  // accepted line search.
  using Progress = std::function<void(double, double, double, double)>;
  using GradientCounted = std::function<void()>;
  // (x, value) -> the gradient at x, with the function's value there in
  // `value`.
  using Gradient = std::function<Vector(const Vector&, double&)>;

  // Thrown by a caller's callback when its solve was asked to stop; the
  // minimisers that turn failed evaluations into +infinity let it through.
  class SolveAborted : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  using Preset = OptimisationPresets::Preset;

  enum class Minimiz2IFLAG : int {
    Converged = 0,
    MaxFuncEvals = 1,
    LineSearchFailure = 2,
    SearchVectorFailure = 3,
  };

  struct Options {
    double Rho0 = 1;
    double RhoGrow = 10;
    double RhoMax = 1e8;
    double EpsEq = 1e-6;
    double EpsIneq = 1e-6;
    double InnerEps = 1e-6;
    double ImproveFactor = 0.5;
    double FDRelStep = 1e-6;
    double FDAbsMin = 1e-12;
    double ActiveIneqTol = 1e-7;
    OptConAL::Preset Preset = OptConAL::Preset::Default;  // reported only
    int Method = 2;
    int MaxOuter = 30;
    int MaxInner = 1000;
    int TraceDecimation = 10;
    int TraceMaxPoints = 5000;
    bool EnableFeasibilityRestore = true;
    bool Trace = false;
  };

  struct Result {
    Vector X;
    std::string Message;
    OrderedMap<double> ExplicitValues;
    LsqStats Statistics;
    bool HasTrace = false;  // the trace columns exist (Trace was set)
    Vector TraceF, TracePg, TraceFeas, TraceStep, TraceAlpha;
    std::vector<int> TraceActiveIneq;
    double F = std::numeric_limits<double>::quiet_NaN();
    double ProjectedGradNorm = 0;
    double FeasibilityNorm = 0;
    double LastStepSize = 0;
    int Iterations = 0;
    int LastInnerFlag = 0;
    int FuncEvals = 0;
    int GradEvals = 0;
    int ConstraintEvals = 0;
    int ActiveInequalities = 0;
    bool Ok = false;
  };

  struct ProjectedMinimizeResult {
    Vector X;
    double F = 0;
    double ProjectedGradNorm = 0;
    double LastStepSize = 0;
    double LastAlpha = 0;
    int Iterations = 0;
    int Flag = 0;
    int GradEvals = 0;
  };

  // Turns bounds into unconstrained variables: a logit for a two-sided box,
  // a square root for one side, a plain scale for none.
  class VariableTransform {
   public:
    Vector Lower;
    Vector Upper;
    Vector Scale;  // every entry at least 1e-12

    static VariableTransform Build(const Vector& x0, const Vector& lower, const Vector& upper,
                                   const Vector* scale);
    Vector Pack(const Vector& x) const;
    Vector Unpack(const Vector& z) const;

   private:
    static Vector AutoScale(const Vector& x0);
  };

  static Options CreateOptions(Preset preset);

  // lower, upper, options and scale may be null (no bounds, defaults, the
  // automatic scale). x0 is not modified. Callback exceptions propagate.
  // `linear`, when given, holds the rows known to be affine: where every
  // row is, in a box, the augmented Lagrangian's gradient is the
  // objective's differences plus the rows' own gradients.
  static Result Minimize(const Objective& objective, const ConstraintEvaluator& constraints,
                         const ExplicitValues& explicitValues, const Vector& x0,
                         const Vector* lower, const Vector* upper, const Options* options,
                         const Vector* scale, const LinearRows* linear = nullptr);

  // Minimises the squared violation over the transformed variables.
  static Vector FeasibilityRestore(int n, const Vector& z, const VariableTransform& transform,
                                   const ConstraintEvaluator& constraints, const Options& options,
                                   int& innerFlag);

  // Conjugate-gradient (method 1) or BFGS minimiser with a central
  // finite-difference gradient; maxFun limits function evaluations, a
  // gradient costing 2n + 1. x is overwritten with the final point and f
  // with its value. progress and gradientCounted may be empty.
  static void MINIMIZ2(const Objective& objective, int method, int n, int maxFun, int& iflag,
                       int& iterations, double& f, double eps, Vector& x, const Progress& progress,
                       const GradientCounted& gradientCounted);

  // The inverse Hessian a projected run ends with, in the unscaled
  // variables; empty until a run has built one.
  using InverseHessian = std::vector<Vector>;

  // warmStart, when not null, starts the run from the curvature it holds
  // (when it has n rows) and receives the run's own at the end. With
  // limitGradientSteps, a step taken without curvature (the first without a
  // warm start, one after a reset, the fallback from a direction that is not
  // downhill) moves no variable by more than its scale. `gradient`, when
  // given, replaces the differences of the objective.
  static ProjectedMinimizeResult MinimizeProjected(const Objective& objective, const Vector& x0,
                                                   const Vector& lower, const Vector& upper,
                                                   const Options& options,
                                                   InverseHessian* warmStart = nullptr,
                                                   bool limitGradientSteps = false,
                                                   const Gradient* gradient = nullptr);

  // A complete solver for a box alone; explicitValues and options may be
  // empty/null. A failed evaluation counts as +infinity.
  static Result MinimizeBoundsOnlyScalar(const Objective& objective,
                                         const ExplicitValues& explicitValues, const Vector& x0,
                                         const Vector* lower, const Vector* upper,
                                         const Options* options, bool useNativeScale,
                                         bool acceptStationaryFloor);

  // max(|x_j|, 1), lowered to the box width where that is finite and positive.
  static Vector BuildNativeScale(const Vector& x, const Vector& lower, const Vector& upper);

  static double InfinityNorm(const Vector& v);
  static double PositivePartInfinityNorm(const Vector& v);

  // Vector utilities; each returns a new array the length of its first
  // argument unless it works in place.
  static Vector ScaleVector(const Vector& a, const Vector& b);
  static Vector MultiplyVectors(const Vector& a, const Vector& b);
  static Vector DivideVector(const Vector& a, const Vector& b);
  static Vector DivideVectors(const Vector& a, const Vector& b);
  static Vector NegateVector(const Vector& a);
  static Vector SubtractVectors(const Vector& a, const Vector& b);
  static double DotProduct(const Vector& a, const Vector& b);
  static double Norm2(const Vector& a);
  static void NormalizeMaxAbsInPlace(Vector& a);
  static std::vector<Vector> IdentityMatrix(int k);
  static Vector MatrixVector(const std::vector<Vector>& m, const Vector& v);
  // BFGS update of an inverse Hessian in place; sy = s.y.
  static void UpdateInverseHessian(std::vector<Vector>& h, const Vector& s, const Vector& y,
                                   double sy);
};

}  // namespace varkolin
