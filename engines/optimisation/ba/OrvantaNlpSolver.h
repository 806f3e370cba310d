#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varkolin {

// Penalty method of multipliers for
//   min f(x)  subject to  g_i(x) >= 0,  h_j(x) = 0,
// with a quasi-Newton inner minimiser on the augmented penalty function, a
// projected minimiser for problems with bounds only, and a bounded wrapper.
// Every failure comes back as an integer code of the Result; exceptions of
// the user callback pass through to the caller. Each entry point owns its
// work arrays, so separate calls may run in parallel.
class OrvantaNlpSolver {
 public:
  OrvantaNlpSolver() = delete;

  class NlpSolverOptions {
   public:
    int MaxNlpIterations = 30;
    int MaxUnconstrainedIterations = 50;
    double TolFunctionDecrease = 1e-7;
    double TolConstraintViolation = 1e-7;
    double TolUnconstrainedTermination = 0.01;
    double PenaltyIncreaseFactorTau = 5.0;
    bool SymmetricFiniteDiff = true;
  };

  // One evaluation: f, the inequalities (feasible when >= 0) and the
  // equalities (feasible at 0). An absent array is what the validation
  // codes 104 and 105 name.
  struct Evaluation {
    double F = 0;
    std::optional<std::vector<double>> G;
    std::optional<std::vector<double>> H;
  };

  // Reads x[0..n-1] only; the solver hands over its own, longer X-array,
  // which the bounded wrapper clamps in place.
  using UserFunction = std::function<Evaluation(std::vector<double>& x, int n)>;
  using Objective = std::function<double(const std::vector<double>&)>;

  enum class ConvergenceStatus {
    NotConverged = 0,
    FunctionDecrease = 1,
    ObjectiveConstraint = 2,
    MaxIterationsReached = 3,
  };
  static const char* ToName(ConvergenceStatus status);

  class Result {
   public:
    std::vector<double> X;
    std::vector<double> G;
    std::vector<double> H;
    std::optional<std::vector<double>> LowerBounds;
    std::optional<std::vector<double>> UpperBounds;
    // DELFX, DELOBJ, CNORM, gnorm, MCONS, FXNEW, OBJNEW per outer iteration.
    std::vector<std::array<double, 7>> VerboseStats;
    double F = 0;
    int Iterations = 0;
    ConvergenceStatus ConvStatus = ConvergenceStatus::NotConverged;
    int ErrorCode = 0;
    std::optional<std::vector<double>> Residuals;
    std::optional<std::vector<double>> YObs;

    bool Converged() const;
    std::string ErrorMessage() const;
  };

  // The text of a code of the table; nullopt for a code not in it.
  static std::optional<std::string> CodeText(int code);

  static Result SolveNlp(int NX, int NG, int NH, const std::vector<double>* x0,
                         const UserFunction& userFunc, const NlpSolverOptions* options);
  static Result SolveNativeBoundConstrainedScalar(const std::vector<double>& x0,
                                                  const UserFunction& userFunc,
                                                  const std::vector<double>& lb,
                                                  const std::vector<double>& ub,
                                                  const NlpSolverOptions* options);
  static Result SolveBoundsOnlyScalar(const std::vector<double>& x0, const Objective& objective,
                                      const std::vector<double>& lb, const std::vector<double>& ub,
                                      const NlpSolverOptions* options, bool useScaling,
                                      bool stopOnSmallStep);

  // ---- The steps of the method, public for their tests ----

  // Sizes, settings and the four work arrays of one solve. The offsets in N
  // are kept so that the storage checks and messages mean what they say.
  // The slots of N: array lengths, the problem's sizes and the offsets of
  // the blocks inside the X-, G- and H-arrays.
  enum NSlot : int {
    kXLength = 0,
    kFLength = 1,
    kGLength = 2,
    kHLength = 3,
    kVariables = 5,
    kFValues = 6,  // values the F-array holds per evaluation
    kInequalities = 7,
    kEqualities = 8,
    kStepBlock = 14,    // X-array: the reserved step block
    kScaleBlock = 15,   // X-array: the scale factors
    kFactorBlock = 18,  // X-array: the packed factor of the inner minimiser
    kInequalityOnes = 29,
    kInequalityPenalties = 31,    // G-array: r_i
    kInequalityMultipliers = 32,  // G-array: λ_i
    kActiveList = 33,             // G-array: the active inequalities, then NG + 1
    kEqualityOnes = 34,
    kEqualityPenalties = 36,    // H-array: r_j
    kEqualityMultipliers = 37,  // H-array: μ_j
    kEqualityEnd = 38,
  };
  // The slots of IPAR.
  enum IparSlot : int {
    kPenaltyGrowth = 0,  // any value but 1 lets penalty parameters grow
    kMaxOuterIterations = 1,
    kUnreadIpar2 = 2,
    kDifferenceMode = 3,  // 2 central, 1 forward
    kMaxInnerIterations = 4,
    kFactorStart = 5,      // 1 from the identity, 3 from the stored factor
    kMultiplierTests = 6,  // 7 enables the inner run's multiplier-based tests
  };
  // The slots of RPAR.
  enum RparSlot : int {
    kTolFunctionDecrease = 0,
    kTolConstraintViolation = 3,
    kLineSearchAccuracy = 6,
    kTolInnerTermination = 7,
    kFirstDecrease = 8,  // negative: that fraction of the starting value
    kInitialEqualityPenalty = 15,
    kInitialInequalityPenalty = 16,
    kInitialEqualityMultiplier = 17,
    kInitialInequalityMultiplier = 18,
    kStepBlockFill = 20,
    kUnreadHuge = 21,
    // Added to the largest violation; also the smallest accepted
    // determinant of the least-squares multiplier estimate.
    kTiny = 22,
    kPenaltyGrowthShare = 24,  // share of the largest violation that makes r grow
    kPenaltyGrowthFactor = 25,
    kMultiplierEstimateLimit = 26,  // largest violation at which the estimate is tried
  };

