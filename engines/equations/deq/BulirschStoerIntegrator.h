#pragma once

#include <array>
#include <vector>

#include "engines/equations/deq/TrialEvaluation.h"
#include "engines/kernels/IntIndexed.h"
#include "engines/kernels/Matrix.h"

namespace varkolin {

class DeqModel;

// Bulirsch–Stoer: each step is integrated by the modified midpoint rule at
// an increasing number of substeps, and the results are extrapolated
// polynomially to zero substep size (in the square of the substep). The
// extrapolation tableau, the choice of the column and of the next step, and
// the adaptive driver are shared with the semi-implicit variant for stiff
// problems, which only swaps the midpoint rule.
class BulirschStoerIntegrator {
 public:
  using Matrix = ::varkolin::Matrix;

  // Columns are numbered from 1; arrays keep element 0 unused.
  static constexpr int kMaxColumns = 11;

  // Substep sequence, work per column, correction factors and the column
  // order chosen once from the tolerance.
  struct Tables {
    IntIndexedArray<int, 13> nseq;
    IntIndexedArray<double, 13> a;
    IntIndexedArray<IntIndexedArray<double, 12>, 12> alf;
    int kopt = 2;
    int kmax = 2;
  };

  // The tables of the plain method: substeps 2, 4, ..., 22; kmax between 2
  // and 10 (7 for eps = 1e-5).
  static Tables MakeTables(double eps);

  // Adds the estimate yest at abscissa xest as the iest-th entry of the
  // extrapolation tableau (Aitken–Neville, held as differences); yz gets
  // the value extrapolated to 0, dy its error estimate. c is work space.
  static void PzExtr(int iest, double xest, const std::vector<double>& yest,
                     std::vector<double>& yz, std::vector<double>& dy, int nvar, Matrix& tableau,
                     std::array<double, 12>& abscissae, std::vector<double>& c);

  // The next step after convergence at column k (km = k - 1): the column
  // with the least work per unit step shapes it, and when no reduction
  // happened in this step and convergence came before kmax, one column more
  // is tried for size.
  static double StepAfterConvergence(const Tables& t, const std::array<double, 12>& err, int km,
                                     int k, bool reduced, double h);

  // Whether column k's error err[km] calls for a smaller step now (true,
  // with red set) rather than another column.
  static bool ChooseReduction(const Tables& t, int k, int km, double errKm, double& red);

  // The derivative at a substep of a trial column (nvar equations); false
  // when the state is not finite or the model could not be evaluated there
  // (the step is too large: a substep that diverged overflows, or overshoots
  // out of the model's domain). An overflow is forgotten at once; any other
  // evaluation error is kept in trials, with the evaluator's state cleared
  // for the next columns, until the driver either accepts a step or gives
  // up and ends the run with it.
  static bool TrialDerivative(DeqModel& engine, TrialEvaluation& trials,
                              const std::vector<double>& y, std::vector<double>& dydx, int nvar,
                              double x);

  // red limited to [1e-5, 0.7]; a NaN becomes 0.7.
  static double ClampReduction(double red);

  // The correction factors alf of the tables' work a, for eps.
  static void ComputeCorrectionFactors(Tables& t, double eps);

  // Elements 1..nvar are finite.
  static bool AllFinite(const std::vector<double>& values, int nvar);

  // The largest |yerr / yscal| over 1..nvar, at least 1e-30, over eps.
  static double ScaledError(const std::vector<double>& yerr, const std::vector<double>& yscal,
                            int nvar, double eps);

  // What column k of a step decides once its scaled error errmax is known
  // (err[k - 1] receives its step factor): the step is taken, or it is
  // reduced (red set), or the next column is tried. The plain method
  // decides nothing before column kopt - 1 (waitForOrder).
  enum class ColumnVerdict { kAccept, kReduce, kNextColumn };
  static ColumnVerdict JudgeColumn(const Tables& t, int k, double errmax, bool waitForOrder,
                                   std::array<double, 12>& err, double& red);

  // One step from x with the trial step htry. On success x, y, hdid and
  // hnext are updated; on failure hnext is set and y holds whatever the last
  // column left (the driver restores it).
  class Stepper {
   public:
    explicit Stepper(DeqModel& engine);
    virtual ~Stepper() = default;
    // The kept failure of the trial columns (TrialDerivative).
    TrialEvaluation Trials;
    virtual bool Step(std::vector<double>& y, const std::vector<double>& dydx, double& x,
                      double htry, const std::vector<double>& yscal, double& hdid,
                      double& hnext) = 0;
  };

  // Where the two extrapolation drivers differ.
  struct DriverRules {
    // Consecutive successful steps that leave x where it was.
    int MaxStepsWithoutProgress = 20;
    // A step reported as successful that did not move x retries at hmin
    // (rather than at the step it proposed).
    bool StalledStepRetriesAtMinimum = false;
    // Ending within max(|x2| 1e-12, 1e-12) short of x2 counts as reaching it.
    bool CloseEnoughReachesEnd = false;
  };

  // Both methods judge a step's error against eps (|y| + kErrorFloor): eps
  // relative, eps kErrorFloor absolute near zero, the bound the Rosenbrock
  // method keeps. |y| + |h y'| would grow with the step and let large steps
  // through far above the tolerance; an absolute scale would let a
  // component near 1e-14 wander by the tolerance and ask one near 1e5 for
  // more digits than a double holds.
  static constexpr double kErrorFloor = 1e-6;

  static constexpr int kMaxPasses = 10000;
  static constexpr int kMaxAttemptsPerStep = 80;

  // The adaptive driver of both methods: hmax = |x2 - x1| / 30, first step
  // min(|h1|, hmax), hmin replaced by its absolute value (0: no minimum
  // step but what x can resolve); points go to the engine through its
  // collector; a stop for too many steps is marked in the engine and leaves
  // its output alone.
  static void Drive(DeqModel& engine, Stepper& stepper, const DriverRules& rules,
                    std::vector<double>& ystart, int nvar, double x1, double x2, double h1,
                    double& hmin, int& nok, int& nbad);

  static void Integrate(DeqModel& engine, std::vector<double>& ystart, int nvar, double x1,
                        double x2, double eps, double h1, double& hmin, int& nok, int& nbad);
};

}  // namespace varkolin
