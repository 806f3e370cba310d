// The square systems of Moré, Garbow & Hillstrom ("Testing unconstrained
// optimization software", ACM TOMS 7, 1981, as MINPACK-1 tests its hybrid
// method) solved end to end as the server solves them: load the program,
// store the default settings, run the system driver's fallback chain and
// read the report. Each system starts from its standard point x0 and from
// 10·x0 and 100·x0 (a factor itself where x0 is zero).
//
// The verdict is ours, not the report's: the residuals are recomputed in
// plain C++ at the reported roots. A report that says solved is "yes" when
// every |f_i| is within the tolerance it shows (1e-7), "loose" when the
// largest is above that but at most 1e-4, and WRONG beyond; a report that
// says not solved is "no", an honest failure.
//
// Output: one row per system and start (tab-separated with --tsv, for
// bench/nle_mgh_compare.sh): problem, factor, status, largest residual,
// iterations of the last attempt, the method that solved it, and how many
// starts the system is run from (1: a further size, from x0 alone).
// --method M forces method M (0 to 3) instead of the chain; --roots adds
// the Warnings' count and the reported roots to each row, so that two runs
// (before and after a change to a stopping rule) can be set side by side.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"
#include "language/report/MessageItem.h"
#include "language/text/InvariantNumber.h"

namespace {

using Vec = std::vector<double>;

constexpr double kTolF = 1e-7;
// The engine evaluates its own compiled expressions; the same formulas in
// C++ round differently by a few units of the terms' last place.
constexpr double kRecomputeSlack = 1e-12;
constexpr double kLooseResidual = 1e-4;

struct Problem {
  std::string name;
  int n = 0;
  std::vector<std::string> definitions;  // explicit "name = expression" lines
  std::vector<std::string> equations;    // f(x1) .. f(xn)
  std::function<Vec(const Vec&)> residual;
  Vec start;
};

std::string Num(double v) {
  return varkolin::InvariantNumber::ToShortest(v);
}
std::string X(int j) {
  return "x" + std::to_string(j);
}

Problem Rosenbrock() {
  return {"rosenbrock",
          2,
          {},
          {"1 - x1", "10*(x2 - x1^2)"},
          [](const Vec& x) {
            return Vec{1 - x[0], 10 * (x[1] - x[0] * x[0])};
          },
          {-1.2, 1}};
}

Problem PowellSingular() {
  const double r5 = std::sqrt(5.0);
  const double r10 = std::sqrt(10.0);
  return {"powell-singular",
          4,
          {},
          {"x1 + 10*x2", Num(r5) + "*(x3 - x4)", "(x2 - 2*x3)^2", Num(r10) + "*(x1 - x4)^2"},
          [=](const Vec& x) {
            const double a = x[1] - 2 * x[2];
            const double b = x[0] - x[3];
            return Vec{x[0] + 10 * x[1], r5 * (x[2] - x[3]), a * a, r10 * b * b};
          },
          {3, -1, 0, 1}};
}

Problem PowellBadlyScaled() {
  return {"powell-badly-scaled",
          2,
          {},
          {"10000*x1*x2 - 1", "exp(-x1) + exp(-x2) - 1.0001"},
          [](const Vec& x) {
            return Vec{1e4 * x[0] * x[1] - 1, std::exp(-x[0]) + std::exp(-x[1]) - 1.0001};
          },
          {0, 1}};
}

// The gradient of Wood's function.
Problem Wood() {
  return {"wood",
          4,
          {"t1 = x2 - x1^2", "t2 = x4 - x3^2"},
          {"-200*x1*t1 - (1 - x1)", "200*t1 + 20.2*(x2 - 1) + 19.8*(x4 - 1)",
           "-180*x3*t2 - (1 - x3)", "180*t2 + 20.2*(x4 - 1) + 19.8*(x2 - 1)"},
          [](const Vec& x) {
            const double t1 = x[1] - x[0] * x[0];
            const double t2 = x[3] - x[2] * x[2];
            return Vec{
                -200 * x[0] * t1 - (1 - x[0]), 200 * t1 + 20.2 * (x[1] - 1) + 19.8 * (x[3] - 1),
                -180 * x[2] * t2 - (1 - x[2]), 180 * t2 + 20.2 * (x[3] - 1) + 19.8 * (x[1] - 1)};
          },
          {-3, -1, -3, -1}};
}

Problem HelicalValley() {
  const double tpi = 8 * std::atan(1.0);
  // The branch for x1 = 0 is left out: the language evaluates both sides of
  // a choice, and x2/x1 is then a division by zero either way.
  const std::string theta = "th = if x1 > 0 then arctan(x2/x1)/" + Num(tpi) +
                            " else arctan(x2/x1)/" + Num(tpi) + " + 0.5";
  return {
      "helical-valley",
      3,
      {theta, "r = sqrt(x1^2 + x2^2)"},
      {"10*(x3 - 10*th)", "10*(r - 1)", "x3"},
      [=](const Vec& x) {
        double th = x[1] >= 0 ? 0.25 : -0.25;
        if (x[0] > 0) th = std::atan(x[1] / x[0]) / tpi;
        if (x[0] < 0) th = std::atan(x[1] / x[0]) / tpi + 0.5;
        return Vec{10 * (x[2] - 10 * th), 10 * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1), x[2]};
      },
      {-1, 0, 0}};
}

