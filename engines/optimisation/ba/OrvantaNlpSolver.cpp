/*
 * Solves a constrained minimisation by running repeated unconstrained minimisations of the
 * objective plus multiplier and quadratic penalty terms, where an inequality counts as met when g
 * >= 0. SolveNlp validates the callback and sizes a Workspace whose flat X, F, G and H arrays hold
 * the variables and the per-constraint data in blocks located through offsets in N. NlpInitialize
 * fills the defaults, then NlpSolve runs the outer passes: MDriver minimises, and PenSet updates
 * the multipliers and penalty factors and re-evaluates through Penalty. The loop ends on a small
 * relative change with a small constraint norm, or at the iteration limit. The final point is
 * evaluated once more so the result carries the raw values.
 */
#include "engines/optimisation/ba/OrvantaNlpSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/FullPivotElimination.h"
#include "engines/kernels/IntIndexed.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The result of a call that never reached the method.
OrvantaNlpSolver::Result EarlyResult(const std::vector<double>* x0, int NG, int NH, int code) {
  OrvantaNlpSolver::Result r;
  // Keeps the start point when given, with zero constraint arrays of the right sizes, so callers
  // see consistent shapes even when nothing ran.
  if (x0 != nullptr) r.X = *x0;
  r.F = kNaN;
  r.G.assign(CountOf(NG), 0.0);
  r.H.assign(CountOf(NH), 0.0);
  r.ErrorCode = code;
  return r;
}

}  // namespace

// The return after the switch covers values outside the enumerators.
const char* OrvantaNlpSolver::ToName(ConvergenceStatus status) {
  switch (status) {
    case ConvergenceStatus::NotConverged:
      return "NotConverged";
    case ConvergenceStatus::FunctionDecrease:
      return "FunctionDecrease";
    case ConvergenceStatus::ObjectiveConstraint:
      return "ObjectiveConstraint";
    case ConvergenceStatus::MaxIterationsReached:
      return "MaxIterationsReached";
  }
  return "NotConverged";
}

// A code with no text here returns no value, and ErrorMessage then reports it as unknown.
std::optional<std::string> OrvantaNlpSolver::CodeText(int code) {
  switch (code) {
    case 0:
      return "Success.";
    case 2:
      return "Initialization error: NX < 1.";
    case 4:
      return "Initialization error: NG < 0.";
    case 5:
      return "Initialization error: NH < 0.";
    case 7:
      return "Initialization error: X-array storage exceeded (NXSR > N[0]).";
    case 8:
      return "Initialization error: F-array storage exceeded (3*NF > N[1]).";
    case 9:
      return "Initialization error: G-array storage exceeded (NGSR > N[2]).";
    case 10:
      return "Initialization error: H-array storage exceeded (NHSR > N[3]).";
    case 100:
      return "x0 cannot be null.";
    case 101:
      return "Length of x0 must equal NX.";
    case 102:
      return "User function delegate cannot be null.";
    case 103:
      return "userFunc threw during validation.";
    case 104:
      return "userFunc returned null inequality constraints array; expected length NG.";
    case 105:
      return "userFunc returned null equality constraints array; expected length NH.";
    case 106:
      return "userFunc returned wrong number of inequality constraints (length != NG).";
    case 107:
      return "userFunc returned wrong number of equality constraints (length != NH).";
    case -31:
      return "Runtime error: penalty offsets (NGK/NGL/NHK/NHL) not initialized.";
    case -2:
      return "Runtime error: non-positive Hessian diagonal detected during Minimize (DMIN <= 0).";
    case -1:
      return "Runtime error: unconstrained minimization failed (Minimize).";
    default:
      return std::nullopt;
  }
}

