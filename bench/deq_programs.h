#pragma once

// The differential-equation programs, names and evaluation count that the
// differential-equation benchmarks share.
#include <cstdint>
#include <random>
#include <string>

#include "engines/equations/deq/EngDeq.h"

namespace deqbench {

// Robertson's kinetics from (1, 0, 0) to t = end.
inline std::string Robertson(const char* end) {
  return std::string(
             "d(y1)/d(t) = -0.04*y1 + 1e4*y2*y3\n"
             "d(y2)/d(t) = 0.04*y1 - 1e4*y2*y3 - 3e7*y2^2\n"
             "d(y3)/d(t) = 3e7*y2^2\n"
             "y1(0) = 1\ny2(0) = 0\ny3(0) = 0\nt(0) = 0\nt(f) = ") +
         end + "\n";
}

// The restricted three-body orbit of Arenstorf: periodic, so after one
// period T it is back at its start.
inline constexpr const char* kArenstorf =
    "mu = 0.012277471\nnu = 1 - mu\n"
    "d1 = ((y1 + mu)^2 + y2^2)^1.5\nd2 = ((y1 - nu)^2 + y2^2)^1.5\n"
    "d(y1)/d(t) = y3\nd(y2)/d(t) = y4\n"
    "d(y3)/d(t) = y1 + 2*y4 - nu*(y1 + mu)/d1 - mu*(y1 - nu)/d2\n"
    "d(y4)/d(t) = y2 - 2*y3 - nu*y2/d1 - mu*y2/d2\n"
    "y1(0) = 0.994\ny2(0) = 0\ny3(0) = 0\ny4(0) = -2.00158510637908252240537862224\n"
    "t(0) = 0\nt(f) = 17.0652165601579625588917206249\n";

// The two-body orbit of eccentricity 0.5 over one period.
inline constexpr const char* kKepler =
    "r3 = (x^2 + y^2)^1.5\n"
    "d(x)/d(t) = vx\nd(y)/d(t) = vy\nd(vx)/d(t) = -x/r3\nd(vy)/d(t) = -y/r3\n"
    "x(0) = 0.5\ny(0) = 0\nvx(0) = 0\nvy(0) = 1.7320508075688772\n"
    "t(0) = 0\nt(f) = 6.283185307179586\n";

// Hairer, Norsett and Wanner's test with the closed form
// (exp(sin x^2), exp(5 sin x^2), sin x^2 + 1, cos x^2). The absolute values
// change nothing on the solution (y1, y2 > 0) but keep a substep that
// overshoots below zero evaluable.
inline constexpr const char* kHnw =
    "d(y1)/d(x) = 2*x*abs(y2)^0.2*y4\nd(y2)/d(x) = 10*x*exp(5*(y3 - 1))*y4\n"
    "d(y3)/d(x) = 2*x*y4\nd(y4)/d(x) = -2*x*ln(abs(y1))\n"
    "y1(0) = 1\ny2(0) = 1\ny3(0) = 1\ny4(0) = 1\nx(0) = 0\nx(f) = 3\n";

inline constexpr const char* kOrego =
    "d(y1)/d(t) = 77.27*(y2 + y1*(1 - 8.375e-6*y1 - y2))\n"
    "d(y2)/d(t) = (y3 - (1 + y1)*y2)/77.27\nd(y3)/d(t) = 0.161*(y1 - y3)\n"
    "y1(0) = 1\ny2(0) = 2\ny3(0) = 3\nt(0) = 0\nt(f) = 360\n";

inline constexpr const char* kHires =
    "d(y1)/d(t) = -1.71*y1 + 0.43*y2 + 8.32*y3 + 0.0007\n"
    "d(y2)/d(t) = 1.71*y1 - 8.75*y2\n"
    "d(y3)/d(t) = -10.03*y3 + 0.43*y4 + 0.035*y5\n"
    "d(y4)/d(t) = 8.32*y2 + 1.71*y3 - 1.12*y4\n"
    "d(y5)/d(t) = -1.745*y5 + 0.43*y6 + 0.43*y7\n"
    "d(y6)/d(t) = -280*y6*y8 + 0.69*y4 + 1.71*y5 - 0.43*y6 + 0.69*y7\n"
    "d(y7)/d(t) = 280*y6*y8 - 1.81*y7\n"
    "d(y8)/d(t) = -280*y6*y8 + 1.81*y7\n"
    "y1(0) = 1\ny2(0) = 0\ny3(0) = 0\ny4(0) = 0\ny5(0) = 0\ny6(0) = 0\ny7(0) = 0\n"
    "y8(0) = 0.0057\nt(0) = 0\nt(f) = 321.8122\n";

inline constexpr const char* kVanDerPol =
    "d(y1)/d(t) = y2\nd(y2)/d(t) = 1000*(1 - y1^2)*y2 - y1\n"
    "y1(0) = 2\ny2(0) = 0\nt(0) = 0\nt(f) = 3000\n";

inline const char* MethodName(varkolin::EngDeq::DeqSolutionMethod m) {
  using Method = varkolin::EngDeq::DeqSolutionMethod;
  switch (m) {
    case Method::RKF_45:
      return "rkf45";
    case Method::RKF_56:
      return "rkf56";
    case Method::BS:
      return "bs";
    case Method::stiff:
      return "stiff";
    case Method::STIFFBS:
      return "stiffbs";
  }
  return "?";
}

// The answer came with the Warning that it missed the tolerance asked, or
// could not check it: not a claim of success.
inline bool Warned(const varkolin::EngDeq& engine) {
  for (const auto& m : engine.MessageList()) {
    if (m.Severity == varkolin::MessageSeverity::Warning &&
        (m.Message.starts_with("Warning: The solution is less accurate") ||
         m.Message.starts_with("Warning: The accuracy of this solution"))) {
      return true;
    }
  }
  return false;
}

// Counts a run's evaluations of the model: the program gets the explicit
// definition `zzcalls = rand(0)`, which every evaluation draws once from the
// parser's generator, and the generator is replayed from its seed to find
// how many draws the run made.
class EvaluationCounter {
 public:
  static std::string Counting(const std::string& text) { return "zzcalls = rand(0)\n" + text; }