// The gradient of Watson's function over its 29 points t_i = i/29.
Problem Watson(int n) {
  Problem p;
  p.name = "watson-" + std::to_string(n);
  p.n = n;
  for (int i = 1; i <= 29; ++i) {
    const double t = i / 29.0;
    std::string s1 = "0";
    std::string s2 = "0";
    for (int j = 1; j <= n; ++j) {
      if (j >= 2) s1 += " + " + Num((j - 1) * std::pow(t, j - 2)) + "*" + X(j);
      s2 += " + " + Num(std::pow(t, j - 1)) + "*" + X(j);
    }
    const std::string k = std::to_string(i);
    p.definitions.push_back("sa" + k + " = " + s1);
    p.definitions.push_back("sb" + k + " = " + s2);
    p.definitions.push_back("r" + k + " = sa" + k + " - sb" + k + "^2 - 1");
  }
  for (int k = 1; k <= n; ++k) {
    std::string eq = "0";
    for (int i = 1; i <= 29; ++i) {
      const double t = i / 29.0;
      const std::string s = std::to_string(i);
      eq += " + " + Num(std::pow(t, k - 2)) + "*(" + Num(k - 1.0) + " - " + Num(2 * t) + "*sb" + s +
            ")*r" + s;
    }
    if (k == 1) eq += " + x1*(1 - 2*(x2 - x1^2 - 1))";
    if (k == 2) eq += " + (x2 - x1^2 - 1)";
    p.equations.push_back(eq);
  }
  p.residual = [n](const Vec& x) {
    Vec f(n, 0.0);
    for (int i = 1; i <= 29; ++i) {
      const double t = i / 29.0;
      double s1 = 0;
      double s2 = 0;
      for (int j = 0; j < n; ++j) {
        if (j >= 1) s1 += j * std::pow(t, j - 1) * x[j];
        s2 += std::pow(t, j) * x[j];
      }
      const double r = s1 - s2 * s2 - 1;
      for (int k = 0; k < n; ++k) f[k] += std::pow(t, k - 1) * (k - 2 * t * s2) * r;
    }
    const double u = x[1] - x[0] * x[0] - 1;
    f[0] += x[0] * (1 - 2 * u);
    f[1] += u;
    return f;
  };
  p.start = Vec(n, 0.0);
  return p;
}

