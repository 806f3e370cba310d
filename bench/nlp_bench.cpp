// Constrained optimisation end to end: fifteen Hock-Schittkowski problems
// with the book's bounds and starts (HS021 and HS065 moved into their
// bounds), two starts on a singularity and three constrained fits, each
// loaded from program text and solved to its report by the augmented-
// Lagrangian engine alone (the default) or, with --chain, by the engines in
// the fallback order AL, GR, BA through their common protocol.
//
// The verdict is judged here from the reported Xopt with models written in
// C++, never from the report's own flag alone: "yes" is reported converged
// with the objective within 1e-6 max(1, |f*|) of the published optimum and
// every constraint and bound met to 1e-6; "WRONG" is reported converged
// without that; "no" is not reported converged.
//
// Output: Google Benchmark's timings (to stderr with --tsv), then one row
// per problem: status, the engine that answered, the objective at Xopt, the
// objective evaluations the report counts, and the median microseconds per
// solve (load, solve, analysis and report). --tsv prints the rows
// tab-separated for bench/nlp_compare.sh.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/optimisation/al/OptConAlEngine.h"
#include "engines/optimisation/ba/OptConNlpEngine.h"
#include "engines/optimisation/grg/OptConGrgEngine.h"
#include "language/program/ProgramMetaData.h"
#include "support/bench/CapturingReporter.h"

namespace {

using Vector = std::vector<double>;
using Scalar = std::function<double(const Vector&)>;
using Many = std::function<Vector(const Vector&)>;
// Judge tests a bound as x >= lower - kTolerance and x <= upper + kTolerance, and infinity minus
// or plus 1e-6 stays infinite, so an unbounded side always passes.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Judge uses this one tolerance four ways: for the objective gap (scaled by max(1, |fStar|)), for
// each equality's magnitude, for how far each inequality may fall below zero, and for each bound.
// For fStar 680.63 the objective may be off by about 6.8e-4; for fStar 0 it may be off by only
// 1e-6.
constexpr double kTolerance = 1e-6;

// One test case. The program text goes to the engines, and a C++ model of the same problem is what
// Judge evaluates at the reported Xopt. The size of lower is the variable count Judge expects from
// Xopt. Each lambda reads x[0] as the program's first variable, x[1] as the second, and so on.
struct Problem {
  std::string name;
  std::string program;
  Scalar f;
  Many equalities;    // h(x) = 0
  Many inequalities;  // g(x) >= 0
  // These bounds restate the numbers written after each variable's first value in the program
  // text. A variable given only one value there is unbounded (±kInf) in the model.
  Vector lower, upper;
  // This is the target objective value. Its magnitude, once past 1, widens the objective tolerance
  // in proportion.
  double fStar;
};

// Used where a problem has no equalities or no inequalities. The empty vector makes Judge's loop
// over that kind of constraint check nothing.
Many None() {
  return [](const Vector&) { return Vector(); };
}

// Keeps each model close to the ^2 terms of its program text.
double Sq(double v) {
  return v * v;
}

// The two fits' data: 5 exp(-0.4 t) and 2x + 1, each with fixed noise.
const Vector kT = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// Paired index by index with kT. Both Table (the program's data) and FIT-DECAY's model read this
// array, so the engine and Judge fit the same points.
const Vector kDecay = {5.03,     3.3316,  2.261645, 1.495971, 1.029483,
                       0.651676, 0.46359, 0.30905,  0.188811, 0.148619};
// Shared by both line fits: Table writes them into each program, and LineSse sums over them.
const Vector kX = {1, 2, 3, 4, 5, 6};
const Vector kLine = {3.1, 4.8, 7.15, 8.95, 11.1, 12.9};

// Builds the program's data block: "[", a header naming the x column and y, one row per point,
// then "]". The %.17g format prints enough digits to read each double back unchanged, so the
// engine's data equals the model's. For example, Table("x", {1}, {3.1}) gives the row "1
// 3.1000000000000001". y must be at least as long as x.
std::string Table(const char* xName, const Vector& x, const Vector& y) {
  std::string text = std::string("[\n") + xName + " y\n";
  char row[64];
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::snprintf(row, sizeof row, "%.17g %.17g\n", x[i], y[i]);
    text += row;
  }
  return text + "]\n";
}

