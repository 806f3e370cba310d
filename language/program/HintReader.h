#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "language/program/ProgramMetaData.h"

namespace varkolin {

// Reads the hints of a program into a settings struct, one field at a time.
// A field keeps its value when the hint is absent or its text does not read
// as the field's kind, so each default is written once, in the struct. An
// integer above its largest allowed value is lowered to it, and the reader
// keeps the one warning text that says so.
class HintReader {
 public:
  // The program and the warning list must outlive the reader.
  HintReader(const ProgramMetaData& program, std::vector<std::string>& warnings)
      : program_(program), warnings_(warnings) {}

  // Each returns whether the program gives the hint at all.
  bool Integer(std::string_view name, int& field, std::optional<int> maximum = std::nullopt);
  bool Real(std::string_view name, double& field);
  // "y", "t" or "1" as its first letter (any case) is true, anything else
  // false; an empty value leaves the field.
  bool Flag(std::string_view name, bool& field);

  // "<name> (<written>) is above the largest allowed value; <used> is used."
  static std::string AboveLimitWarning(std::string_view name, std::string_view written,
                                       std::string_view used);

 private:
  const ProgramMetaData& program_;
  std::vector<std::string>& warnings_;

  bool Has(std::string_view name) const { return program_.Hints.Find(name) != nullptr; }
};

}  // namespace varkolin