// Each equality must lie within 1e-4 of zero, each inequality must be at least -1e-4, and X must
// lie within 1e-4 of every finite bound. Example: with lower bound 0, x = -0.00005 passes and x =
// -0.0002 fails. Non-finite bounds, and X entries beyond the shorter of the two lengths, are not
// checked.
bool OrvantaNlpSolver::Result::Converged() const {
  if (ErrorCode != 0) return false;
  if (ConvStatus != ConvergenceStatus::FunctionDecrease &&
      ConvStatus != ConvergenceStatus::ObjectiveConstraint)
    return false;
  for (double h : H) {
    if (std::fabs(h) > 1e-4) return false;
  }
  for (double g : G) {
    if (g < -1e-4) return false;
  }
  if (LowerBounds) {
    const std::size_t n = std::min(X.size(), LowerBounds->size());
    for (std::size_t i = 0; i < n; ++i) {
      const double lb = (*LowerBounds)[i];
      if (std::isfinite(lb) && X[i] < lb - 1e-4) return false;
    }
  }
  if (UpperBounds) {
    const std::size_t n = std::min(X.size(), UpperBounds->size());
    for (std::size_t i = 0; i < n; ++i) {
      const double ub = (*UpperBounds)[i];
      if (std::isfinite(ub) && X[i] > ub + 1e-4) return false;
    }
  }
  return true;
}

// MaxIterationsReached is tested first, so it wins even with code 0. A failed result with code 0
// gets the generic text, and a converged result falls through to the text for code 0.
std::string OrvantaNlpSolver::Result::ErrorMessage() const {
  if (ConvStatus == ConvergenceStatus::MaxIterationsReached)
    return "Maximum iterations reached without convergence.";
  if (!Converged() && ErrorCode == 0)
    return "Constraints not satisfied or solution did not converge.";
  if (std::optional<std::string> text = CodeText(ErrorCode)) return *text;
  return "Unknown error code: " + std::to_string(ErrorCode);
}

// The checks run in this order and the first failure's code is returned. The callback runs once on
// a copy of x0, so this validation call cannot change the caller's start.
int OrvantaNlpSolver::GetInvalidArgumentErrorCodes(int NX, int NG, int NH,
                                                   const std::vector<double>* x0,
                                                   const UserFunction& userFunc) {
  if (x0 == nullptr) return 100;
  if (static_cast<long long>(x0->size()) != NX) return 101;
  if (!userFunc) return 102;
  Evaluation ev;
  try {
    std::vector<double> x = *x0;
    ev = userFunc(x, NX);
  } catch (const NlpSolveAborted&) {
    // A stop request is no fault of the model.
    throw;
  } catch (...) {
    return 103;
  }
  // A callback must return both arrays even when a count is zero; an empty array meets a zero
  // count.
  if (!ev.G) return 104;
  if (!ev.H) return 105;
  if (static_cast<long long>(ev.G->size()) != NG) return 106;
  if (static_cast<long long>(ev.H->size()) != NH) return 107;
  return 0;
}

