// The expression compiler and the evaluator on arbitrary text: compiled
// with and without the optimiser, and evaluated at a few points, among them
// the awkward ones (zero, a negative, a huge value, NaN).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "language/expression/MathParser.h"

namespace {

constexpr double kPoints[][3] = {
    {0.0, 0.0, 0.0},
    {1.5, -2.0, 3.0},
    {-1e308, 1e-308, 7.0},
    {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varkolin::MathParser parser({"x", "y", "z"});
  for (const bool optimize : {false, true}) {
    const auto result = parser.AddUpdateExpression(0, text, optimize);
    if (!result.ok) continue;
    (void)parser.Source(0, false);
    for (const auto& point : kPoints) {
      for (int i = 0; i < 3; ++i) parser.SetVariable(i, point[i]);
      parser.ClearError();
      volatile double value = parser.EvaluateExpression(0);
      (void)value;
      (void)parser.ErrorMessage();
    }
  }
  return 0;
}