// The objective shared by both line fits, which differ only in their constraints; p[0] is a and
// p[1] is b. For example, p = (2, 1) leaves residuals 0.1, -0.2, 0.15, -0.05, 0.1, -0.1, whose
// squares sum to 0.095.
double LineSse(const Vector& p) {
  double s = 0;
  for (std::size_t i = 0; i < kX.size(); ++i) s += Sq(kLine[i] - p[0] * kX[i] - p[1]);
  return s;
}

// Builds the problems in the order the result table prints them. Each entry pairs program text
// with a C++ restatement of its objective, equalities h = 0, inequalities g >= 0 (written "> 0" in
// the program), bounds and target optimum.
std::vector<Problem> Problems() {
  // Captured by HS060's equality lambda to match the 3*sqrt(2) in that program's text.
  const double s2 = std::sqrt(2.0);
  std::vector<Problem> p;
  // HS006 has one equality and no bounds, so only the objective and that residual decide its
  // verdict.
  p.push_back({"HS006",
               "min: (1 - x1)^2\n10*(x2 - x1^2) = 0\nx1 | -1.2\nx2 | 1\n",
               [](const Vector& x) { return Sq(1 - x[0]); },
               [](const Vector& x) { return Vector{10 * (x[1] - x[0] * x[0])}; },
               None(),
               {-kInf, -kInf},
               {kInf, kInf},
               0});
  // Judge accepts a point that sits on the inequality's boundary up to 1e-6 below it. With fStar
  // -99.96 the objective tolerance is about 1e-4.
  p.push_back({"HS021",
               "min: 0.01*x1^2 + x2^2 - 100\n10*x1 - x2 - 10 > 0\nx1 | 2 2 50\nx2 | -1 -50 50\n",
               [](const Vector& x) { return 0.01 * x[0] * x[0] + x[1] * x[1] - 100; },
               None(),
               [](const Vector& x) { return Vector{10 * x[0] - x[1] - 10}; },
               {2, -50},
               {50, 50},
               -99.96});
  // HS028 has a single linear equality and all three variables free.
  p.push_back({"HS028",
               "min: (x1 + x2)^2 + (x2 + x3)^2\nx1 + 2*x2 + 3*x3 - 1 = 0\nx1 | -4\nx2 | 1\n"
               "x3 | 1\n",
               [](const Vector& x) { return Sq(x[0] + x[1]) + Sq(x[1] + x[2]); },
               [](const Vector& x) { return Vector{x[0] + 2 * x[1] + 3 * x[2] - 1}; }, None(),
               Vector(3, -kInf), Vector(3, kInf), 0});
  // HS035 bounds each variable below at 0 only. Its fStar of 1/9 is computed in full double
  // precision, not rounded.
  p.push_back({"HS035",
               "min: 9 - 8*x1 - 6*x2 - 4*x3 + 2*x1^2 + 2*x2^2 + x3^2 + 2*x1*x2 + 2*x1*x3\n"
               "3 - x1 - x2 - 2*x3 > 0\nx1 | 0.5 0\nx2 | 0.5 0\nx3 | 0.5 0\n",
               [](const Vector& x) {
                 return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] +
                        x[2] * x[2] + 2 * x[0] * x[1] + 2 * x[0] * x[2];
               },
               None(), [](const Vector& x) { return Vector{3 - x[0] - x[1] - 2 * x[2]}; },
               Vector(3, 0.0), Vector(3, kInf), 1.0 / 9});
  // HS038 has bounds only: both constraint models are None, so just the objective and the [-10,
  // 10] box decide its verdict.
  p.push_back({"HS038",
               "min: 100*(x2 - x1^2)^2 + (1 - x1)^2 + 90*(x4 - x3^2)^2 + (1 - x3)^2 + "
               "10.1*((x2 - 1)^2 + (x4 - 1)^2) + 19.8*(x2 - 1)*(x4 - 1)\n"
               "x1 | -3 -10 10\nx2 | -1 -10 10\nx3 | -3 -10 10\nx4 | -1 -10 10\n",
               [](const Vector& x) {
                 return 100 * Sq(x[1] - x[0] * x[0]) + Sq(1 - x[0]) + 90 * Sq(x[3] - x[2] * x[2]) +
                        Sq(1 - x[2]) + 10.1 * (Sq(x[1] - 1) + Sq(x[3] - 1)) +
                        19.8 * (x[1] - 1) * (x[3] - 1);
               },
               None(), None(), Vector(4, -10.0), Vector(4, 10.0), 0});
  // Judge checks each inequality on its own, so only the set of inequalities must match the
  // program, not their order.
  p.push_back(
      {"HS043",
       "min: x1^2 + x2^2 + 2*x3^2 + x4^2 - 5*x1 - 5*x2 - 21*x3 + 7*x4\n"
       "8 - x1^2 - x2^2 - x3^2 - x4^2 - x1 + x2 - x3 + x4 > 0\n"
       "10 - x1^2 - 2*x2^2 - x3^2 - 2*x4^2 + x1 + x4 > 0\n"
       "5 - 2*x1^2 - x2^2 - x3^2 - 2*x1 + x2 + x4 > 0\n"
       "x1 | 0\nx2 | 0\nx3 | 0\nx4 | 0\n",
       [](const Vector& x) {
         return x[0] * x[0] + x[1] * x[1] + 2 * x[2] * x[2] + x[3] * x[3] - 5 * x[0] - 5 * x[1] -
                21 * x[2] + 7 * x[3];
       },
       None(),
       [](const Vector& x) {
         return Vector{
             8 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - x[3] * x[3] - x[0] + x[1] - x[2] + x[3],
             10 - x[0] * x[0] - 2 * x[1] * x[1] - x[2] * x[2] - 2 * x[3] * x[3] + x[0] + x[3],
             5 - 2 * x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - 2 * x[0] + x[1] + x[3]};
       },
       Vector(4, -kInf), Vector(4, kInf), -44});
  // HS048 has two linear equalities and no bounds.
  p.push_back({"HS048",
               "min: (x1 - 1)^2 + (x2 - x3)^2 + (x4 - x5)^2\nx1 + x2 + x3 + x4 + x5 - 5 = 0\n"
               "x3 - 2*(x4 + x5) + 3 = 0\nx1 | 3\nx2 | 5\nx3 | -3\nx4 | 2\nx5 | -2\n",
               [](const Vector& x) { return Sq(x[0] - 1) + Sq(x[1] - x[2]) + Sq(x[3] - x[4]); },
               [](const Vector& x) {
                 return Vector{x[0] + x[1] + x[2] + x[3] + x[4] - 5, x[2] - 2 * (x[3] + x[4]) + 3};
               },
               None(), Vector(5, -kInf), Vector(5, kInf), 0});
  // std::pow(..., 4) restates the program's ^4 terms; the bounds are ±10 on each variable.
  p.push_back(
      {"HS060",
       "min: (x1 - 1)^2 + (x1 - x2)^2 + (x2 - x3)^4\n"
       "x1*(1 + x2^2) + x3^4 - 4 - 3*sqrt(2) = 0\n"
       "x1 | 2 -10 10\nx2 | 2 -10 10\nx3 | 2 -10 10\n",
       [](const Vector& x) { return Sq(x[0] - 1) + Sq(x[0] - x[1]) + std::pow(x[1] - x[2], 4); },
       [s2](const Vector& x) {
         return Vector{x[0] * (1 + x[1] * x[1]) + std::pow(x[2], 4) - 4 - 3 * s2};
       },
       None(), Vector(3, -10.0), Vector(3, 10.0), 0.0325682002513});
  // The program starts x1 and x2 at opposite ends of [-4.5, 4.5].
  p.push_back(
      {"HS065",
       "min: (x1 - x2)^2 + (x1 + x2 - 10)^2/9 + (x3 - 5)^2\n"
       "48 - x1^2 - x2^2 - x3^2 > 0\nx1 | -4.5 -4.5 4.5\nx2 | 4.5 -4.5 4.5\n"
       "x3 | 0 -5 5\n",
       [](const Vector& x) { return Sq(x[0] - x[1]) + Sq(x[0] + x[1] - 10) / 9 + Sq(x[2] - 5); },
       None(),
       [](const Vector& x) { return Vector{48 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2]}; },
       {-4.5, -4.5, -5},
       {4.5, 4.5, 5},
       0.9535288567});
  // HS071 combines an equality, an inequality and the box [1, 5] on all four variables.
  p.push_back({"HS071",
               "min: x1*x4*(x1 + x2 + x3) + x3\nx1^2 + x2^2 + x3^2 + x4^2 - 40 = 0\n"
               "x1*x2*x3*x4 - 25 > 0\nx1 | 1 1 5\nx2 | 5 1 5\nx3 | 5 1 5\nx4 | 1 1 5\n",
               [](const Vector& x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; },
               [](const Vector& x) {
                 return Vector{x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40};
               },
               [](const Vector& x) { return Vector{x[0] * x[1] * x[2] * x[3] - 25}; },
               Vector(4, 1.0), Vector(4, 5.0), 17.0140172892});
  // HS076 bounds every variable below at 0, beside three linear inequalities.
  p.push_back({"HS076",
               "min: x1^2 + 0.5*x2^2 + x3^2 + 0.5*x4^2 - x1*x3 + x3*x4 - x1 - 3*x2 + x3 - x4\n"
               "5 - x1 - 2*x2 - x3 - x4 > 0\n4 - 3*x1 - x2 - 2*x3 + x4 > 0\n"
               "x2 + 4*x3 - 1.5 > 0\nx1 | 0.5 0\nx2 | 0.5 0\nx3 | 0.5 0\nx4 | 0.5 0\n",
               [](const Vector& x) {
                 return x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] -
                        x[0] * x[2] + x[2] * x[3] - x[0] - 3 * x[1] + x[2] - x[3];
               },
               None(),
               [](const Vector& x) {
                 return Vector{5 - x[0] - 2 * x[1] - x[2] - x[3],
                               4 - 3 * x[0] - x[1] - 2 * x[2] + x[3], x[1] + 4 * x[2] - 1.5};
               },
               Vector(4, 0.0), Vector(4, kInf), -4.68181818182});
  // HS080 has three equalities; the x1^3 + x2^3 + 1 = 0 term is modelled as plain products.
  p.push_back({"HS080",
               "min: exp(x1*x2*x3*x4*x5)\nx1^2 + x2^2 + x3^2 + x4^2 + x5^2 - 10 = 0\n"
               "x2*x3 - 5*x4*x5 = 0\nx1^3 + x2^3 + 1 = 0\n"
               "x1 | -2 -2.3 2.3\nx2 | 2 -2.3 2.3\nx3 | 2 -3.2 3.2\nx4 | -1 -3.2 3.2\n"
               "x5 | -1 -3.2 3.2\n",
               [](const Vector& x) { return std::exp(x[0] * x[1] * x[2] * x[3] * x[4]); },
               [](const Vector& x) {
                 return Vector{
                     x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] + x[4] * x[4] - 10,
                     x[1] * x[2] - 5 * x[3] * x[4], x[0] * x[0] * x[0] + x[1] * x[1] * x[1] + 1};
               },
               None(),
               {-2.3, -2.3, -3.2, -3.2, -3.2},
               {2.3, 2.3, 3.2, 3.2, 3.2},
               0.0539498477624});
  // HS100 has four inequalities and no bounds.
  p.push_back({"HS100",
               "min: (x1 - 10)^2 + 5*(x2 - 12)^2 + x3^4 + 3*(x4 - 11)^2 + 10*x5^6 + 7*x6^2 + "
               "x7^4 - 4*x6*x7 - 10*x6 - 8*x7\n"
               "127 - 2*x1^2 - 3*x2^4 - x3 - 4*x4^2 - 5*x5 > 0\n"
               "282 - 7*x1 - 3*x2 - 10*x3^2 - x4 + x5 > 0\n"
               "196 - 23*x1 - x2^2 - 6*x6^2 + 8*x7 > 0\n"
               "-4*x1^2 - x2^2 + 3*x1*x2 - 2*x3^2 - 5*x6 + 11*x7 > 0\n"
               "x1 | 1\nx2 | 2\nx3 | 0\nx4 | 4\nx5 | 0\nx6 | 1\nx7 | 1\n",
               [](const Vector& x) {
                 return Sq(x[0] - 10) + 5 * Sq(x[1] - 12) + std::pow(x[2], 4) + 3 * Sq(x[3] - 11) +
                        10 * std::pow(x[4], 6) + 7 * x[5] * x[5] + std::pow(x[6], 4) -
                        4 * x[5] * x[6] - 10 * x[5] - 8 * x[6];
               },
               None(),
               [](const Vector& x) {
                 return Vector{127 - 2 * x[0] * x[0] - 3 * std::pow(x[1], 4) - x[2] -
                                   4 * x[3] * x[3] - 5 * x[4],
                               282 - 7 * x[0] - 3 * x[1] - 10 * x[2] * x[2] - x[3] + x[4],
                               196 - 23 * x[0] - x[1] * x[1] - 6 * x[5] * x[5] + 8 * x[6],
                               -4 * x[0] * x[0] - x[1] * x[1] + 3 * x[0] * x[1] - 2 * x[2] * x[2] -
                                   5 * x[5] + 11 * x[6]};
               },
               Vector(7, -kInf), Vector(7, kInf), 680.630057374});
  // The program names f once and uses it in the objective and in the last two inequalities. The
  // C++ model has no shared name, so it recomputes the expression inside the inequality lambda.
  p.push_back({"HS104",
               "f = 0.4*x1^0.67*x7^(-0.67) + 0.4*x2^0.67*x8^(-0.67) + 10 - x1 - x2\n"
               "min: f\n"
               "1 - 0.0588*x5*x7 - 0.1*x1 > 0\n"
               "1 - 0.0588*x6*x8 - 0.1*x1 - 0.1*x2 > 0\n"
               "1 - 4*x3/x5 - 2*x3^(-0.71)/x5 - 0.0588*x3^(-1.3)*x7 > 0\n"
               "1 - 4*x4/x6 - 2*x4^(-0.71)/x6 - 0.0588*x4^(-1.3)*x8 > 0\n"
               "f - 0.1 > 0\n4.2 - f > 0\n"
               "x1 | 6 0.1 10\nx2 | 3 0.1 10\nx3 | 0.4 0.1 10\nx4 | 0.2 0.1 10\n"
               "x5 | 6 0.1 10\nx6 | 6 0.1 10\nx7 | 1 0.1 10\nx8 | 0.5 0.1 10\n",
               [](const Vector& x) {
                 return 0.4 * std::pow(x[0], 0.67) * std::pow(x[6], -0.67) +
                        0.4 * std::pow(x[1], 0.67) * std::pow(x[7], -0.67) + 10 - x[0] - x[1];
               },
               None(),
               [](const Vector& x) {
                 // The last two entries require 0.1 <= f <= 4.2, bounding the objective by
                 // constraints.
                 const double f = 0.4 * std::pow(x[0], 0.67) * std::pow(x[6], -0.67) +
                                  0.4 * std::pow(x[1], 0.67) * std::pow(x[7], -0.67) + 10 - x[0] -
                                  x[1];
                 return Vector{1 - 0.0588 * x[4] * x[6] - 0.1 * x[0],
                               1 - 0.0588 * x[5] * x[7] - 0.1 * x[0] - 0.1 * x[1],
                               1 - 4 * x[2] / x[4] - 2 * std::pow(x[2], -0.71) / x[4] -
                                   0.0588 * std::pow(x[2], -1.3) * x[6],
                               1 - 4 * x[3] / x[5] - 2 * std::pow(x[3], -0.71) / x[5] -
                                   0.0588 * std::pow(x[3], -1.3) * x[7],
                               f - 0.1,
                               4.2 - f};
               },
               Vector(8, 0.1), Vector(8, 10.0), 3.9511634396});
  // HS113 has eight inequalities and no bounds.
  p.push_back({"HS113",
               "min: x1^2 + x2^2 + x1*x2 - 14*x1 - 16*x2 + (x3 - 10)^2 + 4*(x4 - 5)^2 + "
               "(x5 - 3)^2 + 2*(x6 - 1)^2 + 5*x7^2 + 7*(x8 - 11)^2 + 2*(x9 - 10)^2 + "
               "(x10 - 7)^2 + 45\n"
               "105 - 4*x1 - 5*x2 + 3*x7 - 9*x8 > 0\n"
               "-10*x1 + 8*x2 + 17*x7 - 2*x8 > 0\n"
               "8*x1 - 2*x2 - 5*x9 + 2*x10 + 12 > 0\n"
               "-3*(x1 - 2)^2 - 4*(x2 - 3)^2 - 2*x3^2 + 7*x4 + 120 > 0\n"
               "-5*x1^2 - 8*x2 - (x3 - 6)^2 + 2*x4 + 40 > 0\n"
               "-0.5*(x1 - 8)^2 - 2*(x2 - 4)^2 - 3*x5^2 + x6 + 30 > 0\n"
               "-x1^2 - 2*(x2 - 2)^2 + 2*x1*x2 - 14*x5 + 6*x6 > 0\n"
               "3*x1 - 6*x2 - 12*(x9 - 8)^2 + 7*x10 > 0\n"
               "x1 | 2\nx2 | 3\nx3 | 5\nx4 | 5\nx5 | 1\nx6 | 2\nx7 | 7\nx8 | 3\nx9 | 6\n"
               "x10 | 10\n",
               [](const Vector& x) {
                 return x[0] * x[0] + x[1] * x[1] + x[0] * x[1] - 14 * x[0] - 16 * x[1] +
                        Sq(x[2] - 10) + 4 * Sq(x[3] - 5) + Sq(x[4] - 3) + 2 * Sq(x[5] - 1) +
                        5 * x[6] * x[6] + 7 * Sq(x[7] - 11) + 2 * Sq(x[8] - 10) + Sq(x[9] - 7) + 45;
               },
               None(),
               [](const Vector& x) {
                 return Vector{
                     105 - 4 * x[0] - 5 * x[1] + 3 * x[6] - 9 * x[7],
                     -10 * x[0] + 8 * x[1] + 17 * x[6] - 2 * x[7],
                     8 * x[0] - 2 * x[1] - 5 * x[8] + 2 * x[9] + 12,
                     -3 * Sq(x[0] - 2) - 4 * Sq(x[1] - 3) - 2 * x[2] * x[2] + 7 * x[3] + 120,
                     -5 * x[0] * x[0] - 8 * x[1] - Sq(x[2] - 6) + 2 * x[3] + 40,
                     -0.5 * Sq(x[0] - 8) - 2 * Sq(x[1] - 4) - 3 * x[4] * x[4] + x[5] + 30,
                     -x[0] * x[0] - 2 * Sq(x[1] - 2) + 2 * x[0] * x[1] - 14 * x[4] + 6 * x[5],
                     3 * x[0] - 6 * x[1] - 12 * Sq(x[8] - 8) + 7 * x[9]};
               },
               Vector(10, -kInf), Vector(10, kInf), 24.3062090681});
  // The lower bound 0 is the pole of 4/x, so a reported x of 0 gives an infinite model objective
  // and fails. The optimum is at x = 2, where 2 + 4/2 = 4.
  p.push_back({"POLE-X+4/X",
               "min: x + 4/x\nx | 0 0 10\n",
               [](const Vector& x) { return x[0] + 4 / x[0]; },
               None(),
               None(),
               {0},
               {10},
               4});
  // ln(x) diverges at the bound 0; the optimum x = e, y = 2 gives 0.
  p.push_back({"POLE-LN",
               "min: (ln(x) - 1)^2 + (y - 2)^2\nx | 0 0 10\ny | 0 -5 5\n",
               [](const Vector& x) { return Sq(std::log(x[0]) - 1) + Sq(x[1] - 2); },
               None(),
               None(),
               {0, -5},
               {10, 5},
               0});
  // The fits' optima: least squares by scipy to 1e-15 for the decay; the
  // closed forms for the lines (a held at 2.5; a + b = 4 substituted).
  p.push_back(
      {"FIT-DECAY",
       Table("t", kT, kDecay) + "fit: y = a*exp(-k*t)\na | 1 0 10\nk | 1 0 5\nk - 0.1 > 0\n",
       [](const Vector& q) {
         // Sum of squared residuals of a*exp(-k*t), with q[0] as a and q[1] as k, matching the
         // program's parameter order.
         double s = 0;
         for (std::size_t i = 0; i < kT.size(); ++i) {
           s += Sq(kDecay[i] - q[0] * std::exp(-q[1] * kT[i]));
         }
         return s;
       },
       None(),
       [](const Vector& q) { return Vector{q[1] - 0.1}; },
       {0, 0},
       {10, 5},
       0.0026967954877379786});
  // The constraint is active here. With a = 2.5, the best b is mean(y) - 2.5*mean(x) = 8 - 8.75 =
  // -0.75. The residuals are then 1.35, 0.55, 0.4, -0.3, -0.65, -1.35, whose squares sum to 4.62.
  p.push_back({"FIT-LINE-INEQ",
               Table("x", kX, kLine) + "fit: y = a*x + b\na | 1 -10 10\nb | 0 -10 10\n"
                                       "a - 2.5 > 0\n",
               LineSse,
               None(),
               [](const Vector& q) { return Vector{q[0] - 2.5}; },
               {-10, -10},
               {10, 10},
               4.62});
  // Substituting b = 4 - a leaves a one-variable fit of y - 4 against x - 1. That gives a =
  // 94.85/55 ≈ 1.72455, and SSE = 165.495 - 94.85^2/55 ≈ 1.92186.
  p.push_back({"FIT-LINE-EQ",
               Table("x", kX, kLine) + "fit: y = a*x + b\na | 1 -10 10\nb | 0 -10 10\n"
                                       "a + b - 4 = 0\n",
               LineSse,
               [](const Vector& q) { return Vector{q[0] + q[1] - 4}; },
               None(),
               {-10, -10},
               {10, 10},
               1.9218636363636363});
  return p;
}