OrvantaNlpSolver::Result OrvantaNlpSolver::SolveNlp(int NX, int NG, int NH,
                                                    const std::vector<double>* x0,
                                                    const UserFunction& userFunc,
                                                    const NlpSolverOptions* options) {
  // A null options pointer means default-constructed settings.
  const NlpSolverOptions defaults;
  const NlpSolverOptions& opt = options != nullptr ? *options : defaults;
  if (const int code = GetInvalidArgumentErrorCodes(NX, NG, NH, x0, userFunc); code != 0)
    return EarlyResult(x0, NG, NH, code);

  Workspace w;
  w.Func = &userFunc;
  // Example: NX 3, NG 1, NH 1 gives m = 3, packed = 6 and nominal = 9 + 30 + 6 = 45, which covers
  // NlpInitialize's need of 6 + 9 + 27 = 42, while only 4*3 + 6 = 18 values are allocated.
  const long long nx = std::max(NX, 0);
  const long long m = std::max<long long>(nx, static_cast<long long>(NG) + NH);
  const long long packed = nx * (nx + 1) / 2;
  // The nominal length keeps the storage check meaningful; only the blocks
  // the method reads are allocated (the rest of that length is never used).
  const long long nominal = m * m + nx * (m + 7) + packed;
  // Clamping to the int maximum also makes NlpInitialize skip its X storage check.
  w.N[kXLength] = static_cast<int>(std::min<long long>(nominal, std::numeric_limits<int>::max()));
  w.N[kFLength] = 12;
  w.N[kGLength] = 6 * NG;
  w.N[kHLength] = 5 * NH;
  w.N[kVariables] = NX;
  w.N[kFValues] = 4;
  w.N[kInequalities] = NG;
  w.N[kEqualities] = NH;
  // X holds the variables in its first NX slots, then blocks of NX values (steps at NX, scales at
  // 2*NX), then a packed NX(NX+1)/2 triangle starting at 4*NX.
  w.X.assign(static_cast<std::size_t>(4 * nx + packed), 0.0);
  w.F.assign(12, 0.0);
  w.G.assign(CountOf(6 * NG), 0.0);
  w.H.assign(CountOf(5 * NH), 0.0);
  w.Steps.assign(CountOf(NX), 0.0);
  std::copy(x0->begin(), x0->end(), w.X.begin());

  // NlpInitialize overwrites IPAR and RPAR with defaults, so the options must be copied in after
  // it.
  int error = 0;
  NlpInitialize(w, error);
  if (error != 0) return EarlyResult(x0, NG, NH, error);

  w.IPAR[kMaxOuterIterations] = opt.MaxNlpIterations;
  w.IPAR[kDifferenceMode] = opt.SymmetricFiniteDiff ? 2 : 1;
  w.IPAR[kMaxInnerIterations] = opt.MaxUnconstrainedIterations;
  w.RPAR[kTolFunctionDecrease] = opt.TolFunctionDecrease;
  w.RPAR[kTolConstraintViolation] = opt.TolConstraintViolation;
  w.RPAR[kTolInnerTermination] = opt.TolUnconstrainedTermination;
  w.RPAR[kPenaltyGrowthFactor] = opt.PenaltyIncreaseFactorTau;

  OuterOutcome outcome = NlpSolve(w);

  Result r;
  // The first NX values are back in the caller's units. The callback runs once more so F, G and H
  // are the raw values at that point without penalty terms, and an exception from this call is not
  // caught here.
  r.X.assign(w.X.begin(), w.X.begin() + NX);
  std::vector<double> point = r.X;
  Evaluation last = userFunc(point, NX);
  r.F = last.F;
  r.G = last.G ? std::move(*last.G) : std::vector<double>();
  r.H = last.H ? std::move(*last.H) : std::vector<double>();
  r.Iterations = outcome.Iterations;
  r.ConvStatus = outcome.Status;
  r.ErrorCode = outcome.Error;
  r.VerboseStats = std::move(outcome.Stats);
  return r;
}

