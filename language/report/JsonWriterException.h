#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace varkolin {

// Raised by the report writer on a caller error (a null name or text where
// one is required, a member after the object was closed, raw text that is not
// one JSON value). Report builders catch it like any other failure and answer
// with their failure text; it never ends the process.
class JsonWriterException : public std::runtime_error {
 public:
  explicit JsonWriterException(const std::string& message) : std::runtime_error(message) {}

  // A missing required argument, named the way the caller's parameter is.
  static JsonWriterException ArgumentNull(std::string paramName) {
    JsonWriterException e("Value cannot be null. (Parameter '" + paramName + "')");
    e.paramName_ = std::move(paramName);
    return e;
  }

  // The parameter an argument-null error names; empty for other errors.
  const std::string& ParamName() const noexcept { return paramName_; }

 private:
  std::string paramName_;
};

}  // namespace varkolin
