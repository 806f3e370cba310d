#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "engines/kernels/Box.h"

namespace varkolin {

// Finite-difference derivatives of a model f: Rⁿ → Rᵐ at a point, one
// coordinate moved at a time. The point stays where the caller keeps it
// (the model reads it from there); the kernel moves a coordinate, evaluates
// the model and puts the coordinate back before it goes on, on every exit:
// after a refusal, and also when the model throws.
//
// The callers differ in the step they take, in what they divide by and in
// what they check; those are the parameters, so that each computes exactly
// the derivatives its method was tuned with.
class FiniteDifferenceJacobian {
 public:
  FiniteDifferenceJacobian() = delete;

  enum class Scheme {
    kForward,  // (f(x + h) − f(x)) / h, from the caller's f(x)
    kCentral,  // (f(x + h) − f(x − h)) / 2h
  };
  // What divides the difference: the step as computed, or the step the
  // coordinate actually took once x + h (and x − h) were rounded.
  enum class Divisor { kComputedStep, kTakenStep };
  // How a moved coordinate goes back: to the value it had, or by undoing
  // the last move arithmetically (x + h − h), which rounding can leave an
  // ulp away from where it started.
  enum class Restore { kSavedValue, kUndoMove };

  struct Rules {
    Scheme scheme = Scheme::kForward;
    Divisor divisor = Divisor::kComputedStep;
    Restore restore = Restore::kSavedValue;
  };

  // A point held in the caller's doubles.
  class SpanPoint {
   public:
    explicit SpanPoint(std::span<double> x) : x_(x) {}
    std::size_t Size() const { return x_.size(); }
    double Get(std::size_t j) const { return x_[j]; }
    void Set(std::size_t j, double value) { x_[j] = value; }

   private:
    std::span<double> x_;
  };

  // The coordinates of a point held in the caller's doubles that `which`
  // names, in that order, as coordinates 0, 1, ...: derivatives along some
  // coordinates only (those a box leaves free, say).
  class SubsetPoint {
   public:
    SubsetPoint(std::span<double> x, std::span<const std::size_t> which) : x_(x), which_(which) {}
    std::size_t Size() const { return which_.size(); }
    double Get(std::size_t j) const { return x_[which_[j]]; }
    void Set(std::size_t j, double value) { x_[which_[j]] = value; }

   private:
    std::span<double> x_;
    std::span<const std::size_t> which_;
  };

  // ∂f_i/∂x_j for every coordinate j of the point, in order.
  //
  //   point      Size(), Get(j), Set(j, value): where the model reads x.
  //   f0         f at the point (read by the forward scheme only).
  //   up, down   m values each: the model's results at x + h and x − h
  //              (down is used by the central scheme only).
  //   step(xj) or step(j, xj)   the step for coordinate j at xj; no value
  //              when none is usable, which ends the computation with false.
  //   evaluate(out)  the model at the point as it now stands, into out
  //              (which is up or down); false ends the computation.
  //   store(i, j, value)  receives ∂f_i/∂x_j; false ends the computation.
  //
  // True when every column was stored.
  template <class Point, class Step, class Evaluate, class Store>
  requires requires(Point& p, std::size_t j) {
    p.Size();
    p.Get(j);
    p.Set(j, 0.0);
  }
  static bool Compute(Point& point, std::span<const double> f0, std::span<double> up,
                      std::span<double> down, const Rules& rules, Step&& step, Evaluate&& evaluate,
                      Store&& store) {
    const std::size_t n = point.Size();
    const std::size_t m = up.size();
    for (std::size_t j = 0; j < n; ++j) {
      const double saved = point.Get(j);
      const std::optional<double> h = StepFor(step, j, saved);
      if (!h) return false;
      Mover<Point> mover(point, j, saved, rules.restore);
      const double ahead = mover.MoveBy(*h);
      if (!evaluate(up)) return false;
      double divisor;
      if (rules.scheme == Scheme::kForward) {
        divisor = rules.divisor == Divisor::kTakenStep ? ahead - saved : *h;
        for (std::size_t i = 0; i < m; ++i) {
          if (!store(i, j, (up[i] - f0[i]) / divisor)) return false;
        }
      } else {
        const double behind = mover.MoveBy(-*h);
        if (!evaluate(down)) return false;
        divisor = rules.divisor == Divisor::kTakenStep ? ahead - behind : *h + *h;
        for (std::size_t i = 0; i < m; ++i) {
          if (!store(i, j, (up[i] - down[i]) / divisor)) return false;
        }
      }
    }
    return true;
  }