// "chain" (the fallback order AL, GR, BA, as a program without the
// NlpSolver hint runs) or one engine forced: "AL", "GR" or "BA".
std::string gMode = "chain";

// report stays empty if no attempt ever produced one. engine stays "-" until Solve names the
// engine whose answer is returned.
struct Answer {
  std::optional<std::string> report;
  bool converged = false;
  std::string engine = "-";
};

// One attempt in the fallback driver's protocol: load, stop on an invalid
// program, solve; success needs convergence, a report and no Error.
template <class Engine>
bool Attempt(Engine& engine, varkolin::ProgramMetaData& program, bool chain, bool last, int index,
             Answer& answer) {
  // IsValid is read only after PopulateData has run on this engine. An invalid program ends the
  // attempt as a failure without calling Solve.
  engine.PopulateData(program);
  if (!program.IsValid) return false;
  // An exception thrown by Solve counts as a failed attempt. answer keeps whatever the previous
  // engine left in it.
  try {
    // index is this engine's place in the fallback order (0 AL, 1 GR, 2 BA). last is true only for
    // BA in chain mode.
    auto [report, converged] = engine.Solve(chain, last, index);
    bool error = false;
    // Any Error-severity message overrides the engine's own convergence flag.
    for (const varkolin::MessageItem& m : engine.MessageList) {
      if (m.Severity == varkolin::MessageSeverity::Error) error = true;
    }
    // The report is kept even when not converged, so Judge can still show f and evaluations; a
    // later attempt overwrites it.
    answer.report = std::move(report);
    answer.converged = converged && answer.report && !error;
  } catch (const std::exception&) {
    return false;
  }
  return answer.converged;
}

