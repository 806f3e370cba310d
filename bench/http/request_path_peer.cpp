// The in-process peer of bench/http/request_path.py: the same program texts
// read by a minimal reader of its own and solved by Eigen's PartialPivLU
// (dense linear systems) or MINPACK's lmdif and lmder (the Misra1a fit).
// Built with the server's flags. It answers one command a line on stdin so
// that the driver can interleave it with requests to the server:
//
//   leq FILE REPEATS      read "c*x1 + c*x2 ... = c" lines, factor, solve
//   lmdif FILE REPEATS    read the "[ x y ... ]" table and the two starts
//   lmder FILE REPEATS    ... with the model's own derivatives
//
// and prints "TIME_1 ... TIME_REPEATS | CHECK": each repeat's time in
// microseconds (the text is read from memory every time) and a check that
// the answer is right (the largest residual, or the fitted parameters).
#include <cminpack.h>

#include <Eigen/Dense>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* SkipSpaces(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

struct DenseSystem {
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> a;
  Eigen::VectorXd b;
};

// "c*name + c*name ... = c" a line, names numbered as first seen; the
// number of lines is the number of unknowns.
DenseSystem ReadDense(std::string_view text) {
  const auto n = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  DenseSystem s;
  s.a.setZero(n, n);
  s.b.setZero(n);
  std::unordered_map<std::string_view, int> index;
  index.reserve(static_cast<std::size_t>(n) * 2);
  const char* p = text.data();
  const char* end = p + text.size();
  for (int row = 0; p < end && row < n; ++row) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (eol == nullptr) eol = end;
    double sign = 1.0;
    while (p < eol) {
      p = SkipSpaces(p, eol);
      if (*p == '=') {
        p = SkipSpaces(p + 1, eol);
        double c = 0;
        std::from_chars(p, eol, c);
        s.b[row] = c;
        break;
      }
      if (*p == '+' || *p == '-') {
        sign = *p == '-' ? -1.0 : 1.0;
        ++p;
        continue;
      }
      double c = 0;
      p = std::from_chars(p, eol, c).ptr + 1;  // and the '*'
      const char* name = p;
      while (p < eol && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) ++p;
      const auto [it, added] =
          index.emplace(std::string_view(name, p - name), static_cast<int>(index.size()));
      s.a(row, it->second) += sign * c;
      sign = 1.0;
    }
    p = eol + 1;
  }
  return s;
}

// The numbers of the "[ ... ]" table after its header line, and the two
// "m(b) = {start}" values that follow it.
struct Fit {
  std::vector<double> x, y;
  double start[2] = {0, 0};
};

Fit ReadFit(std::string_view text) {
  Fit fit;
  const char* p = text.data();
  const char* end = p + text.size();
  p = static_cast<const char*>(std::memchr(p, '\n', end - p)) + 1;  // "["
  p = static_cast<const char*>(std::memchr(p, '\n', end - p)) + 1;  // "x y"
  for (;;) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p >= end || *p == ']') break;
    double v = 0;
    p = std::from_chars(p, end, v).ptr;
    (fit.x.size() == fit.y.size() ? fit.x : fit.y).push_back(v);
  }
  for (double& start : fit.start) {
    p = static_cast<const char*>(std::memchr(p, '=', end - p)) + 1;
    p = SkipSpaces(p, end);
    if (p < end && *p == '{') ++p;
    std::from_chars(p, end, start);
  }
  return fit;
}

// y = b1*(1 - exp(-b2*x))
int MisraResiduals(void* data, int m, int, const double* b, double* f, int) {
  const auto* fit = static_cast<const Fit*>(data);
  for (int i = 0; i < m; ++i) f[i] = fit->y[i] - b[0] * (1 - std::exp(-b[1] * fit->x[i]));
  return 0;
}

int MisraWithJacobian(void* data, int m, int, const double* b, double* f, double* jac, int ldjac,
                      int flag) {
  if (flag == 1) return MisraResiduals(data, m, 2, b, f, flag);
  const auto* fit = static_cast<const Fit*>(data);
  for (int i = 0; i < m; ++i) {
    const double e = std::exp(-b[1] * fit->x[i]);
    jac[i] = -(1 - e);
    jac[i + ldjac] = -b[0] * fit->x[i] * e;
  }
  return 0;
}

// MINPACK's own driver defaults (lmdif1 and lmder1 use tol = sqrt(eps)
// likewise); the fits end by their relative-reduction tests.
double FitOnce(const std::string& text, bool derivatives, double* b) {
  const Fit fit = ReadFit(text);
  const int m = static_cast<int>(fit.y.size());
  b[0] = fit.start[0];
  b[1] = fit.start[1];
  std::vector<double> f(m), jac(static_cast<std::size_t>(m) * 2),
      wa(static_cast<std::size_t>(5 * 2 + m));
  int ipvt[2];
  const double tol = std::sqrt(std::numeric_limits<double>::epsilon());
  if (derivatives)
    lmder1(MisraWithJacobian, const_cast<Fit*>(&fit), m, 2, b, f.data(), jac.data(), m, tol, ipvt,
           wa.data(), static_cast<int>(wa.size()));
  else {
    std::vector<double> wb(static_cast<std::size_t>(m * 2 + 5 * 2 + m));
    lmdif1(MisraResiduals, const_cast<Fit*>(&fit), m, 2, b, f.data(), tol, ipvt, wb.data(),
           static_cast<int>(wb.size()));
  }
  return b[0];
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream command(line);
    std::string kind, path;
    int repeats = 0;
    command >> kind >> path >> repeats;
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::string check;
    std::ostringstream out;
    for (int r = 0; r < repeats; ++r) {
      char buffer[96];
      const auto start = Clock::now();
      if (kind == "leq") {
        const DenseSystem s = ReadDense(text);
        const Eigen::VectorXd x = Eigen::PartialPivLU<Eigen::MatrixXd>(s.a).solve(s.b);
        out << std::chrono::duration<double, std::micro>(Clock::now() - start).count() << ' ';
        const Eigen::VectorXd r = s.a * x - s.b;
        double worst = 0;
        for (const double ri : r) worst = std::max(worst, std::abs(ri));
        std::snprintf(buffer, sizeof buffer, "largest residual %.3g", worst);
      } else {
        double b[2];
        FitOnce(text, kind == "lmder", b);
        out << std::chrono::duration<double, std::micro>(Clock::now() - start).count() << ' ';
        std::snprintf(buffer, sizeof buffer, "b1 = %.10g, b2 = %.10g", b[0], b[1]);
      }
      check = buffer;
    }
    std::cout << out.str() << "| " << check << std::endl;
  }
  return 0;
}