// Block offsets are multiples of the counts: in G the values start at 0, the ones at NG, the
// penalties at 3*NG, the multipliers at 4*NG and the active list at 5*NG, and H is laid out the
// same way without an active list. The arrays are written only when the counts are valid, and the
// storage checks come afterwards.
void OrvantaNlpSolver::NlpInitialize(Workspace& w, int& error) {
  const int NX = w.N[kVariables], NG = w.N[kInequalities], NH = w.N[kEqualities];
  w.IPAR.fill(1);
  w.IPAR[kPenaltyGrowth] = 2;
  w.IPAR[kUnreadIpar2] = 2;
  w.IPAR[kDifferenceMode] = 2;
  w.IPAR[kMaxInnerIterations] = 50;
  w.IPAR[kFactorStart] = 1;
  w.IPAR[kMultiplierTests] = 7;
  w.RPAR.fill(0.0);
  w.RPAR[kLineSearchAccuracy] = 1e-7;
  w.RPAR[kFirstDecrease] = -0.01;
  w.RPAR[kInitialEqualityPenalty] = 1;
  w.RPAR[kInitialInequalityPenalty] = 1;
  w.RPAR[kInitialEqualityMultiplier] = 0;
  w.RPAR[kInitialInequalityMultiplier] = 0;
  w.RPAR[kStepBlockFill] = 1e-6;
  w.RPAR[kUnreadHuge] = 1e99;
  w.RPAR[kTiny] = 1e-99;
  w.RPAR[kPenaltyGrowthShare] = 0.25;
  w.RPAR[kMultiplierEstimateLimit] = 0.01;
  w.N[kStepBlock] = NX;
  w.N[kScaleBlock] = 2 * NX;
  w.N[kFactorBlock] = 4 * NX;
  w.N[kInequalityOnes] = NG;
  w.N[kInequalityPenalties] = 3 * NG;
  w.N[kInequalityMultipliers] = 4 * NG;
  w.N[kActiveList] = 5 * NG;
  w.N[kEqualityOnes] = NH;
  w.N[kEqualityPenalties] = 3 * NH;
  w.N[kEqualityMultipliers] = 4 * NH;
  w.N[kEqualityEnd] = 5 * NH;

  if (NX > 0 && NG >= 0 && NH >= 0) {
    const IntIndexed<double> X(w.X), F(w.F), G(w.G), H(w.H);
    for (int i = 0; i < NX; ++i) {
      X[w.N[kStepBlock] + i] = w.RPAR[kStepBlockFill];
      X[w.N[kScaleBlock] + i] = 1;
    }
    // F slots 4 through 7 start at 1; F's 12 slots equal 3 times the NF of 4 that is checked
    // below.
    for (int i = 4; i < 8; ++i) F[i] = 1;
    for (int i = 0; i < NG; ++i) {
      G[w.N[kInequalityOnes] + i] = 1;
      G[w.N[kInequalityPenalties] + i] = w.RPAR[kInitialInequalityPenalty];
      G[w.N[kInequalityMultipliers] + i] = w.RPAR[kInitialInequalityMultiplier];
    }
    for (int j = 0; j < NH; ++j) {
      H[w.N[kEqualityOnes] + j] = 1;
      H[w.N[kEqualityPenalties] + j] = w.RPAR[kInitialEqualityPenalty];
      H[w.N[kEqualityMultipliers] + j] = w.RPAR[kInitialEqualityMultiplier];
    }
    // The factor block starts as a packed identity, and a zero scale is reset to 1 because
    // NlpSolve divides by the scales.
    PackIdentity(NX, w.X, w.N[kFactorBlock]);
    for (int i = 0; i < NX; ++i) {
      double& scale = X[w.N[kScaleBlock] + i];
      if (scale == 0) scale = 1;
    }
  }

  // Later checks overwrite earlier codes, so NX = 0 together with NH = -1 gives 5.
  error = 0;
  if (NX <= 0) error = 2;
  if (NG < 0) error = 4;
  if (NH < 0) error = 5;
  if (error != 0) return;

  const long long m = std::max<long long>(NX, static_cast<long long>(NG) + NH);
  const long long nxsr =
      static_cast<long long>(NX) * (NX + 1) / 2 + m * m + static_cast<long long>(NX) * (m + 6);
  const int NF = w.N[kFValues];
  // The X check is skipped when SolveNlp clamped the length to the int maximum, because the true
  // need could not be stored.
  if (w.N[kXLength] < nxsr && w.N[kXLength] < std::numeric_limits<int>::max()) error = 7;
  if (w.N[kFLength] < 3 * NF) error = 8;
  if (w.N[kGLength] < 6 * NG) error = 9;
  if (w.N[kHLength] < 5 * NH) error = 10;
}