// Chain mode tries AL, then GR, then BA on the same loaded program, stopping at the first success.
// A forced mode runs only its engine: the || !chain returns after AL or GR whether it succeeded or
// not, and for "BA" both blocks are skipped. The LoadProgram result is not checked here; Attempt's
// IsValid test stops an invalid program.
Answer Solve(const std::string& text) {
  varkolin::ProgramMetaData program;
  program.LoadProgram(text);
  Answer answer;
  const bool chain = gMode == "chain";
  if (chain || gMode == "AL") {
    varkolin::OptConAlEngine al;
    if (Attempt(al, program, chain, false, 0, answer) || !chain) {
      answer.engine = "AL";
      return answer;
    }
  }
  if (chain || gMode == "GR") {
    varkolin::OptConGrgEngine grg;
    if (Attempt(grg, program, chain, false, 1, answer) || !chain) {
      answer.engine = "GR";
      return answer;
    }
  }
  // Reached after AL and GR both fail in chain mode, or directly when the mode is "BA". Its
  // outcome is final either way, so the return value is ignored and the engine reads "BA" even on
  // failure.
  varkolin::OptConNlpEngine ba;
  Attempt(ba, program, chain, chain, 2, answer);
  answer.engine = "BA";
  return answer;
}

// These defaults are what a row shows when the report is missing, unparseable or lacks Outputs:
// status "no", f NaN and evaluations -1.
struct Verdict {
  std::string status = "no";
  std::string engine = "-";
  double f = NAN;
  long evaluations = -1;
};