// The Chebyshev polynomials T_1..T_n of y_j = 2 x_j - 1 by their
// recurrence, one explicit definition each.
Problem Chebyquad(int n) {
  Problem p;
  p.name = "chebyquad-" + std::to_string(n);
  p.n = n;
  auto T = [](int j, int k) { return "c" + std::to_string(j) + "k" + std::to_string(k); };
  for (int j = 1; j <= n; ++j) {
    p.definitions.push_back(T(j, 1) + " = 2*" + X(j) + " - 1");
    if (n >= 2) p.definitions.push_back(T(j, 2) + " = 2*" + T(j, 1) + "^2 - 1");
    for (int k = 3; k <= n; ++k)
      p.definitions.push_back(T(j, k) + " = 2*" + T(j, 1) + "*" + T(j, k - 1) + " - " +
                              T(j, k - 2));
  }
  for (int k = 1; k <= n; ++k) {
    std::string sum = "(0";
    for (int j = 1; j <= n; ++j) sum += " + " + T(j, k);
    sum += ")/" + std::to_string(n);
    if (k % 2 == 0) sum += " + " + Num(1.0 / (k * k - 1.0));
    p.equations.push_back(sum);
  }
  p.residual = [n](const Vec& x) {
    Vec f(n, 0.0);
    for (int j = 0; j < n; ++j) {
      const double y = 2 * x[j] - 1;
      double prev = 1;
      double cur = y;
      for (int k = 0; k < n; ++k) {
        f[k] += cur;
        const double next = 2 * y * cur - prev;
        prev = cur;
        cur = next;
      }
    }
    for (int k = 0; k < n; ++k) {
      f[k] /= n;
      if ((k + 1) % 2 == 0) f[k] += 1.0 / ((k + 1.0) * (k + 1.0) - 1);
    }
    return f;
  };
  for (int j = 1; j <= n; ++j) p.start.push_back(j / (n + 1.0));
  return p;
}

Problem BrownAlmostLinear(int n) {
  Problem p;
  p.name = "brown-almost-linear-" + std::to_string(n);
  p.n = n;
  std::string sum = "0";
  std::string product = "1";
  for (int j = 1; j <= n; ++j) {
    sum += " + " + X(j);
    product += "*" + X(j);
  }
  p.definitions.push_back("s = " + sum);
  for (int k = 1; k < n; ++k) p.equations.push_back(X(k) + " + s - " + std::to_string(n + 1));
  p.equations.push_back(product + " - 1");
  p.residual = [n](const Vec& x) {
    double s = 0;
    double prod = 1;
    for (double v : x) {
      s += v;
      prod *= v;
    }
    Vec f(n);
    for (int k = 0; k < n - 1; ++k) f[k] = x[k] + s - (n + 1);
    f[n - 1] = prod - 1;
    return f;
  };
  p.start = Vec(n, 0.5);
  return p;
}

Vec BoundaryStart(int n) {
  const double h = 1.0 / (n + 1);
  Vec x;
  for (int k = 1; k <= n; ++k) x.push_back(k * h * (k * h - 1));
  return x;
}

Problem DiscreteBoundaryValue(int n) {
  Problem p;
  p.name = "discrete-boundary-value-" + std::to_string(n);
  p.n = n;
  const double h = 1.0 / (n + 1);
  for (int k = 1; k <= n; ++k) {
    std::string eq = "2*" + X(k);
    if (k > 1) eq += " - " + X(k - 1);
    if (k < n) eq += " - " + X(k + 1);
    eq += " + " + Num(h * h / 2) + "*(" + X(k) + " + " + Num(k * h + 1) + ")^3";
    p.equations.push_back(eq);
  }
  p.residual = [n, h](const Vec& x) {
    Vec f(n);
    for (int k = 0; k < n; ++k) {
      const double left = k > 0 ? x[k - 1] : 0.0;
      const double right = k + 1 < n ? x[k + 1] : 0.0;
      const double u = x[k] + (k + 1) * h + 1;
      f[k] = 2 * x[k] - left - right + h * h * u * u * u / 2;
    }
    return f;
  };
  p.start = BoundaryStart(n);
  return p;
}

