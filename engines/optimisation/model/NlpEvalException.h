#pragma once

#include <stdexcept>

namespace varkolin {

// A model evaluation that failed at one point. The solvers recognise it by
// its type and treat the point as rejected; the message names the failing
// expression and the evaluator's reason.
class NlpEvalException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace varkolin