// Evaluates the callback at the current X, copies the constraint values to the front of G and H,
// and stores the raw objective in F[1], the inequality term in F[2], the equality term in F[3] and
// their sum in F[0].
int OrvantaNlpSolver::Penalty(Workspace& w) {
  const int NX = w.NX(), NG = w.NG(), NH = w.NH();
  Evaluation ev = (*w.Func)(w.X, NX);
  const std::size_t ng = CountOf(NG), nh = CountOf(NH);
  // The callback was checked once at the start; a model that answers a
  // different count later must not write past the arrays.
  if ((ng > 0 && (!ev.G || ev.G->size() != ng)) || (nh > 0 && (!ev.H || ev.H->size() != nh))) {
    throw std::runtime_error(
        "The model answered " + std::to_string(ev.G ? ev.G->size() : std::size_t{0}) +
        " inequality and " + std::to_string(ev.H ? ev.H->size() : std::size_t{0}) +
        " equality values where " + std::to_string(ng) + " and " + std::to_string(nh) +
        " are expected.");
  }
  w.F[0] = w.F[1] = ev.F;
  if (ng > 0) std::copy(ev.G->begin(), ev.G->end(), w.G.begin());
  if (nh > 0) std::copy(ev.H->begin(), ev.H->end(), w.H.begin());

  const int NGK = w.N[kInequalityPenalties], NGL = w.N[kInequalityMultipliers],
            NHK = w.N[kEqualityPenalties], NHL = w.N[kEqualityMultipliers];
  // A zero offset means the blocks were never placed; the penalty parts are zeroed and -31 is
  // returned with F[0] still equal to the raw objective.
  if ((NG >= 1 && (NGK == 0 || NGL == 0)) || (NH >= 1 && (NHK == 0 || NHL == 0))) {
    w.F[2] = w.F[3] = 0;
    return -31;
  }
  const IntIndexed<const double> G(w.G), H(w.H);
  double pg = 0;
  for (int i = 0; i < NG; ++i) {
    const double g = G[i];
    const double r = G[NGK + i];
    const double lambda = G[NGL + i];
    // An inequality adds λg + rg² while 2rg + λ < 0, and otherwise the constant -λ²/(4r). Example
    // with r = 1 and λ = 0: g = -0.5 adds 0.25 and g = 0.5 adds 0, so a met constraint with a zero
    // multiplier costs nothing.
    pg += 2 * r * g + lambda < 0 ? lambda * g + r * g * g : -lambda * lambda / (4 * r);
  }
  double ph = 0;
  for (int j = 0; j < NH; ++j) {
    const double h = H[j];
    const double r = H[NHK + j];
    const double mu = H[NHL + j];
    // Each equality adds μh + rh².
    ph += mu * h + r * h * h;
  }
  w.F[0] = ev.F + pg + ph;
  w.F[2] = pg;
  w.F[3] = ph;
  return 0;
}

// Sets each penalty factor to the configured initial value when that value is nonzero; otherwise
// an existing factor is kept, and a zero factor becomes 1.
void OrvantaNlpSolver::QPenalty(Workspace& w) {
  const int NG = w.NG(), NH = w.NH();
  const IntIndexed<double> G(w.G), H(w.H);
  for (int i = 0; i < NG; ++i) {
    double& r = G[w.N[kInequalityPenalties] + i];
    if (r == 0) r = 1;
    if (w.RPAR[kInitialInequalityPenalty] != 0) r = w.RPAR[kInitialInequalityPenalty];
  }
  for (int j = 0; j < NH; ++j) {
    double& r = H[w.N[kEqualityPenalties] + j];
    if (r == 0) r = 1;
    if (w.RPAR[kInitialEqualityPenalty] != 0) r = w.RPAR[kInitialEqualityPenalty];
  }
}

// Only inequalities with g <= 0 count. Example: h = 0.3 with inequalities g = -0.4 and g = 2 gives
// sqrt(0.09 + 0.16) = 0.5.
double OrvantaNlpSolver::ComputeConstraintNorm(const Workspace& w) {
  const IntIndexed<const double> G(w.G), H(w.H);
  double sum = 0;
  for (int j = 0; j < w.NH(); ++j) sum += H[j] * H[j];
  for (int i = 0; i < w.NG(); ++i) {
    const double g = G[i];
    if (g <= 0) sum += g * g;
  }
  return std::sqrt(sum);
}