Problem DiscreteIntegral(int n) {
  Problem p;
  p.name = "discrete-integral-" + std::to_string(n);
  p.n = n;
  const double h = 1.0 / (n + 1);
  for (int j = 1; j <= n; ++j)
    p.definitions.push_back("u" + std::to_string(j) + " = (" + X(j) + " + " + Num(j * h + 1) +
                            ")^3");
  for (int k = 1; k <= n; ++k) {
    const double tk = k * h;
    std::string eq = X(k);
    for (int j = 1; j <= n; ++j) {
      const double tj = j * h;
      const double w = j <= k ? (1 - tk) * tj : tk * (1 - tj);
      eq += " + " + Num(h * w / 2) + "*u" + std::to_string(j);
    }
    p.equations.push_back(eq);
  }
  p.residual = [n, h](const Vec& x) {
    Vec f(n);
    for (int k = 0; k < n; ++k) {
      const double tk = (k + 1) * h;
      double below = 0;
      double above = 0;
      for (int j = 0; j < n; ++j) {
        const double tj = (j + 1) * h;
        const double u = std::pow(x[j] + tj + 1, 3);
        if (j <= k) {
          below += tj * u;
        } else {
          above += (1 - tj) * u;
        }
      }
      f[k] = x[k] + h * ((1 - tk) * below + tk * above) / 2;
    }
    return f;
  };
  p.start = BoundaryStart(n);
  return p;
}

Problem Trigonometric(int n) {
  Problem p;
  p.name = "trigonometric-" + std::to_string(n);
  p.n = n;
  std::string sum = "0";
  for (int j = 1; j <= n; ++j) sum += " + cos(" + X(j) + ")";
  p.definitions.push_back("cs = " + sum);
  for (int k = 1; k <= n; ++k) {
    p.equations.push_back(std::to_string(n) + " - cs + " + std::to_string(k) + "*(1 - cos(" + X(k) +
                          ")) - sin(" + X(k) + ")");
  }
  p.residual = [n](const Vec& x) {
    double cs = 0;
    for (double v : x) cs += std::cos(v);
    Vec f(n);
    for (int k = 0; k < n; ++k) f[k] = n - cs + (k + 1) * (1 - std::cos(x[k])) - std::sin(x[k]);
    return f;
  };
  p.start = Vec(n, 1.0 / n);
  return p;
}

Problem VariablyDimensioned(int n) {
  Problem p;
  p.name = "variably-dimensioned-" + std::to_string(n);
  p.n = n;
  std::string sum = "0";
  for (int j = 1; j <= n; ++j) sum += " + " + std::to_string(j) + "*(" + X(j) + " - 1)";
  p.definitions.push_back("s = " + sum);
  p.definitions.push_back("w = s*(1 + 2*s^2)");
  for (int k = 1; k <= n; ++k) p.equations.push_back(X(k) + " - 1 + " + std::to_string(k) + "*w");
  p.residual = [n](const Vec& x) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += (j + 1) * (x[j] - 1);
    const double w = s * (1 + 2 * s * s);
    Vec f(n);
    for (int k = 0; k < n; ++k) f[k] = x[k] - 1 + (k + 1) * w;
    return f;
  };
  for (int j = 1; j <= n; ++j) p.start.push_back(1 - static_cast<double>(j) / n);
  return p;
}

Problem BroydenTridiagonal(int n) {
  Problem p;
  p.name = "broyden-tridiagonal-" + std::to_string(n);
  p.n = n;
  for (int k = 1; k <= n; ++k) {
    std::string eq = "(3 - 2*" + X(k) + ")*" + X(k);
    if (k > 1) eq += " - " + X(k - 1);
    if (k < n) eq += " - 2*" + X(k + 1);
    p.equations.push_back(eq + " + 1");
  }
  p.residual = [n](const Vec& x) {
    Vec f(n);
    for (int k = 0; k < n; ++k) {
      const double left = k > 0 ? x[k - 1] : 0.0;
      const double right = k + 1 < n ? x[k + 1] : 0.0;
      f[k] = (3 - 2 * x[k]) * x[k] - left - 2 * right + 1;
    }
    return f;
  };
  p.start = Vec(n, -1.0);
  return p;
}

