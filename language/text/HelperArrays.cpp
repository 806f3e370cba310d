/*
 * Implements the array helpers; each builds a fresh vector or scans its input once. Empty input is
 * handled differently per routine: Max gives -infinity, MinPositiveOrZero gives 0, FillNaN and
 * SkipString give empty vectors, while Average, MinDbl and MaxDbl throw std::invalid_argument.
 */
#include "language/text/HelperArrays.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace varkolin {

std::vector<double> HelperArrays::Abs(const std::vector<double>& values) {
  std::vector<double> result;
  result.reserve(values.size());
  for (double v : values) result.push_back(std::fabs(v));
  return result;
}

double HelperArrays::Max(const std::vector<double>& values) {
  if (values.empty()) return -std::numeric_limits<double>::infinity();
  // Max checks for empty itself, so the throw in MaxDbl is never reached from here.
  return MaxDbl(values);
}

double HelperArrays::MinPositiveOrZero(const std::vector<double>& values) {
  double best = 0;
  bool found = false;
  for (double v : values) {
    // found tells an unset best from a real one; NaN and non-positive values fail v > 0. Example:
    // {-3, 0, 2, 0.5} gives 0.5.
    if (v > 0 && (!found || v < best)) {
      best = v;
      found = true;
    }
  }
  return best;
}

std::vector<double> HelperArrays::FillNaN(int count) {
  // A zero or negative count gives an empty vector rather than a huge size from the unsigned cast.
  return std::vector<double>(count > 0 ? static_cast<std::size_t>(count) : 0,
                             std::numeric_limits<double>::quiet_NaN());
}

double HelperArrays::Average(const std::vector<double>& values) {
  if (values.empty())
    throw std::invalid_argument("Array must not be null or empty when calculating Average().");
  double sum = 0;
  for (double v : values) sum += v;
  // Empty input was refused above, so this never divides by zero.
  return sum / static_cast<double>(values.size());
}

std::vector<std::string> HelperArrays::CombineStringArrays(const std::vector<std::string>& first,
                                                           const std::vector<std::string>& second) {
  std::vector<std::string> result;
  result.reserve(first.size() + second.size());
  result.insert(result.end(), first.begin(), first.end());
  result.insert(result.end(), second.begin(), second.end());
  return result;
}

bool HelperArrays::ContainsExplicit(
    const std::vector<std::pair<std::string, std::string>>& explicits, const std::string& name) {
  if (name.empty()) return false;
  for (const auto& pair : explicits) {
    if (pair.first == name) return true;
  }
  return false;
}

std::vector<std::string> HelperArrays::SkipString(const std::vector<std::string>& values, int n) {
  // An n of zero or less returns a copy of every element; an n at or past the size returns an
  // empty vector.
  if (n < 1) return values;
  if (static_cast<std::size_t>(n) >= values.size()) return {};
  return std::vector<std::string>(values.begin() + n, values.end());
}

double HelperArrays::MinDbl(const std::vector<double>& values) {
  if (values.empty()) throw std::invalid_argument("Sequence contains no elements");
  double m = values.front();
  for (double v : values) {
    if (v < m) m = v;
  }
  return m;
}

double HelperArrays::MaxDbl(const std::vector<double>& values) {
  if (values.empty()) throw std::invalid_argument("Sequence contains no elements");
  double m = values.front();
  for (double v : values) {
    if (v > m) m = v;
  }
  return m;
}

int HelperArrays::CountDuplicates(const std::vector<double>& x) {
  // Keyed by value with -0 folded into 0 (they compare equal) and every NaN
  // made one key, so that equal-comparing values and NaNs meet.
  std::unordered_set<double> seen;
  bool seenNaN = false;
  int duplicates = 0;
  for (double v : x) {
    if (std::isnan(v)) {
      if (seenNaN) ++duplicates;
      seenNaN = true;
      continue;
    }
    // Example: {0.0, -0.0, NaN, NaN, 1} counts 2, because -0 folds onto 0 and the second NaN meets
    // the first.
    if (!seen.insert(v == 0 ? 0.0 : v).second) ++duplicates;
  }
  return duplicates;
}

}  // namespace varkolin