OrvantaNlpSolver::OuterOutcome OrvantaNlpSolver::NlpSolve(Workspace& w) {
  OuterOutcome out;
  const int NX = w.NX(), NG = w.NG(), NH = w.NH();
  int k = 1;
  out.Stats.reserve(CountOf(std::min(w.IPAR[kMaxOuterIterations], 100000) + 1));
  const IntIndexed<double> X(w.X), G(w.G), H(w.H);
  auto scale = [&](bool divide) {
    for (int i = 0; i < NX; ++i) {
      const double s = X[w.N[kScaleBlock] + i];
      double& x = X[i];
      x = divide ? x / s : x * s;
    }
  };
  // Variables are divided by their scales before the loop and multiplied back on every exit,
  // including the early error return.
  scale(true);
  if (const int error = Penalty(w); error != 0) {
    out.Error = error;
    out.Iterations = k;
    scale(false);
    return out;
  }
  // These first values are the baseline for the relative change measured on the first pass.
  double fxOld = w.F[0];
  double objOld = w.F[1];
  QPenalty(w);

  for (;;) {
    // An error from the inner minimisation or from PenSet ends the loop with that code, and no
    // convergence status is set here.
    if (const int error = MDriver(w); error != 0) {
      out.Error = error;
      break;
    }
    // These are read before PenSet, which re-evaluates F with the updated multipliers and
    // penalties, so fx is the penalised value that the inner minimisation reached.
    const double fx = w.F[0];
    const double obj = w.F[1];
    if (const int error = PenSet(w, k); error != 0) {
      out.Error = error;
      break;
    }
    const double cnorm = ComputeConstraintNorm(w);
    double gnorm = 0;
    double mcons = 0;
    // gnorm sums the squares of all inequality values, met or not; mcons is the largest violation
    // over the violated inequalities and all equalities.
    for (int i = 0; i < NG; ++i) {
      const double g = G[i];
      gnorm += g * g;
      if (g < 0) mcons = std::max(mcons, std::fabs(g));
    }
    for (int j = 0; j < NH; ++j) mcons = std::max(mcons, std::fabs(H[j]));
    // Relative to max(|value|, 1): an optimum of value 0 would otherwise
    // make every change look large and the loop never stop.
    const double delfx = std::fabs((fx - fxOld) / std::max(std::fabs(fx), 1.0));
    const double delobj = std::fabs((obj - objOld) / std::max(std::fabs(obj), 1.0));
    out.Stats.push_back({delfx, delobj, cnorm, gnorm, mcons, fx, obj});
    const double tolF = w.RPAR[kTolFunctionDecrease];
    const double tolC = w.RPAR[kTolConstraintViolation];
    // FunctionDecrease is tested first, so it is the status reported when both tests hold.
    if (delfx < tolF && cnorm < tolC) {
      out.Status = ConvergenceStatus::FunctionDecrease;
      break;
    }
    if (delobj < tolF && cnorm < tolC) {
      out.Status = ConvergenceStatus::ObjectiveConstraint;
      break;
    }
    // After the last allowed pass k is the limit plus one, and that is the count reported.
    ++k;
    if (k > w.IPAR[kMaxOuterIterations]) {
      out.Status = ConvergenceStatus::MaxIterationsReached;
      break;
    }
    fxOld = fx;
    objOld = obj;
  }
  scale(false);
  out.Iterations = k;
  return out;
}