  // A scalar function's evaluate and store: f takes no argument (it reads
  // the point as the computation moves it) and its value is the one model
  // output; each column of that one row is a component of the gradient g.
  template <class Function>
  static auto ScalarValue(Function f) {
    return [f = std::move(f)](std::span<double> out) mutable {
      out[0] = f();
      return true;
    };
  }
  static auto IntoGradient(std::span<double> g) {
    return [g](std::size_t, std::size_t j, double d) {
      g[j] = d;
      return true;
    };
  }

  // The same for a point held in a span of doubles.
  template <class Step, class Evaluate, class Store>
  static bool Compute(std::span<double> x, std::span<const double> f0, std::span<double> up,
                      std::span<double> down, const Rules& rules, Step&& step, Evaluate&& evaluate,
                      Store&& store) {
    SpanPoint point(x);
    return Compute(point, f0, up, down, rules, step, evaluate, store);
  }

  // ---- Requests: the same computations with the settings named -----------
  //
  // A caller names only what differs from the defaults:
  //   FD::Compute(x, {.f0 = f, .up = shifted, .divisor = FD::Divisor::kTakenStep},
  //               step, evaluate, FD::IntoMatrix(jacobian, 1));
  //   FD::Gradient(x, {.scheme = FD::Scheme::kCentral}, step, [&] { return f(x); }, g);

  // A model of m values: f at the point, the buffers for its moved values
  // (evaluate writes into one of them) and the rules.
  struct Request {
    std::span<const double> f0 = {};  // read by the forward scheme only
    std::span<double> up = {};        // f(x + h)
    std::span<double> down = {};      // f(x − h), for the central scheme only
    Scheme scheme = Scheme::kForward;
    Divisor divisor = Divisor::kComputedStep;
    Restore restore = Restore::kSavedValue;
  };

  template <class Point, class Step, class Evaluate, class Store>
  requires requires(Point& p, std::size_t j) {
    p.Size();
    p.Get(j);
    p.Set(j, 0.0);
  }
  static bool Compute(Point& point, const Request& request, Step&& step, Evaluate&& evaluate,
                      Store&& store) {
    return Compute(point, request.f0, request.up, request.down,
                   Rules{request.scheme, request.divisor, request.restore}, step, evaluate, store);
  }

  template <class Step, class Evaluate, class Store>
  static bool Compute(std::span<double> x, const Request& request, Step&& step, Evaluate&& evaluate,
                      Store&& store) {
    SpanPoint point(x);
    return Compute(point, request, step, evaluate, store);
  }

  // A scalar function: f at the point, and the rules.
  struct GradientRequest {
    double f0 = 0.0;  // read by the forward scheme only
    Scheme scheme = Scheme::kForward;
    Divisor divisor = Divisor::kComputedStep;
    Restore restore = Restore::kSavedValue;
  };

  // The gradient of f into g (one component per coordinate of the point);
  // f() takes no argument and reads the point where the computation moves
  // it. False when the step rule gives no step.
  template <class Point, class Step, class Function>
  requires requires(Point& p, std::size_t j) {
    p.Size();
    p.Get(j);
    p.Set(j, 0.0);
  }
  static bool Gradient(Point& point, const GradientRequest& request, Step&& step, Function&& f,
                       std::span<double> g) {
    double up = 0.0;
    double down = 0.0;
    return Compute(point, std::span<const double>(&request.f0, 1), std::span<double>(&up, 1),
                   std::span<double>(&down, 1),
                   Rules{request.scheme, request.divisor, request.restore}, step, ScalarValue(f),
                   IntoGradient(g));
  }

