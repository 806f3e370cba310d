#pragma once

#include <string>

#include "language/report/MessageSeverity.h"

namespace varkolin {

// One diagnostic collected while a program is loaded, validated or solved.
struct MessageItem {
  std::string Message;
  MessageSeverity Severity = MessageSeverity::Info;
  // 1-based program line; 0 or -1 when the message belongs to no line.
  int LineNumber = -1;

  MessageItem() = default;
  MessageItem(MessageSeverity severity, std::string text, int line);
  MessageItem(bool isError, std::string text, int line);

  // The text without a leading "-Error-", "-Infor-" or "-Warning-" marker
  // (any letter case) and the blanks after it; reports add their own marker.
  std::string CleanMessage() const;

  friend bool operator==(const MessageItem&, const MessageItem&) = default;
};

}  // namespace varkolin