int OrvantaNlpSolver::PenSet(Workspace& w, int k) {
  const int NX = w.NX(), NG = w.NG(), NH = w.NH();
  const int NGK = w.N[kInequalityPenalties], NGL = w.N[kInequalityMultipliers],
            NACT = w.N[kActiveList], NHK = w.N[kEqualityPenalties], NHL = w.N[kEqualityMultipliers];
  const IntIndexed<double> G(w.G), H(w.H);
  w.IPAR[kFactorStart] = 3;

  // The active list is first filled with the sentinel NG + 1, so TryHaarhoffBuysUpdate stops
  // reading at the first entry above NG.
  for (int i = 0; i < NG; ++i) G[NACT + i] = NG + 1;
  int active = 0;
  double e = 0;
  for (int i = 0; i < NG; ++i) {
    // A constraint is active when g <= -λ/(2r), which for positive r means 2rg + λ <= 0, the
    // quadratic branch of Penalty. e ends as the largest absolute value over active inequalities
    // and all equalities.
    if (G[i] <= -G[NGL + i] / (2 * G[NGK + i])) {
      G[NACT + active++] = i;
      e = std::max(e, std::fabs(G[i]));
    }
  }
  for (int j = 0; j < NH; ++j) e = std::max(e, std::fabs(H[j]));

  bool estimated = false;
  // The least-squares estimate needs at least as many variables as equality and active
  // constraints, and it is tried only near feasibility, with e no larger than the estimate limit
  // (0.01 by default).
  if (NX >= NH + active && e <= w.RPAR[kMultiplierEstimateLimit]) {
    int error = 0;
    estimated = TryHaarhoffBuysUpdate(w, error);
    if (error != 0) return error;
  }
  if (!estimated) {
    // The first-order update sets μ += 2rh and λ = min(0, λ + 2rg). Example with λ = 0 and r = 1:
    // g = -0.3 gives λ = -0.6, and g = 0.2 gives min(0, 0.4) = 0.
    for (int j = 0; j < NH; ++j) H[NHL + j] += 2 * H[NHK + j] * H[j];
    for (int i = 0; i < NG; ++i) G[NGL + i] = std::min(0.0, G[NGL + i] + 2 * G[NGK + i] * G[i]);
  }
  // From the second pass on, each factor whose constraint violation is at least D grows by tau.
  // Example: e = 0.4 gives D ≈ 0.1, so h = 0.2 grows and h = 0.05 does not.
  if (w.IPAR[kPenaltyGrowth] != 1 && k > 1) {
    const double D = (e + w.RPAR[kTiny]) * w.RPAR[kPenaltyGrowthShare];
    const double tau = w.RPAR[kPenaltyGrowthFactor];
    for (int j = 0; j < NH; ++j) {
      if (std::fabs(H[j]) >= D) H[NHK + j] *= tau;
    }
    for (int i = 0; i < NG; ++i) {
      if (G[i] < 0 && std::fabs(G[i]) >= D) G[NGK + i] *= tau;
    }
  }
  // Recomputes F, G and H under the new multipliers and penalty factors.
  return Penalty(w);
}