  template <class Step, class Function>
  static bool Gradient(std::span<double> x, const GradientRequest& request, Step&& step,
                       Function&& f, std::span<double> g) {
    SpanPoint point(x);
    return Gradient(point, request, step, f, g);
  }

  // Where a model's derivatives go: ∂f_i/∂x_j into J[first + i][first + j]
  // (first = 1 for the 1-based matrices), or, for a single coordinate,
  // into c[i].
  template <class Rows>
  static auto IntoMatrix(Rows& J, std::size_t first = 0) {
    return [&J, first](std::size_t i, std::size_t j, double d) {
      J[first + i][first + j] = d;
      return true;
    };
  }
  static auto IntoColumn(std::span<double> c) {
    return [c](std::size_t i, std::size_t, double d) {
      c[i] = d;
      return true;
    };
  }

  // Where coordinate j goes for a difference that respects a box: the
  // point the column's f(x) belongs to, the points ahead and behind, which
  // of them the difference uses (a side the box closes is left out), and
  // what divides each form of the difference (the caller's own step or the
  // distance the coordinate actually moved).
  struct Sides {
    double base = 0;
    double ahead = 0;
    double behind = 0;
    bool useAhead = false;
    bool useBehind = false;
    double aheadStep = 0;   // divides f(ahead) − f(base)
    double behindStep = 0;  // divides f(base) − f(behind)
    double span = 0;        // divides f(ahead) − f(behind)
  };

  struct SidedRules {
    // f(base) evaluated for every column (into `base`) rather than given
    // once by the caller.
    bool evaluateBase = false;
    // Both sides evaluated whether used or not, for a caller that counts
    // evaluations per column.
    bool evaluateUnused = false;
    // A side whose value is not finite gives way to the other side's
    // one-sided difference; with neither, the derivative is 0. Otherwise a
    // non-finite value passes into the derivative.
    bool finiteFallback = false;
  };

  // ---- Named steps and sides ---------------------------------------------

  // relStep · max(|x|, 1), never below minStep.
  static double ScaledStep(double x, double relStep, double minStep) {
    return std::max(minStep, relStep * std::max(std::fabs(x), 1.0));
  }

  // x ± h, both sides used where h > 0, each one-sided difference over h.
  static Sides Central(double x, double h) {
    Sides s;
    s.base = x;
    s.ahead = x + h;
    s.behind = x - h;
    s.useAhead = s.useBehind = h > 0;
    s.aheadStep = s.behindStep = h;
    s.span = 2 * h;
    return s;
  }

  // The sides of coordinate j at x for the step h in a box, by the rule a
  // method was tuned with.
  //
  // ShortenIntoBox: a side past a bound is pulled back onto it and a side
  // with no room at all is left out; each difference divides by the
  // distance its sides moved from x.
  static Sides ShortenIntoBox(const Box& box, std::size_t j, double x, double h) {
    Sides s;
    s.base = x;
    s.ahead = std::min(box.Upper(j), x + h);
    s.behind = std::max(box.Lower(j), x - h);
    s.aheadStep = s.ahead - x;
    s.behindStep = x - s.behind;
    s.useAhead = s.aheadStep > 0;
    s.useBehind = s.behindStep > 0;
    s.span = s.aheadStep + s.behindStep;
    return s;
  }

  // ClampIntoBox: x and both sides clamped into the box, the difference
  // taken about the clamped x (whose f is evaluated for the column).
  static Sides ClampIntoBox(const Box& box, std::size_t j, double x, double h) {
    Sides s;
    s.base = box.Clamp(j, x);
    s.ahead = box.Clamp(j, x + h);
    s.behind = box.Clamp(j, x - h);
    s.useAhead = s.ahead > s.base;
    s.useBehind = s.behind < s.base;
    s.aheadStep = s.ahead - s.base;
    s.behindStep = s.base - s.behind;
    s.span = s.ahead - s.behind;
    return s;
  }

