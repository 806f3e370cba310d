/*
 * Gives the regression engine its small shared helpers: queries on the message list, lookups from
 * a name to its line, its values or its known status, and the text building used in messages and
 * command parsing.
 */
#include "engines/regression/EngReg.h"

#include "language/text/Utf8Text.h"

namespace varkolin {

EngReg::EngReg() = default;

bool EngReg::MessagesHaveError() const {
  // Only Error severity counts; Info messages never mark a step as failed.
  for (const MessageItem& item : MessageList) {
    if (item.Severity == MessageSeverity::Error) return true;
  }
  return false;
}

void EngReg::AddMessage(MessageItem message) {
  MessageList.push_back(std::move(message));
}

void EngReg::AddError(std::string text, int line) {
  MessageList.emplace_back(MessageSeverity::Error, std::move(text), line);
}

int EngReg::GetExplicitVarriableLine(const std::string& name) const {
  const int* line = ExplicitLines.Find(name);
  return line == nullptr ? -1 : *line;
}

std::string EngReg::GetArrayElementsAsCommaDelimitted(const std::vector<std::string>& names) {
  std::string text = " (";
  // Index 0 is skipped as the placeholder of a 1-based list; a list with nothing past it gives "
  // ()".
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (i > 1) text += ", ";
    text += names[i];
  }
  return text + ")";
}

std::string EngReg::GetKnownVectorsAsCommaDelimitted() const {
  // Seeded with an empty element 0 so the table's names start at index 1, as the list formatter
  // expects.
  std::vector<std::string> names{""};
  if (KnownVectors != nullptr) {
    for (const auto& entry : *KnownVectors) names.push_back(entry.first);
  }
  return GetArrayElementsAsCommaDelimitted(names);
}

std::vector<std::string> EngReg::SplitCommandTokens(std::string_view command) {
  std::vector<std::string> tokens;
  std::string current;
  // e.g. "polyfit x, y, 2" gives polyfit, x, y and 2; runs of separators give no empty tokens.
  for (char ch : Utf8Text::Trim(command)) {
    // A tab separates like a blank: it cannot be part of a name.
    if (ch == ',' || ch == ' ' || ch == '\t') {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current += ch;
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

bool EngReg::IsKnown(const std::string& name) const {
  for (const std::string& column : columnNames_) {
    if (column == name) return true;
  }
  // A definition counts as known whether or not its values have been computed yet.
  return ExplicitExpressions.Contains(name);
}

const std::vector<double>* EngReg::ColumnValues(const std::string& name) const {
  if (KnownVectors != nullptr) {
    // A table column wins over an explicit value of the same name; ScanLines refuses a definition
    // that reuses a column name.
    if (const std::vector<double>* column = KnownVectors->Find(name)) return column;
  }
  return ExplicitValues.Find(name);
}

}  // namespace varkolin