  // Before the run, on an engine loaded with Counting(text): false when the
  // definition is missing.
  bool Start(varkolin::EngDeq& engine) {
    for (int k = 1; k <= engine.ExplicitCount; ++k) {
      if (engine.ExplicitNames[static_cast<std::size_t>(k)] == "zzcalls") counter_ = k;
    }
    if (counter_ == 0) return false;
    // A draw of our own marks where the run starts in the stream.
    before_ = engine.Parser.EvaluateExpression(counter_ - 1);
    return true;
  }

  // After the run: the draws between the mark and the last one, or -1.
  long Evaluations(const varkolin::EngDeq& engine) const {
    std::mt19937_64 generator(static_cast<std::uint32_t>(engine.Parser.Seed()));
    long position = 0;
    const long start = FindDraw(generator, position, before_);
    if (start < 0) return -1;
    const long end = FindDraw(generator, position, engine.Parser.VariableValue(counter_));
    return end < 0 ? -1 : end - start;
  }

 private:
  // The position of `value` in the generator's stream from `position` on,
  // or -1.
  static long FindDraw(std::mt19937_64& generator, long& position, double value) {
    constexpr long kLimit = 200'000'000;
    while (position < kLimit) {
      const double draw = static_cast<double>(generator() >> 11) * 0x1.0p-53;
      ++position;
      if (draw == value) return position - 1;
    }
    return -1;
  }

  int counter_ = 0;  // 1-based explicit index, also the parser variable index
  double before_ = 0;
};

}  // namespace deqbench
