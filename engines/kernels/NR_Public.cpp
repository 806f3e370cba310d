#include "engines/kernels/NR_Public.h"

#include "engines/kernels/LuDecomposition.h"
#include "engines/kernels/NumericalError.h"
#include "engines/kernels/QrDecomposition.h"

namespace varkolin {

namespace {

// Scaled partial pivoting, ties to the later row. Below the floor a pivot
// is treated as zero. It is absolute, not relative: the callers factor
// iteration matrices such as I/h - J and answer a failure by shrinking the
// step, which makes the diagonal dominate.
constexpr LuDecomposition::FactorRules kClassicLuRules{.implicitScaling = true,
                                                       .laterRowWinsTies = true,
                                                       .pivotFloor = 1e-20,
                                                       .floorIncluded = false,
                                                       .floorReplacesFailedPivot = true};

}  // namespace

bool NR_Public::ludcmp(Matrix& a, int n, std::vector<int>& indx, double& d,
                       std::vector<double>& vv) {
  return LuDecomposition::Factor(a, n, 1, kClassicLuRules, indx, d, vv).Ok();
}

void NR_Public::lubksb(const Matrix& a, int n, const std::vector<int>& indx,
                       std::vector<double>& b) {
  LuDecomposition::Solve(a, n, 1, indx, b, {.skipLeadingZeros = true});
}

void NR_Public::qrupdt(Matrix& r, Matrix& qt, int n, std::vector<double>& u,
                       const std::vector<double>& v) {
  QrDecomposition::Update(r, qt, n, u, v);
}

void NR_Public::rotate(Matrix& r, Matrix& qt, int n, int i, double a, double b) {
  QrDecomposition::Rotate(r, qt, n, i, a, b);
}

void NR_Public::nrerror(const std::string& message) {
  throw NumericalError(message);
}

}  // namespace varkolin
