/*
 * Constructs diagnostics and returns their text without a leading severity marker. The bool
 * constructor delegates to the severity constructor, so true becomes Error and false becomes Info,
 * never Warning.
 */
#include "language/report/MessageItem.h"

#include <string_view>
#include <utility>

#include "language/text/Utf8Text.h"

namespace varkolin {
namespace {

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         Utf8Text::EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

MessageItem::MessageItem(MessageSeverity severity, std::string text, int line)
    : Message(std::move(text)), Severity(severity), LineNumber(line) {}

MessageItem::MessageItem(bool isError, std::string text, int line)
    : MessageItem(isError ? MessageSeverity::Error : MessageSeverity::Info, std::move(text), line) {
}

std::string MessageItem::CleanMessage() const {
  const std::string_view text = Message;
  // "-Info-" is deliberately not a marker: only the seven-letter "-Infor-"
  // that the engines write is stripped.
  for (const std::string_view marker : {"-Error-", "-Infor-", "-Warning-"}) {
    // Only the first matching marker is removed, since the loop returns at once, so
    // "-Error--Infor-x" leaves "-Infor-x" before trimming.
    if (StartsWithIgnoreCase(text, marker)) {
      return std::string(Utf8Text::TrimStart(text.substr(marker.size())));
    }
  }
  return Message;
}

}  // namespace varkolin
