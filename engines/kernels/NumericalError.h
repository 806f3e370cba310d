#pragma once

#include <stdexcept>
#include <string>

namespace varkolin {

// The one exception the numerical kernels raise when they cannot go on (a
// singular matrix where an inverse is required, an iteration limit, a
// cancelled run). Its message is the fixed text the kernel chose; the engine
// above catches it and turns that text into a report message or a failed
// attempt. It lives with the kernels, below every engine, so that every
// engine family can raise and catch it without depending on another.
class NumericalError : public std::runtime_error {
 public:
  explicit NumericalError(const std::string& message);
};

}  // namespace varkolin
