#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace varkolin {

// Small array routines shared by the engines and the report builders. Each
// returns a new array or a value and leaves its arguments unchanged.
class HelperArrays {
 public:
  // Absolute values with the sign bit cleared (-0 becomes 0, NaN stays NaN).
  static std::vector<double> Abs(const std::vector<double>& values);

  // Largest element, -infinity when empty. The running value is replaced
  // only by a strictly greater element, so a NaN first element stays and
  // later NaN elements are passed over.
  static double Max(const std::vector<double>& values);

  // Smallest element greater than 0, or 0 when there is none.
  static double MinPositiveOrZero(const std::vector<double>& values);

  static std::vector<double> FillNaN(int count);

  // Sum in order divided by the count; throws std::invalid_argument
  // "Array must not be null or empty when calculating Average()." when empty.
  static double Average(const std::vector<double>& values);

  static std::vector<std::string> CombineStringArrays(const std::vector<std::string>& first,
                                                      const std::vector<std::string>& second);

  // Elements in the container's enumeration order.
  template <class Set>
  static std::vector<std::string> ListToArray(const Set& set) {
    return std::vector<std::string>(set.begin(), set.end());
  }

  // A pair whose name equals `name` exactly; false for an empty name.
  static bool ContainsExplicit(const std::vector<std::pair<std::string, std::string>>& explicits,
                               const std::string& name);

  // Without the first n elements.
  static std::vector<std::string> SkipString(const std::vector<std::string>& values, int n);

  template <class Function>
  static std::vector<double> Select(const std::vector<double>& values, Function function) {
    std::vector<double> result;
    result.reserve(values.size());
    for (double v : values) result.push_back(function(v));
    return result;
  }

  // Throw std::invalid_argument "Sequence contains no elements" when empty;
  // NaN handling as Max.
  static double MinDbl(const std::vector<double>& values);
  static double MaxDbl(const std::vector<double>& values);

  // Elements equal to an earlier element (0 equals -0; NaN equals NaN).
  static int CountDuplicates(const std::vector<double>& x);

  // Keys in the map's enumeration order, for any map with pair elements.
  template <class Map>
  static auto KeysToArray(const Map& map) {
    std::vector<std::decay_t<decltype(map.begin()->first)>> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
  }
};

}  // namespace varkolin
