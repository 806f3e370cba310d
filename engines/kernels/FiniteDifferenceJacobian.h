#pragma once

#include <cstddef>
#include <optional>
#include <span>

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

  // ∂f_i/∂x_j for every coordinate j of the point, in order.
  //
  //   point      Size(), Get(j), Set(j, value): where the model reads x.
  //   f0         f at the point (read by the forward scheme only).
  //   up, down   m values each: the model's results at x + h and x − h
  //              (down is used by the central scheme only).
  //   step(xj)   the step for a coordinate at xj; no value when none is
  //              usable, which ends the computation with false.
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
      const std::optional<double> h = step(saved);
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

  // The same for a point held in a span of doubles.
  template <class Step, class Evaluate, class Store>
  static bool Compute(std::span<double> x, std::span<const double> f0, std::span<double> up,
                      std::span<double> down, const Rules& rules, Step&& step, Evaluate&& evaluate,
                      Store&& store) {
    SpanPoint point(x);
    return Compute(point, f0, up, down, rules, step, evaluate, store);
  }

  // df/dx of a scalar function by central differences with the fixed step h.
  template <class Function>
  static double CentralDerivative(Function&& f, double x, double h) {
    double at = x;
    double up = 0.0;
    double down = 0.0;
    double derivative = 0.0;
    Rules rules;
    rules.scheme = Scheme::kCentral;
    Compute(
        std::span<double>(&at, 1), {}, std::span<double>(&up, 1), std::span<double>(&down, 1),
        rules, [h](double) { return h; },
        [&](std::span<double> out) {
          out[0] = f(at);
          return true;
        },
        [&](std::size_t, std::size_t, double value) {
          derivative = value;
          return true;
        });
    return derivative;
  }

 private:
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
