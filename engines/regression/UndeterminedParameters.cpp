#include "engines/regression/UndeterminedParameters.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "engines/kernels/DenseVector.h"

namespace varkolin {

namespace {

// Columns are compared at unit length, so the distance of one from the
// span of the others is the sine of the angle between them. A dependence
// that holds exactly in the model shows up at rounding level (1e-15), or
// at the truncation error of central differences (about 1e-10 of the
// derivative); a parameter that data determine, however poorly, keeps a
// distance many orders above that (at the certified solutions of the NIST
// problems, 3e-5 and more). The threshold sits between.
constexpr double kDependent = 1e-8;

using Column = std::vector<double>;

// Takes the components along an orthonormal basis off v, twice: the second
// pass removes what rounding of the first left behind, so the length of the
// remainder is accurate even when it is tiny.
void Project(Column& v, const std::vector<Column>& basis) {
  for (int pass = 0; pass < 2; ++pass) {
    for (const Column& q : basis) {
      const double along = DenseVector::Dot(v, q);
      for (std::size_t i = 0; i < v.size(); ++i) v[i] -= along * q[i];
    }
  }
}

}  // namespace

std::vector<int> UndeterminedParameters::Find(const Matrix& jacobian) {
  const std::size_t rows = jacobian.size();
  const std::size_t p = rows == 0 ? 0 : jacobian[0].size();
  std::vector<Column> columns(p, Column(rows));
  std::vector<bool> zero(p, false);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t i = 0; i < rows; ++i) {
      if (jacobian[i].size() != p || !std::isfinite(jacobian[i][j])) return {};
      columns[j][i] = jacobian[i][j];
    }
    const double length = std::sqrt(DenseVector::Dot(columns[j], columns[j]));
    if (!std::isfinite(length)) return {};
    zero[j] = length == 0.0;
    if (!zero[j]) {
      for (double& v : columns[j]) v /= length;
    }
  }

  std::vector<int> undetermined;
  for (std::size_t j = 0; j < p; ++j) {
    if (zero[j]) {
      undetermined.push_back(static_cast<int>(j));
      continue;
    }
    // An orthonormal basis of the other columns; one that adds nothing to
    // it (a dependence among the others) is left out.
    std::vector<Column> basis;
    for (std::size_t k = 0; k < p; ++k) {
      if (k == j || zero[k]) continue;
      Column v = columns[k];
      Project(v, basis);
      const double length = std::sqrt(DenseVector::Dot(v, v));
      if (length <= kDependent) continue;
      for (double& x : v) x /= length;
      basis.push_back(std::move(v));
    }
    Column rest = columns[j];
    Project(rest, basis);
    if (std::sqrt(DenseVector::Dot(rest, rest)) <= kDependent)
      undetermined.push_back(static_cast<int>(j));
  }
  return undetermined;
}

}  // namespace varkolin
