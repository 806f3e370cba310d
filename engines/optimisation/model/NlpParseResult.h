#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engines/optimisation/model/NlpParser.h"
#include "language/report/MessageItem.h"

namespace varkolin {

// What an engine's loading step found in a program: the line errors of the
// validation, hints lowered to their limits, and what it detected.
struct NlpParseResult {
  std::vector<NlpParser::LineError> Errors;
  std::vector<std::string> Warnings;
  std::vector<std::string> Infos;
  bool Valid = false;
  // The program was refused for its size; Errors hold the refusal alone.
  bool Refused = false;

  // Replaces `messages` with errors (with their lines), then warnings, then
  // infos: the order every engine's message block starts in.
  void MoveInto(std::vector<MessageItem>& messages) {
    messages.clear();
    for (NlpParser::LineError& error : Errors)
      messages.emplace_back(MessageSeverity::Error, std::move(error.Text), error.Line);
    for (std::string& warning : Warnings)
      messages.emplace_back(MessageSeverity::Warning, std::move(warning), -1);
    for (std::string& info : Infos)
      messages.emplace_back(MessageSeverity::Info, std::move(info), -1);
  }
};

}  // namespace varkolin