  struct Workspace {
    std::array<int, 50> N{};
    std::array<int, 35> IPAR{};
    std::array<double, 35> RPAR{};
    std::vector<double> X;
    std::vector<double> F;
    std::vector<double> G;
    std::vector<double> H;
    std::vector<double> Steps;  // difference steps, 0 until the first inner run
    const UserFunction* Func = nullptr;

    int NX() const { return N[kVariables]; }
    int NG() const { return N[kInequalities]; }
    int NH() const { return N[kEqualities]; }
  };

  static int GetInvalidArgumentErrorCodes(int NX, int NG, int NH, const std::vector<double>* x0,
                                          const UserFunction& userFunc);
  static void NlpInitialize(Workspace& w, int& error);
  struct OuterOutcome {
    int Iterations = 0;
    int Error = 0;
    ConvergenceStatus Status = ConvergenceStatus::NotConverged;
    std::vector<std::array<double, 7>> Stats;
  };
  static OuterOutcome NlpSolve(Workspace& w);
  static int Penalty(Workspace& w);
  static void QPenalty(Workspace& w);
  static int PenSet(Workspace& w, int k);
  // True when the least-squares estimate replaced the multipliers.
  static bool TryHaarhoffBuysUpdate(Workspace& w, int& error);
  struct LinearSolution {
    std::vector<double> Y;
    double Determinant = 1;
    int Status = 1;  // 1 solved, 3 singular
  };
  static LinearSolution SolveLinearSystem(int n, std::vector<std::vector<double>> M,
                                          std::vector<double> b);
  static double ComputeConstraintNorm(const Workspace& w);

  static int MDriver(Workspace& w);
  static int Minimize(Workspace& w, std::vector<double>& factor, const std::vector<double>& xm);
  static double Exchange(Workspace& w, std::vector<double>& trial);
  static void FindFD(int NX, const std::vector<double>& x, std::vector<double>& steps);
  static void PackIdentity(int NX, std::vector<double>& array, int offset);

  // ---- Vector operations of the bounds-only minimiser ----
  static std::vector<double> UnitScale(int n);
  static std::vector<double> BuildCoordinateScale(const std::vector<double>& x,
                                                  const std::vector<double>& lb,
                                                  const std::vector<double>& ub);
  static std::vector<double> MultiplyComponents(const std::vector<double>& a,
                                                const std::vector<double>& b);
  static std::vector<double> DivideComponents(const std::vector<double>& a,
                                              const std::vector<double>& b);
  static void NormalizeMaxAbsInPlace(std::vector<double>& v);
  static std::vector<std::vector<double>> IdentityMatrix(int n);
  static std::vector<double> MatrixVector(const std::vector<std::vector<double>>& A,
                                          const std::vector<double>& v);
  static void UpdateInverseHessian(std::vector<std::vector<double>>& H,
                                   const std::vector<double>& s, const std::vector<double>& y,
                                   double sy);
  static double DotProduct(const std::vector<double>& a, const std::vector<double>& b);
  static std::vector<double> NegateVector(const std::vector<double>& v);
  static std::vector<double> SubtractVectors(const std::vector<double>& a,
                                             const std::vector<double>& b);
  static void SelectBestTwoDimensionalSeedInPlace(std::vector<double>& x, const Objective& safe,
                                                  const std::vector<double>& lb,
                                                  const std::vector<double>& ub);
};

// Raised by a callback when its solve was asked to stop. The bounds-only
// minimiser lets it through where it otherwise reads a throwing objective
// as +infinity, so a stop is never mistaken for a converged run.
class NlpSolveAborted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace varkolin