Problem BroydenBanded(int n) {
  Problem p;
  p.name = "broyden-banded-" + std::to_string(n);
  p.n = n;
  for (int k = 1; k <= n; ++k) {
    std::string eq = X(k) + "*(2 + 5*" + X(k) + "^2) + 1";
    for (int j = std::max(1, k - 5); j <= std::min(n, k + 1); ++j) {
      if (j != k) eq += " - " + X(j) + "*(1 + " + X(j) + ")";
    }
    p.equations.push_back(eq);
  }
  p.residual = [n](const Vec& x) {
    Vec f(n);
    for (int k = 0; k < n; ++k) {
      f[k] = x[k] * (2 + 5 * x[k] * x[k]) + 1;
      for (int j = std::max(0, k - 5); j <= std::min(n - 1, k + 1); ++j) {
        if (j != k) f[k] -= x[j] * (1 + x[j]);
      }
    }
    return f;
  };
  p.start = Vec(n, -1.0);
  return p;
}

// MINPACK-1's own selection for its hybrid method, with the number of
// starts it runs each from (x0, then 10·x0, then 100·x0).
struct Entry {
  Problem problem;
  int starts;
};

std::vector<Entry> Problems() {
  return {{Rosenbrock(), 3},
          {PowellSingular(), 3},
          {PowellBadlyScaled(), 2},
          {Wood(), 3},
          {HelicalValley(), 3},
          {Watson(6), 2},
          {Watson(9), 2},
          {Chebyquad(5), 3},
          {Chebyquad(6), 3},
          {Chebyquad(7), 3},
          {Chebyquad(8), 1},
          {Chebyquad(9), 1},
          {BrownAlmostLinear(10), 3},
          {BrownAlmostLinear(30), 1},
          {BrownAlmostLinear(40), 1},
          {DiscreteBoundaryValue(10), 3},
          {DiscreteIntegral(1), 3},
          {DiscreteIntegral(10), 3},
          {Trigonometric(10), 3},
          {VariablyDimensioned(10), 3},
          {BroydenTridiagonal(10), 3},
          {BroydenBanded(10), 3}};
}

Vec ScaledStart(const Problem& p, double factor) {
  const bool zero = std::all_of(p.start.begin(), p.start.end(), [](double v) { return v == 0; });
  Vec x = p.start;
  for (double& v : x) v = zero ? factor : v * factor;
  return x;
}

// One equation is the one-equation engine's: it searches a range, not
// from a start, so the range is centred on the start and wide beside it.
std::string ProgramText(const Problem& p, const Vec& start) {
  std::string text;
  for (const std::string& d : p.definitions) text += d + "\n";
  if (p.n == 1) {
    const double w = 10 * std::max(1.0, std::fabs(start[0]));
    return text + "f(x1) = " + p.equations[0] + "\nx1(min) = " + Num(start[0] - w) +
           "\nx1(max) = " + Num(start[0] + w) + "\n";
  }
  for (int i = 0; i < p.n; ++i) text += "f(" + X(i + 1) + ") = " + p.equations[i] + "\n";
  for (int i = 0; i < p.n; ++i) text += X(i + 1) + "(0) = " + Num(start[i]) + "\n";
  return text;
}

struct Outcome {
  std::string status;
  Vec x;
  int warnings = 0;
  double worst = NAN;
  int iterations = 0;
  std::string method = "-";
  std::string error;
};

// The chain, or the one method a hint names (-1: the chain).
int gMethod = -1;