  // DropOutsideSide: x ± h, a side that would pass a finite bound left out
  // rather than shortened, so every difference keeps the step h.
  static Sides DropOutsideSide(const Box& box, std::size_t j, double x, double h) {
    Sides s = Central(x, h);
    const double lo = box.Lower(j);
    const double hi = box.Upper(j);
    s.useBehind = !(std::isfinite(lo) && x - h < lo);
    s.useAhead = !(std::isfinite(hi) && hi < x + h);
    return s;
  }

  // HalfRoomInBox: each side takes at most half the room the box leaves
  // it, so from inside the box no side reaches a bound; with both sides
  // usable the difference is central over the shorter step. A side with no
  // room keeps the whole step: the callers difference only coordinates off
  // their bounds.
  static Sides HalfRoomInBox(const Box& box, std::size_t j, double x, double h) {
    const double du = box.RoomAbove(j, x);
    const double hp = std::isfinite(du) && du > 0 ? std::min(h, du / 2) : h;
    const double dl = box.RoomBelow(j, x);
    const double hm = std::isfinite(dl) && dl > 0 ? std::min(h, dl / 2) : h;
    Sides s;
    s.base = x;
    s.useAhead = hp > 0;
    s.useBehind = hm > 0;
    const double both = std::min(hp, hm);
    s.ahead = x + (s.useBehind ? both : hp);
    s.behind = x - (s.useAhead ? both : hm);
    s.aheadStep = hp;
    s.behindStep = hm;
    s.span = 2 * both;
    return s;
  }

  // RecentreInBox: where a central difference of step h about x fits in
  // the box: x itself when both sides have room for h, otherwise a point h
  // inside x on a side with room for 2h (above first); no value when
  // neither side has that room.
  static std::optional<double> RecentreInBox(const Box& box, std::size_t j, double x, double h) {
    const double roomUp = box.RoomAbove(j, x);
    const double roomDown = box.RoomBelow(j, x);
    if (roomUp >= h && roomDown >= h) return x;
    if (roomUp >= 2 * h) return x + h;
    if (roomDown >= 2 * h) return x - h;
    return std::nullopt;
  }

  // ∂f_i/∂x_j with the sides sides(j, xj) gives, every coordinate in order;
  // a coordinate with no usable side gets 0. The coordinate is put back to
  // its value on every exit. Evaluations go base, ahead, behind.
  //
  //   base       m values: f at the base, given or (evaluateBase) a buffer.
  //   up, down   m values each: buffers for f(ahead) and f(behind).
  //   sides(j, xj) -> std::optional<Sides>: no value ends with false.
  //   evaluate(out), store(i, j, value): as for Compute.
  template <class Point, class SidesOf, class Evaluate, class Store>
  requires requires(Point& p, std::size_t j) {
    p.Size();
    p.Get(j);
    p.Set(j, 0.0);
  }
  static bool ComputeSided(Point& point, std::span<double> base, std::span<double> up,
                           std::span<double> down, const SidedRules& rules, SidesOf&& sides,
                           Evaluate&& evaluate, Store&& store) {
    const std::size_t n = point.Size();
    const std::size_t m = up.size();
    for (std::size_t j = 0; j < n; ++j) {
      const double saved = point.Get(j);
      const std::optional<Sides> s = sides(j, saved);
      if (!s) return false;
      Mover<Point> mover(point, j, saved, Restore::kSavedValue);
      if (rules.evaluateBase) {
        mover.MoveTo(s->base);
        if (!evaluate(base)) return false;
      }
      if (s->useAhead || rules.evaluateUnused) {
        mover.MoveTo(s->ahead);
        if (!evaluate(up)) return false;
      }
      if (s->useBehind || rules.evaluateUnused) {
        mover.MoveTo(s->behind);
        if (!evaluate(down)) return false;
      }
      for (std::size_t i = 0; i < m; ++i) {
        if (!store(i, j, SidedDifference(*s, rules.finiteFallback, base[i], up[i], down[i])))
          return false;
      }
    }
    return true;
  }