// Estimates the multipliers by least squares: differencing gives J for the active constraints plus
// the objective gradient, and then JᵀJ y = -Jᵀgrad is solved. A false return makes PenSet use the
// first-order update.
bool OrvantaNlpSolver::TryHaarhoffBuysUpdate(Workspace& w, int& error) {
  error = 0;
  const int NX = w.NX(), NG = w.NG(), NH = w.NH();
  const int NGL = w.N[kInequalityMultipliers], NACT = w.N[kActiveList],
            NHL = w.N[kEqualityMultipliers];
  const IntIndexed<double> G(w.G), H(w.H);
  std::vector<int> activeList;
  for (int t = 0; t < NG; ++t) {
    const double entry = G[NACT + t];
    if (entry > NG) break;
    activeList.push_back(static_cast<int>(entry));
  }
  const int ma = NH + static_cast<int>(activeList.size());
  // With no equalities and no active inequalities, every inequality multiplier is zero and no
  // system is solved.
  if (ma == 0) {
    for (int i = 0; i < NG; ++i) G[NGL + i] = 0;
    return true;
  }
  const IntIndexed<const int> active(activeList);
  auto constraintValue = [&](int c) { return c < NH ? H[c] : G[active[c - NH]]; };
  std::vector<double> stored;
  stored.reserve(CountOf(ma));
  for (int c = 0; c < ma; ++c) stored.push_back(constraintValue(c));
  const double obj0 = w.F[1];
  std::vector<std::vector<double>> J(CountOf(NX), std::vector<double>(CountOf(ma)));
  std::vector<double> grad(CountOf(NX));
  std::vector<double> f0(stored);
  // The last differenced value is the raw objective F[1], so its derivatives form the gradient.
  f0.push_back(obj0);
  std::vector<double> up(f0.size());
  const bool ok = FiniteDifferenceJacobian::Compute(
      std::span<double>(w.X.data(), CountOf(NX)), {.f0 = f0, .up = up},
      [&](std::size_t u, double saved) {
        // A zero entry in Steps falls back to a step that grows with |x| + 1.
        const double s = w.Steps[u];
        return s == 0 ? 2 * 1.489966442575134e-8 * (std::fabs(saved) + 1) : s;
      },
      [&](std::span<double> out) {
        // Each perturbed point is evaluated through Penalty, which also rewrites G, H and F; a
        // Penalty error is kept in error and stops the differencing.
        if (const int code = Penalty(w); code != 0) {
          error = code;
          return false;
        }
        const IntIndexed<double> values(out);
        for (int c = 0; c < ma; ++c) values[c] = constraintValue(c);
        values[ma] = w.F[1];
        return true;
      },
      [&](std::size_t c, std::size_t u, double value) {
        // Derivatives with c below ma go into J, indexed by variable and constraint, and the last
        // one goes into the gradient.
        if (c < CountOf(ma)) {
          J[u][c] = value;
        } else {
          grad[u] = value;
        }
        return true;
      });
  if (!ok) return false;
  const std::size_t constraints = CountOf(ma);
  std::vector<double> b(constraints, 0.0);
  std::vector<std::vector<double>> M(constraints, std::vector<double>(constraints, 0.0));
  // Builds the normal equations: M[a][c] is the sum over u of J[u][a]·J[u][c], and b[a] is minus
  // the sum over u of J[u][a]·grad[u].
  for (std::size_t a = 0; a < constraints; ++a) {
    for (std::size_t u = 0; u < J.size(); ++u) {
      const double jua = J[u][a];
      b[a] -= jua * grad[u];
      for (std::size_t c = 0; c < constraints; ++c) M[a][c] += jua * J[u][c];
    }
  }
  const LinearSolution solution = SolveLinearSystem(ma, std::move(M), std::move(b));
  // A failed solve, or a determinant not above tiny, is rejected; the negated comparison also
  // rejects a NaN determinant.
  if (solution.Status != 1 || !(solution.Determinant > w.RPAR[kTiny])) return false;
  const IntIndexed<const double> y(solution.Y);
  // The equality multipliers take the first NH entries. Every inequality multiplier is zeroed, and
  // only the active ones receive the remaining entries, in active-list order.
  for (int j = 0; j < NH; ++j) H[NHL + j] = y[j];
  for (int i = 0; i < NG; ++i) G[NGL + i] = 0;
  for (int t = 0; t < ma - NH; ++t) G[NGL + active[t]] = y[NH + t];
  return true;
}

// Maps the elimination result to status 1 on success and 3 on failure; TryHaarhoffBuysUpdate
// accepts only 1.
OrvantaNlpSolver::LinearSolution OrvantaNlpSolver::SolveLinearSystem(
    int n, std::vector<std::vector<double>> M, std::vector<double> b) {
  FullPivotElimination::Solution solution =
      FullPivotElimination::Solve(n, std::move(M), std::move(b));
  LinearSolution out;
  out.Y = std::move(solution.x);
  out.Determinant = solution.determinant;
  out.Status = solution.Ok() ? 1 : 3;
  return out;
}

}  // namespace varkolin
