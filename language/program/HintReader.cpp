/*
 * Implements the reader's field readers over ProgramMetaData's hint getters. Presence is checked
 * first, then the getter parses with the field's current value as its default, so an unreadable
 * value leaves the field as it was. Integer alone clamps to its maximum and records a warning.
 */
#include "language/program/HintReader.h"

#include "language/text/Utf8Text.h"

namespace varkolin {

bool HintReader::Integer(std::string_view name, int& field, std::optional<int> maximum) {
  const std::string* written = program_.Hints.Find(name);
  if (written == nullptr) return false;
  field = program_.GetHintValueAsInteger(name, field);
  // Beyond its limit a hint only spends time or memory.
  if (maximum && field > *maximum) {
    // With maximum 8 and a hint written as "20", the field becomes 8 and the warning reads "name
    // (20) is above the largest allowed value; 8 is used."
    warnings_.push_back(
        AboveLimitWarning(name, Utf8Text::Trim(*written), std::to_string(*maximum)));
    field = *maximum;
  }
  return true;
}

bool HintReader::Real(std::string_view name, double& field) {
  if (!Has(name)) return false;
  field = program_.GetHintValueAsDouble(name, field);
  return true;
}

bool HintReader::Flag(std::string_view name, bool& field) {
  if (!Has(name)) return false;
  field = program_.GetHintValueAsBoolean(name, field);
  return true;
}

std::string HintReader::AboveLimitWarning(std::string_view name, std::string_view written,
                                          std::string_view used) {
  return std::string(name) + " (" + std::string(written) +
         ") is above the largest allowed value; " + std::string(used) + " is used.";
}

}  // namespace varkolin
