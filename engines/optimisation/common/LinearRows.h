#pragma once

#include <cstddef>
#include <vector>

namespace varkolin {

// The constraint rows a model knows to be affine in the decision variables,
// with their constant gradients, taken once from the model: a solver uses
// such a row's gradient as it is instead of differencing the row again at
// every point (a difference of all the rows costs as many evaluations of
// every row as there are variables). A row that is not known to be affine
// has an empty gradient and is differenced as before. Equalities and
// inequalities each in the solver's order and form.
struct LinearRows {
  using Vector = std::vector<double>;

  std::vector<Vector> Equalities;
  std::vector<Vector> Inequalities;
  // The objective is a separable quadratic in the decision variables: a
  // central difference of any step is its derivative, to rounding.
  bool QuadraticObjective = false;

  // The row's constant gradient, or null where the row needs differences.
  const Vector* Of(bool inequality, std::size_t row) const {
    const std::vector<Vector>& rows = inequality ? Inequalities : Equalities;
    return row < rows.size() && !rows[row].empty() ? &rows[row] : nullptr;
  }

  // Whether every one of `equalities` and `inequalities` rows has its
  // gradient here (and there is at least one row).
  bool Cover(std::size_t equalities, std::size_t inequalities) const {
    if (equalities + inequalities == 0) return false;
    for (std::size_t i = 0; i < equalities; ++i) {
      if (Of(false, i) == nullptr) return false;
    }
    for (std::size_t j = 0; j < inequalities; ++j) {
      if (Of(true, j) == nullptr) return false;
    }
    return true;
  }

  bool Any() const {
    for (const std::vector<Vector>* rows : {&Equalities, &Inequalities}) {
      for (const Vector& row : *rows) {
        if (!row.empty()) return true;
      }
    }
    return false;
  }
};

}  // namespace varkolin