// Judges the reported point with the C++ model, never with the engine's own numbers. It first
// records the evaluation count, then f(Xopt), then whether the objective, constraints and bounds
// are all met.
Verdict Judge(const Problem& p, const Answer& a) {
  Verdict v;
  if (!a.report) return v;
  rapidjson::Document json;
  json.Parse<rapidjson::kParseFullPrecisionFlag>(a.report->c_str());
  if (json.HasParseError() || !json.IsObject() || !json.HasMember("Outputs")) return v;
  const auto& out = json["Outputs"];
  if (out.HasMember("Evaluations") && out["Evaluations"].HasMember("Func") &&
      out["Evaluations"]["Func"].IsNumber()) {
    // Reading the count as a double and truncating accepts either an integer or a floating-point
    // JSON number.
    v.evaluations = static_cast<long>(out["Evaluations"]["Func"].GetDouble());
  }
  if (!out.HasMember("Xopt") || !out["Xopt"].IsArray()) return v;
  Vector x;
  for (const auto& e : out["Xopt"].GetArray()) x.push_back(e.IsNumber() ? e.GetDouble() : NAN);
  // A wrong Xopt length leaves status "no" with f NaN. A non-numeric entry became NaN, which fails
  // every comparison below, so met ends false.
  if (x.size() != p.lower.size()) return v;
  v.f = p.f(x);
  // For example, with fStar 17.014 the reported objective must be within 1.7014e-5.
  bool met = std::fabs(v.f - p.fStar) <= kTolerance * std::max(1.0, std::fabs(p.fStar));
  for (double h : p.equalities(x)) met = met && std::fabs(h) <= kTolerance;
  for (double g : p.inequalities(x)) met = met && g >= -kTolerance;
  for (std::size_t i = 0; i < x.size(); ++i) {
    met = met && x[i] >= p.lower[i] - kTolerance && x[i] <= p.upper[i] + kTolerance;
  }
  // Status and engine are set only for a converged answer. An unconverged point that meets every
  // test still reads "no", though its f is shown.
  if (a.converged) {
    v.status = met ? "yes" : "WRONG";
    v.engine = a.engine;
  }
  return v;
}