  template <class SidesOf, class Evaluate, class Store>
  static bool ComputeSided(std::span<double> x, std::span<double> base, std::span<double> up,
                           std::span<double> down, const SidedRules& rules, SidesOf&& sides,
                           Evaluate&& evaluate, Store&& store) {
    SpanPoint point(x);
    return ComputeSided(point, base, up, down, rules, sides, evaluate, store);
  }

  // The sided computation with its settings named, as Request is for
  // Compute: base holds f(base) (given, or written per column with
  // evaluateBase), up and down take f(ahead) and f(behind).
  struct SidedRequest {
    std::span<double> base = {};
    std::span<double> up = {};
    std::span<double> down = {};
    bool evaluateBase = false;
    bool evaluateUnused = false;
    bool finiteFallback = false;
  };

  template <class Point, class SidesOf, class Evaluate, class Store>
  requires requires(Point& p, std::size_t j) {
    p.Size();
    p.Get(j);
    p.Set(j, 0.0);
  }
  static bool ComputeSided(Point& point, const SidedRequest& request, SidesOf&& sides,
                           Evaluate&& evaluate, Store&& store) {
    return ComputeSided(
        point, request.base, request.up, request.down,
        SidedRules{request.evaluateBase, request.evaluateUnused, request.finiteFallback}, sides,
        evaluate, store);
  }

  template <class SidesOf, class Evaluate, class Store>
  static bool ComputeSided(std::span<double> x, const SidedRequest& request, SidesOf&& sides,
                           Evaluate&& evaluate, Store&& store) {
    SpanPoint point(x);
    return ComputeSided(point, request, sides, evaluate, store);
  }

  // A scalar function's sided gradient: f at the point (given, or
  // evaluated for every column with evaluateBase) and the rules.
  struct SidedGradientRequest {
    double f0 = 0.0;
    bool evaluateBase = false;
    bool evaluateUnused = false;
    bool finiteFallback = false;
  };

  // The gradient of f into g with the sides sides(j, xj) gives; f() reads
  // the point where the computation moves it.
  template <class Point, class SidesOf, class Function>
  requires requires(Point& p, std::size_t j) {
    p.Size();
    p.Get(j);
    p.Set(j, 0.0);
  }
  static bool SidedGradient(Point& point, const SidedGradientRequest& request, SidesOf&& sides,
                            Function&& f, std::span<double> g) {
    double base = request.f0;
    double up = 0.0;
    double down = 0.0;
    return ComputeSided(point,
                        {.base = {&base, 1},
                         .up = {&up, 1},
                         .down = {&down, 1},
                         .evaluateBase = request.evaluateBase,
                         .evaluateUnused = request.evaluateUnused,
                         .finiteFallback = request.finiteFallback},
                        sides, ScalarValue(f), IntoGradient(g));
  }

  template <class SidesOf, class Function>
  static bool SidedGradient(std::span<double> x, const SidedGradientRequest& request,
                            SidesOf&& sides, Function&& f, std::span<double> g) {
    SpanPoint point(x);
    return SidedGradient(point, request, sides, f, g);
  }

  // The Hessian of a scalar f by central differences, and its gradient on
  // the way: with steps h_i along n directions,
  //   g_i   = (f(+h_i) − f(−h_i)) / 2h_i
  //   H_ii  = (f(+h_i) − 2 f0 + f(−h_i)) / h_i²
  //   H_ij  = (f(+h_i, +h_j) − f(+h_i, −h_j) − f(−h_i, +h_j) + f(−h_i, −h_j)) / 4 h_i h_j.
  // along(i, t) is f moved by t along direction i, along2(i, ti, j, tj)
  // moved along both; how a direction moves the point is the caller's.
  // hessian becomes n x n and symmetric; gradient (when not null) n values.
  template <class Along, class Along2>
  static void CentralHessian(std::span<const double> h, double f0, Along&& along, Along2&& along2,
                             std::vector<std::vector<double>>& hessian,
                             std::vector<double>* gradient) {
    CentralHessianOf(
        h, f0, along, along2, [](std::size_t, std::size_t) { return true; }, hessian, gradient);
  }

