/*
 * Builds report text from solve outcomes: a fallback-chain description for a program kind, the
 * JSON message block that closes reports, and a plain-text dump of an expression's variables and
 * messages. The header's template copies any name and value range into pairs before calling the
 * formatter here.
 */
#include "language/program/TessamarGeneral.h"

#include "language/text/InvariantNumber.h"

namespace varkolin {

// NLP, NLE and RGT get their fixed descriptions; every other kind, Unknown included, gets an empty
// string.
std::string TessamarGeneral::GetFallbackChainDescription(ProgramType type) {
  switch (type) {
    case ProgramType::NLP:
      return std::string(NlpFallbackChainDescription);
    case ProgramType::NLE:
      return std::string(NleFallbackChainDescription);
    case ProgramType::RGT:
      return std::string(RegFallbackChainDescription);
    default:
      return "";
  }
}

void TessamarGeneral::AppendOverallStateAndMessages(HelperJsonWriter& writer,
                                                    std::span<const MessageItem> messages,
                                                    const ProgramMetaData* /*program*/,
                                                    const std::optional<std::string>& errorText) {
  int errors = (errorText && !errorText->empty()) ? 1 : 0;
  int warnings = 0;
  int infos = 0;
  // A copy of errorText. When it is nullopt, the first error item's text fills it; "" blocks that
  // and stays the message.
  std::optional<std::string> errorMessage = errorText;

  struct Pass {
    MessageSeverity severity;
    std::string_view prefix;
    int& count;
  };
  const Pass passes[] = {{MessageSeverity::Error, "-Error-", errors},
                         {MessageSeverity::Warning, "-Warning-", warnings},
                         {MessageSeverity::Info, "-Infor-", infos}};

  std::vector<std::string> texts;
  std::vector<MessageItem> rows;
  texts.reserve(messages.size());
  rows.reserve(messages.size());
  // Three passes over the list group the items by severity. An item whose severity is none of the
  // three gets no pass, no count and no row.
  for (const Pass& pass : passes) {
    for (const MessageItem& item : messages) {
      if (item.Severity != pass.severity) continue;
      std::string text(pass.prefix);
      if (item.LineNumber > 0) text += " [Line " + std::to_string(item.LineNumber) + "]";
      text += ' ';
      text += item.CleanMessage();
      if (pass.severity == MessageSeverity::Error && !errorMessage) errorMessage = text;
      texts.push_back(std::move(text));
      // rows keeps the raw items in the same order as texts, so the two arrays line up index by
      // index.
      rows.push_back(item);
      ++pass.count;
    }
  }

  writer.AddNumber("ErrorsCount", errors);
  writer.AddNumber("WarningsCount", warnings);
  writer.AddNumber("InfosCount", infos);
  writer.AddStr("ErrorMessage", errorMessage.value_or(""));
  writer.AddStringArray("Messages", texts);
  writer.AddMessageRows("MessageRows", rows);
}

std::string TessamarGeneral::FormatInnerExpressionReport(
    std::span<const std::pair<std::string_view, double>> values,
    std::span<const MessageItem> messages) {
  if (values.empty()) return "\nNo inner expression variables.";
  std::string out = "\nThe inner expression has " + std::to_string(values.size()) + " variables:\n";
  for (const auto& [name, value] : values) {
    out += "  ";
    out += name;
    out += " = ";
    out += InvariantNumber::ToShortest(value);
    out += '\n';
  }
  if (!messages.empty()) {
    out += "\nInner messages (" + std::to_string(messages.size()) + "):";
    int i = 0;
    for (const MessageItem& item : messages) {
      out += '\n' + std::to_string(++i);
      // Numbered from 1. Any severity other than Error is labelled Info, and the raw Message is
      // used rather than CleanMessage.
      out += item.Severity == MessageSeverity::Error ? ". -Error- " : ". -Info- ";
      if (item.LineNumber > 0) out += "[Line " + std::to_string(item.LineNumber) + "] ";
      out += item.Message;
    }
  }
  return out;
}

}  // namespace varkolin