Outcome SolveOne(const Problem& p, double factor) {
  Outcome out;
  varkolin::ProgramMetaData program;
  std::string text = ProgramText(p, ScaledStart(p, factor));
  if (gMethod >= 0 && p.n > 1)
    text = "#@NLE_SOLUTION_METHOD_INDEX = " + std::to_string(gMethod) + "\n" + text;
  const auto loaded = program.LoadProgram(text);
  if (!loaded.ok) {
    out.status = "load-failed";
    out.error = loaded.message;
    return out;
  }
  auto engine = std::make_unique<varkolin::EngNle>();
  engine->PopulateData(program);
  if (!engine->ProgramOk) {
    out.status = "load-failed";
    out.error = engine->LoadErrorText;
    return out;
  }
  if (program.MethodIndexGiven)
    engine->SolutionMethod = static_cast<varkolin::EngNle::NleSolutionMethod>(gMethod);
  engine->MaxIterations = 150;
  engine->Eps = engine->TolF = engine->TolX = engine->MinTol = kTolF;
  const std::string report = p.n == 1 ? engine->SolveNle1AndGetJsonReport(false)
                                      : engine->SolveNlesAndGetJsonReport(false);
  rapidjson::Document json;
  json.Parse<rapidjson::kParseFullPrecisionFlag>(report.c_str());
  const bool solved =
      !json.HasParseError() && json.IsObject() && json.HasMember("ErrorsCount") &&
      json["ErrorsCount"].GetInt() == 0 &&
      (json.HasMember("calc_roots_summary") ||
       (json.HasMember("solutions") && json["solutions"]["SolutionsCount"].GetInt() > 0));
  out.iterations = engine->AttemptIterations;
  for (const auto& m : engine->MessageList())
    out.warnings += m.Severity == varkolin::MessageSeverity::Warning ? 1 : 0;
  if (!solved) {
    out.status = "no";
    if (json.IsObject() && json.HasMember("ErrorMessage") && json["ErrorMessage"].IsString())
      out.error = json["ErrorMessage"].GetString();
    return out;
  }
  // Every point the report calls a root must be one.
  std::vector<Vec> points;
  if (p.n == 1) {
    for (const auto& sol : json["solutions"]["sols"].GetArray())
      points.push_back({sol["x1"]["Value"].GetDouble()});
    out.method = "brent";
  } else {
    std::map<std::string, double> values;
    for (const auto& row : json["calc_roots_summary"].GetArray())
      values[row["var"].GetString()] = row["val"].GetDouble();
    Vec x;
    for (int i = 1; i <= p.n; ++i) x.push_back(values.count(X(i)) ? values[X(i)] : NAN);
    points.push_back(x);
    out.x = x;
    out.method = std::to_string(engine->SolutionMethodIndex());
  }
  double worst = 0;
  for (const Vec& x : points) {
    for (double v : p.residual(x))
      worst = std::isfinite(v) ? std::max(worst, std::fabs(v)) : INFINITY;
  }
  out.worst = worst;
  if (worst <= kTolF + kRecomputeSlack) {
    out.status = "yes";
  } else if (worst <= kLooseResidual) {
    out.status = "loose";
  } else {
    out.status = "WRONG";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool tsv = false;
  bool roots = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tsv") tsv = true;
    if (arg == "--roots") roots = true;
    if (arg == "--method" && i + 1 < argc) gMethod = std::stoi(argv[++i]);
  }
  if (!tsv) {
    std::printf("%-26s %6s %-8s %10s %6s %6s %6s\n", "problem", "start", "status", "max|f|",
                "iters", "method", "starts");
  }
  std::map<std::string, int> near;    // x0 and 10·x0
  std::map<std::string, int> far;     // 100·x0
  std::map<std::string, int> single;  // the sizes run from x0 alone
  for (const auto& [p, starts] : Problems()) {
    for (int start = 0; start < starts; ++start) {
      const double factor = std::pow(10.0, start);
      const Outcome o = SolveOne(p, factor);
      (starts == 1 ? single : factor < 100 ? near : far)[o.status]++;
      const char* format =
          tsv ? "%s\t%g\t%s\t%.3g\t%d\t%s\t%d" : "%-26s %6g %-8s %10.3g %6d %6s %6d";
      std::printf(format, p.name.c_str(), factor, o.status.c_str(), o.worst, o.iterations,
                  o.method.c_str(), starts);
      if (roots) {
        std::printf(tsv ? "\t%d\t" : "  warnings %d roots", o.warnings);
        for (double v : o.x) std::printf(" %.10g", v);
      }
      std::printf("\n");
      if (!tsv && !o.error.empty()) std::printf("  %s\n", o.error.c_str());
    }
  }
  if (!tsv) {
    for (const auto* counts : {&near, &far, &single}) {
      std::printf("%s:", counts == &near ? "x0 and 10x0" : counts == &far ? "100x0" : "x0 only");
      for (const char* s : {"yes", "loose", "WRONG", "no", "load-failed"})
        std::printf(" %s %d", s, counts->count(s) ? counts->at(s) : 0);
      std::printf("\n");
    }
  }
  return 0;
}