  // The same, differenced only where coupled(i, j) (i <= j) says the
  // function's second derivative can be nonzero: every other element is
  // zero without an evaluation. The gradient, when asked for, is
  // differenced along every direction.
  template <class Along, class Along2, class Coupled>
  static void CentralHessianOf(std::span<const double> h, double f0, Along&& along, Along2&& along2,
                               Coupled&& coupled, std::vector<std::vector<double>>& hessian,
                               std::vector<double>* gradient) {
    const std::size_t n = h.size();
    hessian.assign(n, std::vector<double>(n, 0.0));
    if (gradient != nullptr) gradient->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (gradient == nullptr && !coupled(i, i)) continue;
      const double fPlus = along(i, h[i]);
      const double fMinus = along(i, -h[i]);
      if (gradient != nullptr) (*gradient)[i] = (fPlus - fMinus) / (2 * h[i]);
      if (coupled(i, i)) hessian[i][i] = (fPlus - 2 * f0 + fMinus) / (h[i] * h[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (!coupled(i, j)) continue;
        const double pp = along2(i, h[i], j, h[j]);
        const double pm = along2(i, h[i], j, -h[j]);
        const double mp = along2(i, -h[i], j, h[j]);
        const double mm = along2(i, -h[i], j, -h[j]);
        hessian[i][j] = hessian[j][i] = (pp - pm - mp + mm) / (4 * h[i] * h[j]);
      }
    }
  }

  // Every column of the Jacobian of a vector model, for a check that must
  // resolve derivatives well below the usual difference error: fourth-order
  // central differences inside the box (second order where the box leaves
  // room for one step only), third-order one-sided ones at a bound (second
  // order where it leaves room for two), so the model is never asked for a
  // point outside the box. A variable with no room to move gets a zero
  // column. model(w) gives the values at w or no value where the model
  // fails; where it fails on one side only, the point sits on the edge of
  // the model's domain, which then acts as a bound: `edges` gets +1 (the
  // model fails below x_j) or -1 (above). False when the model fails on
  // both sides. stepAt(xj) is the step of a coordinate at xj.
  template <class Step, class Model>
  static bool HighOrderColumns(const std::vector<double>& x, const std::vector<double>& v0,
                               const Box& box, Step&& stepAt, Model&& model,
                               std::vector<std::vector<double>>& columns, std::vector<int>& edges) {
    using Vector = std::vector<double>;
    const std::size_t n = x.size();
    columns.assign(n, Vector(v0.size(), 0.0));
    edges.assign(n, 0);
    Vector w = x;
    for (std::size_t j = 0; j < n; ++j) {
      const double roomUp = box.RoomAbove(j, x[j]);
      const double roomDown = box.RoomBelow(j, x[j]);
      const double step = stepAt(x[j]);
      const auto at = [&](double xj) {
        w[j] = xj;
        std::optional<Vector> v = model(w);
        w[j] = x[j];
        return v;
      };
      const auto oneSided = [&](double direction, double h) {
        const auto one = at(x[j] + direction * h);
        if (!one) return false;
        const auto two = at(x[j] + direction * 2 * h);
        if (!two) return false;
        const double room = direction > 0 ? roomUp : roomDown;
        const auto three = room >= 3 * h ? at(x[j] + direction * 3 * h) : std::nullopt;
        for (std::size_t i = 0; i < v0.size(); ++i) {
          columns[j][i] =
              three ? direction * (-11 * v0[i] + 18 * (*one)[i] - 9 * (*two)[i] + 2 * (*three)[i]) /
                          (6 * h)
                    : direction * (4 * (*one)[i] - 3 * v0[i] - (*two)[i]) / (2 * h);
        }
        return true;
      };
      if (roomUp >= step && roomDown >= step) {
        const auto up = at(x[j] + step);
        const auto down = at(x[j] - step);
        if (up && down) {
          const bool wide = roomUp >= 2 * step && roomDown >= 2 * step;
          const auto up2 = wide ? at(x[j] + 2 * step) : std::nullopt;
          const auto down2 = up2 ? at(x[j] - 2 * step) : std::nullopt;
          for (std::size_t i = 0; i < v0.size(); ++i) {
            const double near = (*up)[i] - (*down)[i];
            columns[j][i] =
                down2 ? (8 * near - ((*up2)[i] - (*down2)[i])) / (12 * step) : near / (2 * step);
          }
          continue;
        }
        if (up && oneSided(1, step)) {
          edges[j] = 1;
          continue;
        }
        if (down && oneSided(-1, step)) {
          edges[j] = -1;
          continue;
        }
        return false;
      }
      const double direction = roomUp >= roomDown ? 1.0 : -1.0;
      const double h = std::min(step, std::max(roomUp, roomDown) / 2);
      if (!(h > 0)) continue;
      if (!oneSided(direction, h)) return false;
    }
    return true;
  }