// Each timed iteration runs the whole Solve, including program loading. The program pointer refers
// into main's problems vector, which outlives the benchmark run.
void BM_Solve(benchmark::State& state, const std::string* program) {
  for (auto _ : state) {
    Answer a = Solve(*program);
    benchmark::DoNotOptimize(a);
  }
}

using varkolin::support::CapturingReporter;

}  // namespace

// Consumes its own flags and passes only the remaining arguments, argv[0] included, to
// benchmark::Initialize. When --chain and --engine are both given, the later one wins.
int main(int argc, char** argv) {
  bool tsv = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tsv") {
      tsv = true;
    } else if (arg == "--chain") {
      gMode = "chain";
    } else if (arg == "--engine" && i + 1 < argc) {
      gMode = argv[++i];
      // Exits with 2 before any problem is solved.
      if (gMode != "AL" && gMode != "GR" && gMode != "BA" && gMode != "chain") {
        std::fprintf(stderr, "--engine takes AL, GR, BA or chain\n");
        return 2;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  const std::vector<Problem> problems = Problems();
  std::vector<Verdict> verdicts;
  std::vector<std::string> names;
  for (const Problem& p : problems) {
    // Verdicts come from one untimed solve per problem before timing starts; the timed repetitions
    // are not judged.
    verdicts.push_back(Judge(p, Solve(p.program)));
    names.push_back("nlp/" + p.name);
    benchmark::RegisterBenchmark(names.back().c_str(), BM_Solve, &p.program)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.05)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }

  // After RunAll, reporter.micros holds the per-solve time keyed by the registered benchmark name,
  // which is why names[i] is kept.
  CapturingReporter reporter;
  reporter.RunAll(tsv);

  const char* mode = gMode.c_str();
  if (!tsv) {
    std::printf("\n%-14s %-5s %-6s %-6s %16s %8s %12s\n", "problem", "mode", "status", "engine",
                "f(Xopt)", "evals", "us/solve");
  }
  int solved = 0;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    const Verdict& v = verdicts[i];
    // A problem with no captured time prints 0.0 microseconds.
    const double us = reporter.micros.count(names[i]) ? reporter.micros[names[i]] : 0.0;
    const char* format =
        tsv ? "%s\t%s\t%s\t%s\t%.12g\t%ld\t%.1f\n" : "%-14s %-5s %-6s %-6s %16.10g %8ld %12.1f\n";
    std::printf(format, problems[i].name.c_str(), mode, v.status.c_str(), v.engine.c_str(), v.f,
                v.evaluations, us);
    // Only "yes" counts as solved; "WRONG" and "no" do not.
    if (v.status == "yes") ++solved;
  }
  if (!tsv) std::printf("\nsolved (%s): %d of %zu\n", mode, solved, problems.size());
  return 0;
}