  // df/dx of a scalar function by central differences with the fixed step h.
  template <class Function>
  static double CentralDerivative(Function&& f, double x, double h) {
    double at = x;
    double derivative = 0.0;
    Gradient(
        std::span<double>(&at, 1), {.scheme = Scheme::kCentral}, [h](double) { return h; },
        [&] { return f(at); }, std::span<double>(&derivative, 1));
    return derivative;
  }

 private:
  template <class Step>
  static std::optional<double> StepFor(Step& step, std::size_t j, double xj) {
    if constexpr (std::is_invocable_v<Step&, std::size_t, double>) {
      return step(j, xj);
    } else {
      return step(xj);
    }
  }

  static double SidedDifference(const Sides& s, bool finiteFallback, double f0, double up,
                                double down) {
    if (s.useAhead && s.useBehind) {
      if (!finiteFallback) return (up - down) / s.span;
      if (std::isfinite(up) && std::isfinite(down)) return (up - down) / s.span;
      if (std::isfinite(up) && std::isfinite(f0)) return (up - f0) / s.aheadStep;
      if (std::isfinite(down) && std::isfinite(f0)) return (f0 - down) / s.behindStep;
      return 0;
    }
    if (s.useAhead) {
      if (finiteFallback && !(std::isfinite(up) && std::isfinite(f0))) return 0;
      return (up - f0) / s.aheadStep;
    }
    if (s.useBehind) {
      if (finiteFallback && !(std::isfinite(down) && std::isfinite(f0))) return 0;
      return (f0 - down) / s.behindStep;
    }
    return 0;
  }

  // Moves one coordinate away from its saved value and puts it back when it
  // goes out of scope.
  template <class Point>
  class Mover {
   public:
    Mover(Point& point, std::size_t j, double saved, Restore restore)
        : point_(point), j_(j), saved_(saved), restore_(restore) {}
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;
    ~Mover() {
      if (!moved_) return;
      point_.Set(j_, restore_ == Restore::kSavedValue ? saved_ : now_ - lastStep_);
    }

    // Sets the coordinate to a value of the caller's.
    void MoveTo(double value) {
      now_ = value;
      lastStep_ = value - saved_;
      moved_ = true;
      point_.Set(j_, value);
    }

    // Sets the coordinate to saved + step; returns the value it took.
    double MoveBy(double step) {
      now_ = saved_ + step;
      lastStep_ = step;
      moved_ = true;
      point_.Set(j_, now_);
      return now_;
    }

   private:
    Point& point_;
    std::size_t j_;
    double saved_;
    Restore restore_;
    double now_ = 0.0;
    double lastStep_ = 0.0;
    bool moved_ = false;
  };
};

}  // namespace varkolin
